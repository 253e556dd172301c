#include "engine/open.h"

#include "engine/dbf/dbf_table.h"
#include "engine/error.h"
#include "engine/paradox/paradox_table.h"
#include "engine/port/file.h"

namespace quorvane::engine {

namespace {

std::string resolvedPath(const std::string& path, const OpenOptions& options) {
  port::FileSystem& fs = options.fileSystem ? *options.fileSystem : port::defaultFileSystem();
  if (auto found = port::resolveCaseInsensitive(fs, path)) return *found;
  throw tableError(port::fileNameOf(path), "the table file does not exist", ErrorKind::NotFound);
}

TableType concreteType(const std::string& path, TableType type) {
  return type == TableType::Default ? tableTypeForPath(path).value_or(TableType::Paradox) : type;
}

}  // namespace

std::optional<TableType> tableTypeForPath(const std::string& path) {
  const std::string name = port::fileNameOf(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string extension = name.substr(dot);
  for (char& c : extension)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  if (extension == ".DB") return TableType::Paradox;
  if (extension == ".DBF") return TableType::FoxPro;
  return std::nullopt;
}

std::unique_ptr<Cursor> openCursor(const std::string& path, TableType type, const OpenOptions& options) {
  const std::string file = resolvedPath(path, options);
  if (concreteType(path, type) == TableType::FoxPro) return dbf::openDbfTable(file, options);
  return paradox::openParadoxTable(file, options);
}

std::vector<std::string> checkTable(const std::string& path, TableType type, const OpenOptions& options) {
  const std::string file = resolvedPath(path, options);
  if (concreteType(path, type) == TableType::FoxPro) return dbf::checkDbfTable(file, options);
  return paradox::checkParadoxFamily(file, options);
}

std::string discardJournal(const std::string& path, TableType type, const OpenOptions& options) {
  const std::string file = resolvedPath(path, options);
  if (concreteType(path, type) == TableType::FoxPro) return port::fileNameOf(file) + ": the table keeps no journal";
  return paradox::discardParadoxJournal(file, options);
}

}  // namespace quorvane::engine
