// quorvane-cli make-demo: a demo company database made with the engine.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/demo_database.h"
#include "engine/error.h"
#include "tools/command.h"

namespace quorvane::cli {

namespace {

int number(const ParsedArgs& parsed, const char* name, int fallback) {
  const std::string* text = parsed.option(name);
  if (!text) return fallback;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text->c_str(), &end, 10);
  // A number too large for an int must not wrap into a small one.
  if (text->empty() || *end || errno == ERANGE || value < INT_MIN || value > INT_MAX)
    throw engine::EngineError(std::string("--") + name + " needs a number");
  return static_cast<int>(value);
}

int runMakeDemo(const std::vector<std::string>& args) {
  ParsedArgs parsed = parseArgs(args, {"companies", "articles"}, {"notes"});
  if (parsed.positional.size() != 1)
    throw engine::EngineError("usage: quorvane-cli make-demo [--companies K] [--articles N] [--notes] DIR");
  data::DemoOptions options;
  options.companies = number(parsed, "companies", options.companies);
  options.articles = number(parsed, "articles", options.articles);
  options.notes = parsed.flag("notes");
  data::MakeDemoDatabase(parsed.positional[0], options);
  std::printf("demo database made in %s\n", parsed.positional[0].c_str());
  return kExitOk;
}

}  // namespace

QUORVANE_COMMAND("make-demo", "make-demo [--companies K] [--articles N] [--notes] DIR", runMakeDemo);

}  // namespace quorvane::cli
