// The .MB file: blobs of memo, binary, formatted-memo, OLE and graphic fields.
//
// It is cut into 4096-byte units. Unit 0 is the file's header; a blob lives
// either in a run of units of its own (block type 2) or in a slot of a shared
// unit (type 3, up to 64 small blobs). When the table is encrypted, the whole
// file is, in 256-byte chunks that do not depend on the position.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/paradox/field_codec.h"
#include "engine/port/file.h"
#include "engine/session.h"

namespace quorvane::engine::paradox {

constexpr size_t kBlobUnit = 4096;

enum class BlobBlockType : uint8_t { Header = 0, Single = 2, Shared = 3, Free = 4 };

// The start of a unit: its type and how many units it spans.
struct BlobBlockHeader {
  BlobBlockType type = BlobBlockType::Free;
  uint16_t units = 0;
};
BlobBlockHeader decodeBlobBlockHeader(std::string_view unit);
void encodeBlobBlockHeader(const BlobBlockHeader& header, std::string& unit);

// A slot of a shared unit (type 3): 64 entries of 5 bytes from offset 12.
struct BlobSlot {
  uint8_t offsetBy16 = 0;  // 0 = unused
  uint8_t chunks = 0;      // length in 16-byte chunks, rounded up
  uint16_t modNr = 0;
  uint8_t lengthMod16 = 0; // 1..16; 0 = deleted
  uint32_t length() const { return chunks == 0 ? 0 : (chunks - 1u) * 16u + lengthMod16; }
};
constexpr size_t kBlobSlots = 64;
constexpr size_t kBlobSlotTable = 12;
BlobSlot decodeBlobSlot(std::string_view unit, size_t slot);
void encodeBlobSlot(const BlobSlot& s, std::string& unit, size_t slot);

// The header of a single-blob unit (type 2): length and modification number.
constexpr size_t kSingleBlobData = 9;

// Units of a blob file that are to be read as if the file held them, though
// they are not written yet.
class UnitOverlay {
 public:
  virtual ~UnitOverlay() = default;
  // The unit's pending bytes (plain); null when it has none.
  virtual const std::string* pendingUnit(uint64_t unit) const = 0;
  // The first pending unit at or after `unit`; none: UINT64_MAX.
  virtual uint64_t nextPendingUnit(uint64_t unit) const = 0;
};

class BlobFile {
 public:
  BlobFile(std::unique_ptr<port::File> file, std::string fileName, uint32_t key);

  const std::string& fileName() const { return fileName_; }
  uint64_t size() const { return size_; }
  port::File& file() { return *file_; }
  uint32_t encryptionKey() const { return key_; }
  // Re-reads the file's length; true when it changed. After a commit the
  // writer sets the length it left.
  bool reload();
  void adoptCommitted(uint64_t size) { size_ = size; }
  // Units posted and not written yet are read through the overlay (as
  // BlockFile's); the length is then as the last Post left it.
  void setOverlay(const UnitOverlay* overlay) { overlay_ = overlay; }
  void growTo(uint64_t size) { size_ = std::max(size_, size); }
  // Units as the disk holds them (encrypted when the table is).
  std::string diskImage(std::string plain) const;
  // `units` units from unit `first`, decrypted.
  std::string readUnits(uint64_t firstUnit, uint64_t units);
  // The blob a field refers to (the leader's bytes when it fits there).
  // `subject` names the field in errors. Throws EngineError(Damaged).
  std::string read(const BlobRef& ref, const std::string& subject, uint16_t* storedModNr = nullptr);
  // The header's modification count (the number the last blob written got).
  uint16_t modificationCount();
  // As BlockFile::countReadsIn.
  void countReadsIn(IoCounters* io, uint64_t* reads) {
    io_ = io;
    reads_ = reads;
  }
  // What is wrong with the file's header block (its type, size and the
  // constants every blob file carries); empty when nothing is.
  std::string headerProblem();

 private:
  std::unique_ptr<port::File> file_;
  std::string fileName_;
  uint64_t size_ = 0;
  uint32_t key_ = 0;
  const UnitOverlay* overlay_ = nullptr;
  IoCounters* io_ = nullptr;
  uint64_t* reads_ = nullptr;
};

// The plain text of a formatted memo: its data starts with a section count
// and the text's length, then a 6-byte entry (tag, length) for each further
// section, then the NUL-terminated text and the formatting sections.
// Throws EngineError(Damaged) naming `subject` when the layout does not hold.
std::string formattedMemoText(std::string_view data, const std::string& subject);

// The picture of a graphic field and the object of an OLE field follow an
// 8-byte prefix (kind, then the length that follows); returns the data
// without it when the prefix is there.
std::string_view withoutObjectPrefix(std::string_view data);

}  // namespace quorvane::engine::paradox
