/*
 * Builds a complete table image and, beside it, a memo file image in memory, and turns to the disk
 * only once both are finished. The field list is checked first and fixes the header and record
 * lengths. Each row then becomes one fixed-width record, while its memo texts go to the memo image
 * and leave only a block number in the record. Bad fields or an unsupported code page therefore
 * throw before a file is replaced.
 */
#include "engine/dbf/dbf_writer.h"

#include <cstdint>
#include <ctime>

#include "engine/codepage.h"
#include "engine/error.h"
#include "engine/port/file.h"

namespace quorvane::engine::dbf {

namespace {

// Must divide the 512-byte memo header evenly and stay below 256, since only the low byte of the
// size is written to that header.
constexpr int kMemoBlockSize = 64;

void putLe16(std::string& b, size_t at, uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void putLe32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void putBe32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

uint8_t markForCodePage(int codePage) {
  switch (codePage) {
    case 437: return 0x01;
    case 850: return 0x02;
    case 1252: return 0x03;
    case 852: return 0x64;
    case 866: return 0x65;
    case 1250: return 0xC8;
    case 1251: return 0xC9;
    default: throw EngineError("no dBase code page mark for code page " + std::to_string(codePage),
                               ErrorKind::Unsupported);
  }
}

// Returns -1 for an unknown type or a length out of range; D, L and M ignore the length they are
// given.
int fieldLength(const DbfFieldSpec& f) {
  switch (f.type) {
    case 'D': return 8;
    case 'L': return 1;
    case 'M': return 10;
    case 'C': return f.length >= 1 && f.length <= 254 ? f.length : -1;
    case 'N': return f.length >= 1 && f.length <= 20 ? f.length : -1;
    default: return -1;
  }
}

// Writes the bytes to a temporary file beside `path` and renames it over.
void replaceFile(port::FileSystem& fs, const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".tmp";
  {
    auto file = fs.open(temporary, port::OpenMode::CreateReadWrite);
    file->truncate(0);
    file->writeAt(0, bytes.data(), bytes.size());
    file->sync();
  }
  // The file object is gone by now, so the rename acts on a synced file that is no longer open
  // here.
  fs.rename(temporary, path);
}

}  // namespace

void writeDbfTable(const std::string& path, const std::vector<DbfFieldSpec>& fields, const std::vector<DbfRow>& rows,
                   int codePage) {
  const std::string table = port::fileNameOf(path);
  if (fields.empty() || fields.size() > 255) throw tableError(table, "a table needs 1 to 255 fields");
  const CodePage cp(codePage);
  bool hasMemo = false;
  // Starts at 1 for the deletion flag; a C field of 10 and a D field give 1 + 10 + 8 = 19.
  size_t recordLength = 1;
  for (const DbfFieldSpec& f : fields) {
    if (f.name.empty() || f.name.size() > 10) throw tableError(table, "bad field name \"" + f.name + "\"");
    int length = fieldLength(f);
    if (length < 0) throw tableError(table, "bad type or length for field " + f.name);
    hasMemo = hasMemo || f.type == 'M';
    recordLength += static_cast<size_t>(length);
  }

  const size_t headerLength = 32 + 32 * fields.size() + 1;
  std::string dbf(headerLength, '\0');
  dbf[0] = static_cast<char>(hasMemo ? 0xF5 : 0x03);
  std::time_t now = std::time(nullptr);
  std::tm date{};
  localtime_r(&now, &date);
  dbf[1] = static_cast<char>(date.tm_year % 100);
  dbf[2] = static_cast<char>(date.tm_mon + 1);
  dbf[3] = static_cast<char>(date.tm_mday);
  putLe32(dbf, 4, static_cast<uint32_t>(rows.size()));
  putLe16(dbf, 8, static_cast<uint32_t>(headerLength));
  putLe16(dbf, 10, static_cast<uint32_t>(recordLength));
  dbf[28] = static_cast<char>(hasMemo ? 0x02 : 0x00);
  dbf[29] = static_cast<char>(markForCodePage(codePage));
  size_t displacement = 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    const size_t at = 32 + 32 * i;
    const DbfFieldSpec& f = fields[i];
    for (size_t c = 0; c < f.name.size(); ++c) dbf[at + c] = f.name[c];
    dbf[at + 11] = f.type;
    putLe32(dbf, at + 12, static_cast<uint32_t>(displacement));
    dbf[at + 16] = static_cast<char>(fieldLength(f));
    dbf[at + 17] = static_cast<char>(f.type == 'N' ? f.decimals : 0);
    displacement += static_cast<size_t>(fieldLength(f));
  }
  dbf[headerLength - 1] = 0x0D;

