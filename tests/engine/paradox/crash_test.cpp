// Crashes and sharing: a Post interrupted at each of its write steps (a
// simulated crash, an I/O error), writers killed at random instants, and two
// processes writing one family at once. Every family must afterwards pass
// `check` and the independent check, and hold its rows as before or as after
// the Post under way; no row whose Post returned may be lost.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "engine/error.h"
#include "engine/open.h"
#include "engine/paradox/create.h"
#include "engine/paradox/journal.h"
#include "engine/paradox/transaction.h"
#include "engine/port/fault_injection.h"
#include "engine/table.h"
#include "tests/engine/paradox/paradox_test_support.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace quorvane::test {
namespace {

using engine::FieldType;
using engine::port::FaultInjectingFileSystem;
using engine::port::SimulatedCrash;
namespace px = engine::paradox;

#if defined(__SANITIZE_ADDRESS__)
constexpr int kScale = 5;
#else
constexpr int kScale = 1;
#endif

// The rows through every index: what "as before" and "as after" compare.
std::string everyOrder(const std::string& path) {
  engine::OpenOptions options;
  options.readOnly = true;
  auto cursor = engine::openCursor(path, engine::TableType::Paradox, options);
  std::string out = dumpRows(*cursor);
  for (const auto& index : cursor->info().indexes) {
    if (index.primary) continue;
    cursor->selectIndex(index.name);
    out += "-- " + index.name + "\n" + dumpRows(*cursor);
  }
  return out;
}

void put(engine::Table& t, int32_t key, const std::string& name, const std::string& memo) {
  editOrAppend(t, key);
  t.fields(1).setAsString(name);
  t.fields(2).setAsString(memo);
}

struct Scenario {
  const char* name;
  px::TableSpec spec;
  std::function<void(engine::Table&)> fill;   // the rows before
  std::function<void(engine::Table&)> change;  // the Post interrupted (up to, not including, post())
};

std::vector<Scenario> scenarios() {
  px::TableSpec notes;
  notes.fields = {{"Cod", FieldType::Long}, {"Nume", FieldType::Alpha, 80}, {"Descriere", FieldType::Memo, 20}};
  notes.keyFieldCount = 1;
  notes.indexes = {{"Nume", {"Nume"}, true}, {"Alt", {"Nume"}, false}};
  notes.blockSizeKb = 1;  // 9 rows a block
  px::TableSpec deep = notes;
  deep.fields[0] = {"Cheie", FieldType::Alpha, 120};  // 126-byte index entries: 15 a .PX block
  deep.indexes.clear();
  auto fillNotes = [](engine::Table& t) {
    for (int k = 10; k <= 300; k += 10) {
      put(t, k, "nume " + std::to_string(k), k % 20 ? std::string(3000, 'v') : "scurt");
      t.post();
    }
  };
  return {
      {"an append that splits a block, with two indexes and a memo in the .MB", notes, fillNotes,
       [](engine::Table& t) { put(t, 55, "nou", std::string(700, 'n')); }},
      {"an edit that moves a row and empties the first block", notes,
       [](engine::Table& t) {
         for (int k = 1; k <= 12; ++k) {
           put(t, k, "n" + std::to_string(k), "m");
           t.post();
         }
         for (int k = 1; k <= 8; ++k) {
           ASSERT_TRUE(t.findKey(engine::Key(k)));
           t.edit();
           t.fields(0).setAsInteger(100 + k);
           t.post();
         }
       },
       [](engine::Table& t) {
         ASSERT_TRUE(t.findKey(engine::Key(9)));
         t.edit();
         t.fields(0).setAsInteger(200);
         t.fields(2).setAsString(std::string(5000, 'x'));
       }},
      {"an edit that replaces a long memo by another", notes, fillNotes,
       [](engine::Table& t) { put(t, 10, "nume 10", std::string(9000, 'w')); }},
      {"an append that gives the primary index a new level", deep,
       [](engine::Table& t) {
         // Rows in key order fill blocks; the 15th block fills the root.
         for (int k = 0; k < 9 * 15; ++k) {
           t.append();
           t.fields(0).setAsString("k" + std::to_string(1000 + k));
           t.fields(1).setAsString("x");
           t.post();
         }
       },
       [](engine::Table& t) {
         t.append();
         t.fields(0).setAsString("k1070a");
         t.fields(1).setAsString("y");
       }},
  };
}

// Makes the scenario's table in `dir`; returns its path.
std::string prepare(const Scenario& s, const std::string& dir) {
  const std::string path = dir + "/T.DB";
  px::createTable(path, s.spec);
  engine::Table t("T");
  t.setTableName(path);
  t.open();
  s.fill(t);
  return path;
}

TEST(ParadoxCrash, EveryWriteStepOfAPostLeavesTheFamilyBeforeOrAfter) {
  // With a sync per Post and without: the order of the steps must hold alone.
  for (const auto mode : {engine::SyncMode::Durable, engine::SyncMode::ProcessCrashOnly})
  for (const Scenario& s : scenarios()) {
    const SyncModeScope syncing(mode);
    SCOPED_TRACE(std::string(s.name) + (mode == engine::SyncMode::Durable ? ", synced" : ", not synced"));
    ScratchDir base;
    const std::string basePath = prepare(s, base.path());
    const std::string before = everyOrder(basePath);

    // The Post once, whole: its write steps and what it leaves.
    ScratchDir whole;
    copyFamily(base.path(), "T", whole.path());
    FaultInjectingFileSystem counting;
    long steps = 0;
    {
      engine::Table t("T");
      t.setTableName(whole.file("T.DB"));
      t.setFileSystem(&counting);
      t.open();
      s.change(t);
      const long start = counting.writeOperations();
      t.post();
      steps = counting.writeOperations() - start;
    }
    const std::string after = everyOrder(whole.file("T.DB"));
    ASSERT_NE(before, after);
    // The journal (and its sync), the writes (and their syncs), the journal emptied.
    ASSERT_GE(steps, mode == engine::SyncMode::Durable ? 5 : 3);

    for (const auto fault : {FaultInjectingFileSystem::Fault::Crash, FaultInjectingFileSystem::Fault::IoError}) {
      for (long k = 1; k <= steps; ++k) {
        SCOPED_TRACE((fault == FaultInjectingFileSystem::Fault::Crash ? "crash at step " : "I/O error at step ") +
                     std::to_string(k));
        ScratchDir dir;
        copyFamily(base.path(), "T", dir.path());
        const std::string path = dir.file("T.DB");
        FaultInjectingFileSystem fs;
        {
          engine::Table t("T");
          t.setTableName(path);
          t.setFileSystem(&fs);
          t.open();
          // Every other step with the write lock kept between Posts, as a
          // run keeps it. Such a Post stays in memory until the lock goes
          // (or its group is full): the writes, and the fault, come then,
          // and a failed write must not leave the lock kept.
          const bool keep = k % 2 == 0;
          t.keepWriteLock(keep);
          s.change(t);
          fs.arm(fault, k);
          const auto post = [&] {
            t.post();
            t.keepWriteLock(false);
          };
          if (fault == FaultInjectingFileSystem::Fault::Crash) {
            EXPECT_THROW(post(), SimulatedCrash);
          } else {
            // The failed write is undone at once. A Post that failed keeps
            // its row pending, and posting it again works; a kept Post whose
            // group failed to be written is gone (the error said so), and is
            // made again.
            try {
              post();
              ADD_FAILURE() << "no error";
            } catch (const engine::EngineError& e) {
              if (keep && t.state() == engine::DatasetState::Browse) {
                EXPECT_NE(std::string(e.what()).find("did not reach the table"), std::string::npos) << e.what();
              }
            }
            EXPECT_FALSE(px::decodeJournal(readFile(dir.file("T.QJL"))));
            EXPECT_EQ(everyOrder(path), before);
            if (t.state() == engine::DatasetState::Browse) s.change(t);
            t.post();
            EXPECT_EQ(everyOrder(path), after);
            continue;
          }
        }
        // The next opening (by anyone) rolls an interrupted Post back.
        const std::string now = everyOrder(path);
        EXPECT_TRUE(now == before || now == after);
        EXPECT_EQ(joinedLines(engine::checkTable(path, engine::TableType::Paradox, {})), "");
        EXPECT_EQ(independentCheck(path), "ok\n");
      }
    }
  }
}

// A child process with its standard output on a pipe.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }
  // Reads what is there (waiting up to `wait`); false at the end.
  bool read(std::chrono::milliseconds wait) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
    char buffer[65536];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<size_t>(n));
    return true;
  }
  int kill9() {
    kill(pid_, SIGKILL);
    return wait();
  }
  int wait() {
    while (read(std::chrono::milliseconds(50))) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

// What a child's output says: the value of every key whose Post returned,
// the Post under way when it stopped (if any), and when its Posts returned.
struct Posted {
  std::map<int, std::string> values;
  std::optional<std::pair<int, std::string>> inFlight;
  // Posted by a writer that keeps the lock, since it last let it go: such
  // Posts reach the files in groups, so a kill may lose the last ones.
  std::vector<std::pair<int, std::string>> unwritten;
  std::vector<long long> doneAt;  // monotonic nanoseconds
  void read(const std::string& output, bool kept = false) {
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("begin ", 0) == 0) {
        const size_t space = line.find(' ', 6);
        inFlight = {std::stoi(line.substr(6, space - 6)), line.substr(space + 1)};
      } else if (line.rfind("done ", 0) == 0 && inFlight) {
        if (kept)
          unwritten.push_back(*inFlight);
        else
          values[inFlight->first] = inFlight->second;
        inFlight.reset();
        doneAt.push_back(std::stoll(line.substr(5)));
      } else if (line == "written") {
        for (const auto& [key, value] : unwritten) values[key] = value;
        unwritten.clear();
      }
    }
  }
};

