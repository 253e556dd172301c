/*
 * Finds the engine's ini file and reads and writes database aliases in it, one section to an
 * alias. getAliasParams reads the file afresh at each call, so it sees what writeStandardAlias
 * last put there. Both compare section names without regard to ASCII case. Apart from that, the
 * session passes calls on to a list of kept locks, which it does not delete here.
 */
#include "engine/session.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "engine/ascii.h"
#include "engine/error.h"

namespace quorvane::engine {

namespace {

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// A section header "[NAME]" gives NAME; anything else gives "".
std::string sectionName(const std::string& line) {
  std::string t = trim(line);
  // The size test keeps a lone "[" or "]" out. Empty brackets give "", so callers treat them as an
  // ordinary line and the section before goes on.
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') return trim(t.substr(1, t.size() - 2));
  return {};
}

bool isComment(const std::string& line) {
  std::string t = trim(line);
  // Blank lines count as comments. A ';' or '#' later in a line belongs to its value.
  return t.empty() || t[0] == ';' || t[0] == '#';
}

// Reading an alias needs the file; writing one may start from nothing, so there a file that cannot
// be opened gives no lines.
std::vector<std::string> readLines(const std::string& path, bool mustExist) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (mustExist)
      throw EngineError("The engine's alias file " + path + " cannot be read", ErrorKind::NotFound);
    return {};
  }
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  // Editors on Windows often begin a UTF-8 file with a byte-order mark; it
  // belongs to no line.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // Left in place, the mark would stand before the '[' of a header on the first line and hide the
  // section.
  if (!lines.empty() && std::string_view(lines.front()).substr(0, 3) == kByteOrderMark) lines.front().erase(0, 3);
  return lines;
}

}  // namespace

Session& Session::defaultSession() {
  // Built on the first call, so later changes to the environment do not move the configuration.
  static Session session(locateConfig());
  return session;
}

Session::Session(std::string configPath) : configPath_(std::move(configPath)) {}

SyncMode syncModeFromSetting(const char* setting) {
  if (!setting) return SyncMode::ProcessCrashOnly;
  // Matched exactly, case included: "ON" gives ProcessCrashOnly, as an unset value does.
  for (const char* durable : {"on", "full", "1"})
    if (std::string_view(setting) == durable) return SyncMode::Durable;
  return SyncMode::ProcessCrashOnly;
}

void Session::removeKeptLock(KeptLock* lock) {
  keptLocks_.erase(std::remove(keptLocks_.begin(), keptLocks_.end(), lock), keptLocks_.end());
}

void Session::releaseKeptLocks() noexcept {
  // The loop walks the list itself, so release() must not call removeKeptLock, which would shift
  // the elements under it. The locks stay listed afterwards.
  for (KeptLock* lock : keptLocks_) lock->release();
}

void Session::writeKeptPending(const std::string& path) noexcept {
  for (KeptLock* lock : keptLocks_) lock->writePending(path);
}

std::string Session::locateConfig() {
  // Taken without a check that the file exists, so a wrong path shows up as an error on reading
  // instead of falling back to another file. An empty variable counts as unset.
  if (const char* explicitPath = std::getenv("QUORVANE_ENGINE_CONFIG"); explicitPath && *explicitPath)
    return explicitPath;
  std::string userDir;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    userDir = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    userDir = std::string(home) + "/.config";
  if (!userDir.empty()) {
    std::string user = userDir + "/quorvane/engine.ini";
    // With an error code the check does not throw: a path that cannot be examined counts as
    // absent.
    std::error_code ec;
    if (std::filesystem::exists(user, ec)) return user;
  }
  return "/etc/quorvane/engine.ini";
}

std::vector<std::string> Session::getAliasParams(const std::string& alias) const {
  const std::vector<std::string> lines = readLines(configPath_, true);
  const std::string wanted = asciiUpper(trim(alias));
  bool inAlias = false, found = false;
  std::vector<std::string> params;
  for (const std::string& line : lines) {
    std::string section = sectionName(line);
    if (!section.empty()) {
      inAlias = asciiUpper(section) == wanted;
      // Stays true once set, so an alias with an empty section gives an empty list, not an error.
      // Sections that repeat the name add to the same list.
      found = found || inAlias;
      continue;
    }
    if (!inAlias || isComment(line)) continue;
    // Splits at the first '=', so a value may contain more of them: "path = /a=b" becomes
    // "PATH=/a=b".
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    params.push_back(asciiUpper(trim(line.substr(0, eq))) + "=" + trim(line.substr(eq + 1)));
  }
  if (!found || wanted.empty())
    throw EngineError("Unknown database alias: " + alias, ErrorKind::NotFound);

  auto nameOf = [](const std::string& p) { return p.substr(0, p.find('=')); };
  bool standard = false;
  for (const auto& p : params)
    if (nameOf(p) == "TYPE" && asciiUpper(p.substr(5)) == "STANDARD") standard = true;
  // Puts PATH first and drops TYPE: TYPE=STANDARD, DEFAULT DRIVER=PARADOX, PATH=/d comes out as
  // PATH=/d, DEFAULT DRIVER=PARADOX. Other types keep the file's order, TYPE included.
  if (standard) {
    std::vector<std::string> ordered;
    for (const auto& p : params)
      if (nameOf(p) == "PATH") ordered.push_back(p);
    for (const auto& p : params)
      if (nameOf(p) != "PATH" && nameOf(p) != "TYPE") ordered.push_back(p);
    params = std::move(ordered);
  }
  return params;
}

void writeStandardAlias(const std::string& configPath, const std::string& alias, const std::string& directory) {
  std::vector<std::string> lines = readLines(configPath, false);
  std::vector<std::string> out;
  bool skipping = false;
  for (const std::string& line : lines) {
    std::string section = sectionName(line);
    // Changes only at a header, so an old section of this alias goes whole, its comments too, and
    // the new one is added at the end.
    if (!section.empty()) skipping = asciiUpper(section) == asciiUpper(alias);
    if (!skipping) out.push_back(line);
  }
  while (!out.empty() && trim(out.back()).empty()) out.pop_back();
  // Trailing blank lines were removed above, so repeated writes do not pile them up.
  if (!out.empty()) out.push_back("");
  out.push_back("[" + alias + "]");
  out.push_back("TYPE=STANDARD");
  out.push_back("PATH=" + directory);
  out.push_back("DEFAULT DRIVER=PARADOX");

  std::filesystem::path target(configPath);
  std::error_code ec;
  // The error code is not examined: if the folder could not be made, opening the temporary file
  // fails and throws.
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  // Lies beside the target, so the rename stays within one folder and a failure before it leaves
  // the old file whole.
  std::string temporary = configPath + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) throw EngineError("Cannot write the alias file " + configPath, ErrorKind::Io);
    for (const auto& l : out) file << l << "\n";
    // Brings out a write error, such as a full disk, before the rename; the block's end then
    // closes the file.
    if (!file.flush()) throw EngineError("Cannot write the alias file " + configPath, ErrorKind::Io);
  }
  std::filesystem::rename(temporary, configPath, ec);
  if (ec) throw EngineError("Cannot write the alias file " + configPath + ": " + ec.message(), ErrorKind::Io);
}

}  // namespace quorvane::engine
