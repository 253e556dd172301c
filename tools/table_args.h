// Options shared by the verbs that open one table.
#pragma once

#include <string>

#include "engine/cursor.h"
#include "tools/command.h"

namespace quorvane::cli {

// --password - (the password read as one line from standard input) and
// --codepage N. Without --password, an encrypted table asks on the terminal
// when there is one.
engine::OpenOptions openOptionsFrom(const ParsedArgs& args);

// The valued options that openOptionsFrom understands, for parseArgs.
inline const std::vector<std::string> kTableOptions = {"password", "codepage"};

}  // namespace quorvane::cli