TEST(ParadoxCrash, WritersKilledAtRandomInstantsLoseNoPostedRow) {
  ScratchDir dir;
  const std::string path = makeNotes(dir.path());
  std::map<int, std::string> expected;
  std::mt19937 random(17);
  const int rounds = 200 / kScale;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Every other writer keeps the write lock between its Posts, as a run does.
    Child child({QUORVANE_WRITER_CHILD_PATH, path, std::to_string(round), "1000000", "1", "400",
                 round % 2 ? "keep" : "each"});
    // Let it post a little, then kill it at some instant of its work.
    while (child.output().find("done") == std::string::npos && child.read(std::chrono::milliseconds(200))) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    child.kill9();
    Posted posted;
    const bool kept = round % 2 == 1;
    posted.read(child.output(), kept);
    for (const auto& [key, value] : posted.values) expected[key] = value;

    engine::Table table("NOTE");
    table.setTableName(path);
    table.open();  // rolls back the write the kill interrupted, if any
    std::map<int, std::string> found;
    for (table.first(); !table.eof(); table.next()) found[table.fields(0).asInteger()] = table.fields(2).asString();
    // The files hold the rows as after some number of the Posts, never fewer
    // than those surely written: every Post whole, none lost before a later
    // one, the one under way at the kill either way.
    std::map<int, std::string> state = expected;
    bool matched = found == state;
    for (const auto& [key, value] : posted.unwritten) {
      state[key] = value;
      matched = matched || found == state;
    }
    if (posted.inFlight) {
      state[posted.inFlight->first] = posted.inFlight->second;
      matched = matched || found == state;
    }
    ASSERT_TRUE(matched) << found.size() << " rows found, " << expected.size() << " surely posted, "
                         << posted.unwritten.size() << " posted since last written";
    expected = found;
    table.close();
    EXPECT_EQ(joinedLines(engine::checkTable(path, engine::TableType::Paradox, {})), "");
    if (round % 20 == 0) {
      EXPECT_EQ(independentCheck(path), "ok\n");
    }
  }
  // Every round waits for a first Post before the kill, so the rows posted
  // grow with the rounds however slow the machine is.
  EXPECT_GE(expected.size(), static_cast<size_t>(rounds / 2));
}

