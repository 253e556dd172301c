// Tables written by our FoxPro writer read back the same through our reader
// and through dbfread, in the code pages of Romanian import files.
#include "engine/dbf/dbf_writer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/error.h"
#include "engine/open.h"
#include "tests/support/test_support.h"

namespace quorvane::engine::dbf {
namespace {

using test::ScratchDir;

// A failed exit code is recorded together with the program's error output, but the text is still
// returned, so the caller's comparison also shows how far the dump came.
std::string dumpThroughCli(const std::string& path) {
  auto run = test::runCli({"dump", path});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return run.out;
}

TEST(DbfWriter, RomanianTablesReadBackThroughBothReaders) {
  const std::vector<DbfFieldSpec> fields = {
      {"COD", 'C', 20}, {"NOTA", 'M'}, {"PRET", 'N', 10, 2}, {"DATA", 'D'}, {"ACTIV", 'L'}};
  const std::vector<DbfRow> rows = {
      {{"Articol 000002", "Șuruburi țeavă, ăâî\nrândul doi", "12.50", "20261216", "T"}, false},
      {{"  cu blancuri", "", "-3", "", "F"}, false},
      {{"șters", "nu apare", "1", "", ""}, true},
      {{"E000004", std::string(300, 'x'), "", "", ""}, false},
  };
  // Not a plain copy of the input: Ș and ț with a comma below come back with a cedilla, the form
  // both code pages contain, 12.50 loses its trailing zero, the memo's line break is escaped, and
  // the row flagged true (deleted) is left out.
  const std::string expected =
      "COD\tNOTA\tPRET\tDATA\tACTIV\n"
      "Articol 000002\tŞuruburi ţeavă, ăâî\\nrândul doi\t12.5\t2026-12-16\tTrue\n"
      "  cu blancuri\t\t-3\t\tFalse\n"
      "E000004\t" + std::string(300, 'x') + "\t\t\t\n";
  // Both code pages must give the same text. The memo field NOTA is what calls for the .fpt file
  // beside the table.
  for (int codePage : {1250, 852}) {
    ScratchDir dir;
    const std::string path = dir.file("import.dbf");
    writeDbfTable(path, fields, rows, codePage);
    EXPECT_TRUE(std::filesystem::exists(dir.file("import.fpt")));
    EXPECT_EQ(dumpThroughCli(path), expected) << codePage;
    // dbfread shares no code with our reader, so an error made alike in our writer and reader
    // would still show here.
    auto oracle = test::runProgram({"/usr/bin/python3", test::fixturePath("../engine/dbf/dbfread_dump.py"), path});
    EXPECT_EQ(oracle.exitCode, 0) << oracle.err;
    EXPECT_EQ(oracle.out, expected) << codePage;
  }
}

TEST(DbfWriter, RefusesWhatItCannotWrite) {
  ScratchDir dir;
  // In turn: no fields at all, a name of 13 characters where dBase allows 10, a C field too wide,
  // and an unknown code page.
  EXPECT_THROW(writeDbfTable(dir.file("a.dbf"), {}, {}), EngineError);
  EXPECT_THROW(writeDbfTable(dir.file("a.dbf"), {{"TOO_LONG_NAME", 'C', 5}}, {}), EngineError);
  EXPECT_THROW(writeDbfTable(dir.file("a.dbf"), {{"X", 'C', 300}}, {}), EngineError);
  EXPECT_THROW(writeDbfTable(dir.file("a.dbf"), {{"X", 'C', 5}}, {}, 4242), EngineError);
  // A refused table must not leave a file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.dbf")));
}

}  // namespace
}  // namespace quorvane::engine::dbf
