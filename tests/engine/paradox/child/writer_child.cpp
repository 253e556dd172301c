// A writer process for the crash and sharing tests: upserts rows into a
// notes-shaped table (a Long key, then an Alpha and a Memo field) through
// the table component, as the import does, and reports every Post on
// standard output, unbuffered:
//   "begin KEY VALUE" before the Post, "done NANOSECONDS" after it returned
//   (the system's monotonic clock, comparable between processes), and, when
//   it keeps the write lock, "written" after every 16th Post, once it let
//   the lock go and took it again: the Posts before are then surely written;
// so that a parent that kills it at any instant knows which rows were posted
// (and which one may or may not have been).
//
// usage: paradox_writer_child TABLE SEED COUNT FIRSTKEY KEYS [keep]
//   COUNT upserts of keys drawn from FIRSTKEY .. FIRSTKEY+KEYS-1; with
//   "keep", the write lock is kept between the Posts, as a run does.
//   With QUORVANE_START_AT set (monotonic nanoseconds), the Posts start
//   then, so that writers started one after the other begin together. With
//   QUORVANE_ORDER_LOG set, a line "SEED" is appended to that file after
//   every Post: the writers sharing it leave there the order of their Posts
//   (appends of a few bytes do not tear). With QUORVANE_STOP_FILE set, the
//   writer goes on past COUNT until that file exists: a reader then sees
//   as many states as it asks for, however fast the machine.
// Exit 0 when all were posted; 2 with the error on standard error. A Post
// that finds the row locked by another writer is retried.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "engine/error.h"
#include "engine/table.h"

int main(int argc, char** argv) {
  using namespace quorvane::engine;
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: paradox_writer_child TABLE SEED COUNT FIRSTKEY KEYS [keep]\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const long count = std::atol(argv[3]);
  const int first = std::atoi(argv[4]);
  const int keys = std::atoi(argv[5]);
  std::mt19937 random(static_cast<unsigned>(std::atol(argv[2])));
  try {
    Table table("child");
    table.setTableName(argv[1]);
    table.open();
    const bool keep = argc == 7 && std::string(argv[6]) == "keep";
    int orderLog = -1;
    if (const char* log = std::getenv("QUORVANE_ORDER_LOG")) orderLog = ::open(log, O_WRONLY | O_APPEND | O_CREAT, 0644);
    const std::string orderLine = std::string(argv[2]) + "\n";
    table.keepWriteLock(keep);
    if (const char* start = std::getenv("QUORVANE_START_AT"))
      std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(std::atoll(start))));
    const char* stopFile = std::getenv("QUORVANE_STOP_FILE");
    const auto goesOn = [&](long i) { return i < count || (stopFile && !std::filesystem::exists(stopFile)); };
    for (long i = 0; goesOn(i); ++i) {
      const int key = first + static_cast<int>(random() % static_cast<unsigned>(keys));
      // Memos of every size: in the leader, in a shared unit, in units of their own.
      const size_t lengths[] = {5, 300, 1500, 5000};
      const std::string value = std::to_string(getpid()) + "-" + std::to_string(i) + "-" +
                                std::string(lengths[random() % 4], static_cast<char>('a' + random() % 26));
      for (int attempt = 0;; ++attempt) {
        try {
          if (table.findKey(Key(key))) {
            table.edit();
          } else {
            table.append();
            table.fields(0).setAsInteger(key);
          }
          table.fields(1).setAsString("k" + std::to_string(key));
          table.fields(2).setAsString(value);
          std::printf("begin %d %s\n", key, value.c_str());
          table.post();
          if (orderLog >= 0 && ::write(orderLog, orderLine.data(), orderLine.size()) < 0) return 2;
          std::printf("done %lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                              std::chrono::steady_clock::now().time_since_epoch())
                                                              .count()));
          if (keep && i % 16 == 15) {
            table.keepWriteLock(false);
            table.keepWriteLock(true);
            std::printf("written\n");
          }
          break;
        } catch (const EngineError& e) {
          table.cancel();
          if ((e.kind() != ErrorKind::Locked && e.kind() != ErrorKind::KeyViolation) || attempt > 200) throw;
          std::printf("retry\n");
          std::this_thread::sleep_for(std::chrono::milliseconds(1 + random() % 5));
        }
      }
    }
  } catch (const EngineError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  return 0;
}
