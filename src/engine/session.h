// The engine's session: its alias store, how the tables opened in it make
// their Posts durable, the write locks their writers keep between Posts, and
// what their files cost.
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

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::engine {

// Without syncing, a Post is all-or-nothing for a process that is killed or
// crashes (the operating system keeps what was written), at a fraction of the
// cost of a sync per Post; what a run wrote is made durable once at its end
// (Cursor::flush). Durable syncs every Post, so that even a power loss leaves
// each table as before or as after it.
enum class SyncMode { Durable, ProcessCrashOnly };
// The mode a setting names (the environment's QUORVANE_SYNC, by which the
// command line and the windows let a user choose): "on", "full" or "1" is
// Durable, anything else (none, "off", "0") ProcessCrashOnly.
SyncMode syncModeFromSetting(const char* setting);

// What the table files of a session cost, for benchmarks: blocks (and .MB
// units) read from and written to them, headers written apart, and commits
// (a Post's, or a group's).
struct IoCounters {
  uint64_t blockReads = 0;
  uint64_t blockWrites = 0;
  uint64_t headerWrites = 0;
  uint64_t commits = 0;
};

// A write lock that a writer keeps from one Post to the next (a run of many
// Posts), registered with its session while it exists.
class KeptLock {
 public:
  virtual ~KeptLock() = default;
  // Lets the lock go, after writing what was posted under it.
  virtual void release() noexcept = 0;
  // Writes what was posted under it and not written yet, when it is the lock
  // of the table at `path` (a reader of that table through another open file
  // then sees every Post made so far).
  virtual void writePending(const std::string& path) noexcept = 0;
};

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

  // How the Posts of the tables opened in this session are made durable.
  SyncMode syncMode() const { return syncMode_; }
  void setSyncMode(SyncMode mode) { syncMode_ = mode; }

  // The write locks kept between Posts by this session's writers. Before
  // the program waits for its user, or waits itself for a lock through
  // another open file (which one of its own kept locks could be blocking),
  // it lets them all go.
  void addKeptLock(KeptLock* lock) { keptLocks_.push_back(lock); }
  void removeKeptLock(KeptLock* lock);
  void releaseKeptLocks() noexcept;
  void writeKeptPending(const std::string& path) noexcept;

  IoCounters& ioCounters() { return ioCounters_; }

 private:
  std::string configPath_;
  SyncMode syncMode_ = SyncMode::ProcessCrashOnly;
  std::vector<KeptLock*> keptLocks_;
  IoCounters ioCounters_;
};

// Writes (or replaces) one alias of TYPE STANDARD with its PATH in an alias
// file, keeping every other section and line as it was; creates the file and
// its folder when missing.
void writeStandardAlias(const std::string& configPath, const std::string& alias, const std::string& directory);

}  // namespace quorvane::engine
