#include "data/table_access.h"

#include "engine/error.h"
#include "engine/session.h"

namespace quorvane::data {

std::string PathExtension(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return {};
  if (path.find('/', dot) != std::string::npos) return {};
  return path.substr(dot);
}

std::optional<engine::TableType> TableTypeForPath(const std::string& path) {
  std::string extension = PathExtension(path);
  for (char& c : extension)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  if (extension == ".DB") return engine::TableType::Paradox;
  if (extension == ".DBF") return engine::TableType::FoxPro;
  return std::nullopt;
}

bool OpenTableFile(engine::Table& table, const std::string& path) {
  try {
    table.close();
    const std::optional<engine::TableType> type = TableTypeForPath(path);
    if (!type) return false;
    table.setTableType(*type);
    size_t slash = path.rfind('/');
    table.setDatabaseName(slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
    table.setTableName(path);
    table.open();
    return true;
  } catch (...) {
    return false;
  }
}

std::string GetAliasPath(const engine::Session& session, const std::string& alias) {
  try {
    std::vector<std::string> params = session.getAliasParams(alias);
    const std::string& first = params.at(0);  // an empty list is a failure
    return first.size() > 5 ? first.substr(5) : std::string();
  } catch (...) {
    return {};
  }
}

std::string GetAliasPath(const std::string& alias) {
  try {
    return GetAliasPath(engine::Session::defaultSession(), alias);
  } catch (...) {
    return {};
  }
}

std::string CompanyDirFor(const std::string& root, const std::string& prescurtat) {
  if (prescurtat == ".." || prescurtat.find('/') != std::string::npos ||
      prescurtat.find('\\') != std::string::npos)
    throw engine::EngineError("Firme.DB: the short name \"" + prescurtat +
                                  "\" does not name a company folder directly below the database root",
                              engine::ErrorKind::General);
  return root + "/" + prescurtat;
}

std::string TablePath(const std::string& dir, const char* name) { return dir + "/" + name; }

}  // namespace quorvane::data
