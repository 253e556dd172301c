// Small .DBF, .FPT and .DBT files built byte by byte for the tests, so that
// each test shows the bytes it is about.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::test {

struct FieldSpec {
  std::string name;
  char type = 'C';
  int width = 10;
  int decimals = 0;
  uint8_t flags = 0;
};

struct TableSpec {
  uint8_t version = 0x03;
  uint8_t mark = 0x03;
  std::vector<FieldSpec> fields;
  std::vector<std::string> records;        // whole records, deletion flag first
  std::optional<uint32_t> recordCount;      // default: records.size()
  std::optional<uint16_t> recordLength;     // default: 1 + the fields' widths
  bool terminator = true;
  size_t backlink = 0;                      // 263 for Visual FoxPro
  bool endMark = true;
  std::string trailing;                     // bytes after the end mark
};

// The bytes of a table; version & 7 == 4 gives the dBase 7 layout.
std::string buildTable(const TableSpec& spec);

// A live or deleted record from its field bytes.
std::string live(const std::string& fields);
std::string deleted(const std::string& fields);

// Text padded with blanks (or cut) to `width`, left- or right-aligned.
std::string padRight(const std::string& text, size_t width);
std::string padLeft(const std::string& text, size_t width);

std::string le32(uint32_t v);
std::string le16(uint16_t v);
std::string be32(uint32_t v);

// Memo files. Each returns the file's bytes and the block number of every
// memo, in order.
struct MemoFileBytes {
  std::string bytes;
  std::vector<uint32_t> pointers;
};
MemoFileBytes buildFpt(const std::vector<std::string>& memos, uint16_t blockSize = 64, uint32_t blockType = 1);
MemoFileBytes buildDbase3Dbt(const std::vector<std::string>& memos);
MemoFileBytes buildDbase4Dbt(const std::vector<std::string>& memos, uint16_t blockSize = 512);

// A memo pointer as dBase and FoxPro 2.x store it: ten digits, right-aligned.
std::string asciiPointer(uint32_t block);

}  // namespace quorvane::test
