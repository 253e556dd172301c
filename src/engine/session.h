// The engine's session and its alias store.
//
// Aliases live in an INI file of the engine, one section per alias:
//
//   [KOLVAR]
//   TYPE=STANDARD
//   PATH=/srv/contab
//   DEFAULT DRIVER=PARADOX
//
// The file is the one named by QUORVANE_ENGINE_CONFIG when that is set;
// otherwise $XDG_CONFIG_HOME/quorvane/engine.ini (~/.config/... when
// XDG_CONFIG_HOME is unset) when it exists; otherwise
// /etc/quorvane/engine.ini. Alias names match without regard to letter case.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quorvane::engine {

class Session {
 public:
  // The session the program uses; reads the alias store on first use.
  static Session& defaultSession();

  // A session over an explicit alias file (for tests and the command line).
  explicit Session(std::string configPath);

  const std::string& configPath() const { return configPath_; }

  // The alias's parameters, "NAME=value" each, in the order the file keeps
  // them; for an alias of TYPE STANDARD the TYPE line is dropped and PATH put
  // first. Throws EngineError for a missing file or an unknown alias.
  std::vector<std::string> getAliasParams(const std::string& alias) const;

  // The alias file the default session uses, by the search order above.
  static std::string locateConfig();

 private:
  std::string configPath_;
};

// Writes (or replaces) one alias of TYPE STANDARD with its PATH in an alias
// file, keeping every other section and line as it was; creates the file and
// its folder when missing.
void writeStandardAlias(const std::string& configPath, const std::string& alias, const std::string& directory);

}  // namespace quorvane::engine