class ParadoxSharing : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

// Each writer takes the write lock for every Post ("each"), or keeps it
// between its Posts as a run does ("keep"): a writer that keeps it must let
// the other in while it goes on, so that their Posts interleave.
INSTANTIATE_TEST_SUITE_P(LockUse, ParadoxSharing,
                         ::testing::Values(std::pair{"each", "each"}, std::pair{"keep", "each"},
                                           std::pair{"keep", "keep"}),
                         [](const auto& info) { return std::string(info.param.first) + "_" + info.param.second; });

TEST_P(ParadoxSharing, TwoProcessesUpsertingIntoOneFamilyLoseNothing) {
  ScratchDir dir;
  const std::string path = makeNotes(dir.path());
  const std::string count = std::to_string(800 / kScale);
  // Overlapping keys: both edit and append many of the same rows. Both
  // start together, however long the second took to start.
  const auto startAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
  ::setenv("QUORVANE_START_AT",
           std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(startAt.time_since_epoch()).count())
               .c_str(),
           1);
  // The order of their Posts, as they append it to one file.
  const std::string orderLog = dir.file("order.log");
  ::setenv("QUORVANE_ORDER_LOG", orderLog.c_str(), 1);
  Child a({QUORVANE_WRITER_CHILD_PATH, path, "1", count, "1", "300", GetParam().first});
  Child b({QUORVANE_WRITER_CHILD_PATH, path, "2", count, "150", "300", GetParam().second});
  // Both outputs are read as they come: a writer blocked on a full pipe
  // would hold up the other.
  for (bool aRuns = true, bRuns = true; aRuns || bRuns;) {
    if (aRuns) aRuns = a.read(std::chrono::milliseconds(5));
    if (bRuns) bRuns = b.read(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  ::unsetenv("QUORVANE_START_AT");
  ::unsetenv("QUORVANE_ORDER_LOG");
  Posted fromA, fromB;
  fromA.read(a.output());
  fromB.read(b.output());
  EXPECT_FALSE(fromA.inFlight || fromB.inFlight);
  ASSERT_FALSE(fromA.doneAt.empty() || fromB.doneAt.empty());
  // A writer that keeps the lock lets a waiting one in: the other did not
  // wait for it to finish, but posted before its last Post. (A writer that
  // takes the lock per Post does not look for waiters: the system wakes
  // whoever it wakes, which on a busy machine can be one after the other.)
  const std::string order = readFile(orderLog);
  auto postedBefore = [&](const char* first, const char* second) {
    const size_t firstOfFirst = ("\n" + order).find(std::string("\n") + first + "\n");
    const size_t lastOfSecond = ("\n" + order).rfind(std::string("\n") + second + "\n");
    return firstOfFirst != std::string::npos && lastOfSecond != std::string::npos && firstOfFirst < lastOfSecond;
  };
  if (std::string(GetParam().first) == "keep") {
    EXPECT_TRUE(postedBefore("2", "1"));  // b's first Post before a's last
  }
  if (std::string(GetParam().second) == "keep") {
    EXPECT_TRUE(postedBefore("1", "2"));
  }
  std::map<int, std::vector<std::string>> allowed;  // a key's last value from either writer
  for (const auto& [k, v] : fromA.values) allowed[k].push_back(v);
  for (const auto& [k, v] : fromB.values) allowed[k].push_back(v);
  engine::Table table("NOTE");
  table.setTableName(path);
  table.open();
  EXPECT_EQ(table.recordCount(), static_cast<int32_t>(allowed.size()));
  for (const auto& [key, values] : allowed) {
    ASSERT_TRUE(table.findKey(engine::Key(key))) << key;
    const std::string memo = table.fields(2).asString();
    EXPECT_TRUE(std::find(values.begin(), values.end(), memo) != values.end()) << key;
  }
  table.close();
  EXPECT_EQ(joinedLines(engine::checkTable(path, engine::TableType::Paradox, {})), "");
  EXPECT_EQ(independentCheck(path), "ok\n");
}

// The Posts of a writer child's output, in order: key and value of each
// Post that returned.
std::vector<std::pair<int, std::string>> postsOf(const std::string& output) {
  std::vector<std::pair<int, std::string>> posts;
  std::optional<std::pair<int, std::string>> begun;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("begin ", 0) == 0) {
      const size_t space = line.find(' ', 6);
      begun = {std::stoi(line.substr(6, space - 6)), line.substr(space + 1)};
    } else if (line.rfind("done ", 0) == 0 && begun) {
      posts.push_back(*begun);
      begun.reset();
    }
  }
  return posts;
}

