// Storing and freeing blobs (memo text, binary data) inside a Post.
//
// A blob that fits the field's leader lives there alone (no .MB space, block
// reference 0, modification number 0). A longer one goes to the .MB file:
// up to 2048 bytes into a slot of a shared unit (type 3: slots taken from 63
// down, data in 16-byte chunks after the slot table, the first gap that
// fits), a longer one into a run of units of its own (type 2). Its leader
// holds a copy of its first bytes. Every blob written takes the next
// modification number from the .MB header, and the record carries the same
// number. Blobs are never changed in place: a new value is written anew and
// the old one freed: a freed slot keeps its chunk count with offset and
// number 0 (as the format's own engine leaves it), a unit whose slots are all
// free and a freed run become free units (type 4), merged with a free run
// that follows. Free space is reused before the file grows.
//
// BlobSpace remembers where free space was seen, across Posts; every use is
// checked against the unit as read under the write lock, so a stale entry
// costs a lookup, never a wrong write.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "engine/paradox/field_codec.h"
#include "engine/paradox/transaction.h"

namespace quorvane::engine::paradox {

struct BlobSpace {
  bool scanned = false;
  std::set<uint64_t> sharedWithRoom;      // type-3 units with a free slot
  std::map<uint64_t, uint64_t> freeRuns;  // first unit -> units (type 4)
  void clear() { *this = BlobSpace(); }
};

class BlobWriter {
 public:
  BlobWriter(StagedBlobs& mb, BlobSpace& space);

  // Stores `data` for a field whose leader has `leaderSize` bytes; returns
  // the reference to put in the record.
  BlobRef store(std::string_view data, size_t leaderSize);
  // Frees the .MB space of a reference (nothing for a blank or leader-only
  // blob).
  void release(const BlobRef& ref);

  static constexpr uint32_t kSharedLimit = 2048;  // longer blobs get units of their own

 private:
  // Before the first use of the .MB in a Post: its header checked, and its
  // free space learnt when not known yet (from the file as it is on disk,
  // before this Post changes it).
  void prepare();
  uint16_t nextModNr();
  void scan();
  BlobRef storeShared(std::string_view data, uint16_t modNr);
  BlobRef storeSingle(std::string_view data, uint16_t modNr);
  // A free run of at least `units` units, taken (the rest stays free); 0 when none.
  uint64_t takeFreeRun(uint64_t units);
  void markFree(uint64_t unit, uint64_t units);

  StagedBlobs& mb_;
  BlobSpace& space_;
  bool prepared_ = false;
};

}  // namespace quorvane::engine::paradox
