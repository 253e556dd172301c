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

void RunImport(RunTables t, ImportState& state, const RunHooks& hooks) {
  const int32_t total = t.Import.recordCount();
  if (hooks.started) hooks.started(total);
  const std::string companyDir = state.CompanyDir;
  const auto reopen = [&](engine::Table& table, const char* name) {
    const std::string path = TablePath(companyDir, name);
    std::string reason;
    if (!OpenTableFile(table, path, &reason) && hooks.tableNotOpened) hooks.tableNotOpened(path, reason);
  };
  reopen(t.NART, kArticleTableName);
  reopen(t.NARTPIC, kNotesTableName);
  state.IgnoredCount = state.ModifiedCount = state.AddedCount = 0;
  state.ActiveIndexName = IndexNameForMode(state.IdentMode);
  // The notes table's write lock stays with the run between its Posts (it
  // still goes to whoever waits for it, and while the window waits for its
  // user), and is let go when the run ends.
  t.NARTPIC.keepWriteLock(true);
  try {
    t.Import.first();
    while (!t.Import.eof() && !(hooks.stopRequested && hooks.stopRequested())) {
      std::string note = t.Import.fields(1).asString();
      const std::string identifier = t.Import.fields(0).asString();
      ImportRecord({t.NART, t.NARTPIC}, state, identifier, std::move(note));
      if (hooks.recordDone) hooks.recordDone();
      t.Import.next();
      if (hooks.processMessages) hooks.processMessages();
    }
  } catch (...) {
    // The notes posted before the error are kept: made durable as well, and
    // the error that ended the run is the one reported.
    try {
      EndRun(t.NARTPIC);
    } catch (...) {
    }
    throw;
  }
  EndRun(t.NARTPIC);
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
