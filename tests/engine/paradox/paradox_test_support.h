// Helpers shared by the Paradox engine tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/cursor.h"
#include "engine/session.h"
#include "engine/table.h"
#include "engine/paradox/transaction.h"
#include "engine/port/file.h"
#include "tests/support/test_support.h"

namespace quorvane::test {

// Every .DB table of the copied fixtures, as paths relative to the fixture
// directory ("paradox/db/CUSTOMER.DB"), sorted.
std::vector<std::string> paradoxFixtureTables();

// The rows of a cursor in the dump format of `quorvane-cli dump`.
std::string dumpRows(engine::Cursor& cursor);

// Options that answer the password callback with `password` once.
engine::OpenOptions withPassword(const std::string& password);

// Lines (problems of `check`) as one text, each ended by a newline.
std::string joinedLines(const std::vector<std::string>& lines);

// The independent structural check of a family (pxcheck.py, which shares
// no code with the engine): "ok\n" when sound, else its problems. `hints`
// also requires every secondary index's hint to name the row's block.
std::string independentCheck(const std::string& table, bool hints = true);

// pxlib's reading of a table, in the dump format (see pxlib_dump.cpp).
std::string pxlibDump(const std::string& table, int codePage);

// A notes-shaped table (a Long key, an Alpha name with a case-insensitive
// index, a Memo) created empty as DIR/NOTE.DB; returns its path.
std::string makeNotes(const std::string& dir);

// Puts `table` on the row of the Long key `key` for editing, or appends a row
// with that key (as the import writes a note); the caller sets the other
// fields and posts.
void editOrAppend(engine::Table& table, int32_t key);

// The bytes of every file of a family, by name (to show that nothing changed).
std::map<std::string, std::string> familyBytes(const std::string& directory, const std::string& stem);

// The default session's sync mode, in which the tests' tables are written,
// for a scope; the mode before comes back after it.
class SyncModeScope {
 public:
  explicit SyncModeScope(engine::SyncMode mode) : before_(session().syncMode()) { session().setSyncMode(mode); }
  ~SyncModeScope() { session().setSyncMode(before_); }
  SyncModeScope(const SyncModeScope&) = delete;
  SyncModeScope& operator=(const SyncModeScope&) = delete;

 private:
  static engine::Session& session() { return engine::Session::defaultSession(); }
  engine::SyncMode before_;
};

// Forwards to the real file system and counts the reads of every file it
// opened (to show that a search reads a few blocks, not the table), and
// names the file of every sync, in order.
class CountingFileSystem : public ForwardingFileSystem {
 public:
  std::unique_ptr<engine::port::File> open(const std::string& path, engine::port::OpenMode mode) override;
  long reads = 0;
  std::vector<std::string> syncs;  // file names
};

}  // namespace quorvane::test
