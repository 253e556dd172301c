// The report of an import run: its CSV lines, when they go out, and the
// files it refuses to take the place of.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "data/import_report.h"
#include "data/table_access.h"
#include "engine/error.h"
#include "tests/support/test_support.h"

namespace quorvane::data {
namespace {

using engine::EngineError;
using test::ScratchDir;

// An output that keeps each write apart, and can be made to fail.
struct Recorder final : engine::port::OutputStream {
  std::vector<std::string>* writes;
  bool* failing;
  Recorder(std::vector<std::string>* w, bool* f) : writes(w), failing(f) {}
  void write(std::string_view bytes) override {
    if (*failing) throw EngineError(name() + ": cannot write: No space left on device", engine::ErrorKind::Io);
    writes->emplace_back(bytes);
  }
  const std::string& name() const override {
    static const std::string n = "raport.csv";
    return n;
  }
};

std::string joined(const std::vector<std::string>& writes) {
  std::string all;
  for (const std::string& w : writes) all += w;
  return all;
}

TEST(RecordReport, FieldsAreWrittenAsRfc4180Has) {
  struct Case {
    std::string field, written;
  };
  const std::vector<Case> cases = {
      {"Articol 000042", "Articol 000042"},
      {"", ""},
      {"Şurub înecat", "Şurub înecat"},
      {"a,b", "\"a,b\""},
      {"teava 1\" zincata", "\"teava 1\"\" zincata\""},
      {"rand\nnou", "\"rand\nnou\""},
      {"rand\r\nnou", "\"rand\r\nnou\""},
      {"  42", "\"  42\""},  // blanks at either end are part of the identifier
      {"42 ", "\"42 \""},
      {"4 2", "4 2"},
  };
  for (const Case& c : cases) {
    std::string line;
    AppendCsvField(line, c.field);
    EXPECT_EQ(line, c.written) << c.field;
  }
}

TEST(RecordReport, OneLinePerRecordWrittenAsTheRunGoes) {
  std::vector<std::string> writes;
  bool failing = false;
  RecordReport report(std::make_unique<Recorder>(&writes, &failing));
  // The header goes out at once: a report that cannot take it fails before
  // the run.
  ASSERT_EQ(writes, std::vector<std::string>{"record,identifier,outcome,article,reason\r\n"});

  using O = RecordOutcome;
  report.add(1, "Articol 000042", {O::Modified, IgnoredBecause::Nothing, 42}, "Denumire");
  report.add(2, "Nimic, deloc", {O::Ignored, IgnoredBecause::NoArticle, std::nullopt}, "Denumire");
  report.add(3, "E1", {O::Ignored, IgnoredBecause::NoArticle, std::nullopt}, "CodExtern");
  report.add(4, "I1", {O::Ignored, IgnoredBecause::NoArticle, std::nullopt}, "CodIntern");
  report.add(5, "99", {O::Ignored, IgnoredBecause::NoArticle, std::nullopt}, "");
  report.add(6, "42a", {O::Ignored, IgnoredBecause::NotAnInteger, std::nullopt}, "");
  report.add(7, "-2147483648", {O::Added, IgnoredBecause::Nothing, -2147483648}, "");
  report.addFailure(8, "3", "NARTPIC.DB: field \"Descriere\" not found");
  report.flush();
  EXPECT_EQ(joined(writes),
            "record,identifier,outcome,article,reason\r\n"
            "1,Articol 000042,modified,42,\r\n"
            "2,\"Nimic, deloc\",ignored,,no article with that name\r\n"
            "3,E1,ignored,,no article with that external code\r\n"
            "4,I1,ignored,,no article with that internal code\r\n"
            "5,99,ignored,,no article with that number\r\n"
            "6,42a,ignored,,not an integer\r\n"
            "7,-2147483648,added,-2147483648,\r\n"
            "8,3,failed,,\"NARTPIC.DB: field \"\"Descriere\"\" not found\"\r\n");

  // Lines go out a few dozen at a time without being asked, so that a long
  // run's report grows with it; never a line cut in two.
  writes.clear();
  for (int i = 1; i <= 200; ++i) report.add(i, "x", {O::Added, IgnoredBecause::Nothing, i}, "");
  ASSERT_GE(writes.size(), 2u);
  for (const std::string& w : writes) EXPECT_EQ(w.substr(w.size() - 2), "\r\n");
  const std::string soFar = joined(writes);
  report.flush();
  const std::string all = joined(writes);
  EXPECT_GT(soFar.size(), all.size() / 2);
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 200);
}

TEST(RecordReport, AWriteThatFailsIsReportedOnce) {
  std::vector<std::string> writes;
  bool failing = false;
  RecordReport report(std::make_unique<Recorder>(&writes, &failing));
  failing = true;
  report.add(1, "x", {}, "");
  EXPECT_THROW(report.flush(), EngineError);
  // The lines the failed write held are gone; later flushes do not throw
  // the same error again over the one that ended the run.
  failing = false;
  report.add(2, "y", {}, "");
  EXPECT_NO_THROW(report.flush());
  EXPECT_EQ(writes.size(), 1u);
}

TEST(RecordReport, APathThatWouldDestroyATableOrCannotBeWrittenIsRefused) {
  ScratchDir dir;
  ImportState state;
  state.AliasRootPath = dir.file("contab");
  state.CompanyDir = CompanyDirFor(state.AliasRootPath, "DEMO");
  state.ImportFileName = dir.file("note.dbf");
  std::filesystem::create_directories(state.CompanyDir);
  std::filesystem::create_directories(dir.file("dosar"));
  for (const std::string& f : {state.CompanyDir + "/NARTPIC.DB", state.CompanyDir + "/Notes.txt",
                               state.AliasRootPath + "/engine.ini", state.ImportFileName, dir.file("note.FPT")})
    test::writeFile(f, "date de pastrat");
  std::filesystem::create_symlink(state.CompanyDir + "/Notes.txt", dir.file("legatura.csv"));

  struct Case {
    std::string path;
    const char* error;
  };
  const std::vector<Case> refused = {
      {state.CompanyDir + "/raport.csv", "not written into the company database"},
      {state.CompanyDir + "/Notes.txt", "not written into the company database"},
      {state.AliasRootPath + "/engine.ini", "not written into the company database"},
      {dir.file("legatura.csv"), "not written into the company database"},  // a link into it
      {state.ImportFileName, "name of a table's file"},
      {dir.file("note.FPT"), "name of a table's file"},
      {dir.file("raport.db"), "name of a table's file"},
      {dir.file("raport.X0A"), "name of a table's file"},
      {dir.file("raport.yg1"), "name of a table's file"},
      {dir.file("lipsa/raport.csv"), "cannot be written"},
      {dir.file("dosar"), "cannot be written"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.path);
    try {
      OpenRecordReport(c.path, state);
      ADD_FAILURE() << "accepted";
    } catch (const EngineError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
    }
  }
  for (const std::string& f : {state.CompanyDir + "/NARTPIC.DB", state.CompanyDir + "/Notes.txt",
                               state.AliasRootPath + "/engine.ini", state.ImportFileName, dir.file("note.FPT")})
    EXPECT_EQ(test::readFile(f), "date de pastrat") << f;
  EXPECT_FALSE(std::filesystem::exists(state.CompanyDir + "/raport.csv"));

  // Beside the import file, under its name: a report as any other. An
  // earlier report is written over.
  test::writeFile(dir.file("note.csv"), "raportul de ieri, mai lung decat cel de azi\r\n");
  OpenRecordReport(dir.file("note.csv"), state)->flush();
  EXPECT_EQ(test::readFile(dir.file("note.csv")), "record,identifier,outcome,article,reason\r\n");
}

}  // namespace
}  // namespace quorvane::data
