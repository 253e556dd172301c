/*
 * Packs the old bytes and lengths of a table's files into one checksummed record, and puts them
 * back when a change was cut short. encodeJournal's output goes through writeJournal; later
 * recoverFromJournal has inspectJournal read and decode it, hands the result to rollBack and only
 * then empties the journal. The first byte of the journal is the switch between empty and in use,
 * so the order of writes around it matters. Decoding refuses whatever does not add up, because
 * rollBack trusts the record it is given.
 */
#include "engine/paradox/journal.h"

#include <bit>
#include <cstring>
#include <memory>

#include "engine/error.h"
#include "engine/coding.h"

namespace quorvane::engine::paradox {

namespace {

constexpr std::string_view kMagic = "QVJRNL01";

void append16(std::string& out, uint16_t v) {
  out.append(2, '\0');
  putLe16(out, out.size() - 2, v);
}
void append32(std::string& out, uint32_t v) {
  out.append(4, '\0');
  putLe32(out, out.size() - 4, v);
}
void append64(std::string& out, uint64_t v) {
  out.append(8, '\0');
  putLe64(out, out.size() - 8, v);
}

// Bounds-checked reading; any shortfall means an incomplete journal.
class Reader {
 public:
  // The read methods move on without testing anything, so has() must be asked before each one
  // unless the length is already known to suffice.
  explicit Reader(std::string_view b) : b_(b) {}
  // Comparing with what is left, rather than adding n to the position, keeps a huge length from
  // overflowing the sum.
  bool has(size_t n) const { return n <= b_.size() - at_; }
  uint16_t u16() { at_ += 2; return le16At(b_, at_ - 2); }
  uint32_t u32() { at_ += 4; return le32At(b_, at_ - 4); }
  uint64_t u64() { at_ += 8; return le64At(b_, at_ - 8); }
  std::string bytes(size_t n) { at_ += n; return std::string(b_.substr(at_ - n, n)); }
  size_t at() const { return at_; }

