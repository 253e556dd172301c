// Writing benchmark: a notes table (a Long key, a memo note) written as the
// import writes it, with what each write costs in block reads and writes.
//
// usage:
//   write_bench make TABLE ROWS        a new table of ROWS rows, keys 2, 4, ... 2*ROWS
//   write_bench run TABLE OPS [sync]   OPS upserts in random key order: half
//                                      appends of new (odd) keys among the
//                                      rows, half edits of existing ones; with
//                                      "sync", every Post durable (synced)
// "run" prints one line: ops, seconds, and per write the block reads, block
// writes and header writes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "engine/error.h"
#include "engine/paradox/create.h"
#include "engine/session.h"
#include "engine/paradox/transaction.h"
#include "engine/table.h"

namespace engine = quorvane::engine;
namespace px = quorvane::engine::paradox;
using quorvane::engine::FieldType;
using quorvane::engine::Key;
using quorvane::engine::Table;

namespace {

std::string note(uint32_t n) { return "Nota " + std::to_string(n) + " pentru articol"; }

int make(const std::string& path, long rows) {
  engine::Session::defaultSession().setSyncMode(engine::SyncMode::ProcessCrashOnly);
  px::TableSpec spec;
  spec.fields = {{"Cod", FieldType::Long}, {"Descriere", FieldType::Memo, 60}};
  spec.keyFieldCount = 1;
  spec.blockSizeKb = 4;
  px::createTable(path, spec);
  Table t("NARTPIC");
  t.setTableName(path);
  t.open();
  for (long i = 1; i <= rows; ++i) {
    t.append();
    t.fields(0).setAsInteger(static_cast<int32_t>(2 * i));
    t.fields(1).setAsString(note(static_cast<uint32_t>(i)));
    t.post();
  }
  return 0;
}

int run(const std::string& path, long ops, bool durable) {
  engine::Session::defaultSession().setSyncMode(durable ? engine::SyncMode::Durable
                                                        : engine::SyncMode::ProcessCrashOnly);
  Table t("NARTPIC");
  t.setTableName(path);
  t.open();
  // As the import does: the write lock kept through the run of Posts.
  t.keepWriteLock(true);
  const long rows = t.recordCount();
  std::mt19937 random(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const engine::IoCounters before = engine::Session::defaultSession().ioCounters();
  const auto start = std::chrono::steady_clock::now();
  long appended = 0;
  for (long i = 0; i < ops; ++i) {
    // Even keys are rows of the table, odd ones are not (yet).
    const int32_t key = static_cast<int32_t>(2 * (1 + random() % static_cast<uint32_t>(rows)) - (i % 2));
    if (t.findKey(Key(key))) {
      t.edit();
    } else {
      t.append();
      t.fields(0).setAsInteger(key);
      ++appended;
    }
    t.fields(1).setAsString(note(static_cast<uint32_t>(random())));
    t.post();
  }
  t.keepWriteLock(false);
  t.flush();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const engine::IoCounters& after = engine::Session::defaultSession().ioCounters();
  std::printf("rows=%ld ops=%ld appended=%ld seconds=%.3f us/op=%.1f reads/op=%.2f writes/op=%.2f headers/op=%.2f\n",
              rows, ops, appended, seconds, seconds * 1e6 / static_cast<double>(ops),
              double(after.blockReads - before.blockReads) / double(ops),
              double(after.blockWrites - before.blockWrites) / double(ops),
              double(after.headerWrites - before.headerWrites) / double(ops));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "make" && argc == 4) return make(argv[2], std::atol(argv[3]));
    if (verb == "run" && (argc == 4 || argc == 5)) return run(argv[2], std::atol(argv[3]), argc == 5);
  } catch (const quorvane::engine::EngineError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  std::fprintf(stderr, "usage: write_bench make TABLE ROWS | run TABLE OPS [sync]\n");
  return 2;
}
