// The report of an import run, record by record (quorvane-cli import
// --report): CSV as RFC 4180 has it (fields separated by commas, quoted
// where they must be, lines ended by CR LF), in UTF-8, a header line and then
// one line per import record:
//
//   record,identifier,outcome,article,reason
//   1,Articol 000042,modified,42,
//   2,42a,ignored,,not an integer
//
// The lines go out as the run goes, a few dozen at a time, so that a run
// ended by an error or a stop leaves the lines of the records it handled.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "data/import_state.h"
#include "data/matching.h"
#include "engine/port/output.h"

namespace quorvane::data {

class RecordReport {
 public:
  // Writes the header line at once: an output that cannot take it fails
  // here, before any record.
  explicit RecordReport(std::unique_ptr<engine::port::OutputStream> out);

  // The line of a handled record. `activeIndexName` (the run's) says which
  // search found nothing for an ignored one.
  void add(int64_t number, std::string_view identifier, const RecordResult& result,
           const std::string& activeIndexName);
  // The line of the record at which an error ended the run: outcome
  // "failed", the error as its reason.
  void addFailure(int64_t number, std::string_view identifier, std::string_view error);
  // Writes the lines not yet written. A write that failed once is not tried
  // again: the error it threw is the report's one.
  void flush();

 private:
  void endLine();
  std::unique_ptr<engine::port::OutputStream> out_;
  std::string pending_;
  int pendingLines_ = 0;
  bool broken_ = false;
};

// Where a run's report goes: "-" is standard output; any other path is
// created or emptied, but never one inside the company database (the
// company's folder or the database root), nor one named like a table's file
// (.db, .px, .dbf, ...), whose data it would destroy. Reads
// state.AliasRootPath and CompanyDir. Throws EngineError naming the file
// when it is refused or cannot be written.
std::unique_ptr<RecordReport> OpenRecordReport(const std::string& path, const ImportState& state);

// The reason column of an ignored record ("" for the others).
const char* IgnoredReason(IgnoredBecause why, const std::string& activeIndexName);

// A field as RFC 4180 writes it: quoted, its quotes doubled, when it holds a
// comma, a quote, a line break, or a blank at either end.
void AppendCsvField(std::string& line, std::string_view field);

}  // namespace quorvane::data
