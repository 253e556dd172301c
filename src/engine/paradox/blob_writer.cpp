/*
 * Stores and frees blobs by changing staged units, and reuses free space before the file grows.
 * store() keeps a short value in the record's leader, puts a small one in a slot of a shared unit
 * and gives a large one a run of units; release() undoes the last two. prepare() must run before
 * space is looked for, as it checks the file's header and fills the BlobSpace that remembers
 * shared units with room and free runs. What BlobSpace remembers is only a hint: the unit's header
 * is read again before a remembered place is used.
 */
#include "engine/paradox/blob_writer.h"

#include <algorithm>
#include <vector>

#include "engine/error.h"
#include "engine/coding.h"

namespace quorvane::engine::paradox {

namespace {

constexpr uint32_t kChunk = 16;
// The slot table ends at byte 332, so the next 16-byte boundary is 336, which is chunk 21.
constexpr uint32_t kFirstDataChunk = 0x150 / kChunk;  // after the slot table
// 256 chunks, so a chunk number within a unit fits the slot's 8-bit offset.
constexpr uint32_t kChunksPerUnit = kBlobUnit / kChunk;
constexpr uint64_t kMaxRunUnits = 0xFFFF;             // a unit count is 16-bit
// How many remembered shared units a store looks at before starting a new one.
constexpr int kSharedCandidates = 8;

struct SharedUnit {
  int freeSlot = -1;                           // the highest unused slot
  std::vector<std::pair<uint32_t, uint32_t>> gaps;  // [first, end) chunks
  bool anyUsed = false;
};

// Works out a shared unit's room from its slot table alone. Slots are visited from 63 down to 0,
// so the first unused one met is the highest.
SharedUnit inspect(const std::string& unit) {
  SharedUnit info;
  std::vector<std::pair<uint32_t, uint32_t>> used;
  for (size_t s = kBlobSlots; s-- > 0;) {
    const BlobSlot slot = decodeBlobSlot(unit, s);
    // A freed slot keeps its chunk count but has offset 0, so both fields must be set for a slot
    // to count as used.
    if (slot.offsetBy16 != 0 && slot.chunks != 0) {
      used.emplace_back(slot.offsetBy16, slot.offsetBy16 + slot.chunks);
      info.anyUsed = true;
    } else if (info.freeSlot < 0) {
      info.freeSlot = static_cast<int>(s);
    }
  }
  std::sort(used.begin(), used.end());
  // Walks the used ranges in order and notes the space between them. Ranges [21, 23) and [30, 40)
  // leave the gaps [23, 30) and [40, 256).
  uint32_t at = kFirstDataChunk;
  for (const auto& [first, end] : used) {
    if (first > at) info.gaps.emplace_back(at, first);
    // The maximum keeps the position from moving back when a damaged table holds overlapping
    // ranges.
    at = std::max(at, end);
  }
  if (at < kChunksPerUnit) info.gaps.emplace_back(at, kChunksPerUnit);
  return info;
}

[[noreturn]] void damaged(StagedBlobs& mb, const std::string& problem) {
  throw tableError(mb.file().fileName(), problem, ErrorKind::Damaged);
}

}  // namespace

BlobWriter::BlobWriter(StagedBlobs& mb, BlobSpace& space) : mb_(mb), space_(space) {}

// Does its work once per writer. When the file's length has changed, the remembered space is
// dropped and the scan below builds it again.
void BlobWriter::prepare() {
  if (prepared_) return;
  // Another program may have stored blobs without changing a table header.
  if (mb_.refreshLength()) space_.clear();
  if (mb_.units() == 0 || decodeBlobBlockHeader(mb_.read(0)).type != BlobBlockType::Header)
    damaged(mb_, "the blob file has no valid header");
  if (!space_.scanned) scan();
  prepared_ = true;
}

// Advances the count in the staged file header and returns it as the new blob's number. The count
// skips 0 when it wraps: 0xFFFF is followed by 1.
uint16_t BlobWriter::nextModNr() {
  std::string& head = mb_.write(0);
  uint16_t count = static_cast<uint16_t>(le16At(head, 3) + 1);
  if (count == 0) count = 1;
  putLe16(head, 3, count);
  return count;
}

// Rebuilds the remembered space by going from block to block, starting after the header unit. Only
// the first unit of each block is read, since its count tells where the next block starts.
void BlobWriter::scan() {
  space_.clear();
  space_.scanned = true;
  BlobFile& file = mb_.file();
  const uint64_t units = file.size() / kBlobUnit;
  for (uint64_t u = 1; u < units;) {
    const std::string unit = file.readUnits(u, 1);
    const BlobBlockHeader h = decodeBlobBlockHeader(unit);
    // A count of 0 would also keep the loop at the same unit for good.
    if (h.units == 0) break;  // damaged from here on: nothing to reuse
    if (h.type == BlobBlockType::Shared && h.units == 1 && inspect(unit).freeSlot >= 0) space_.sharedWithRoom.insert(u);
    if (h.type == BlobBlockType::Free) space_.freeRuns[u] = h.units;
    u += h.units;
  }
}

BlobRef BlobWriter::store(std::string_view data, size_t leaderSize) {
  BlobRef ref;
  // The leader holds the start of the value even when the whole value also goes to the blob file.
  ref.leader = std::string(data.substr(0, std::min(data.size(), leaderSize)));
  ref.length = static_cast<uint32_t>(data.size());
  // Returns before prepare(), so a value that fits the leader touches neither the blob file nor
  // its count.
  if (data.empty() || data.size() <= leaderSize) return ref;  // blank, or whole in the leader
  prepare();
  const uint16_t modNr = nextModNr();
  BlobRef stored = data.size() <= kSharedLimit ? storeShared(data, modNr) : storeSingle(data, modNr);
  stored.leader = ref.leader;
  return stored;
}

BlobRef BlobWriter::storeShared(std::string_view data, uint16_t modNr) {
  // Rounds up to whole chunks: 100 bytes take (100 + 15) / 16 = 7.
  const uint32_t chunks = static_cast<uint32_t>((data.size() + kChunk - 1) / kChunk);
  uint64_t unit = 0;
  SharedUnit info;
  std::pair<uint32_t, uint32_t> gap{0, 0};
  int tries = 0;
  // Each unit looked at counts as a try, including those dropped as out of date, so the search
  // stays short however many are remembered.
  for (auto it = space_.sharedWithRoom.begin(); it != space_.sharedWithRoom.end() && tries < kSharedCandidates; ++tries) {
    if (*it >= mb_.units()) {
      it = space_.sharedWithRoom.erase(it);
      continue;
    }
    const std::string& bytes = mb_.read(*it);
    const BlobBlockHeader h = decodeBlobBlockHeader(bytes);
    if (h.type != BlobBlockType::Shared || h.units != 1) {
      it = space_.sharedWithRoom.erase(it);
      continue;
    }
    info = inspect(bytes);
    // Takes the first gap that is long enough, not the tightest one.
    auto fit = std::find_if(info.gaps.begin(), info.gaps.end(), [&](const auto& g) { return g.second - g.first >= chunks; });
    if (info.freeSlot >= 0 && fit != info.gaps.end()) {
      unit = *it;
      gap = *fit;
      break;
    }
    // A unit without a free slot is forgotten. One whose gaps are merely too small for this value
    // stays, as a smaller value may still fit.
    if (info.freeSlot < 0) {
      it = space_.sharedWithRoom.erase(it);
      continue;
    }
    ++it;
  }
  // Unit 0 is the file header, so 0 can stand for "nothing found".
  if (unit == 0) {
    unit = takeFreeRun(1);
    if (unit == 0) unit = mb_.grow(1);
    std::string& fresh = mb_.write(unit);
    // Clears what the unit held before, as old bytes would be read as slots. The empty table then
    // gives free slot 63 and one gap, chunks 21 to 255.
    fresh.assign(kBlobUnit, '\0');
    encodeBlobBlockHeader({BlobBlockType::Shared, 1}, fresh);
    info = inspect(fresh);
    gap = info.gaps.front();
    space_.sharedWithRoom.insert(unit);
  }
  std::string& bytes = mb_.write(unit);
  BlobSlot slot;
  slot.offsetBy16 = static_cast<uint8_t>(gap.first);
  slot.chunks = static_cast<uint8_t>(chunks);
  slot.modNr = modNr;
  // Bytes used in the last chunk, from 1 to 16: 100 bytes in 7 chunks give 100 - 96 = 4. A full
  // last chunk gives 16, since 0 means a deleted slot.
  slot.lengthMod16 = static_cast<uint8_t>(data.size() - (chunks - 1) * kChunk);
  encodeBlobSlot(slot, bytes, static_cast<size_t>(info.freeSlot));
  const size_t at = gap.first * kChunk;
  // Zeroes the whole range first, so the tail of the last chunk keeps nothing of an earlier blob.
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + chunks * kChunk), '\0');
  bytes.replace(at, data.size(), data);
  // Looks at the unit again because this blob may have taken its last free slot.
  if (inspect(bytes).freeSlot < 0) space_.sharedWithRoom.erase(unit);
  BlobRef ref;
  ref.offset = static_cast<uint32_t>(unit * kBlobUnit);
  ref.index = static_cast<uint8_t>(info.freeSlot);
  ref.length = static_cast<uint32_t>(data.size());
  ref.modNr = modNr;
  return ref;
}

