// quorvane-cli on tables whose headers declare fields that cannot be: every
// verb stops with status 2 and a message naming the table, the field and
// its size, instead of printing values read from the wrong bytes.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace quorvane::test {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A DBF of one numeric field whose descriptor, read with its decimal byte as
// the high byte of the width, declares 300 digits; the header's record
// length (301) says the same.
std::string numeric300Digits() {
  std::string b(32, '\0');
  b[0] = 0x03;
  b[4] = 1;                                  // one record
  b[8] = 65;                                 // header: 32 + 32 + terminator
  b[10] = static_cast<char>(301 & 0xFF);     // record length 301
  b[11] = static_cast<char>(301 >> 8);
  std::string field(32, '\0');
  field.replace(0, 4, "SUMA");
  field[11] = 'N';
  field[16] = 44;
  field[17] = 1;
  b += field;
  b += '\x0D';
  b += ' ' + std::string(299, ' ') + "1";
  b += '\x1A';
  return b;
}

TEST(DamagedTables, FieldsThatCannotBeStopEveryVerb) {
  ScratchDir dir;
  // PATTERNS.DB (level 3: "Parameter" Alpha 30, "Command" Alpha 15) with the
  // second field's type turned into Date: a Date of 15 bytes.
  std::string db = readFile(fixturePath("paradox/teverett-paradoxReader/PCLDATA/PATTERNS.DB"));
  db[0x5A] = 0x02;
  writeFile(dir.file("PATTERNS.DB"), db);
  writeFile(dir.file("SUMA.DBF"), numeric300Digits());

  struct Case {
    std::string table;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"PATTERNS.DB", "PATTERNS.DB: field 2 \"Command\" (Date) has the size 15, but a Date field takes 4 bytes"},
      {"SUMA.DBF", "SUMA.DBF: not a readable dBase table: field \"SUMA\" (N) declares 300 digits (its width 44 with 1 as a "
                   "high byte), but a numeric field holds at most 255"},
  };
  for (const Case& c : cases) {
    for (const char* verb : {"dump", "info", "check"}) {
      SCOPED_TRACE(c.table + " " + verb);
      RunResult r = runCli({verb, dir.file(c.table)});
      EXPECT_EQ(r.exitCode, 2) << r.out;
      EXPECT_TRUE(contains(r.err, c.message)) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
}

}  // namespace
}  // namespace quorvane::test
