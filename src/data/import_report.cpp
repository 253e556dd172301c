/*
 * Builds the import report as CSV text and hands it to an output stream in batches.
 * OpenRecordReport picks the output and refuses dangerous targets, then the RecordReport
 * constructor writes the header. After that, add and addFailure each append one line to pending_,
 * and endLine calls flush once enough lines have gathered. The class has no destructor that
 * writes, so the last lines reach the output only if the caller ends with flush.
 */
#include "data/import_report.h"

#include <charconv>

#include "engine/ascii.h"
#include "engine/error.h"
#include "engine/port/file.h"

namespace quorvane::data {

namespace {

namespace port = engine::port;

// Lines gathered before a write: about one group of the notes table's Posts,
// so that the report keeps up with the table without a system call a record.
constexpr int kLinesPerWrite = 64;

void appendNumber(std::string& line, int64_t n) {
  // The longest int64_t, -9223372036854775808, takes 20 characters, so the conversion cannot run
  // out of room and its error code needs no check.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  line.append(digits, end);
}

const char* outcomeWord(RecordOutcome outcome) {
  switch (outcome) {
    case RecordOutcome::Modified: return "modified";
    case RecordOutcome::Added: return "added";
    case RecordOutcome::Ignored: break;
  }
  return "ignored";
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The extensions of the files of Paradox and dBase/FoxPro tables: a report
// given such a name would take the place of a table's file.
bool isTableFileName(const std::string& path) {
  const std::string name = port::fileNameOf(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  // Upper-casing first lets the list below hold one spelling: "nart.db" and "NART.DB" both give
  // "DB".
  const std::string ext = engine::asciiUpper(name.substr(dot + 1));
  for (const char* known : {"DB", "PX", "MB", "DBF", "FPT", "DBT", "CDX", "MDX", "NDX", "IDX", "QJL"})
    if (ext == known) return true;
  // Secondary indexes: .Xnn/.Ynn and .XGn/.YGn, n hexadecimal.
  return ext.size() == 3 && (ext[0] == 'X' || ext[0] == 'Y') && (isHex(ext[1]) || ext[1] == 'G') && isHex(ext[2]);
}

}  // namespace

const char* IgnoredReason(IgnoredBecause why, const std::string& activeIndexName) {
  switch (why) {
    case IgnoredBecause::Nothing: return "";
    case IgnoredBecause::NotAnInteger: return "not an integer";
    case IgnoredBecause::NoArticle: break;
  }
  // Comparing with IndexNameForMode, not with literal index names, keeps these texts in step with
  // the mapping ImportRecord's search depends on. The primary index, "", matches none of the three
  // and takes the last text.
  if (activeIndexName == IndexNameForMode(kModeName)) return "no article with that name";
  if (activeIndexName == IndexNameForMode(kModeExternalCode)) return "no article with that external code";
  if (activeIndexName == IndexNameForMode(kModeInternalCode)) return "no article with that internal code";
  return "no article with that number";
}

void AppendCsvField(std::string& line, std::string_view field) {
  // A field with an inner quote needs both steps: 5" pipe is written as "5"" pipe". An empty field
  // stays unquoted, and the empty() test must come before front() and back(), which are undefined
  // on an empty view.
  const bool quoted = field.find_first_of(",\"\r\n") != std::string_view::npos ||
                      (!field.empty() && (field.front() == ' ' || field.back() == ' '));
  if (!quoted) {
    line.append(field);
    return;
  }
  line.push_back('"');
  for (char c : field) {
    if (c == '"') line.push_back('"');
    line.push_back(c);
  }
  line.push_back('"');
}

RecordReport::RecordReport(std::unique_ptr<port::OutputStream> out) : out_(std::move(out)) {
  out_->write("record,identifier,outcome,article,reason\r\n");
}

void RecordReport::add(int64_t number, std::string_view identifier, const RecordResult& result,
                       const std::string& activeIndexName) {
  appendNumber(pending_, number);
  pending_.push_back(',');
  AppendCsvField(pending_, identifier);
  pending_.push_back(',');
  pending_.append(outcomeWord(result.outcome));
  pending_.push_back(',');
  // A record without an article still gets both commas, so the reason stays in the fifth column.
  if (result.article) appendNumber(pending_, *result.article);
  pending_.push_back(',');
  // Appended without AppendCsvField because every text IgnoredReason returns is free of commas,
  // quotes and line breaks; a new text must be too.
  pending_.append(IgnoredReason(result.why, activeIndexName));
  endLine();
}

void RecordReport::addFailure(int64_t number, std::string_view identifier, std::string_view error) {
  appendNumber(pending_, number);
  pending_.push_back(',');
  AppendCsvField(pending_, identifier);
  // The two commas after "failed" leave the article column empty. The error text can hold
  // anything, so it goes through the quoting.
  pending_.append(",failed,,");
  AppendCsvField(pending_, error);
  endLine();
}

void RecordReport::endLine() {
  pending_.append("\r\n");
  if (++pendingLines_ >= kLinesPerWrite) flush();
}

void RecordReport::flush() {
  // Reset before the write, so that the count restarts at zero on every way out, the throwing one
  // included.
  pendingLines_ = 0;
  if (broken_ || pending_.empty()) {
    pending_.clear();
    return;
  }
  try {
    out_->write(pending_);
  } catch (...) {
    // Set before the rethrow: a later flush then drops its lines quietly, so reporting the failed
    // record cannot raise a second error over the first.
    broken_ = true;
    pending_.clear();
    throw;
  }
  pending_.clear();
}

std::unique_ptr<RecordReport> OpenRecordReport(const std::string& path, const ImportState& state) {
  if (path == "-") return std::make_unique<RecordReport>(port::standardOutput());
  if (path.empty()) throw engine::EngineError("the report needs a file name, or - for standard output");
  // Both the given name and the resolved one are tested below, so a report.csv that resolves to
  // NART.DB is refused as well.
  const std::string target = port::resolvedPath(path);
  if (isTableFileName(path) || (!target.empty() && isTableFileName(target)))
    throw engine::tableError(path, "a report does not take the name of a table's file (.db, .px, .mb, .Xnn, .Ynn, "
                                   ".dbf, .fpt, .dbt, ...); name it .csv");
  if (!target.empty()) {
    const std::string folder = port::directoryOf(target).empty() ? "/" : port::directoryOf(target);
    // A path not yet set in the state is empty and is skipped, so a report can be opened before a
    // company is chosen, with less to compare against.
    for (const std::string& database : {state.CompanyDir, state.AliasRootPath})
      if (!database.empty() && port::sameFile(folder, database))
        throw engine::tableError(path, "a report is not written into the company database (" + database +
                                           "); name a file elsewhere");
  }
  // Comes after every refusal, because creating the output empties a file that already exists.
  return std::make_unique<RecordReport>(port::createOutput(path));
}

}  // namespace quorvane::data
