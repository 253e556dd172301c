// The verbs of quorvane-cli. Each verb lives in its own file and registers
// itself with QUORVANE_COMMAND; main() dispatches on the first argument.
#pragma once

#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace quorvane::cli {

// Exit codes shared by every verb.
constexpr int kExitOk = 0;
constexpr int kExitNo = 1;     // not found / problems found
constexpr int kExitError = 2;  // an error ended the verb (message on stderr)

struct Command {
  std::string name;
  std::string usage;  // one line, after "quorvane-cli "
  std::function<int(const std::vector<std::string>& args)> run;  // args after the verb
};

std::vector<Command>& commands();

struct CommandRegistrar {
  explicit CommandRegistrar(Command command) { commands().push_back(std::move(command)); }
};

// Splits "--name VALUE" options (and bare "--flag"s listed in `flags`) from
// positional arguments. Throws EngineError on an unknown option or a missing
// value.
struct ParsedArgs {
  std::vector<std::pair<std::string, std::string>> options;  // in order
  std::vector<std::string> positional;
  const std::string* option(const std::string& name) const;
  bool flag(const std::string& name) const { return option(name) != nullptr; }
  // The option's value as a whole number, or `fallback` without it; throws
  // EngineError "--NAME needs a number" for any other text, for a number
  // below `least`, and for one too large for an int (which must not wrap
  // into a small one).
  int number(const std::string& name, int fallback, int least = INT_MIN) const;
};
ParsedArgs parseArgs(const std::vector<std::string>& args, const std::vector<std::string>& valued,
                     const std::vector<std::string>& flags = {});

}  // namespace quorvane::cli

#define QUORVANE_CONCAT_INNER(a, b) a##b
#define QUORVANE_CONCAT(a, b) QUORVANE_CONCAT_INNER(a, b)
#define QUORVANE_COMMAND(...) \
  static ::quorvane::cli::CommandRegistrar QUORVANE_CONCAT(registrar_, __LINE__)(::quorvane::cli::Command{__VA_ARGS__})
