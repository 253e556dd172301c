// quorvane-cli info, dump and check on dBase/FoxPro tables.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace quorvane::test {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each expected piece is looked for on its own, so neither the order of the lines nor further ones
// matter. The line end is part of it where a number closes the line: "block size: 64" would
// otherwise also accept 640.
TEST(DbfVerbs, InfoDescribesTheTableAndItsMemoFile) {
  RunResult r = runCli({"info", fixturePath("dbf/generated/fp_cp852.dbf")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* line : {"format: FoxPro 2.x with memo\n", "block size: 64\n", "records: 6\n", "code page: 852\n",
                           "  0\tTITLE\tAlpha (C)\t40\n", "  1\tBODY\tMemo (M)\t10\n", "memo file: fp_cp852.fpt\n"})
    EXPECT_TRUE(contains(r.out, line)) << line << "\n" << r.out;

  // The option wins over the code page 852 that the same table reports without it.
  RunResult overridden = runCli({"info", "--codepage", "1250", fixturePath("dbf/generated/fp_cp852.dbf")});
  EXPECT_TRUE(contains(overridden.out, "code page: 1250\n")) << overridden.out;
}

// `lines` is the whole standard output in order, without line ends. Where problems are found, the
// last line is their number and the status is 1; a sound table gives just "ok" and status 0.
struct CheckCase {
  const char* table;
  int exitCode;
  std::vector<std::string> lines;
};

TEST(DbfVerbs, CheckListsTheStructuralProblems) {
  const std::vector<CheckCase> cases = {
      {"generated/fp_cp1250.dbf", 0, {"ok"}},
      {"generated/corrupt/count_too_big.dbf",
       1,
       {"count_too_big.dbf: the header says 9 records, the file holds 5 whole records",
        "count_too_big.dbf: 26 bytes after the last whole record are no record", "2"}},
      {"generated/corrupt/count_too_small.dbf", 1, {"count_too_small.dbf: the header says 2 records, 4 more follow them", "1"}},
      {"generated/corrupt/memo_past_end.dbf",
       1,
       {"memo_past_end.dbf: field \"BODY\": memo block 999999 of memo_past_end.fpt lies past the end of the file "
        "(record 1)",
        "1"}},
      {"generated/corrupt/missing_memo.dbf", 1, {"missing_memo.dbf: the memo file missing_memo.FPT is missing", "1"}},
      {"dbase-rs/stations_with_deleted.dbf",
       1,
       {"stations_with_deleted.dbf: the header's record length 1016 differs from the fields' 1017; the file holds "
        "records of 1017 bytes",
        "1"}},
      {"infused-dbf/mazovia.dbf", 1, {"mazovia.dbf: 2 records have the deletion flag 0x00 (read as live rows)", "1"}},
  };
  // The output is compared whole, so a problem too many, one missing or a changed order fails the
  // case. For count_too_big.dbf that means two messages and then "2".
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.table);
    RunResult r = runCli({"check", fixturePath(std::string("dbf/") + c.table)});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    std::string expected;
    for (const std::string& line : c.lines) expected += line + "\n";
    EXPECT_EQ(r.out, expected);
  }
}

// The missing memo file that check lists as a finding with status 1 stops dump with status 2, and
// the message goes to standard error, naming the field that could not be read.
TEST(DbfVerbs, DumpStopsWithAClearErrorAtAnUnreadableMemo) {
  RunResult r = runCli({"dump", fixturePath("dbf/generated/corrupt/missing_memo.dbf")});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(contains(r.err, "missing_memo.dbf: field \"BODY\" cannot be read: the memo file missing_memo.FPT is missing"))
      << r.err;

  // Here the kind of table is refused as such, so the message names no field.
  RunResult dBase2 = runCli({"dump", fixturePath("dbf/infused-dbf/dbase_02.dbf")});
  EXPECT_EQ(dBase2.exitCode, 2);
  EXPECT_TRUE(contains(dBase2.err, "dbase_02.dbf: dBase II tables are not supported")) << dBase2.err;
}

}  // namespace
}  // namespace quorvane::test
