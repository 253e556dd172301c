/*
 * Reads blobs from a file of 4096-byte units and converts the block headers and slots between
 * bytes and structs. A blob reference is split into a unit number and a slot index; read() fetches
 * that unit through readUnits() and checks the header, the slot and the length before returning
 * data. readUnits() is where pending units from the overlay, decryption and the read counters come
 * in, so callers see plain bytes whether or not a unit has reached the disk. The two functions at
 * the end unwrap the data of formatted memos and of graphic or OLE fields.
 */
#include "engine/paradox/blob_file.h"

#include "engine/error.h"
#include "engine/coding.h"
#include "engine/paradox/crypt.h"

namespace quorvane::engine::paradox {

// Byte 0 is the type and bytes 1 and 2 the unit count, low byte first. The type is cast unchecked,
// so a damaged file can yield a value outside the enum; callers compare it with the type they
// expect.
BlobBlockHeader decodeBlobBlockHeader(std::string_view unit) {
  BlobBlockHeader h;
  h.type = static_cast<BlobBlockType>(u8At(unit, 0));
  h.units = le16At(unit, 1);
  return h;
}

void encodeBlobBlockHeader(const BlobBlockHeader& header, std::string& unit) {
  putU8(unit, 0, static_cast<uint8_t>(header.type));
  putLe16(unit, 1, header.units);
}

BlobSlot decodeBlobSlot(std::string_view unit, size_t slot) {
  // Slot 0 starts at byte 12 and slot 63 at 12 + 5 * 63 = 327, so the table ends at byte 332. The
  // slot number is not checked here; callers keep it below kBlobSlots.
  const size_t at = kBlobSlotTable + 5 * slot;
  BlobSlot s;
  s.offsetBy16 = u8At(unit, at);
  s.chunks = u8At(unit, at + 1);
  s.modNr = le16At(unit, at + 2);
  s.lengthMod16 = u8At(unit, at + 4);
  return s;
}

void encodeBlobSlot(const BlobSlot& s, std::string& unit, size_t slot) {
  const size_t at = kBlobSlotTable + 5 * slot;
  putU8(unit, at, s.offsetBy16);
  putU8(unit, at + 1, s.chunks);
  putLe16(unit, at + 2, s.modNr);
  putU8(unit, at + 4, s.lengthMod16);
}

BlobFile::BlobFile(std::unique_ptr<port::File> file, std::string fileName, uint32_t key)
    : file_(std::move(file)), fileName_(std::move(fileName)), key_(key) {
  size_ = file_->size();
}

bool BlobFile::reload() {
  // With an overlay the length may include units that are not on disk yet, and the disk's length
  // would cut them off.
  if (overlay_) return false;  // see BlockFile::reload
  const uint64_t before = size_;
  size_ = file_->size();
  return size_ != before;
}

// Works on its own copy, so the caller's plain bytes stay as they are.
std::string BlobFile::diskImage(std::string plain) const {
  if (key_) encryptBlobData(reinterpret_cast<unsigned char*>(plain.data()), plain.size(), key_);
  return plain;
}

std::string BlobFile::readUnits(uint64_t firstUnit, uint64_t units) {
  // A partial unit at the end does not count. The last test subtracts instead of adding, so a huge
  // unit count cannot wrap around and pass.
  const uint64_t available = size_ / kBlobUnit;
  if (units == 0 || firstUnit >= available || units > available - firstUnit)
    throw tableError(fileName_, "a blob block lies outside the file", ErrorKind::Damaged);
  if (overlay_ && overlay_->nextPendingUnit(firstUnit) < firstUnit + units) {
    // Some of them are not written yet: unit by unit.
    std::string data;
    for (uint64_t u = firstUnit; u < firstUnit + units; ++u) {
      // A unit without pending bytes goes back through readUnits() alone; the overlay test then
      // fails for it, so the recursion ends at the disk read.
      if (const std::string* pending = overlay_->pendingUnit(u))
        data += *pending;
      else
        data += readUnits(u, 1);
    }
    return data;
  }
  // blockReads grows by the number of units, the other counter by one per disk read. Pending units
  // count in neither.
  if (io_) io_->blockReads += units;
  if (reads_) ++*reads_;
  std::string data(static_cast<size_t>(units * kBlobUnit), '\0');
  if (file_->readAt(firstUnit * kBlobUnit, data.data(), data.size()) != data.size())
    throw tableError(fileName_, "a blob block is truncated", ErrorKind::Damaged);
  if (key_) decryptBlobData(reinterpret_cast<unsigned char*>(data.data()), data.size(), key_);
  return data;
}

// Bytes 3 and 4 of unit 0, the same field that BlobWriter::nextModNr() advances.
uint16_t BlobFile::modificationCount() { return le16At(readUnits(0, 1), 3); }

std::string BlobFile::headerProblem() {
  // Checked first because readUnits() would throw on such a file, while this method reports
  // problems as text.
  if (size_ < kBlobUnit) return "the file is too short to hold its header";
  const std::string unit = readUnits(0, 1);
  const BlobBlockHeader h = decodeBlobBlockHeader(unit);
  static constexpr unsigned char kConstants[] = {0x82, 0x73, 0x02, 0x00, 0x29};
  if (h.type != BlobBlockType::Header || h.units != 1 ||
      unit.compare(5, sizeof kConstants, reinterpret_cast<const char*>(kConstants), sizeof kConstants) != 0 ||
      le16At(unit, 0x0B) != kBlobUnit)
    return "its header block is not that of a blob file";
  return {};
}

// Takes the cheapest source first: nothing for a blank reference, then the leader, then the file.
// The length in the file must equal the one in the record, so a stale reference to a reused block
// is often caught. storedModNr is set only when the blob comes from the file, so callers should
// initialise it.
std::string BlobFile::read(const BlobRef& ref, const std::string& subject, uint16_t* storedModNr) {
  auto damaged = [&](const std::string& problem) {
    return tableError(fileName_, subject + ": " + problem, ErrorKind::Damaged);
  };
  if (ref.blank()) return {};
  if (ref.inLeader() && ref.offset == 0) return ref.leader.substr(0, ref.length);
  const uint64_t unit = ref.offset / kBlobUnit;
  if (unit == 0) throw damaged("the blob reference points at the file header");
  std::string first = readUnits(unit, 1);
  const BlobBlockHeader head = decodeBlobBlockHeader(first);
  // Index 0xFF marks a blob with a run of its own; other values are slot numbers in a shared unit.
  if (ref.index == 0xFF) {
    if (head.type != BlobBlockType::Single) throw damaged("the blob reference points at a block that holds no blob");
    const uint32_t length = le32At(first, 3);
    if (length != ref.length) throw damaged("the blob's length differs from the record's");
    // The sum is done in 64 bits, because a damaged 32-bit length near its maximum would wrap and
    // pass.
    if (uint64_t(length) + kSingleBlobData > uint64_t(head.units) * kBlobUnit)
      throw damaged("the blob is longer than its block");
    if (storedModNr) *storedModNr = le16At(first, 7);
    // The first unit is read again as part of a longer run; a run of one unit reuses the bytes at
    // hand.
    std::string all = head.units > 1 ? readUnits(unit, head.units) : std::move(first);
    return all.substr(kSingleBlobData, length);
  }
  if (head.type != BlobBlockType::Shared) throw damaged("the blob reference points at a block that holds no blob");
  if (ref.index >= kBlobSlots) throw damaged("the blob slot number is out of range");
  const BlobSlot slot = decodeBlobSlot(first, ref.index);
  if (slot.offsetBy16 == 0 || slot.lengthMod16 == 0) throw damaged("the blob's slot is empty");
  // Offsets count 16-byte chunks: 21 means byte 336. With 7 chunks and a last chunk of 4 bytes,
  // the length is 6 * 16 + 4 = 100.
  const size_t start = slot.offsetBy16 * 16u;
  const uint32_t length = slot.length();
  if (length != ref.length) throw damaged("the blob's length differs from the record's");
  if (start + length > kBlobUnit) throw damaged("the blob runs past its block");
  if (storedModNr) *storedModNr = slot.modNr;
  return first.substr(start, length);
}

std::string formattedMemoText(std::string_view data, const std::string& subject) {
  auto damaged = [&] {
    return tableError(subject, "the formatted memo cannot be read", ErrorKind::Damaged);
  };
  if (data.empty()) return {};
  if (data.size() < 8) throw damaged();
  const uint32_t sections = le32At(data, 0);
  const uint32_t textLength = le32At(data, 4);
  // Bounds the section count by the data size before it is used to compute the text's position.
  if (sections == 0 || sections > data.size() / 6) throw damaged();
  // The first section has no entry: 3 sections give 8 + 2 * 6 = 20 as the start of the text.
  const uint64_t textAt = 8 + uint64_t(sections - 1) * 6;
  // The first test must come first, as it keeps the subtraction in the second from wrapping.
  if (textAt > data.size() || textLength > data.size() - textAt) throw damaged();
  std::string_view text = data.substr(static_cast<size_t>(textAt), textLength);
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  return std::string(text);
}

std::string_view withoutObjectPrefix(std::string_view data) {
  if (data.size() < 8) return data;
  const uint8_t kind = u8At(data, 3);
  if (u8At(data, 0) != 1 || u8At(data, 1) != 0 || u8At(data, 2) != 0 || (kind != 1 && kind != 2)) return data;
  // The stored length must match the rest exactly, so data that merely starts with similar bytes
  // is returned whole. The result is a view into the caller's data and lives no longer than it.
  if (le32At(data, 4) != data.size() - 8) return data;
  return data.substr(8);
}

}  // namespace quorvane::engine::paradox
