// Group commit: the Posts of a writer that keeps the write lock reach the
// files in groups. Each Post is whole in memory, held here (the blocks,
// units and headers it changed, and what the files hold of them), where
// every reader of the family's objects sees it at once: the files read
// through this group as an overlay (BlockFile, BlobFile). A group is written
// as one journaled, all-or-nothing commit (transaction.h): when it holds
// kPostsPerWrite Posts or kBlocksPerWrite changed blocks, when kAge has
// passed since its first Post, and always before the write lock goes to
// anyone, so that other readers and writers of the lock's protocol never
// miss a row. A process killed meanwhile loses at most the rows of its
// group, and every file stays whole; a group whose write fails is lost as a
// whole (the files as before it).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/paradox/family.h"
#include "engine/paradox/transaction.h"

namespace quorvane::engine::paradox {

class GroupCommit {
 public:
  // How large a group grows before it is written.
  struct Limits {
    int posts;
    size_t blocks;  // changed blocks and units
    std::chrono::milliseconds age;
  };
  // Where every write is a request to a file server, a group's write costs a
  // few requests whatever it holds (the journal, the headers, each run of
  // blocks near each other), so the larger the group, the less a Post
  // costs: Posts in a random order of keys change blocks all over the table,
  // and only a group of a few hundred changes enough of them to write them in
  // runs. The limits bound what a crash can lose and what the group holds in
  // memory (each changed block twice).
  static constexpr Limits kOnShare{256, 1024, std::chrono::milliseconds(250)};
  // Where the files are mapped, a write costs no request: a group is kept
  // small enough for what it holds to stay in the processor's cache until
  // it is written (its blocks are compared with what they were, and
  // journaled), and Posts all over the table gain nothing from a larger one.
  static constexpr Limits kLocal{64, 16, std::chrono::milliseconds(20)};

  explicit GroupCommit(Family& family);
  ~GroupCommit();
  GroupCommit(const GroupCommit&) = delete;
  GroupCommit& operator=(const GroupCommit&) = delete;

  int posts() const { return posts_; }
  bool empty() const { return posts_ == 0; }
  // Takes a Post's staged changes into the group: nothing reaches the files.
  void add(Transaction& tx);
  // True when the group should be written now (see above).
  bool due() const;
  // The limits for the family's files.
  const Limits& limits() const;
  // Writes the group as one commit; returns the files written. On failure
  // every file is as before the group's first Post, the group is forgotten
  // and the family's objects read anew; the error is thrown.
  std::vector<port::File*> write(port::File& journal, const std::string& directory);

 private:
  struct Pending {
    std::string now;                    // plain
    std::optional<std::string> before;  // plain, as the file holds it; none past its end
  };
  struct Blocks final : BlockOverlay {
    BlockFile* file = nullptr;
    // In the order of their numbers, written so in runs.
    std::map<uint32_t, Pending> blocks;
    // Each pending block by its number: every read of the file looks here
    // first, and a group on a share holds hundreds.
    std::vector<Pending*> byNumber;
    Pending* find(uint32_t n) const { return n < byNumber.size() ? byNumber[n] : nullptr; }
    std::string headerOnDisk;  // the raw header the file holds
    uint64_t sizeOnDisk = 0;
    const std::string* pendingBlock(uint32_t n) const override;
    std::string* pendingForChange(uint32_t n) const override;
  };
  struct Units final : UnitOverlay {
    BlobFile* file = nullptr;
    std::map<uint64_t, Pending> units;
    uint64_t sizeOnDisk = 0;
    const std::string* pendingUnit(uint64_t unit) const override;
    uint64_t nextPendingUnit(uint64_t unit) const override;
  };
  Blocks& blocksOf(BlockFile& file);
  size_t changedBlocks() const;
  // The group is gone: the files show what they hold.
  void detach() noexcept;
  void forgetFiles() noexcept;

  Family& family_;
  std::vector<std::unique_ptr<Blocks>> files_;
  std::unique_ptr<Units> blobs_;
  // Emptied indexes of pending blocks, one for each file a group writes.
  static constexpr size_t kSpareIndexes = 8;
  std::vector<std::vector<Pending*>> spareIndexes_;
  int posts_ = 0;
  std::chrono::nanoseconds since_{0};
};

}  // namespace quorvane::engine::paradox