BlobRef BlobWriter::storeSingle(std::string_view data, uint16_t modNr) {
  // The 9-byte header counts too: 5000 bytes need (9 + 5000 + 4095) / 4096 = 2 units.
  const uint64_t units = (kSingleBlobData + data.size() + kBlobUnit - 1) / kBlobUnit;
  if (units > kMaxRunUnits) throw tableError(mb_.file().fileName(), "the value is too long for a blob", ErrorKind::Conversion);
  // Keeps the byte offset of the run within the 32-bit offset of a blob reference.
  if (uint64_t(mb_.units() + units) * kBlobUnit > 0xFFFFFF00ull)
    throw tableError(mb_.file().fileName(), "the blob file has reached the format's size limit", ErrorKind::General);
  uint64_t first = takeFreeRun(units);
  if (first == 0) first = mb_.grow(units);
  size_t from = 0;
  // Only the first unit carries a header; the others are data from their first byte. Of 5000
  // bytes, 4087 go into the first unit and 913 into the second, whose rest stays zero.
  for (uint64_t i = 0; i < units; ++i) {
    std::string& unit = mb_.write(first + i);
    unit.assign(kBlobUnit, '\0');
    size_t at = 0;
    if (i == 0) {
      encodeBlobBlockHeader({BlobBlockType::Single, static_cast<uint16_t>(units)}, unit);
      putLe32(unit, 3, static_cast<uint32_t>(data.size()));
      putLe16(unit, 7, modNr);
      at = kSingleBlobData;
    }
    const size_t n = std::min(kBlobUnit - at, data.size() - from);
    unit.replace(at, n, data.substr(from, n));
    from += n;
  }
  BlobRef ref;
  ref.offset = static_cast<uint32_t>(first * kBlobUnit);
  ref.index = 0xFF;
  ref.length = static_cast<uint32_t>(data.size());
  ref.modNr = modNr;
  return ref;
}

