/*
 * Gives the tests their scratch folders, file helpers, child processes and outside reference
 * answers. The scratch root is read from the environment, checked once before the tests run, and
 * used as the parent of the temporary folders. Commands run either over three pipes or on a pseudo
 * terminal, and both ways drain the output while the child is running and then collect its exit
 * status. The Firebird helpers write an SQL script, run it through the pipe runner and parse the
 * printed rows back into row indexes, so they depend on the hex helpers and on the plain layout of
 * that output.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "engine/paradox/crypt.h"
#include "engine/paradox/lock_session.h"
#include "engine/paradox/header.h"
#include "engine/coding.h"
#include "engine/port/file.h"

extern char** environ;

namespace quorvane::test {

namespace fs = std::filesystem;

std::string fixturePath(const std::string& relative) { return std::string(QUORVANE_FIXTURES_DIR) + "/" + relative; }

namespace {

// With QUORVANE_TEST_SCRATCH set, the tests run in that folder, usually a
// share mount made for them; when it is missing (no mount could be made
// here) they are skipped, saying so, rather than run elsewhere.
class ScratchRootCheck final : public ::testing::Environment {
 public:
  // An unset or empty variable leaves the default temporary folder in use and passes. A skip
  // raised in a global environment's SetUp keeps all the tests from running, so a missing folder
  // does not show up as a row of failures.
  void SetUp() override {
    const char* root = std::getenv("QUORVANE_TEST_SCRATCH");
    if (!root || !*root) return;
    std::error_code ec;
    // The error_code form does not throw, so a path that cannot be examined counts as missing too.
    if (fs::is_directory(root, ec)) return;
    std::printf("[  SKIPPED ] no scratch folder %s (no share mount here: /dev/fuse missing?)\n", root);
    std::fflush(stdout);
    GTEST_SKIP() << "no scratch folder " << root;
  }
};

// Initialising this constant registers the environment during static initialisation, before main
// can start the tests. GoogleTest takes ownership of the object, so it must not be deleted here.
const bool gScratchRootChecked = (::testing::AddGlobalTestEnvironment(new ScratchRootCheck), true);

}  // namespace

// The value is returned just as it was set. The share mount tests cut size() + 1 characters off a
// path to get the name within the mount, so the variable must not end in a slash.
std::string scratchRoot() {
  const char* root = std::getenv("QUORVANE_TEST_SCRATCH");
  return root && *root ? std::string(root) : fs::temp_directory_path().string();
}

ScratchDir::ScratchDir() {
  std::string base = (fs::path(scratchRoot()) / "quorvane-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so it needs a writable, null-terminated copy of the
  // template.
  std::vector<char> buffer(base.begin(), base.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("cannot create a scratch directory");
  path_ = buffer.data();
}

ScratchDir::~ScratchDir() {
  // With an error_code, a failed removal is ignored instead of throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  // Streaming an empty file sets the fail bit on s, but str() still gives the right answer, an
  // empty string.
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole content. The stream is flushed and closed on return, so the file can be read
// back, or its close waited for, right after the call.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void copyFile(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

std::vector<std::string> copyFamily(const std::string& directory, const std::string& stem, const std::string& target) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::vector<std::string> names;
  // The dot ends the stem: "orders" takes Orders.DB and ORDERS.PX but not orders2.db. Case is
  // ignored for matching, while the copies keep the names they had.
  const std::string prefix = lower(stem) + ".";
  for (const auto& entry : fs::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (lower(name).rfind(prefix, 0) == 0) {
      copyFile(entry.path().string(), target + "/" + name);
      names.push_back(name);
    }
  }
  return names;
}

RunResult runProgram(const std::vector<std::string>& argv, const std::string& stdinText) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // The child needs just descriptors 0 to 2. If it kept the write end of its own input pipe, it
  // would not see the end of its input.
  for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
    posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends. While it held a write end of an output pipe, the reads
  // below would not reach end of file after the child exits.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  // posix_spawnp returns the error number itself, so rc goes to strerror and errno is not
  // consulted.
  if (rc != 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  // Input is fed from its own thread because a pipe holds a limited amount: a child blocked on
  // full output stops reading, and a parent still writing would then wait for it forever.
  std::thread writer([&] {
    size_t done = 0;
    while (done < stdinText.size()) {
      ssize_t n = write(inPipe[1], stdinText.data() + done, stdinText.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // Closing the pipe is what tells the child that its input has ended, also when the text is
    // empty.
    close(inPipe[1]);
  });
  RunResult result;
  auto drain = [](int fd, std::string& into) {
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) into.append(buffer, static_cast<size_t>(n));
    close(fd);
  };
  // Both outputs are drained at once, since a child stuck on a full error pipe would not finish
  // its standard output. The joins come before result is returned, as the reader thread writes
  // into it.
  std::thread errReader([&] { drain(errPipe[0], result.err); });
  drain(outPipe[0], result.out);
  errReader.join();
  writer.join();
  int status = 0;
  waitpid(pid, &status, 0);
  // A death by signal is reported as a shell does: signal 9 gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunResult runCli(const std::vector<std::string>& args, const std::string& stdinText) {
  std::vector<std::string> argv{QUORVANE_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, stdinText);
}

// Copies the table family and encrypts the copies in place, leaving the source untouched. Files
// other than .DB and .MB are written back unchanged. Returns the path of the copied .DB, or an
// empty string if the family has none.
std::string makeEncryptedCopy(const std::string& directory, const std::string& stem, const std::string& target,
                              const std::string& password) {
  namespace px = engine::paradox;
  std::string table;
  for (const std::string& name : copyFamily(directory, stem, target)) {
    std::string ext = name.substr(name.rfind('.'));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::toupper(c); });
    const std::string path = target + "/" + name;
    std::string bytes = readFile(path);
    const uint32_t key = px::passwordChecksum(password);
    if (ext == ".DB") {
      const px::FileHeader h = px::decodeHeader(bytes, name);
      // The key is stored in the header, in a field chosen by the file version. The header itself
      // stays readable, as encryption starts at headerSize.
      engine::putLe32(bytes, h.version >= 5 ? px::offset::kEncryption2 : px::offset::kEncryption1, key);
      // Blocks are numbered from 1, and the number goes into the encryption. With a 2048-byte
      // header, 4096-byte blocks and a 10240-byte file, blocks 1 and 2 end at 6144 and 10240, and
      // block 3 would end at 14336, so the loop stops. A partial block at the end is left as it
      // is. The 64-bit product keeps the bound from wrapping.
      for (uint32_t n = 1; h.headerSize + uint64_t(n) * h.blockSize() <= bytes.size(); ++n)
        px::encryptBlock(reinterpret_cast<unsigned char*>(bytes.data()) + h.headerSize + (n - 1) * h.blockSize(),
                         h.blockSize(), key, n);
      table = path;
    } else if (ext == ".MB") {
      px::encryptBlobData(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), key);
    }
    writeFile(path, bytes);
  }
  return table;
}

// Runs the command with a terminal as its input and error output, and types one answer for each
// appearance of the prompt. Standard output is split off into a pipe, so err holds what the
// terminal showed, including any echo of the answers, and out holds the rest.
RunResult runCliOnTerminal(const std::vector<std::string>& args, const std::string& prompt,
                           const std::vector<std::string>& answers) {
  std::vector<std::string> argv{QUORVANE_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (auto& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  int outPipe[2];
  if (pipe(outPipe)) throw std::runtime_error("pipe failed");
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("no terminal for the command");
  if (pid == 0) {
    dup2(outPipe[1], STDOUT_FILENO);
    close(outPipe[0]);
    close(outPipe[1]);
    execv(pointers[0], pointers.data());
    // Reached just when execv fails. _exit leaves without running the exit handlers or flushing
    // the buffers copied from the test process.
    _exit(127);
  }
  close(outPipe[1]);
  RunResult result;
  std::thread outReader([&] {
    char buffer[65536];
    ssize_t n;
    while ((n = read(outPipe[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<size_t>(n));
    close(outPipe[0]);
  });
  size_t answered = 0, seen = 0;
  char buffer[4096];
  ssize_t n;
  // Reading the terminal ends with an error once the command has ended and
  // closed its side.
  while ((n = read(terminal, buffer, sizeof buffer)) > 0) {
    result.err.append(buffer, static_cast<size_t>(n));
    // The search covers the text gathered so far, so a prompt split over two reads is still found.
    // Moving seen past a match keeps it from being answered twice: a 10-character prompt found at
    // 0 makes the next search start at 10.
    for (size_t at; answered < answers.size() && (at = result.err.find(prompt, seen)) != std::string::npos;) {
      const std::string typed = answers[answered++] + "\n";
      if (write(terminal, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
        throw std::runtime_error("cannot type on the command's terminal");
      seen = at + prompt.size();
    }
  }
  close(terminal);
  outReader.join();
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Probes by taking the lock and giving it back at once, so the answer holds for that moment and
// the probe itself can briefly refuse another writer.
bool tableWriteLockFree(const std::string& path) {
  auto file = engine::port::defaultFileSystem().open(path, engine::port::OpenMode::ReadWrite);
  if (!file->tryLock(engine::paradox::kWriteLockOffset, 1, engine::port::LockKind::Exclusive)) return false;
  file->unlock(engine::paradox::kWriteLockOffset, 1);
  return true;
}

namespace {

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// Firebird's character set of a code page.
std::string firebirdCharset(int codePage) {
  static const std::map<int, std::string> names = {
      {437, "DOS437"},   {850, "DOS850"},   {852, "DOS852"},   {861, "DOS861"},   {865, "DOS865"},
      {866, "CYRL"},     {1250, "WIN1250"}, {1251, "WIN1251"}, {1252, "WIN1252"}, {1253, "WIN1253"},
      {1254, "WIN1254"},
  };
  // A code page outside the table throws std::out_of_range.
  return names.at(codePage);
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up from becoming negative indexes: 0xE9 gives "E9".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace

bool firebirdAvailable() { return onPath("isql-fb"); }

// Lets Firebird sort the rows under the collation. The order returned lists indexes into rows,
// while upper is indexed by row and holds the first column's uppercase bytes. The first upperCased
// columns sort by their uppercase form: with two columns and upperCased 1, the keys are UPPER(S0),
// S1, ID.
FirebirdOrder firebirdOrder(const std::string& collation, int codePage,
                            const std::vector<std::vector<std::string>>& rows, const std::string& dir,
                            size_t upperCased) {
  const std::string charset = firebirdCharset(codePage);
  const size_t columns = rows.empty() ? 1 : rows.front().size();
  const std::string db = dir + "/" + collation + ".fdb";
  std::remove(db.c_str());
  std::string sql = "CREATE DATABASE '" + db + "' DEFAULT CHARACTER SET NONE;\n";
  // A NO PAD copy: trailing blanks count, as they do in a Paradox key.
  sql += "CREATE COLLATION NP FOR " + charset + " FROM " + collation + " NO PAD;\n";
  sql += "CREATE TABLE T (ID INTEGER";
  for (size_t c = 0; c < columns; ++c)
    sql += ", S" + std::to_string(c) + " VARCHAR(255) CHARACTER SET " + charset + " COLLATE NP";
  sql += ");\nCOMMIT;\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    sql += "INSERT INTO T VALUES (" + std::to_string(i);
    // Texts go in as hex literals, so quotes and bytes above 0x7F need no escaping and the script
    // stays plain ASCII.
    for (const std::string& text : rows[i])
      sql += ", CAST(x'" + hex(text) + "' AS VARCHAR(255) CHARACTER SET " + charset + ")";
    sql += ");\n";
  }
  // Cast to OCTETS, the uppercase text is printed by isql as hex digits, which unhex turns back
  // into bytes.
  sql += "COMMIT;\nSELECT ID, CAST(UPPER(S0) AS VARCHAR(255) CHARACTER SET OCTETS) FROM T ORDER BY ";
  for (size_t c = 0; c < columns; ++c) {
    const std::string column = "S" + std::to_string(c);
    sql += (c < upperCased ? "UPPER(" + column + ")" : column) + ", ";
  }
  // The row number is the last key, so rows that compare equal come out in input order.
  sql += "ID;\n";
  const std::string script = dir + "/" + collation + ".sql";
  writeFile(script, sql);
  const RunResult run = runProgram({"env", "-u", "FIREBIRD", "ISC_USER=SYSDBA", "isql-fb", "-q", "-i", script});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("Statement failed"), std::string::npos) << run.out;
  FirebirdOrder answer;
  answer.upper.resize(rows.size());
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream cells(line);
    std::string id, upper;
    // Headings, rulers and blank lines do not start with a plain number and are passed over.
    if (!(cells >> id) || id.find_first_not_of("0123456789") != std::string::npos) continue;
    const int row = std::stoi(id);
    if (row < 0 || static_cast<size_t>(row) >= rows.size()) continue;
    cells >> upper;
    answer.order.push_back(row);
    answer.upper[static_cast<size_t>(row)] = unhex(upper);
  }
  return answer;
}

// Gives -1, 0 or 1 for each pair, as the first text sorts before, equal to or after the second
// under the collation.
std::vector<int> firebirdCompare(const std::string& collation, int codePage,
                                 const std::vector<std::pair<std::string, std::string>>& pairs,
                                 const std::string& dir) {
  const std::string charset = firebirdCharset(codePage);
  const std::string db = dir + "/" + collation + "-pairs.fdb";
  std::remove(db.c_str());
  std::string sql = "CREATE DATABASE '" + db + "' DEFAULT CHARACTER SET NONE;\n";
  sql += "CREATE COLLATION NP FOR " + charset + " FROM " + collation + " NO PAD;\n";
  sql += "CREATE TABLE P (ID INTEGER, A VARCHAR(64) CHARACTER SET OCTETS, B VARCHAR(64) CHARACTER SET OCTETS);\n";
  sql += "COMMIT;\n";
  for (size_t i = 0; i < pairs.size(); ++i)
    sql += "INSERT INTO P VALUES (" + std::to_string(i) + ", x'" + hex(pairs[i].first) + "', x'" +
           hex(pairs[i].second) + "');\n";
  // The bytes are stored as OCTETS and given their character set here. The explicit COLLATE on one
  // side decides the collation for the whole comparison.
  const std::string a = "CAST(A AS VARCHAR(64) CHARACTER SET " + charset + ") COLLATE NP";
  const std::string b = "CAST(B AS VARCHAR(64) CHARACTER SET " + charset + ")";
  sql += "COMMIT;\nSELECT ID, CASE WHEN " + a + " < " + b + " THEN -1 WHEN " + a + " = " + b +
         " THEN 0 ELSE 1 END FROM P ORDER BY ID;\n";
  const std::string script = dir + "/" + collation + "-pairs.sql";
  writeFile(script, sql);
  const RunResult run = runProgram({"env", "-u", "FIREBIRD", "ISC_USER=SYSDBA", "isql-fb", "-q", "-i", script});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  // A 2 is none of the query's results, so a pair left without an answer stands out.
  std::vector<int> answers(pairs.size(), 2);
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream cells(line);
    std::string id, sign;
    if (!(cells >> id >> sign) || id.find_first_not_of("0123456789") != std::string::npos) continue;
    const size_t row = std::stoul(id);
    if (row < pairs.size()) answers[row] = std::stoi(sign);
  }
  return answers;
}

}  // namespace quorvane::test