// The number of the Post that wrote a value of the writer child
// ("PID-NUMBER-letters").
size_t postNumberOf(const std::string& value) {
  const size_t dash = value.find('-');
  return std::stoul(value.substr(dash + 1, value.find('-', dash + 1) - dash - 1));
}

// A snapshot is copied under the read lock, and a share can lose a lock (a
// client that reconnected): a .DB header that changed while the files were
// copied means another Post came in between, and the copy is made again;
// a table that never holds still is an error, not a torn copy.
TEST(ParadoxSharing, ASnapshotCopiedAcrossAPostIsCopiedAgain) {
  // Stands for a writer that posts while the copy goes on: each time the
  // .MB is opened for the copy, the .DB header takes a Post's new counter.
  class PostsWhileCopying : public ForwardingFileSystem {
   public:
    std::string table;
    int postsLeft = 0;
    int blobCopies = 0;
    std::unique_ptr<engine::port::File> open(const std::string& p, engine::port::OpenMode m) override {
      if (p.size() > 3 && p.substr(p.size() - 3) == ".MB") {
        ++blobCopies;
        if (postsLeft > 0) {
          --postsLeft;
          auto db = real().open(table, engine::port::OpenMode::ReadWrite);
          char counter = 0;
          db->readAt(0x2E, &counter, 1);
          ++counter;
          db->writeAt(0x2E, &counter, 1);
        }
      }
      return real().open(p, m);
    }
  };
  struct Case {
    int posts;            // while copying
    int copies;           // of the .MB then made
    bool opens;
  };
  for (const Case c : {Case{0, 1, true}, Case{1, 2, true}, Case{3, 4, true}, Case{1000, 5, false}}) {
    SCOPED_TRACE(c.posts);
    ScratchDir dir;
    const std::string path = makeNotes(dir.path());
    {
      engine::Table table("NOTE");
      table.setTableName(path);
      table.open();
      table.append();
      table.fields(0).setAsInteger(1);
      table.fields(2).setAsString(std::string(3000, 'n'));
      table.post();
    }
    PostsWhileCopying fs;
    fs.table = path;
    fs.postsLeft = c.posts;
    engine::OpenOptions options;
    options.fileSystem = &fs;
    options.readOnly = true;
    options.snapshot = engine::OpenOptions::Snapshot::SelectedOrder;
    try {
      auto cursor = engine::openCursor(path, engine::TableType::Paradox, options);
      EXPECT_TRUE(c.opens);
      ASSERT_TRUE(cursor->first());
      EXPECT_EQ(cursor->read(2).toText(), std::string(3000, 'n'));
    } catch (const engine::EngineError& e) {
      EXPECT_FALSE(c.opens) << e.what();
      EXPECT_EQ(e.kind(), engine::ErrorKind::Locked);
      EXPECT_NE(std::string(e.what()).find("changed while it was being read"), std::string::npos) << e.what();
    }
    EXPECT_EQ(fs.blobCopies, c.copies);
  }
}

