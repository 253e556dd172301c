// quorvane-cli make-demo: the company database the import scenarios and the
// windows are tried on, made with the engine, read back by dump and pxlib.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "data/table_access.h"
#include "engine/session.h"
#include "tests/support/test_support.h"

namespace quorvane::test {
namespace {

// The columns `keep` (by position) of every line of a dump.
std::string columns(const std::string& dump, const std::vector<size_t>& keep) {
  std::string out;
  size_t start = 0;
  while (start < dump.size()) {
    const size_t end = dump.find('\n', start);
    std::vector<std::string> cells;
    // Both searches run over the whole dump, so a tab found on a later line is cut back to the end
    // of this one. The test is at <= end, not <, to keep an empty last cell: in "1\tB\t\n" the
    // third pass starts with at equal to end and adds an empty string. The last line must end in a
    // newline too, because end is used as a real position.
    for (size_t at = start; at <= end;) {
      const size_t tab = std::min(dump.find('\t', at), end);
      cells.push_back(dump.substr(at, tab - at));
      at = tab + 1;
    }
    // A line with too few cells makes at() throw, which fails the test instead of reading past the
    // vector.
    for (size_t i = 0; i < keep.size(); ++i) out += (i ? "\t" : "") + cells.at(keep[i]);
    out += "\n";
    start = end + 1;
  }
  return out;
}

TEST(MakeDemoVerb, CompaniesArticlesNotesAndSampleFiles) {
  ScratchDir dir;
  const std::string root = dir.file("contab");
  RunResult made = runCli({"make-demo", "--companies", "3", "--articles", "12", "--notes", root});
  ASSERT_EQ(made.exitCode, 0) << made.err;

  // Picking positions 0, 1 and 7 keeps the expected text free of the columns between the name and
  // the short name.
  EXPECT_EQ(columns(runCli({"dump", "--index", "Denumire", root + "/Firme.DB"}).out, {0, 1, 7}),
            "Cod\tDenumire\tPrescurtat\n1\tDemo SRL\tDEMO\n2\tFirma 2 SRL\tFIRMA2\n3\tFirma 3 SRL\tFIRMA3\n");
  std::string articles = "Cod\tDenumire\tCodExtern\tCodIntern\n";
  std::string notes = "Cod\tDescriere\n";
  // Builds the text that the dumps below must equal, header line included. Article 7 gives
  // "7\tArticol 000007\tE000007\tI000007", and only even numbers get a note, so 12 articles give 6
  // notes.
  for (int i = 1; i <= 12; ++i) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06d", i);
    // The articles ending in 6 are named after products, in Romanian.
    const std::string name = i == 6 ? std::string("Şurub înecat ") + digits : "Articol " + std::string(digits);
    articles += std::to_string(i) + "\t" + name + "\tE" + digits + "\tI" + digits + "\n";
    if (i % 2 == 0) notes += std::to_string(i) + "\tNota veche " + std::to_string(i) + "\n";
  }
  // The directories carry the Prescurtat values of Firme.DB, and the three companies must hold
  // identical articles and notes.
  for (const char* company : {"DEMO", "FIRMA2", "FIRMA3"}) {
    SCOPED_TRACE(company);
    const std::string nart = root + "/" + company + "/NART.DB";
    const std::string nartpic = root + "/" + company + "/NARTPIC.DB";
    EXPECT_EQ(runCli({"dump", nart}).out, articles);
    // pxlib reads the same file on its own, so a mistake shared by the engine's writer and reader
    // would still show here.
    EXPECT_EQ(runProgram({QUORVANE_PXLIB_DUMP_PATH, nart}).out, articles);
    // The indexes the matching modes search, the name one blind to letter case.
    EXPECT_EQ(runCli({"find", "--index", "Denumire", nart, "ARTICOL 000007"}).exitCode, 0);
    // The case of Ş and Î is swapped as well, so folding ASCII letters alone would miss the row.
    // The output keeps the stored spelling, not the one searched for.
    EXPECT_EQ(runCli({"find", "--index", "Denumire", nart, "şURUB ÎNECAT 000006"}).out,
              "Cod\tDenumire\tCodExtern\tCodIntern\n6\tŞurub înecat 000006\tE000006\tI000006\n");
    EXPECT_EQ(runCli({"find", "--index", "CodExtern", nart, "E000007"}).exitCode, 0);
    // The code index does tell case apart: the same code with a small e ends with exit 1, where
    // the line above gets 0.
    EXPECT_EQ(runCli({"find", "--index", "CodExtern", nart, "e000007"}).exitCode, 1);
    EXPECT_EQ(runCli({"find", "--index", "CodIntern", nart, "I000007"}).exitCode, 0);
    EXPECT_EQ(runCli({"dump", nartpic}).out, notes);
    for (const std::string& table : {nart, nartpic}) EXPECT_EQ(runCli({"check", table}).out, "ok\n") << table;
    // A code-page-1250 driver, as the company databases it stands for have.
    const std::string info = runCli({"info", nart}).out;
    EXPECT_NE(info.find("code page: 1250\nlanguage driver: ansislov\n"), std::string::npos) << info;
  }
  EXPECT_EQ(runCli({"check", root + "/Firme.DB"}).out, "ok\n");

