// Matching one import record to an article and writing its note.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "data/import_state.h"
#include "engine/table.h"

namespace quorvane::data {

// Captions of the matching modes, in the order the mode list shows them.
inline constexpr const char* kModeName = "Denumire articol";
inline constexpr const char* kModeExternalCode = "Cod Extern";
inline constexpr const char* kModeInternalCode = "Cod Intern";
inline constexpr const char* kModeArticleCode = "Cod 0 NART";

// The article index a mode searches: "Denumire", "CodExtern", "CodIntern",
// or "" (the primary index) for "Cod 0 NART" and every other caption.
std::string IndexNameForMode(const std::string& mode);

// True when the text converts to a signed 32-bit integer (leading blanks,
// decimal with sign, or hex with $ x X 0x 0X; nothing after the digits).
bool IsIntegerText(std::string_view text);

// A run that reads as a real one and writes nothing: the articles whose notes
// row it would have appended, so that a later record for one of them counts
// as an edit, as it would in the real run.
struct DryRun {
  std::unordered_set<int32_t> added;
};

// The article and notes tables of the company being imported into; with a
// DryRun, NARTPIC is only searched.
struct CompanyTables {
  engine::Table& NART;
  engine::Table& NARTPIC;
  DryRun* dryRun = nullptr;
};

// What became of one import record: the counter it raised, the article it
// was matched to, and for an ignored one why.
enum class RecordOutcome : uint8_t { Modified, Added, Ignored };
enum class IgnoredBecause : uint8_t {
  Nothing,
  NotAnInteger,  // mode "Cod 0 NART": no search was made
  NoArticle,     // the search of ActiveIndexName found nothing
};
struct RecordResult {
  RecordOutcome outcome = RecordOutcome::Ignored;
  IgnoredBecause why = IgnoredBecause::Nothing;
  std::optional<int32_t> article;  // the code of the article found
};

// Finds the article the identifier names (through state.ActiveIndexName)
// and writes the note into its NARTPIC row, editing or appending it; raises
// exactly one of the three counters and says which. Errors of the table
// layer propagate; a row taken for writing is dropped first (releasing its
// lock). A dry run makes the same searches, reads the same fields and raises
// the same counter, and writes nothing.
RecordResult ImportRecord(CompanyTables tables, ImportState& state, const std::string& identifier, std::string note);

}  // namespace quorvane::data
