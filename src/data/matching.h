// Matching one import record to an article and writing its note.
#pragma once

#include <string>
#include <string_view>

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

// The article and notes tables of the company being imported into.
struct CompanyTables {
  engine::Table& NART;
  engine::Table& NARTPIC;
};

// Finds the article the identifier names (through state.ActiveIndexName)
// and writes the note into its NARTPIC row, editing or appending it; raises
// exactly one of the three counters. Errors of the table layer propagate; a
// row taken for writing is dropped first (releasing its lock).
void ImportRecord(CompanyTables tables, ImportState& state, const std::string& identifier, std::string note);

}  // namespace quorvane::data
