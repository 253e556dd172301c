// Helpers shared by the tests: scratch directories, fixture copies, and runs
// of quorvane-cli.
#pragma once

#include <string>
#include <vector>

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

// True when another open file could take the write lock of the Paradox table
// at `path` now (nobody holds it, nor keeps it between Posts).
bool tableWriteLockFree(const std::string& path);

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};
// Runs quorvane-cli with the arguments (no shell), capturing its output.
RunResult runCli(const std::vector<std::string>& args, const std::string& stdinText = "");
// Runs any program the same way.
RunResult runProgram(const std::vector<std::string>& argv, const std::string& stdinText = "");

}  // namespace quorvane::test
