#include "engine/dbf/dbf_table.h"

#include <cstdio>
#include <map>
#include <optional>

#include "engine/coding.h"
#include "engine/dbf/dbf_file.h"
#include "engine/dbf/live_rows.h"
#include "engine/error.h"

namespace quorvane::engine::dbf {

namespace {

// The rows of a .DBF in stored order, deleted ones left out. Walking with
// first/next reads the file once, front to back; counting the rows or
// jumping to a position builds the LiveRows map once, on first need.
class DbfCursor final : public Cursor {
 public:
  DbfCursor(const std::string& path, const OpenOptions& options) : file_(path, options) {
    if (!options.indexName.empty()) throw noIndex(options.indexName);
    // A file shorter than its header says was cut short (a copy broken off,
    // a full disk): reading what is left would pass a part of the table off
    // as the whole. `check` lists it among the table's problems instead.
    const uint64_t promised = file_.header().recordCount;
    if (promised > file_.wholeRecords())
      throw tableError(file_.tableName(),
                       "the header promises " + std::to_string(promised) + " records, the file holds " +
                           std::to_string(file_.wholeRecords()) + ": it was cut short",
                       ErrorKind::Damaged);
  }

  const TableInfo& info() const override { return file_.info(); }

  int64_t recordCount() override {
    ensureLiveRows();
    return static_cast<int64_t>(liveRows_.liveCount());
  }

  void selectIndex(const std::string& name) override {
    if (!name.empty()) throw noIndex(name);
    first();
  }
  const std::string& selectedIndex() const override { return noIndexName_; }

  bool first() override {
    auto found = liveFrom(0);
    if (!found) {
      clearRow();
      return false;
    }
    standOn(*found, 0);
    return true;
  }

  bool next() override {
    if (record_ < 0) return false;
    auto found = liveFrom(static_cast<uint64_t>(record_) + 1);
    if (!found) return false;
    standOn(*found, position_ + 1);
    return true;
  }

  bool prior() override {
    if (record_ < 0 || position_ == 0) return false;
    if (liveRowsBuilt_) return seek(position_ - 1);
    for (int64_t i = record_ - 1; i >= 0; --i) {
      if (file_.flag(static_cast<uint64_t>(i), true) != kDeletedFlag) {
        standOn(static_cast<uint64_t>(i), position_ - 1, true);
        return true;
      }
    }
    return false;
  }

  bool seek(int64_t position) override {
    ensureLiveRows();
    if (position < 0 || static_cast<uint64_t>(position) >= liveRows_.liveCount()) return false;
    standOn(liveRows_.recordOf(static_cast<uint64_t>(position)), position);
    return true;
  }

  int64_t position() override { return record_ < 0 ? -1 : position_; }

  Value read(int field) override {
    const auto& visible = file_.visibleFields();
    if (field < 0 || static_cast<size_t>(field) >= visible.size())
      throw tableError(file_.tableName(), "there is no field number " + std::to_string(field), ErrorKind::NotFound);
    if (record_ < 0) return Value::null();
    return file_.decoder().decode(visible[static_cast<size_t>(field)], row_);
  }

  // A .DBF has no index that this engine reads: the search walks the rows
  // in stored order and compares the first field's text.
  bool findKey(const Key& key) override {
    if (file_.visibleFields().empty()) return false;
    const std::string wanted = std::holds_alternative<int32_t>(key) ? std::to_string(std::get<int32_t>(key))
                                                                    : std::get<std::string>(key);
    const int64_t savedRecord = record_, savedPosition = position_;
    for (bool more = first(); more; more = next())
      if (read(0).toText() == wanted) return true;
    if (savedRecord >= 0) standOn(static_cast<uint64_t>(savedRecord), savedPosition);
    return false;
  }

 private:
  EngineError noIndex(const std::string& name) const {
    return tableError(file_.tableName(), "no index named \"" + name + "\"", ErrorKind::NotFound);
  }

  std::optional<uint64_t> liveFrom(uint64_t i) {
    for (; i < file_.recordLimit(); ++i) {
      const char flag = file_.flag(i);
      if (flag == kEndOfData) break;
      if (flag != kDeletedFlag) return i;
    }
    return std::nullopt;
  }

  void standOn(uint64_t record, int64_t position, bool backward = false) {
    std::string_view bytes = file_.record(record, backward);
    row_.assign(bytes.data(), bytes.size());
    record_ = static_cast<int64_t>(record);
    position_ = position;
  }

  void clearRow() {
    record_ = -1;
    position_ = -1;
    row_.clear();
  }

  void ensureLiveRows() {
    if (liveRowsBuilt_) return;
    // The end-of-data mark may cut the records short while the flags are
    // read, so the limit is taken afterwards.
    uint64_t limit = file_.recordLimit();
    for (uint64_t i = 0; i < limit; ++i)
      if (file_.flag(i) == kEndOfData) limit = i;
    liveRows_.build(limit, [&](uint64_t i) { return file_.flag(i) != kDeletedFlag; });
    liveRowsBuilt_ = true;
  }

  DbfFile file_;
  const std::string noIndexName_;
  LiveRows liveRows_;
  bool liveRowsBuilt_ = false;
  int64_t record_ = -1;    // stored record of the current row; -1 for none
  int64_t position_ = -1;  // its position among the delivered rows
  std::string row_;        // its bytes
};

}  // namespace

std::unique_ptr<Cursor> openDbfTable(const std::string& path, const OpenOptions& options) {
  return std::make_unique<DbfCursor>(path, options);
}

std::vector<std::string> checkDbfTable(const std::string& path, const OpenOptions& options) {
  DbfFile file(path, options);
  std::vector<std::string> problems;
  const std::string& table = file.tableName();
  for (const std::string& d : file.deviations()) problems.push_back(table + ": " + d);
  if (file.memoMissing()) problems.push_back(table + ": " + file.missingMemoReason());

  // Deletion flags other than blank and '*', and memo pointers that lead
  // nowhere; a few of each are listed, then only counted.
  constexpr size_t kListed = 10;
  std::map<char, uint64_t> oddFlags;
  size_t memoProblems = 0;
  const DbfHeader& header = file.header();
  for (uint64_t i = 0; i < file.recordLimit(); ++i) {
    const char flag = file.flag(i);
    if (flag == kEndOfData) break;
    if (flag != ' ' && flag != kDeletedFlag) ++oddFlags[flag];
    std::string record(file.record(i));
    for (size_t f = 0; f < header.fields.size(); ++f) {
      if (!isMemoPointer(header.fields[f])) continue;
      try {
        if (file.memoMissing() && file.decoder().memoPointer(f, record) != 0) continue;  // reported once above
        file.decoder().decode(f, record);
      } catch (const EngineError& e) {
        if (memoProblems++ < kListed) problems.push_back(std::string(e.what()) + " (record " + std::to_string(i + 1) + ")");
      }
    }
  }
  if (memoProblems > kListed)
    problems.push_back(table + ": " + std::to_string(memoProblems - kListed) + " more memo fields cannot be read");
  for (const auto& [flag, count] : oddFlags) {
    problems.push_back(table + ": " + std::to_string(count) + " records have the deletion flag " +
                       hexByte(static_cast<uint8_t>(flag)) + " (read as live rows)");
  }
  return problems;
}

}  // namespace quorvane::engine::dbf
