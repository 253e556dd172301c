#include "engine/dbf/dbf_table.h"

#include "engine/error.h"
#include "engine/port/file.h"

namespace quorvane::engine::dbf {

std::unique_ptr<Cursor> openDbfTable(const std::string& path, const OpenOptions&) {
  throw tableError(port::fileNameOf(path), "dBase tables are not supported yet", ErrorKind::Unsupported);
}

std::vector<std::string> checkDbfTable(const std::string& path, const OpenOptions&) {
  throw tableError(port::fileNameOf(path), "dBase tables are not supported yet", ErrorKind::Unsupported);
}

}  // namespace quorvane::engine::dbf