 private:
  std::string_view b_;
  size_t at_ = 0;
};

}  // namespace

uint64_t journalChecksum(std::string_view bytes) {
  // Four lanes of multiply-and-mix over little-endian 8-byte words, then
  // folded: a torn or partly stale record changes it, and it keeps pace
  // with the writes of a Post.
  constexpr uint64_t kPrime = 0x9E3779B97F4A7C15ull;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  auto word = [&](size_t at) {
    uint64_t w;
    std::memcpy(&w, p + at, sizeof w);
    // Words count as little-endian on every machine, so a journal written on one byte order still
    // checks on the other.
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
  };
  uint64_t lane[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
  size_t at = 0;
  for (; at + 32 <= n; at += 32)
    for (int l = 0; l < 4; ++l) {
      lane[l] = (lane[l] ^ word(at + 8 * static_cast<size_t>(l))) * kPrime;
      lane[l] ^= lane[l] >> 29;
    }
  // Starting from the length tells apart inputs that differ only in size. Bytes past the last full
  // 32 are mixed in singly: of 70 bytes, two rounds take 64 and the loop below takes 6.
  uint64_t h = n;
  for (int l = 0; l < 4; ++l) h = (h ^ lane[l]) * kPrime;
  for (; at < n; ++at) h = (h ^ p[at]) * kPrime;
  h ^= h >> 32;
  h *= kPrime;
  return h ^ (h >> 29);
}

// The size reserved is exact. One file named NOTES.DB and one entry of 4 bytes make 20 bytes of
// head and counts, 18 for the file, 18 for the entry and 8 of checksum, 64 in all, with 44 stored
// as the length.
std::string encodeJournal(const JournalRecord& record) {
  size_t size = kMagic.size() + 12 + 8;
  for (const auto& f : record.files) size += 10 + f.name.size();
  for (const auto& e : record.entries) size += 14 + e.before.size();
  std::string out;
  out.reserve(size);
  out += kMagic;
  append32(out, 0);  // the length, set below
  append32(out, static_cast<uint32_t>(record.files.size()));
  append32(out, static_cast<uint32_t>(record.entries.size()));
  for (const auto& f : record.files) {
    append16(out, static_cast<uint16_t>(f.name.size()));
    out += f.name;
    append64(out, f.sizeBefore);
  }
  for (const auto& e : record.entries) {
    append16(out, e.file);
    append64(out, e.offset);
    append32(out, static_cast<uint32_t>(e.before.size()));
    out += e.before;
  }
  // The length has to be in place before the checksum is taken, since the checksum covers it too.
  putLe32(out, kMagic.size(), static_cast<uint32_t>(out.size() - kMagic.size() - 4));
  append64(out, journalChecksum(out));
  return out;
}

std::optional<JournalRecord> decodeJournal(std::string_view bytes) {
  const size_t head = kMagic.size() + 4;
  // These 24 bytes keep the subtraction in the length check below from wrapping. A journal of 24
  // to 27 bytes still fails there, as its length would have to be at least 8 and at most 4 to 7.
  if (bytes.size() < head + 12 || bytes.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  const uint64_t length = le32At(bytes, kMagic.size());
  if (length < 8 || length > bytes.size() - head - 8) return std::nullopt;
  const std::string_view checked = bytes.substr(0, static_cast<size_t>(head + length));
  if (journalChecksum(checked) != le64At(bytes, checked.size())) return std::nullopt;
  Reader in(checked);
  in.bytes(head);
  JournalRecord record;
  // Both counts can be read without has(), because a length of at least 8 was required above.
  const uint32_t files = in.u32();
  const uint32_t entries = in.u32();
  for (uint32_t i = 0; i < files; ++i) {
    if (!in.has(2)) return std::nullopt;
    const uint16_t nameLength = in.u16();
    if (!in.has(size_t(nameLength) + 8)) return std::nullopt;
    JournalFile f;
    f.name = in.bytes(nameLength);
    f.sizeBefore = in.u64();
    // A name is a file of the table's own directory, never a path.
    if (f.name.empty() || f.name.find('/') != std::string::npos || f.name == "." || f.name == "..") return std::nullopt;
    record.files.push_back(std::move(f));
  }
  for (uint32_t i = 0; i < entries; ++i) {
    if (!in.has(14)) return std::nullopt;
    JournalEntry e;
    e.file = in.u16();
    e.offset = in.u64();
    const uint32_t entryLength = in.u32();
    // rollBack indexes its open files by this number without a test of its own, so a number out of
    // range has to be refused here.
    if (e.file >= record.files.size() || !in.has(entryLength)) return std::nullopt;
    e.before = in.bytes(entryLength);
    record.entries.push_back(std::move(e));
  }
  // The counts must use up the stated length exactly; leftover bytes inside it mean the record
  // contradicts itself.
  if (in.at() != checked.size()) return std::nullopt;
  return record;
}

std::string journalPathFor(const std::string& tablePath) {
  const std::string name = port::fileNameOf(tablePath);
  // Only the file name is searched, so a dot in a directory does not count, and the last dot wins:
  // A.B.DB gives A.B.QJL.
  const size_t dot = name.rfind('.');
  return port::joinPath(port::directoryOf(tablePath), (dot == std::string::npos ? name : name.substr(0, dot)) + ".QJL");
}

// Every file is opened before the first byte is written, so one that cannot be opened stops the
// rollback with nothing changed. Positions in `files` match those in record.files, which is what
// an entry's file number refers to.
void rollBack(port::FileSystem& fs, const std::string& directory, const JournalRecord& record, bool durable) {
  std::vector<std::unique_ptr<port::File>> files;
  for (const auto& f : record.files) files.push_back(fs.open(port::joinPath(directory, f.name), port::OpenMode::ReadWrite));
  for (const auto& e : record.entries) files[e.file]->writeAt(e.offset, e.before.data(), e.before.size());
  for (size_t i = 0; i < files.size(); ++i) {
    // Cutting comes after the writes, and only a file that has grown is cut.
    if (files[i]->size() > record.files[i].sizeBefore) files[i]->truncate(record.files[i].sizeBefore);
    if (durable) files[i]->sync();
  }
}

bool journalInUse(port::File& journal) {
  char first = 0;
  // A journal of no length reads no byte and so counts as empty.
  return journal.readAt(0, &first, 1) == 1 && first != 0;
}

void emptyJournal(port::File& journal) {
  const char zeros[8] = {};
  journal.writeAt(0, zeros, sizeof zeros);
}

void writeJournal(port::File& journal, std::string_view encoded, bool durable) {
  const char unset = 0;
  journal.writeAt(0, &unset, 1);
  journal.writeAt(1, encoded.data() + 1, encoded.size() - 1);
  // Without this sync the first byte could reach the disk before the rest, and a crash would leave
  // a journal that claims a record it does not hold. `encoded` must not be empty, as its first
  // byte is written apart.
  if (durable) journal.sync();
  journal.writeAt(0, encoded.data(), 1);
  if (durable) journal.sync();
}

JournalState inspectJournal(port::File& journal, JournalRecord* record) {
  if (!journalInUse(journal)) return JournalState::Empty;
  std::string bytes(static_cast<size_t>(journal.size()), '\0');
  // Cut to what was really read, so that a short read is not decoded with zeros at its end.
  bytes.resize(journal.readAt(0, bytes.data(), bytes.size()));
  std::optional<JournalRecord> decoded = decodeJournal(bytes);
  if (!decoded) return JournalState::Damaged;
  if (record) *record = std::move(*decoded);
  return JournalState::Complete;
}

std::string damagedJournalMessage(const std::string& journalName, const std::string& table) {
  return journalName + ": the journal of " + table +
         " is damaged, so the change it guards cannot be undone; the table is left as it is and cannot be opened "
         "until the journal is dealt with (quorvane-cli check " + table +
         " tells whether the table is whole; quorvane-cli check --discard-journal " + table +
         " discards the journal)";
}

void damagedJournal(const std::string& journalName, const std::string& table) {
  throw EngineError(damagedJournalMessage(journalName, table), ErrorKind::Damaged);
}

bool recoverFromJournal(port::FileSystem& fs, port::File& journal, const std::string& directory, bool durable,
                        const std::string& table) {
  JournalRecord record;
  switch (inspectJournal(journal, &record)) {
    case JournalState::Empty: return false;
    // This call throws and never returns, so control does not fall into the next case.
    case JournalState::Damaged: damagedJournal(port::fileNameOf(journal.path()), table);
    case JournalState::Complete: break;
  }
  rollBack(fs, directory, record, durable);
  // The journal is emptied only after the files are restored, and synced if durable. A crash
  // before this point leaves it complete, and the next recovery writes the same bytes at the same
  // offsets again.
  emptyJournal(journal);
  if (durable) journal.sync();
  return true;
}

}  // namespace quorvane::engine::paradox