TEST(ParadoxSharing, ReadersOfAFamilyBeingWrittenSeeWholeStates) {
  for (const char* lockUse : {"keep", "each"}) {
    SCOPED_TRACE(std::string("a writer that takes the lock: ") + lockUse);
    ScratchDir dir;
    const std::string path = makeNotes(dir.path());
    // The writer goes on until the readers have seen enough states.
    const std::string stopFile = dir.path() + "/stop";
    ::setenv("QUORVANE_STOP_FILE", stopFile.c_str(), 1);
    Child writer({QUORVANE_WRITER_CHILD_PATH, path, "5", std::to_string(6000 / kScale), "1", "150", lockUse});
    ::unsetenv("QUORVANE_STOP_FILE");
    constexpr size_t kDumpsWanted = 6;
    std::vector<std::string> dumps;
    std::vector<std::pair<int, std::string>> walked;  // what a long-lived reader read of each row
    // The writer's output is read as it comes: a writer blocked on a full
    // pipe would hold the lock the readers wait for.
    std::atomic<bool> runs = true;
    std::thread drain([&] {
      while (writer.read(std::chrono::milliseconds(50))) {
      }
      runs = false;
    });
    engine::Table reader("NOTE");
    reader.setTableName(path);
    reader.setReadOnly(true);
    reader.open();
    while (runs) {
      const RunResult dump = runCli({"dump", path});
      if (dump.exitCode != 0) {
        // The writer is stopped and its output drained before the test ends.
        ADD_FAILURE() << dump.err;
        std::ofstream(stopFile).put('\n');
        break;
      }
      dumps.push_back(dump.out);
      const RunResult check = runCli({"check", path});
      EXPECT_EQ(check.out, "ok\n") << check.err;
      for (reader.first(); !reader.eof(); reader.next())
        walked.emplace_back(reader.fields(0).asInteger(), reader.fields(2).asString());
      if (dumps.size() == kDumpsWanted) std::ofstream(stopFile).put('\n');
    }
    drain.join();
    ASSERT_EQ(writer.wait(), 0);
    const auto posts = postsOf(writer.output());
    ASSERT_FALSE(posts.empty());
    // Every dump is the table after some Post: the last Post it shows, and
    // every one before it, exactly.
    int between = 0;
    for (const std::string& dump : dumps) {
      std::map<int, std::string> seen;
      std::istringstream in(dump);
      std::string line;
      std::getline(in, line);  // the field names
      size_t last = 0;
      while (std::getline(in, line)) {
        const size_t tab = line.find('\t'), tab2 = line.find('\t', tab + 1);
        const std::string value = line.substr(tab2 + 1);
        seen[std::stoi(line.substr(0, tab))] = value;
        last = std::max(last, postNumberOf(value) + 1);
      }
      std::map<int, std::string> after;
      for (size_t i = 0; i < last && i < posts.size(); ++i) after[posts[i].first] = posts[i].second;
      if (seen != after) ++between;
    }
    EXPECT_EQ(between, 0) << "of " << dumps.size() << " dumps";
    // Every row the long-lived reader read was whole: a value some Post gave
    // that very row.
    for (const auto& [key, value] : walked) {
      const size_t n = postNumberOf(value);
      ASSERT_LT(n, posts.size());
      EXPECT_EQ(posts[n], std::make_pair(key, value));
    }
    EXPECT_GE(dumps.size(), kDumpsWanted);
  }
}

}  // namespace
}  // namespace quorvane::test
