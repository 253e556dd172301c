/*
 * Opens a table in an order where each step feeds the next: the header gives the stride for the
 * buffered reader, the code page and memo file go into the field decoder, and the record limit
 * must stand before the notes are gathered. Afterwards flag() and record() serve rows by stored
 * number through one shared reader. The limit can still move: flag() may lower it, and
 * recordLimit() and deviations() then answer by the new value.
 */
#include "engine/dbf/dbf_file.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "engine/dbf/code_page_mark.h"
#include "engine/coding.h"
#include "engine/error.h"
#include "engine/port/file.h"

namespace quorvane::engine::dbf {

namespace {

constexpr size_t kRecordWindow = 256 * 1024;
constexpr size_t kPrefixSize = 32;

}  // namespace

DbfFile::DbfFile(const std::string& path, const OpenOptions& options) : tableName_(port::fileNameOf(path)) {
  port::FileSystem& fs = options.fileSystem ? *options.fileSystem : port::defaultFileSystem();
  std::unique_ptr<port::File> file = fs.open(path, port::OpenMode::ReadOnly);
  const uint64_t size = file->size();
  std::string head(kPrefixSize, '\0');
  // The count read trims the buffer, so a file under 32 bytes leaves a short head;
  // headerLengthOf() then gives 0 and parseDbfHeader() throws.
  head.resize(file->readAt(0, head.data(), head.size()));
  const uint32_t headerLength = headerLengthOf(head);
  if (headerLength > kPrefixSize && headerLength <= size) {
    head.resize(headerLength);
    head.resize(file->readAt(0, head.data(), head.size()));
  }
  header_ = parseDbfHeader(head, size, tableName_);
  // The window is at least one stride, so a record wider than 256 KiB still fits.
  records_ = std::make_unique<BufferedFile>(std::move(file), std::max<size_t>(kRecordWindow, header_.stride));

  int codePage = chooseCodePage(options);
  std::optional<CodePage> converter;
  try {
    // A code page from the options arrives here untested by chooseCodePage(), so a failure is
    // rethrown under the table's name.
    converter.emplace(codePage);
  } catch (const EngineError& e) {
    throw tableError(tableName_, e.what(), ErrorKind::Unsupported);
  }

  std::string& missingMemo = missingMemo_;
  if (header_.hasMemoFields()) {
    std::string expected;
    try {
      // A null result and an exception both leave memo_ null: the table still opens, and the
      // reason is kept.
      memo_ = MemoFile::open(fs, path, header_, expected);
      if (!memo_) missingMemo = "the memo file " + expected + " is missing";
    } catch (const EngineError& e) {
      missingMemo = std::string("the memo file cannot be opened (") + e.what() + ")";
    }
    memoMissing_ = !memo_;
  }
  decoder_ = std::make_unique<FieldDecoder>(header_, *converter, memo_.get(), tableName_, missingMemo);
  findRecordLimit();

  info_.path = path;
  info_.format = header_.format;
  info_.blockSize = memo_ ? memo_->blockSize() : 0;
  info_.headerRecordCount = header_.recordCount;
  info_.codePage = codePage;
  info_.languageDriver = header_.dbase7 && !header_.driverName.empty() ? header_.driverName
                         : header_.codePageMark ? hexByte(header_.codePageMark)
                                                : std::string();
  // Both lists grow together, so a delivered field number fits either; with position 2 of four
  // hidden, visible_ holds 0, 1, 3.
  for (size_t i = 0; i < header_.fields.size(); ++i) {
    if (header_.fields[i].hidden) continue;
    visible_.push_back(i);
    info_.fields.push_back(fieldDefFor(header_.fields[i], *converter));
  }
  if (memo_) info_.notes.push_back("memo file: " + memo_->fileName());
  if (memoMissing_) info_.notes.push_back("memo file: none (" + missingMemo + ")");
  for (const std::string& d : deviations()) info_.notes.push_back("tolerated: " + d);
}

int DbfFile::chooseCodePage(const OpenOptions& options) const {
  if (options.codePage) return *options.codePage;
  int codePage = codePageForMark(header_.codePageMark);
  if (codePage == 0 && header_.dbase7) codePage = codePageForDriverName(header_.driverName);
  if (codePage == 0 || !CodePage::supported(codePage)) codePage = kFallbackCodePage;
  return codePage;
}

void DbfFile::findRecordLimit() {
  // The division drops a partial last record: header 97, stride 20 and 160 bytes give 63 / 20 = 3.
  // The stride is at least 1, for the deletion flag.
  wholeRecords_ = (records_->size() - header_.headerLength) / header_.stride;
  limit_ = std::min<uint64_t>(header_.recordCount, wholeRecords_);
  // A header count left behind by appends: the records that follow it are
  // believed while they start like records (live or deleted).
  while (limit_ < wholeRecords_) {
    std::string_view b = records_->read(offsetOf(limit_), 1);
    if (b.empty() || (b[0] != ' ' && b[0] != kDeletedFlag)) break;
    ++limit_;
  }
}

char DbfFile::flag(uint64_t i, bool backward) {
  std::string_view b = records_->read(offsetOf(i), 1, backward);
  const char c = b.empty() ? kEndOfData : b[0];
  // The limit only shrinks here: a mark at record 4 of 10 makes it 4.
  if (c == kEndOfData && i < limit_) limit_ = i;
  return c;
}

std::string_view DbfFile::record(uint64_t i, bool backward) {
  // Byte 0 is the deletion flag, which the field offsets count in. A later flag() call is also a
  // read and ends the view.
  return records_->read(offsetOf(i), header_.stride, backward);
}

std::vector<std::string> DbfFile::deviations() const {
  std::vector<std::string> out = header_.deviations;
  const std::string said = "the header says " + std::to_string(header_.recordCount) + " records";
  if (header_.recordCount > wholeRecords_)
    out.push_back(said + ", the file holds " + std::to_string(wholeRecords_) + " whole records");
  else if (limit_ > header_.recordCount)
    out.push_back(said + ", " + std::to_string(limit_ - header_.recordCount) + " more follow them");
  const uint64_t end = offsetOf(limit_);
  const uint64_t rest = records_->size() > end ? records_->size() - end : 0;
  if (rest > 0) {
    std::string_view tail = records_->read(end, 1);
    // A rest that starts with the end-of-data mark is a normal ending and goes unreported.
    if (!tail.empty() && tail[0] != kEndOfData)
      out.push_back(std::to_string(rest) + " bytes after the last whole record are no record");
  }
  return out;
}

}  // namespace quorvane::engine::dbf
