// dBase / FoxPro / Clipper tables (.DBF with .FPT or .DBT memos), read-only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/cursor.h"

namespace quorvane::engine::dbf {

std::unique_ptr<Cursor> openDbfTable(const std::string& path, const OpenOptions& options);
std::vector<std::string> checkDbfTable(const std::string& path, const OpenOptions& options);

}  // namespace quorvane::engine::dbf
