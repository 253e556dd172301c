// Opening a table from a file path, resolving the alias root, the paths of a
// company's tables, and the two rules the windows and the command line share:
// which import files a choice accepts, and how a company's folder is found.
#pragma once

#include <string>

#include "engine/session.h"
#include "engine/table.h"

namespace quorvane::data {

// File names of the company database.
inline constexpr const char* kCompanyTableName = "Firme.DB";
inline constexpr const char* kArticleTableName = "NART.DB";
inline constexpr const char* kNotesTableName = "NARTPIC.DB";
inline constexpr const char* kRootAlias = "KOLVAR";
// The company table's index on the company name: the order of the company
// list, and the key a chosen name is found by.
inline constexpr const char* kCompanyNameIndex = "Denumire";

// What the file choice shows for a file it cannot use, whatever the reason.
inline constexpr const char* kRejectedFileMessage = "Fisier corupt sau nu respecta configuratia din HELP!!!";

// Opens `table` on the file `path`, choosing the type from the extension
// (engine::tableTypeForPath). The table is closed first in every case. Never
// throws: any failure gives false and leaves the table closed (a wrong
// extension also keeps its previous type and names). The reason of a failure
// (the engine's message, which names the file) goes to `reason` when given.
bool OpenTableFile(engine::Table& table, const std::string& path, std::string* reason = nullptr);

// The directory an alias names (its first parameter line without "PATH="),
// or "" on any failure. Uses the default session unless one is given.
std::string GetAliasPath(const std::string& alias);
std::string GetAliasPath(const engine::Session& session, const std::string& alias);

// root + "/" + prescurtat, joined as they are. A short name that would lead
// out of the root (one holding '/' or '\\', or "..") throws EngineError; the
// empty short name gives the root itself followed by "/".
std::string CompanyDirFor(const std::string& root, const std::string& prescurtat);

// dir + "/" + name: the path of one of a company's tables.
std::string TablePath(const std::string& dir, const char* name);

// The file choice's rule: opens `import` on `path` (OpenTableFile) and
// accepts it when it has at least two fields, the identifier and the note.
// A refused table stays as the refusal left it: closed when it did not open,
// open when it has too few fields. Errors of the table layer propagate; the
// reason of a refusal goes to `reason` when given.
bool AcceptImportFile(engine::Table& import, const std::string& path, std::string* reason = nullptr);

// Opens the company table Firme.DB of the root on its name index. Never
// throws; false, with the reason as OpenTableFile gives it, when it does not
// open (an empty root, a root without Firme.DB, a Firme.DB without the index).
bool OpenCompanyTable(engine::Table& firme, const std::string& root, std::string* reason = nullptr);

// Looks a company up by its name in the open company table: found, its row
// becomes current (the first of several of that name) and the result is true;
// not found, the row current before stays.
bool FindCompany(engine::Table& firme, const std::string& name);

// The folder of the company on whose row the company table stands: the root
// and its short name Prescurtat, by CompanyDirFor.
std::string CompanyDirOf(engine::Table& firme, const std::string& root);

}  // namespace quorvane::data
