/*
 * Builds dBASE and FoxPro table and memo files as byte strings in memory. Records arrive as
 * finished strings, which live and deleted make from padded field texts, and buildTable puts the
 * header and field descriptors before them. The memo builders return the file bytes with the
 * starting block of each memo, in input order, ready to be stored in a record. Lengths are not
 * checked against each other, so a caller can describe inconsistent files.
 */
#include "tests/engine/dbf/dbf_builder.h"

namespace quorvane::test {

std::string le16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

std::string le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

std::string be32(uint32_t v) {
  std::string s;
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// The flag takes the record's first byte: a blank marks a live record, a star a deleted one.
std::string live(const std::string& fields) { return " " + fields; }
std::string deleted(const std::string& fields) { return "*" + fields; }

std::string padRight(const std::string& text, size_t width) {
  std::string s = text.substr(0, width);
  s.resize(width, ' ');
  return s;
}

std::string padLeft(const std::string& text, size_t width) {
  // Cutting first keeps the unsigned subtraction below from wrapping round.
  std::string s = text.substr(0, width);
  return std::string(width - s.size(), ' ') + s;
}

// The largest block number, 4294967295, has exactly ten digits, so no pointer is cut.
std::string asciiPointer(uint32_t block) { return padLeft(std::to_string(block), 10); }

std::string buildTable(const TableSpec& spec) {
  // The low three bits select the layout, so versions 0x04 and 0x8C both count as level 7.
  const bool dbase7 = (spec.version & 7) == 4;
  const size_t descriptorSize = dbase7 ? 48 : 32;
  const size_t first = dbase7 ? 68 : 32;
  // Starts at one for the deletion flag.
  uint32_t recordLength = 1;
  for (const FieldSpec& f : spec.fields) recordLength += static_cast<uint32_t>(f.width);
  const size_t headerLength = first + descriptorSize * spec.fields.size() + (spec.terminator ? 1 : 0) + spec.backlink;

  std::string h(first, '\0');
  h[0] = static_cast<char>(spec.version);
  h[1] = 126;
  h[2] = 1;
  h[3] = 1;
  // A given count or record length replaces the computed one, so the header can contradict the
  // records.
  h.replace(4, 4, le32(spec.recordCount.value_or(static_cast<uint32_t>(spec.records.size()))));
  h.replace(8, 2, le16(static_cast<uint16_t>(headerLength)));
  h.replace(10, 2, le16(spec.recordLength.value_or(static_cast<uint16_t>(recordLength))));
  h[29] = static_cast<char>(spec.mark);
  if (dbase7) h.replace(32, 8, "DBWINUS0");
  for (const FieldSpec& f : spec.fields) {
    std::string d(descriptorSize, '\0');
    // A name must end before the type byte, at offset 32 or 11, or the type overwrites part of it.
    d.replace(0, f.name.size(), f.name);
    const size_t typeAt = dbase7 ? 32 : 11;
    d[typeAt] = f.type;
    d[typeAt + 1 + (dbase7 ? 0 : 4)] = static_cast<char>(f.width & 0xFF);
    // A wide character field keeps its high byte in the decimals place: width 300 is stored as 44
    // and 1.
    d[typeAt + 2 + (dbase7 ? 0 : 4)] = static_cast<char>(f.type == 'C' && f.width > 255 ? f.width >> 8 : f.decimals);
    if (!dbase7) d[18] = static_cast<char>(f.flags);
    h += d;
  }
  if (spec.terminator) h += '\x0D';
  h += std::string(spec.backlink, '\0');
  for (const std::string& r : spec.records) h += r;
  if (spec.endMark) h += '\x1A';
  return h + spec.trailing;
}

MemoFileBytes buildFpt(const std::vector<std::string>& memos, uint16_t blockSize, uint32_t blockType) {
  MemoFileBytes out;
  out.bytes.assign(512, '\0');
  // Rounds the 512-byte header up to whole blocks: with 64-byte blocks the first memo is at block
  // 8, with 1024-byte blocks at block 1.
  uint32_t next = (512 + blockSize - 1) / blockSize;
  for (const std::string& memo : memos) {
    out.bytes.resize(static_cast<size_t>(next) * blockSize, '\0');
    out.pointers.push_back(next);
    std::string block = be32(blockType) + be32(static_cast<uint32_t>(memo.size())) + memo;
    out.bytes += block;
    // The eight header bytes count too, so a 60-byte memo takes two 64-byte blocks.
    next += static_cast<uint32_t>((block.size() + blockSize - 1) / blockSize);
  }
  out.bytes.resize(static_cast<size_t>(next) * blockSize, '\0');
  out.bytes.replace(0, 4, be32(next));
  out.bytes[6] = static_cast<char>(blockSize >> 8);
  out.bytes[7] = static_cast<char>(blockSize & 0xFF);
  return out;
}

MemoFileBytes buildDbase3Dbt(const std::vector<std::string>& memos) {
  MemoFileBytes out;
  out.bytes.assign(512, '\0');
  for (const std::string& memo : memos) {
    out.pointers.push_back(static_cast<uint32_t>(out.bytes.size() / 512));
    // No length is stored; the two end marks close the text. A 510-byte memo thus fills its block
    // exactly.
    out.bytes += memo + "\x1A\x1A";
    out.bytes.resize((out.bytes.size() + 511) / 512 * 512, '\0');
  }
  out.bytes.replace(0, 4, le32(static_cast<uint32_t>(out.bytes.size() / 512)));
  return out;
}

MemoFileBytes buildDbase4Dbt(const std::vector<std::string>& memos, uint16_t blockSize) {
  MemoFileBytes out;
  out.bytes.assign(blockSize, '\0');
  for (const std::string& memo : memos) {
    out.pointers.push_back(static_cast<uint32_t>(out.bytes.size() / blockSize));
    // The explicit length keeps the zero byte, at which the literal would otherwise end. The
    // stored size includes this eight-byte header.
    out.bytes += std::string("\xFF\xFF\x08\x00", 4) + le32(static_cast<uint32_t>(memo.size() + 8)) + memo;
    out.bytes.resize((out.bytes.size() + blockSize - 1) / blockSize * blockSize, '\0');
  }
  out.bytes.replace(0, 4, le32(static_cast<uint32_t>(out.bytes.size() / blockSize)));
  // The block size must be at least 22, so that these bytes lie inside the header block.
  out.bytes.replace(20, 2, le16(blockSize));
  return out;
}

}  // namespace quorvane::test
