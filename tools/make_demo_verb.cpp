// quorvane-cli make-demo: a demo company database made with the engine.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/demo_database.h"
#include "engine/error.h"
#include "tools/command.h"

namespace quorvane::cli {

namespace {

int runMakeDemo(const std::vector<std::string>& args) {
  ParsedArgs parsed = parseArgs(args, {"companies", "articles", "language-driver"}, {"notes"});
  if (parsed.positional.size() != 1)
    throw engine::EngineError(
        "usage: quorvane-cli make-demo [--companies K] [--articles N] [--notes] [--language-driver ID] DIR");
  data::DemoOptions options;
  // The values already in DemoOptions serve as fallbacks, so an omitted option changes nothing.
  // Both numbers are parsed before MakeDemoDatabase is called, so a malformed one ends the verb
  // with nothing made.
  options.companies = parsed.number("companies", options.companies);
  options.articles = parsed.number("articles", options.articles);
  options.notes = parsed.flag("notes");
  if (const std::string* driver = parsed.option("language-driver")) options.languageDriver = *driver;
  data::MakeDemoDatabase(parsed.positional[0], options);
  std::printf("demo database made in %s\n", parsed.positional[0].c_str());
  return kExitOk;
}

}  // namespace

// The arguments fill Command in field order: name, usage, run. The usage thrown by runMakeDemo is
// separate text, so a new option belongs in both.
QUORVANE_COMMAND("make-demo", "make-demo [--companies K] [--articles N] [--notes] [--language-driver ID] DIR",
                 runMakeDemo);

}  // namespace quorvane::cli
