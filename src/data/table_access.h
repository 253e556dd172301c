// Opening a table from a file path, resolving the alias root, and the paths
// of a company's tables.
#pragma once

#include <optional>
#include <string>

#include "engine/session.h"
#include "engine/table.h"

namespace quorvane::data {

// File names of the company database.
inline constexpr const char* kCompanyTableName = "Firme.DB";
inline constexpr const char* kArticleTableName = "NART.DB";
inline constexpr const char* kNotesTableName = "NARTPIC.DB";
inline constexpr const char* kRootAlias = "KOLVAR";

// The type of table a path names by its extension (".DB" Paradox, ".DBF"
// FoxPro, in any letter case); nothing for any other name.
std::optional<engine::TableType> TableTypeForPath(const std::string& path);

// Opens `table` on the file `path`, choosing the type from the extension
// (".DB" Paradox, ".DBF" FoxPro, in any letter case). The table is closed
// first in every case. Never throws: any failure gives false and leaves the
// table closed (a wrong extension also keeps its previous type and names).
bool OpenTableFile(engine::Table& table, const std::string& path);

// The directory an alias names (its first parameter line without "PATH="),
// or "" on any failure. Uses the default session unless one is given.
std::string GetAliasPath(const std::string& alias);
std::string GetAliasPath(const engine::Session& session, const std::string& alias);

// The extension of a path as OpenTableFile reads it: from the last dot to the
// end, provided no '/' follows the dot; "" otherwise. Not upper-cased.
std::string PathExtension(const std::string& path);

// root + "/" + prescurtat, joined as they are. A short name that would lead
// out of the root (one holding '/' or '\\', or "..") throws EngineError; the
// empty short name gives the root itself followed by "/".
std::string CompanyDirFor(const std::string& root, const std::string& prescurtat);

// dir + "/" + name: the path of one of a company's tables.
std::string TablePath(const std::string& dir, const char* name);

}  // namespace quorvane::data
