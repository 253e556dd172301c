#include "data/import_run.h"

#include "data/table_access.h"

namespace quorvane::data {

namespace {

// However a run ends: the notes table's write lock goes, and the notes posted
// are made durable (each Post is whole against a crash; one sync at the end
// keeps them through a power loss too).
void EndRun(engine::Table& notes) {
  notes.keepWriteLock(false);
  notes.flush();
}

}  // namespace

void RunImport(RunTables t, ImportState& state, const RunHooks& hooks, RunKind kind) {
  const bool dry = kind == RunKind::DryRun;
  const int32_t total = t.Import.recordCount();
  if (hooks.started) hooks.started(total);
  const std::string companyDir = state.CompanyDir;
  t.NART.setReadOnly(dry);
  t.NARTPIC.setReadOnly(dry);
  const auto reopen = [&](engine::Table& table, const char* name) {
    const std::string path = TablePath(companyDir, name);
    std::string reason;
    if (!OpenTableFile(table, path, &reason) && hooks.tableNotOpened) hooks.tableNotOpened(path, reason);
  };
  reopen(t.NART, kArticleTableName);
  reopen(t.NARTPIC, kNotesTableName);
  state.IgnoredCount = state.ModifiedCount = state.AddedCount = 0;
  state.ActiveIndexName = IndexNameForMode(state.IdentMode);
  DryRun dryRun;
  const CompanyTables company{t.NART, t.NARTPIC, dry ? &dryRun : nullptr};
  // The notes table's write lock stays with the run between its Posts (it
  // still goes to whoever waits for it, and while the window waits for its
  // user), and is let go when the run ends.
  if (!dry) t.NARTPIC.keepWriteLock(true);
  auto end = [&] {
    if (!dry) EndRun(t.NARTPIC);
  };
  try {
    t.Import.first();
    int64_t number = 0;
    while (!t.Import.eof() && !(hooks.stopRequested && hooks.stopRequested())) {
      ++number;
      std::string identifier;
      RecordResult result;
      try {
        std::string note = t.Import.fields(1).asString();
        identifier = t.Import.fields(0).asString();
        result = ImportRecord(company, state, identifier, std::move(note));
      } catch (const std::exception& e) {
        try {
          if (hooks.recordFailed) hooks.recordFailed(number, identifier, e);
        } catch (...) {
          // The error that ended the record is the one to report.
        }
        throw;
      }
      if (hooks.recordHandled) hooks.recordHandled(number, identifier, result);
      if (hooks.recordDone) hooks.recordDone();
      t.Import.next();
      if (hooks.processMessages) hooks.processMessages();
    }
  } catch (...) {
    // The notes posted before the error are kept: made durable as well, and
    // the error that ended the run is the one reported.
    try {
      end();
    } catch (...) {
    }
    throw;
  }
  end();
}

std::string RunSummary(const ImportState& s) {
  if (s.IgnoredCount <= 0) return {};
  if (s.ModifiedCount > 0 || s.AddedCount > 0)
    return "Au fost ignorate " + std::to_string(s.IgnoredCount) + " inregistrari\n" +
           "deoarece ele nu au fost gasite in NART!\n" + "Au fost modificate " + std::to_string(s.ModifiedCount) +
           " observatii si" + " adaugate " + std::to_string(s.AddedCount);
  return kNothingDoneMessage;
}

std::string FormatCount(int64_t count) {
  std::string digits = std::to_string(count < 0 ? -count : count);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return count < 0 ? "-" + digits : digits;
}

}  // namespace quorvane::data
