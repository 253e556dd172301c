// Two imports into one company at the same moment, as two users of the
// program may start them: both end normally, every article holds one of the
// two notes, and between them exactly one row is added for each article
// that had none.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <sstream>
#include <thread>

#include "engine/paradox/create.h"
#include "engine/table.h"
#include "tests/support/test_support.h"

namespace quorvane::test {
namespace {

namespace px = engine::paradox;

#if defined(__SANITIZE_ADDRESS__)
// Every expected count in the test is derived from kArticles, so the smaller size, which keeps the
// slower AddressSanitizer build bearable, checks the same sums.
constexpr int kArticles = 800;
#else
constexpr int kArticles = 3000;
#endif

// Writes one row for each article code between `from` and `to`, both included, and returns `path`
// so that the call can stand where the file name is needed.
std::string importOf(const std::string& path, int from, int to, const std::string& note) {
  px::TableSpec spec;
  spec.fields = {{"Cod", engine::FieldType::Alpha, 10}, {"Nota", engine::FieldType::Alpha, 20}};
  px::createTable(path, spec);
  engine::Table t("Import");
  t.setTableName(path);
  t.open();
  // The direction follows from the bounds: 1 to 3000 counts up, 3000 to 1 counts down, and equal
  // bounds give a single row.
  for (int cod = from; from <= to ? cod <= to : cod >= to; cod += from <= to ? 1 : -1) {
    t.append();
    t.fields(0).setAsString(std::to_string(cod));
    t.fields(1).setAsString(note);
    t.post();
  }
  return path;
}

// The -1 stays wherever the output gives no number, so a run without its summary fails the sums
// instead of passing as zero ignored rows.
struct Counters {
  int ignored = -1, modified = -1, added = -1;
};

Counters countersOf(const std::string& out) {
  Counters c;
  // The last "ignored=" is the one taken, whatever the run printed before it. sscanf fills the
  // counters in order and stops at the first mismatch, leaving the rest at -1.
  const size_t at = out.rfind("ignored=");
  if (at != std::string::npos) std::sscanf(out.c_str() + at, "ignored=%d modified=%d added=%d", &c.ignored, &c.modified, &c.added);
  return c;
}

TEST(ConcurrentImports, TwoRunsInOppositeOrdersBothEndNormally) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    ScratchDir dir;
    const std::string root = dir.file("contab");
    const RunResult made =
        runCli({"make-demo", "--companies", "1", "--articles", std::to_string(kArticles), "--notes", root});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // The notes are counted before either import starts, as the expected number of added rows
    // depends on them, and the table is closed again before the two programs open it.
    engine::Table before("NARTPIC");
    before.setTableName(root + "/DEMO/NARTPIC.DB");
    before.open();
    const int hadNotes = before.recordCount();
    before.close();
    const std::string up = importOf(dir.file("up.db"), 1, kArticles, "de la A");
    const std::string down = importOf(dir.file("down.db"), kArticles, 1, "de la B");
    // Each result is written by one thread alone and read only after both joins, so no lock is
    // needed.
    RunResult a, b;
    std::thread first([&] { a = runCli({"import", "--root", root, "--company", "Demo SRL", "--mode", "Cod 0 NART", up}); });
    std::thread second(
        [&] { b = runCli({"import", "--root", root, "--company", "Demo SRL", "--mode", "Cod 0 NART", down}); });
    first.join();
    second.join();
    ASSERT_EQ(a.exitCode, 0) << a.err;
    ASSERT_EQ(b.exitCode, 0) << b.err;
    const Counters ca = countersOf(a.out), cb = countersOf(b.out);
    // Each run must account for all its rows, while the added rows are shared out between the
    // runs. With 3000 articles and, say, 1000 notes before, the two add 2000 together and modify
    // 4000; an article added by both would push the first number up.
    EXPECT_EQ(ca.ignored + cb.ignored, 0);
    EXPECT_EQ(ca.modified + ca.added, kArticles);
    EXPECT_EQ(cb.modified + cb.added, kArticles);
    EXPECT_EQ(ca.added + cb.added, kArticles - hadNotes);

    engine::Table notes("NARTPIC");
    notes.setTableName(root + "/DEMO/NARTPIC.DB");
    notes.open();
    EXPECT_EQ(notes.recordCount(), kArticles);
    int fromA = 0, fromB = 0;
    // Any text but "de la A" counts towards fromB, so it is the check on each row that catches a
    // foreign or mixed note.
    for (notes.first(); !notes.eof(); notes.next()) {
      const std::string note = notes.fieldByName("Descriere").asString();
      (note == "de la A" ? fromA : fromB)++;
      EXPECT_TRUE(note == "de la A" || note == "de la B") << notes.fields(0).asInteger() << ": " << note;
    }
    EXPECT_EQ(fromA + fromB, kArticles);
    notes.close();
    EXPECT_EQ(runCli({"check", root + "/DEMO/NARTPIC.DB"}).out, "ok\n");
  }
}

}  // namespace
}  // namespace quorvane::test
