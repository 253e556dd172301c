/*
 * Sends work on a table to the Paradox code or the dBase/FoxPro code and turns a table spec into
 * dBase fields. Opening, checking and discarding a journal first find the real file name through
 * resolvedPath, then pick the format through concreteType. Creation skips that lookup, since its
 * file need not exist yet, and takes the path as given.
 */
#include "engine/open.h"

#include "engine/ascii.h"
#include "engine/dbf/dbf_table.h"
#include "engine/dbf/dbf_writer.h"
#include "engine/paradox/collation.h"
#include "engine/paradox/create.h"
#include "engine/error.h"
#include "engine/paradox/paradox_table.h"
#include "engine/port/file.h"

namespace quorvane::engine {

namespace {

// Uses the file system from the options, or the default one when none is set. A missing file ends
// here with NotFound, so the format code receives a path that was found.
std::string resolvedPath(const std::string& path, const OpenOptions& options) {
  port::FileSystem& fs = options.fileSystem ? *options.fileSystem : port::defaultFileSystem();
  if (auto found = port::resolveCaseInsensitive(fs, path)) return *found;
  throw tableError(port::fileNameOf(path), "the table file does not exist", ErrorKind::NotFound);
}

// An explicit type wins over the extension; the extension is looked at only for Default.
TableType concreteType(const std::string& path, TableType type) {
  return type == TableType::Default ? tableTypeForPath(path).value_or(TableType::Paradox) : type;
}

}  // namespace

std::optional<TableType> tableTypeForPath(const std::string& path) {
  const std::string name = port::fileNameOf(path);
  // The last dot counts: "nart.old.dbf" gives ".DBF", while a name without a dot gives no type.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string extension = asciiUpper(name.substr(dot));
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

namespace {

// The dBase field a field of a spec becomes.
dbf::DbfFieldSpec dbfField(const FieldSpec& f) {
  dbf::DbfFieldSpec d;
  d.name = f.name;
  switch (f.type) {
    // Only Alpha takes its width from the spec; the numeric cases set fixed widths.
    case FieldType::Alpha: d.type = 'C'; d.length = f.size; break;
    case FieldType::Memo: d.type = 'M'; break;
    // Eleven places hold the longest 32-bit value, "-2147483648", sign included.
    case FieldType::Short: case FieldType::Long: case FieldType::Autoinc: d.type = 'N'; d.length = 11; break;
    // Of the 20 places, 4 are decimals and one is the point, which leaves 15 for the sign and the
    // whole digits.
    case FieldType::Number: case FieldType::Money: d.type = 'N'; d.length = 20; d.decimals = 4; break;
    case FieldType::Date: d.type = 'D'; break;
    case FieldType::Logical: d.type = 'L'; break;
    default:
      throw tableError(f.name, std::string("a dBase table cannot hold a field of type ") + fieldTypeName(f.type),
                       ErrorKind::Unsupported);
  }
  return d;
}

}  // namespace

void createTable(const std::string& path, TableType type, const TableSpec& spec,
                 const std::vector<std::vector<Value>>& rows, const OpenOptions& options) {
  if (concreteType(path, type) == TableType::Paradox) {
    // Refused before anything is created, so rows are not silently dropped.
    if (!rows.empty())
      throw tableError(port::fileNameOf(path), "a new Paradox table is made empty; its rows go in through a cursor");
    paradox::createTable(path, spec, options.fileSystem);
    return;
  }
  std::vector<dbf::DbfFieldSpec> fields;
  // An unsupported field type throws here, before the writer is called and touches the disk.
  for (const FieldSpec& f : spec.fields) fields.push_back(dbfField(f));
  std::vector<dbf::DbfRow> dbfRows;
  for (const auto& row : rows) {
    dbf::DbfRow r;
    // A null becomes empty text, so in the rows passed on it looks the same as an empty string.
    for (const Value& v : row) r.values.push_back(v.isNull() ? std::string() : v.toText());
    dbfRows.push_back(std::move(r));
  }
  dbf::writeDbfTable(path, fields, dbfRows, spec.codePage);
}

int languageDriverCodePage(const std::string& sortOrderId) { return paradox::Collation::codePageOf(sortOrderId); }

std::string discardJournal(const std::string& path, TableType type, const OpenOptions& options) {
  const std::string file = resolvedPath(path, options);
  if (concreteType(path, type) == TableType::FoxPro) return port::fileNameOf(file) + ": the table keeps no journal";
  return paradox::discardParadoxJournal(file, options);
}

}  // namespace quorvane::engine
