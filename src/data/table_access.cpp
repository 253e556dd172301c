/*
 * Turns an alias, a company row and a file name into paths, and opens tables on them. The usual
 * path runs from GetAliasPath to OpenCompanyTable, FindCompany and CompanyDirOf, whose result
 * TablePath extends to a table's file. OpenTableFile does the opening for both the company table
 * and the import file, and reports failure by its result; CompanyDirFor throws instead.
 */
#include "data/table_access.h"

#include <optional>

#include "engine/error.h"
#include "engine/open.h"
#include "engine/session.h"

namespace quorvane::data {

bool OpenTableFile(engine::Table& table, const std::string& path, std::string* reason) {
  try {
    // Closing comes before the extension test, so a refused path does not leave the previous table
    // open.
    table.close();
    const std::optional<engine::TableType> type = engine::tableTypeForPath(path);
    if (!type) {
      if (reason) *reason = path + ": the name ends in neither .db nor .dbf";
      return false;
    }
    table.setTableType(*type);
    size_t slash = path.rfind('/');
    // The folder keeps its final slash: "/db/A/NART.DB" gives "/db/A/", and a bare file name gives
    // "".
    table.setDatabaseName(slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
    table.setTableName(path);
    table.open();
    return true;
  } catch (const std::exception& e) {
    if (reason) *reason = e.what();
    return false;
  } catch (...) {
    if (reason) *reason = path + ": the table could not be opened";
    return false;
  }
}

std::string GetAliasPath(const engine::Session& session, const std::string& alias) {
  try {
    std::vector<std::string> params = session.getAliasParams(alias);
    const std::string& first = params.at(0);  // an empty list is a failure
    // Five is the length of "PATH=": "PATH=/db" gives "/db", and a line of five characters or
    // fewer gives "".
    return first.size() > 5 ? first.substr(5) : std::string();
  } catch (...) {
    return {};
  }
}

std::string GetAliasPath(const std::string& alias) {
  try {
    // The inner call catches its own failures; this try covers defaultSession(), which is
    // evaluated before that call begins.
    return GetAliasPath(engine::Session::defaultSession(), alias);
  } catch (...) {
    return {};
  }
}

std::string CompanyDirFor(const std::string& root, const std::string& prescurtat) {
  // Tested before joining, since root + "/" + ".." would name the folder above the root.
  if (prescurtat == ".." || prescurtat.find('/') != std::string::npos ||
      prescurtat.find('\\') != std::string::npos)
    throw engine::EngineError("Firme.DB: the short name \"" + prescurtat +
                                  "\" does not name a company folder directly below the database root",
                              engine::ErrorKind::General);
  return root + "/" + prescurtat;
}

std::string TablePath(const std::string& dir, const char* name) { return dir + "/" + name; }

bool AcceptImportFile(engine::Table& import, const std::string& path, std::string* reason) {
  if (!OpenTableFile(import, path, reason)) return false;
  if (import.fieldDefs().size() >= 2) return true;
  if (reason) *reason = path + ": an import table needs two fields, the identifier and the note";
  return false;
}

bool OpenCompanyTable(engine::Table& firme, const std::string& root, std::string* reason) {
  try {
    firme.close();
    // The index is chosen while the table is closed; OpenTableFile never sets an index name, so
    // this choice is the one in force when it opens.
    firme.setIndexName(kCompanyNameIndex);
  } catch (const std::exception& e) {
    if (reason) *reason = e.what();
    return false;
  }
  return OpenTableFile(firme, TablePath(root, kCompanyTableName), reason);
}

bool FindCompany(engine::Table& firme, const std::string& name) { return firme.findKey(engine::Key(name)); }

std::string CompanyDirOf(engine::Table& firme, const std::string& root) {
  return CompanyDirFor(root, firme.fieldByName("Prescurtat").asString());
}

}  // namespace quorvane::data