  std::string memo(512, '\0');
  putBe32(memo, 0, 512 / kMemoBlockSize);
  memo[6] = 0;
  memo[7] = static_cast<char>(kMemoBlockSize);

  dbf.reserve(headerLength + rows.size() * recordLength + 1);
  for (const DbfRow& row : rows) {
    std::string record(recordLength, ' ');
    record[0] = row.deleted ? '*' : ' ';
    size_t at = 1;
    for (size_t i = 0; i < fields.size(); ++i) {
      const DbfFieldSpec& f = fields[i];
      const size_t length = static_cast<size_t>(fieldLength(f));
      const std::string value = i < row.values.size() ? row.values[i] : std::string();
      std::string stored;
      if (f.type == 'M') {
        // An empty memo gets no block: its field stays blank, which FieldDecoder::memoPointer
        // reads as 0.
        if (!value.empty()) {
          const std::string text = cp.encode(value);
          const uint32_t block = static_cast<uint32_t>(memo.size() / kMemoBlockSize);
          std::string entry(8, '\0');
          putBe32(entry, 0, 1);  // a text memo
          putBe32(entry, 4, static_cast<uint32_t>(text.size()));
          entry += text;
          // Rounds up to whole blocks: 100 bytes of text and the 8-byte entry header make 108,
          // padded to 128, so the next memo starts two blocks on.
          entry.resize((entry.size() + kMemoBlockSize - 1) / kMemoBlockSize * kMemoBlockSize, '\0');
          memo += entry;
          stored = std::to_string(block);
          // A 32-bit block number has at most 10 digits, the width of an M field, so the padding
          // count cannot go below zero.
          stored.insert(0, length - stored.size(), ' ');
        }
      } else if (f.type == 'N') {
        stored = value.substr(0, length);
        stored.insert(0, length - stored.size(), ' ');
      } else {
        // Cut after encoding, because the field length counts bytes in the table's code page, not
        // in UTF-8.
        stored = cp.encode(value).substr(0, length);
      }
      record.replace(at, stored.size(), stored);
      at += length;
    }
    dbf += record;
  }
  dbf += '\x1A';
  // Replaces the number set before the loop: the first free block is known only once the memos are
  // appended.
  putBe32(memo, 0, static_cast<uint32_t>(memo.size() / kMemoBlockSize));

  port::FileSystem& fs = port::defaultFileSystem();
  if (hasMemo) {
    std::string memoPath = path;
    size_t dot = memoPath.rfind('.');
    // A dot inside a directory name starts no extension: for "data.v2/orders" the suffix is added
    // at the end.
    if (dot == std::string::npos || memoPath.find('/', dot) != std::string::npos) dot = memoPath.size();
    const bool lowerCase = dot + 1 < memoPath.size() && memoPath[dot + 1] >= 'a' && memoPath[dot + 1] <= 'z';
    memoPath = memoPath.substr(0, dot) + (lowerCase ? ".fpt" : ".FPT");
    replaceFile(fs, memoPath, memo);
  }
  // Comes last, so that an exception while the memo file is written leaves an existing table in
  // place.
  replaceFile(fs, path, dbf);
}

}  // namespace quorvane::engine::dbf
