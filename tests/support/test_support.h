// Helpers shared by the tests: scratch directories, fixture copies, and runs
// of quorvane-cli.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/port/file.h"

namespace quorvane::test {

// The project's copied fixtures ("tests/fixtures/...").
std::string fixturePath(const std::string& relative);

// The folder that scratch directories are made in: the one the environment
// variable QUORVANE_TEST_SCRATCH names (a share mount, to run the tests on
// a share), else the system's temporary directory.
std::string scratchRoot();

// A fresh directory in scratchRoot(), removed with everything in it when
// the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
void copyFile(const std::string& from, const std::string& to);
// Copies every file of `directory` whose name starts with `stem` + "." (any
// letter case), i.e. a whole table family, into `target`. Returns the names.
std::vector<std::string> copyFamily(const std::string& directory, const std::string& stem, const std::string& target);

// Copies the family `stem` of `directory` into `target` and encrypts the copy
// of the table (its .DB blocks and its .MB) with the key of `password`, as
// the format stores an encrypted table; the index files stay plain, as they
// often are. Returns the path of the encrypted .DB.
std::string makeEncryptedCopy(const std::string& directory, const std::string& stem, const std::string& target,
                              const std::string& password);

// True when another open file could take the write lock of the Paradox table
// at `path` now (nobody holds it, nor keeps it between Posts).
bool tableWriteLockFree(const std::string& path);

// The machine's file system, for test file systems that watch what goes
// through it: all but the opening of files is passed on as it is.
class ForwardingFileSystem : public engine::port::FileSystem {
 public:
  bool exists(const std::string& path) override { return real().exists(path); }
  bool isDirectory(const std::string& path) override { return real().isDirectory(path); }
  bool writableFile(const std::string& path) override { return real().writableFile(path); }
  std::vector<std::string> list(const std::string& d) override { return real().list(d); }
  void remove(const std::string& path) override { real().remove(path); }
  void rename(const std::string& from, const std::string& to) override { real().rename(from, to); }
  void syncDirectory(const std::string& d) override { real().syncDirectory(d); }

 protected:
  static engine::port::FileSystem& real() { return engine::port::defaultFileSystem(); }
};

// The machine's file system as a program reaches a file share: nothing is
// read in place, reads are best made a piece at a time, and every read,
// write, lock request and sync of a file is a request to the server,
// counted here, in all and by file name.
class ShareLikeFileSystem : public ForwardingFileSystem {
 public:
  struct Requests {
    long reads = 0, writes = 0, locks = 0, syncs = 0;
    long all() const { return reads + writes + locks + syncs; }
  };
  Requests requests;
  std::map<std::string, Requests> byFile;
  void reset() {
    requests = {};
    byFile.clear();
  }

  std::unique_ptr<engine::port::File> open(const std::string& path, engine::port::OpenMode mode) override;
};

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};
// Runs quorvane-cli with the arguments (no shell), capturing its output.
RunResult runCli(const std::vector<std::string>& args, const std::string& stdinText = "");
// Runs any program the same way.
RunResult runProgram(const std::vector<std::string>& argv, const std::string& stdinText = "");
// Runs quorvane-cli with its standard input and standard error on a terminal
// of its own (standard output still captured apart, in `out`; what the
// terminal showed in `err`). Whenever the terminal shows `prompt`, the
// next of `answers` is typed, with Return.
RunResult runCliOnTerminal(const std::vector<std::string>& args, const std::string& prompt,
                           const std::vector<std::string>& answers);

// The bytes in hexadecimal, two capitals a byte (as SQL's x'...' takes them).
std::string hex(const std::string& bytes);

// Firebird's embedded engine (isql-fb, from Debian's firebird3.0-utils and
// firebird3.0-server-core, no server) as the oracle of the Paradox language
// drivers' orders: its collations PXW_* and PDOX_* are copies of Borland's
// sort tables. Only a test oracle, never product code.
bool firebirdAvailable();
struct FirebirdOrder {
  std::vector<int> order;          // indexes of the rows, as Firebird sorted them
  std::vector<std::string> upper;  // UPPER() of each row's first text, code-page bytes
};
// Sorts `rows` (each one or more texts, code-page bytes of at most 255) by
// their texts in turn under Firebird's collation `collation` ("PXW_SLOV") of
// code page `codePage`, trailing blanks counting (NO PAD), then by their
// index; the first `upperCased` texts by their UPPER(), as a
// case-insensitive index orders them. Its database is made in `dir`.
FirebirdOrder firebirdOrder(const std::string& collation, int codePage,
                            const std::vector<std::vector<std::string>>& rows, const std::string& dir,
                            size_t upperCased = 0);
// Firebird's comparison of each pair (code-page bytes of at most 64) under
// `collation`, NO PAD: -1, 0 or 1. (Its ORDER BY goes through sort keys,
// which for some expanding letters disagree with its own comparison.)
std::vector<int> firebirdCompare(const std::string& collation, int codePage,
                                 const std::vector<std::pair<std::string, std::string>>& pairs,
                                 const std::string& dir);

}  // namespace quorvane::test
