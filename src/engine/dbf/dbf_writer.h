// Writing a whole FoxPro 2.x table at once (with its .FPT memo file when it
// has memo fields): the sample import files of the demo database and test
// tables are made with it. Existing tables are never changed in place.
#pragma once

#include <string>
#include <vector>

namespace quorvane::engine::dbf {

struct DbfFieldSpec {
  std::string name;  // at most 10 ASCII characters
  char type = 'C';   // 'C' character, 'N' numeric, 'D' date (YYYYMMDD text), 'L' logical, 'M' memo
  int length = 10;   // C: 1..254; N: 1..20; D, L, M: set by the type
  int decimals = 0;  // N only
};

struct DbfRow {
  std::vector<std::string> values;  // UTF-8, one per field ("" = blank)
  bool deleted = false;
};

// Writes `path` (and the .FPT beside it, same stem, when a memo field exists)
// in the given code page (1250, 852, 1252, 437, 850, 866), replacing files of
// that name. Texts are converted with CodePage::encode; a C value longer
// than its field is cut. Throws EngineError.
void writeDbfTable(const std::string& path, const std::vector<DbfFieldSpec>& fields,
                   const std::vector<DbfRow>& rows, int codePage = 1252);

}  // namespace quorvane::engine::dbf
