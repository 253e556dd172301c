// quorvane-cli: the command-line companion of Quorvane, over the same engine
// and import procedures as the windows.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/session.h"
#include "tools/command.h"

namespace quorvane::cli {

// The list is a function-local static, built on the first call. The registrars are static objects
// in several source files, and the order in which those are constructed is not fixed, so whichever
// comes first must find a usable vector. For the same reason the order of verbs from different
// files is not fixed.
std::vector<Command>& commands() {
  static std::vector<Command> all;
  return all;
}

const std::string* ParsedArgs::option(const std::string& name) const {
  // The first match wins, so of a repeated option the earliest counts. The pointer leads into
  // options and is good only while this object lives unchanged.
  for (const auto& [key, value] : options)
    if (key == name) return &value;
  return nullptr;
}

int ParsedArgs::number(const std::string& name, int fallback, int least) const {
  const std::string* text = option(name);
  if (!text) return fallback;
  char* end = nullptr;
  // strtol reports overflow through errno and does not clear it on success, so an old ERANGE would
  // condemn a good number.
  errno = 0;
  const long value = std::strtol(text->c_str(), &end, 10);
  // *end catches trailing text, as in "12x"; an empty text leaves *end at the terminator and needs
  // its own test. The range is compared as a long, before the cast can cut anything off. The
  // fallback returned above skips these tests, so it may lie below least.
  if (text->empty() || *end || errno == ERANGE || value < least || value > INT_MAX)
    throw engine::EngineError("--" + name + " needs a number" +
                              (least > INT_MIN ? ", " + std::to_string(least) + " or more" : std::string()));
  return static_cast<int>(value);
}

ParsedArgs parseArgs(const std::vector<std::string>& args, const std::vector<std::string>& valued,
                     const std::vector<std::string>& flags) {
  ParsedArgs parsed;
  auto contains = [](const std::vector<std::string>& list, const std::string& s) {
    for (const auto& item : list)
      if (item == s) return true;
    return false;
  };
  bool onlyPositional = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (onlyPositional || a.size() < 2 || a.compare(0, 2, "--") != 0) {
      parsed.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      onlyPositional = true;
      continue;
    }
    std::string name = a.substr(2), value;
    size_t eq = name.find('=');
    bool hasInlineValue = eq != std::string::npos;
    if (hasInlineValue) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // A flag given a value, as in --notes=yes, fails this test and ends as an unknown option.
    if (contains(flags, name) && !hasInlineValue) {
      parsed.options.emplace_back(name, "");
    } else if (contains(valued, name)) {
      if (!hasInlineValue) {
        if (i + 1 >= args.size()) throw engine::EngineError("option --" + name + " needs a value");
        // The next argument is taken whatever it looks like, so "--password -" works, and "--index
        // --x" asks for an index named "--x".
        value = args[++i];
      }
      parsed.options.emplace_back(name, value);
    } else {
      throw engine::EngineError("unknown option --" + name);
    }
  }
  return parsed;
}

namespace {

// --help (or -h) anywhere before a "--" asks a verb for its usage.
bool asksForHelp(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--") return false;
    // This looks at the raw arguments before the verb parses them, so -h counts even where it
    // would have been an option's value.
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

void printUsage(std::FILE* out) {
  std::fprintf(out, "usage:\n");
  for (const Command& c : commands()) std::fprintf(out, "  quorvane-cli %s\n", c.usage.c_str());
  std::fprintf(out, "  quorvane-cli --version\n");
}

}  // namespace
}  // namespace quorvane::cli

int main(int argc, char** argv) {
  using namespace quorvane::cli;
  std::ios::sync_with_stdio(false);
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
    printUsage(argc < 2 ? stderr : stdout);
    return argc < 2 ? kExitError : kExitOk;
  }
  // How the tables written make their Posts durable: the user's choice.
  quorvane::engine::Session::defaultSession().setSyncMode(
      quorvane::engine::syncModeFromSetting(std::getenv("QUORVANE_SYNC")));
  const std::string verb = argv[1];
  if (verb == "--version") {
    std::printf("quorvane-cli %s\n", QUORVANE_VERSION);
    return kExitOk;
  }
  for (const Command& c : commands()) {
    if (c.name != verb) continue;
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (asksForHelp(args)) {
      std::printf("usage: quorvane-cli %s\n", c.usage.c_str());
      return kExitOk;
    }
    try {
      return c.run(args);
    } catch (const quorvane::engine::EngineError& e) {
      // With stdio syncing off, std::cout keeps its own buffer; flushing it puts its text out
      // ahead of the message.
      std::cout.flush();
      std::fprintf(stderr, "quorvane-cli %s: %s\n", verb.c_str(), e.what());
      return kExitError;
    } catch (const std::exception& e) {
      std::cout.flush();
      std::fprintf(stderr, "quorvane-cli %s: %s\n", verb.c_str(), e.what());
      return kExitError;
    }
  }
  std::fprintf(stderr, "quorvane-cli: unknown verb '%s'\n", verb.c_str());
  printUsage(stderr);
  return kExitError;
}
