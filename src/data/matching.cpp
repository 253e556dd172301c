#include "data/matching.h"

#include "engine/error.h"
#include "engine/value.h"

namespace quorvane::data {

std::string IndexNameForMode(const std::string& mode) {
  if (mode == kModeName) return "Denumire";
  if (mode == kModeExternalCode) return "CodExtern";
  if (mode == kModeInternalCode) return "CodIntern";
  return {};
}

bool IsIntegerText(std::string_view text) { return engine::parseIntegerText(text).has_value(); }

RecordResult ImportRecord(CompanyTables t, ImportState& state, const std::string& identifier, std::string note) {
  RecordResult result;
  if (state.ActiveIndexName.empty() && !IsIntegerText(identifier)) {
    ++state.IgnoredCount;
    result.why = IgnoredBecause::NotAnInteger;
    return result;
  }
  if (t.NART.indexName() != state.ActiveIndexName) t.NART.setIndexName(state.ActiveIndexName);
  if (!t.NART.findKey(engine::Key(identifier))) {
    ++state.IgnoredCount;
    result.why = IgnoredBecause::NoArticle;
    return result;
  }
  const int32_t code = t.NART.fields(0).asInteger();
  result.article = code;
  if (t.dryRun) {
    // A notes table without the field fails the real run here, before the
    // record counts.
    const bool edits = t.NARTPIC.findKey(engine::Key(code));
    t.NARTPIC.fieldByName("Descriere");
    // The row a real run would have appended is not in the table: a second
    // record for its article edits it all the same.
    if (edits || t.dryRun->added.count(code)) {
      ++state.ModifiedCount;
      result.outcome = RecordOutcome::Modified;
    } else {
      t.dryRun->added.insert(code);
      ++state.AddedCount;
      result.outcome = RecordOutcome::Added;
    }
    return result;
  }
  bool edits = t.NARTPIC.findKey(engine::Key(code));
  for (bool searchedAgain = false;; searchedAgain = true) {
    if (edits) {
      t.NARTPIC.edit();
    } else {
      t.NARTPIC.append();
      t.NARTPIC.fields(0).setAsInteger(code);
    }
    // A failure from here on ends the run, yet the tables stay open until
    // the next one: the row is dropped at once so that its lock does not
    // keep the accounting system's users out of it meanwhile. A record
    // that failed is not counted.
    try {
      // The note is needed again only by an append that may meet a row
      // another writer added.
      const bool mayRetry = !edits && !searchedAgain;
      t.NARTPIC.fieldByName("Descriere").setValue(engine::Value::text(mayRetry ? note : std::move(note)));
      t.NARTPIC.post();
      ++(edits ? state.ModifiedCount : state.AddedCount);
      result.outcome = edits ? RecordOutcome::Modified : RecordOutcome::Added;
      return result;
    } catch (const engine::EngineError& e) {
      try {
        t.NARTPIC.cancel();
      } catch (...) {
        // The error that ended the record is the one to report.
      }
      // Another writer added this article's row since the search: that row
      // takes the note.
      if (e.kind() == engine::ErrorKind::KeyViolation && !edits && !searchedAgain &&
          t.NARTPIC.findKey(engine::Key(code))) {
        edits = true;
        continue;
      }
      throw;
    } catch (...) {
      try {
        t.NARTPIC.cancel();
      } catch (...) {
      }
      throw;
    }
  }
}

}  // namespace quorvane::data
