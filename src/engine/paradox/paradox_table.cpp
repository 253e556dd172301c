#include "engine/paradox/paradox_table.h"

#include "engine/paradox/check.h"
#include "engine/paradox/family.h"
#include "engine/paradox/paradox_cursor.h"

namespace quorvane::engine::paradox {

std::unique_ptr<Cursor> openParadoxTable(const std::string& path, const OpenOptions& options) {
  return std::make_unique<ParadoxCursor>(Family::open(path, options), options.indexName);
}

std::vector<std::string> checkParadoxFamily(const std::string& path, const OpenOptions& options) {
  auto family = Family::open(path, options);
  return checkFamily(*family);
}

}  // namespace quorvane::engine::paradox
