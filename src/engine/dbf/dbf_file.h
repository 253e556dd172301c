// One open .DBF with its memo file: the header, where the records end, and
// the decoding of fields. The cursor (dbf_table.cpp) and the structural check
// both stand on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor.h"
#include "engine/dbf/buffered_file.h"
#include "engine/dbf/dbf_header.h"
#include "engine/dbf/field_decoder.h"
#include "engine/dbf/memo_file.h"

namespace quorvane::engine::dbf {

inline constexpr char kDeletedFlag = '*';
inline constexpr char kEndOfData = '\x1A';

class DbfFile {
 public:
  // Throws EngineError naming the table when it cannot be read at all.
  DbfFile(const std::string& path, const OpenOptions& options);

  const std::string& tableName() const { return tableName_; }
  const DbfHeader& header() const { return header_; }
  const TableInfo& info() const { return info_; }
  const FieldDecoder& decoder() const { return *decoder_; }
  // Header positions of the fields delivered (all but _NullFlags).
  const std::vector<size_t>& visibleFields() const { return visible_; }
  bool memoMissing() const { return memoMissing_; }
  const std::string& missingMemoReason() const { return missingMemo_; }

  // Stored records that may hold rows: only whole ones, ending early at an
  // end-of-data mark met in a deletion flag's place.
  uint64_t recordLimit() const { return limit_; }
  // Whole records the file holds, whatever the header says.
  uint64_t wholeRecords() const { return wholeRecords_; }

  // The deletion flag of record i (< recordLimit()); an end-of-data mark
  // there makes it the new limit.
  char flag(uint64_t i, bool backward = false);
  // The whole bytes of record i (< recordLimit()), valid until the next read.
  std::string_view record(uint64_t i, bool backward = false);

  // Facts for `info` and problems for `check`, one line each.
  std::vector<std::string> deviations() const;

 private:
  uint64_t offsetOf(uint64_t i) const { return header_.headerLength + i * header_.stride; }
  void findRecordLimit();
  int chooseCodePage(const OpenOptions& options) const;

  std::string tableName_;
  DbfHeader header_;
  std::unique_ptr<BufferedFile> records_;
  std::unique_ptr<MemoFile> memo_;
  bool memoMissing_ = false;
  std::string missingMemo_;
  std::unique_ptr<FieldDecoder> decoder_;
  std::vector<size_t> visible_;
  TableInfo info_;
  uint64_t limit_ = 0;
  uint64_t wholeRecords_ = 0;
};

}  // namespace quorvane::engine::dbf