// Returns the first unit of a run of the wanted length, or 0 when no remembered run is long
// enough. The run still has its free header, so the caller must write its own over it.
uint64_t BlobWriter::takeFreeRun(uint64_t units) {
  for (auto it = space_.freeRuns.begin(); it != space_.freeRuns.end();) {
    const uint64_t first = it->first;
    // A run beyond the end of the file gets an empty header, whose count of 0 does not match the
    // remembered one, so the entry is dropped.
    const BlobBlockHeader h = first < mb_.units() ? decodeBlobBlockHeader(mb_.read(first)) : BlobBlockHeader{};
    if (h.type != BlobBlockType::Free || h.units != it->second || first + h.units > mb_.units()) {
      it = space_.freeRuns.erase(it);
      continue;
    }
    if (h.units < units) {
      ++it;
      continue;
    }
    space_.freeRuns.erase(it);
    // The front is used and the rest becomes a shorter run: taking 2 units of 5 starting at unit
    // 10 leaves 3 free from unit 12.
    if (h.units > units) {
      std::string& rest = mb_.write(first + units);
      encodeBlobBlockHeader({BlobBlockType::Free, static_cast<uint16_t>(h.units - units)}, rest);
      space_.freeRuns[first + units] = h.units - units;
    }
    return first;
  }
  return 0;
}

// Joins the freed units with a free run right behind them; a free run in front is left separate.
// The joined length must still fit the 16-bit count, otherwise both runs stay as they are.
void BlobWriter::markFree(uint64_t unit, uint64_t units) {
  const uint64_t next = unit + units;
  if (next < mb_.units()) {
    const BlobBlockHeader after = decodeBlobBlockHeader(mb_.read(next));
    if (after.type == BlobBlockType::Free && after.units > 0 && units + after.units <= kMaxRunUnits &&
        next + after.units <= mb_.units()) {
      units += after.units;
      space_.freeRuns.erase(next);
      // The run taken in no longer starts a block: its header must not look
      // like one to a lookup that remembers it.
      encodeBlobBlockHeader({BlobBlockType::Header, 0}, mb_.write(next));
    }
  }
  encodeBlobBlockHeader({BlobBlockType::Free, static_cast<uint16_t>(units)}, mb_.write(unit));
  space_.freeRuns[unit] = units;
}

void BlobWriter::release(const BlobRef& ref) {
  // A value held in the leader has offset 0 and owns nothing in the blob file.
  if (ref.blank() || ref.offset == 0) return;
  prepare();
  const uint64_t unit = ref.offset / kBlobUnit;
  if (unit >= mb_.units()) damaged(mb_, "a blob reference points outside the blob file");
  const BlobBlockHeader h = decodeBlobBlockHeader(mb_.read(unit));
  if (ref.index == 0xFF) {
    if (h.type != BlobBlockType::Single || h.units == 0) damaged(mb_, "a blob reference points at a block that holds no blob");
    // The run's length comes from its header on file, as the reference does not carry it.
    markFree(unit, h.units);
    return;
  }
  if (h.type != BlobBlockType::Shared || ref.index >= kBlobSlots)
    damaged(mb_, "a blob reference points at a block that holds no blob");
  std::string& bytes = mb_.write(unit);
  BlobSlot slot = decodeBlobSlot(bytes, ref.index);
  if (slot.offsetBy16 == 0) damaged(mb_, "a blob reference points at an empty slot");
  // A freed slot keeps its size, as the format's own engine leaves it.
  slot.offsetBy16 = 0;
  slot.modNr = 0;
  encodeBlobSlot(slot, bytes, ref.index);
  // The last blob of a shared unit gives the whole unit back. It must leave sharedWithRoom at the
  // same time, as it is now remembered as a free run.
  if (!inspect(bytes).anyUsed) {
    space_.sharedWithRoom.erase(unit);
    markFree(unit, 1);
  } else {
    // The unit may have been full and forgotten; now it has a free slot again.
    space_.sharedWithRoom.insert(unit);
  }
}

}  // namespace quorvane::engine::paradox
