// The import run: every record of the import table handed to ImportRecord,
// with hooks for what the window (or the command line) does after each
// record and for the stop request.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "data/import_state.h"
#include "data/matching.h"
#include "engine/table.h"

namespace quorvane::data {

struct RunHooks {
  // Before the first record, with the import table's record count (the bar's
  // maximum).
  std::function<void(int32_t total)> started;
  // After each record has been handled, before recordDone: its number in
  // this run (1 for the first), its identifier as read, and what became of
  // it. Unset (the window), a record costs nothing more.
  std::function<void(int64_t number, const std::string& identifier, const RecordResult& result)> recordHandled;
  // When an error raised while reading or handling a record ends the run,
  // before it propagates: the record's number, its identifier ("" when it
  // could not be read) and the error.
  std::function<void(int64_t number, const std::string& identifier, const std::exception& error)> recordFailed;
  // After each record has been handled (the bar steps, the counter shows).
  std::function<void()> recordDone;
  // After the move to the next record: let pending window messages run.
  std::function<void()> processMessages;
  // Read before every record; true ends the loop.
  std::function<bool()> stopRequested;
  // When NART.DB or NARTPIC.DB does not open at the start of the run, with
  // the path tried and the reason (the engine's message). The run goes on,
  // and the table's first use fails with the closed-table error.
  std::function<void(const std::string& path, const std::string& reason)> tableNotOpened;
};

struct RunTables {
  engine::Table& Import;
  engine::Table& NART;
  engine::Table& NARTPIC;
};

// Steps 3 to 8 of a run: reads state.CompanyDir and state.IdentMode once,
// reopens NART and NARTPIC from the company folder (a failed open leaves the
// table closed and shows at its first use; hooks.tableNotOpened hears why),
// sets the counters to 0 and ActiveIndexName, then walks Import from its
// first record, reading the table object each time (a nested handler may move or reopen it). Errors of the
// table layer propagate and end the run. When the loop ends, normally or by
// an error, the notes written are made durable (Table::flush).
//
// A dry run (quorvane-cli import --dry-run) opens both company tables for
// reading only, takes no write lock, and hands every record to ImportRecord
// as a dry run: the same searches and counters, nothing written.
enum class RunKind { Write, DryRun };
void RunImport(RunTables tables, ImportState& state, const RunHooks& hooks, RunKind kind = RunKind::Write);

// The summary of a finished run: "" when nothing was ignored; the full
// three-line summary when something was also written; otherwise the
// "nothing done" message.
std::string RunSummary(const ImportState& state);

inline constexpr const char* kNothingDoneMessage = "Nu s-a facut nimic!! Verifica codul identificare.";

// The count display: decimal, padded on the left with "0" to four
// characters, never cut (7 -> "0007", 12345 -> "12345").
std::string FormatCount(int64_t count);

}  // namespace quorvane::data