  // Both sample files mix identifiers that match with some that do not.
  const RunResult byName = runCli({"dump", root + "/import/note_articole.dbf"});
  // The tab after the name makes the match reach the end of the cell, not just the start of a
  // longer name.
  EXPECT_NE(byName.out.find("Articol 000001\t"), std::string::npos);
  EXPECT_NE(byName.out.find("Articol inexistent\t"), std::string::npos);
  const RunResult byCode = runCli({"dump", root + "/import/note_coduri.db"});
  EXPECT_NE(byCode.out.find("E000002\t"), std::string::npos);
  // With 12 articles the codes stop at E000012, so E999999 cannot match one.
  EXPECT_NE(byCode.out.find("E999999\t"), std::string::npos);

  // The alias file beside the database names it as the root.
  EXPECT_EQ(data::GetAliasPath(engine::Session(root + "/engine.ini"), data::kRootAlias),
            std::filesystem::absolute(root).lexically_normal().string());
}

TEST(MakeDemoVerb, RefusesBadNumbersAndAnExistingDatabase) {
  ScratchDir dir;
  ASSERT_EQ(runCli({"make-demo", "--articles", "2", dir.file("a")}).exitCode, 0);
  // The file's bytes are kept to show at the end that the refused second run on the same directory
  // changed nothing in it.
  const std::string firme = readFile(dir.file("a/Firme.DB"));
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // 0 and 1000 lie just outside the company range. 4294967297 is 2^32 + 1, which would become 1 if
  // cut to 32 bits, so it has to be refused while it is parsed; -1 does parse and is refused by
  // the range.
  const std::vector<Case> cases = {
      {{"make-demo", dir.file("a")}, "already holds a company database"},
      {{"make-demo", "--companies", "0", dir.file("b")}, "1 to 999 companies"},
      {{"make-demo", "--companies", "1000", dir.file("b")}, "1 to 999 companies"},
      {{"make-demo", "--articles", "-1", dir.file("b")}, "0 to 2,000,000 articles"},
      {{"make-demo", "--articles", "4294967297", dir.file("b")}, "--articles needs a number"},
      {{"make-demo", "--articles", "zece", dir.file("b")}, "--articles needs a number"},
      {{"make-demo", "--language-driver", "DBWINWE0", dir.file("b")}, "\"DBWINWE0\" is not a language driver"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const RunResult r = runCli(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  EXPECT_EQ(readFile(dir.file("a/Firme.DB")), firme);
  // The other six runs share directory b, so this one check shows that none of them left a company
  // table behind.
  EXPECT_FALSE(std::filesystem::exists(dir.file("b/Firme.DB")));
}

}  // namespace
}  // namespace quorvane::test
