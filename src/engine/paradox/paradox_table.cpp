#include "engine/paradox/paradox_table.h"

#include "engine/error.h"
#include "engine/port/file.h"

namespace quorvane::engine::paradox {

std::unique_ptr<Cursor> openParadoxTable(const std::string& path, const OpenOptions&) {
  throw tableError(port::fileNameOf(path), "Paradox tables are not supported yet", ErrorKind::Unsupported);
}

std::vector<std::string> checkParadoxFamily(const std::string& path, const OpenOptions&) {
  throw tableError(port::fileNameOf(path), "Paradox tables are not supported yet", ErrorKind::Unsupported);
}

}  // namespace quorvane::engine::paradox
