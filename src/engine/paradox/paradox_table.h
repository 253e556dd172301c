// Paradox table families (.DB with .PX, .Xnn/.Ynn, .XGn/.YGn, .MB).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/cursor.h"

namespace quorvane::engine::paradox {

std::unique_ptr<Cursor> openParadoxTable(const std::string& path, const OpenOptions& options);
std::vector<std::string> checkParadoxFamily(const std::string& path, const OpenOptions& options);
std::string discardParadoxJournal(const std::string& path, const OpenOptions& options);

}  // namespace quorvane::engine::paradox
