// Real tables from other programs and libraries (tests/fixtures/dbf, see its
// SOURCE.md): the dump against dbfread as an independent reader, what is
// delivered where dbfread refuses a table or reads it wrongly, and that no
// table, however damaged, crashes or hangs the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "engine/error.h"
#include "engine/open.h"
#include "tests/support/test_support.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
using engine::EngineError;
using engine::OpenOptions;
using engine::TableType;

// Sweeps the fixture directory and hands each table to the dump command and to a Python script,
// both run as child processes, so the comparison is one of exit codes and whole output text. Two
// maps, keyed by the path relative to that directory, take tables out of the comparison. A list of
// expected cells, read in this process through a cursor, covers the tables in those maps and
// others besides. The last two tests work in scratch directories, one on tables written there by
// another library and one on damaged copies, so the fixtures stay as they are and the tests can
// run in any order.
const char kPython[] = "/usr/bin/python3";

// The script lives beside the tests and not among the fixtures, so the path climbs out of the
// fixture directory first.
std::string oracleScript() { return fixturePath("../engine/dbf/dbfread_dump.py"); }

// Takes regular files at any depth whose extension is .dbf in either letter case. A database
// container ends in .dbc and is not found here, so EXPENSES.DBC is read only by its own entry in
// the list of expected cells.
std::vector<std::string> fixtureTables() {
  std::vector<std::string> tables;
  for (const auto& entry : fs::recursive_directory_iterator(fixturePath("dbf"))) {
    std::string ext = entry.path().extension().string();
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char holding a byte above 0x7F can give.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (entry.is_regular_file() && ext == ".dbf") tables.push_back(entry.path().string());
  }
  // Directory iteration has no promised order; sorting makes the tables run, and their failures
  // appear, in the same order on each machine.
  std::sort(tables.begin(), tables.end());
  return tables;
}

// Gives the form in which the two maps below spell their keys, so a fixture that is moved or
// renamed must be changed there too, or it falls back into the plain comparison.
std::string relative(const std::string& path) { return fs::relative(path, fixturePath("dbf")).string(); }

// Tables dbfread reads, but not as they are: each is pinned down below.
const std::map<std::string, std::string> kDbfreadMisreads = {
    {"dans-dbf/dbase3plus/fileExceptions/MEMEMPTY.DBF", "memo pointers past the end of a 1-byte memo file"},
    {"dans-dbf/dbase3plus/fileExceptions/PNTRERR.DBF", "a memo pointer past the end of the memo file"},
    {"dbase-rs/stations_with_deleted.dbf", "record length one short: dbfread loses step after a deleted record"},
    {"infused-dbf/mazovia.dbf", "deletion flag 0x00: dbfread drops the rows"},
};

// Tables dbfread reads that this program refuses on purpose, with the error.
const std::map<std::string, std::string> kRefusedOnPurpose = {
    {"generated/corrupt/count_too_big.dbf", "the header promises 9 records, the file holds 5: it was cut short"},
};

// A table takes one of four ways: skipped as misread by dbfread, checked for its refusal, counted
// as refused by dbfread, or compared. In the comparison the two dumps must be equal byte for byte,
// so a change to the dump format needs the same change in the script.
TEST(DbfFixtures, DumpMatchesDbfreadWhereverItReadsTheTable) {
  ASSERT_TRUE(fs::exists(kPython)) << "python3-dbfread is needed (scripts/packages.txt)";
  int compared = 0, refused = 0;
  for (const std::string& table : fixtureTables()) {
    if (kDbfreadMisreads.count(relative(table))) continue;
    // A refusal on purpose must end the dump with exit code 2 and carry the mapped text in its
    // error output. The script is not run for such a table, since its answer is known to differ.
    if (auto refusal = kRefusedOnPurpose.find(relative(table)); refusal != kRefusedOnPurpose.end()) {
      RunResult ours = runCli({"dump", table});
      EXPECT_EQ(ours.exitCode, 2) << relative(table);
      EXPECT_NE(ours.err.find(refusal->second), std::string::npos) << relative(table) << ": " << ours.err;
      continue;
    }
    RunResult oracle = runProgram({kPython, oracleScript(), table});
    // Exit code 3 is how the script says that dbfread refuses the table. Any other code but 0
    // means that the script itself failed, and the assertion below then ends the test instead of
    // passing over the table.
    if (oracle.exitCode == 3) {
      ++refused;
      continue;
    }
    ASSERT_EQ(oracle.exitCode, 0) << relative(table) << ": " << oracle.err;
    RunResult ours = runCli({"dump", table});
    EXPECT_EQ(ours.exitCode, 0) << relative(table) << ": " << ours.err;
    EXPECT_EQ(ours.out, oracle.out) << relative(table);
    ++compared;
  }
  // The comparison means something only when most tables take part.
  EXPECT_GT(compared, 120);
  // At least one refusal must turn up, which shows that the exit code 3 branch is still reached.
  EXPECT_GT(refused, 0);
}

// Both numbers count from 0, and the row is a cursor position, so deleted records do not count
// towards it.
struct Cell {
  int64_t row;
  int field;
  std::string text;
};

// Three kinds of case share this type. With rows at -1 the open must fail with `error`; with
// `failing` set the table opens and that one field's read must fail with `error`; with neither,
// the row count and the cells are the whole check. The defaults let the plain cases leave out the
// last two members.
struct Expectation {
  const char* table;
  const char* why;
  int64_t rows;                   // -1: the table does not open
  std::vector<Cell> cells;
  std::string error = {};         // the open's error, or the error of `failing`
  std::optional<Cell> failing = {};  // a field whose read fails (text unused)
};

// Turns a missing row and a failed read into text instead of letting them end the test. The
// comparison then prints what went wrong for that cell, and the remaining cells are still checked.
std::string field(engine::Cursor& c, int64_t row, int f) {
  if (!c.seek(row)) return "<no row " + std::to_string(row) + ">";
  try {
    return c.read(f).toDumpText();
  } catch (const EngineError& e) {
    return std::string("<error: ") + e.what() + ">";
  }
}

// What is delivered for the tables dbfread refuses or misreads, and why that
// is right.
TEST(DbfFixtures, TablesDbfreadCannotReadAreReadRight) {
  // Cells hold the dump form of a value, in which raw bytes become two hex digits each: the
  // 64-byte 'W' field is expected as "36" and 126 zeros, 128 digits in all. Literals such as
  // "\xC5\x9E" "coal" are split because a hex escape runs on through following hex digits and
  // would swallow the c.
  const std::vector<Expectation> cases = {
      {"dans-dbf/dbase3plus/fileExceptions/EMPTY.DBF", "a 1-byte file", -1, {}, "too short to be a dBase table"},
      {"infused-dbf/dbase_02.dbf", "dBase II", -1, {}, "dBase II tables are not supported"},
      {"dans-dbf/dbase3plus/fileExceptions/MEMEMPTY.DBF", "1-byte memo file: each memo read fails", 4,
       {{0, 0, "One character memo"}, {1, 1, ""}}, "memo block 1 of MEMEMPTY.DBT lies past the end", Cell{0, 1, ""}},
      {"dans-dbf/dbase3plus/fileExceptions/PNTRERR.DBF", "one pointer past the end", 4,
       {{1, 1, ""}, {3, 0, "memo exactly 512 bytes"}}, "memo block 99 of PNTRERR.DBT", Cell{0, 1, ""}},
      {"dans-dbf/dbase3plus/fileExceptions/MISSMEMO.DBF", "missing memo file: only memo reads fail", 4,
       {{2, 0, "a very long memo field"}, {1, 1, ""}}, "the memo file MISSMEMO.DBT is missing", Cell{0, 1, ""}},
      {"generated/corrupt/memo_past_end.dbf", "a pointer past the end", 5, {{0, 0, "\xC5\x9E" "coal\xC4\x83"}},
       "memo block 999999 of memo_past_end.fpt", Cell{0, 1, ""}},
      {"dbase-rs/stations_with_deleted.dbf", "records one byte longer than the header says", 5,
       {{0, 0, "Franconia-Springfield"}, {4, 3, "red"}}},
      {"infused-dbf/mazovia.dbf", "deletion flag 0x00 is a live row; Mazovia has no converter: 1252", 2,
       {{0, 1, "English"}}},
      {"dans-dbf/dbase4/types/NUMBER.DBF", "a lone '.' is a blank number", 10, {{0, 3, "111.111111111111"}}},
      {"dans-dbf/dbase4/cars/cars.DBF", "dBase IV memo with soft line breaks", 4,
       {{0, 5, "THIS IS A DESCRIPTION OF PASSAT, YEAR MODEL 1997 " + std::string(62, 'A') + std::string(65, 'B') + std::string(62, 'C')}}},
      {"dbase-rs/contain_null_padded_numeric.dbf", "NUL padding in a number", 1, {{0, 0, "1234"}}},
      {"dbfdatareader/FolderRoot.dbf", "300-byte character field, unknown type '7' as hex", 9,
       {{2, 0, "\\\\\\\\diskserveur"}, {0, 9, "e485250085e12d03"}}},
      {"dbfdatareader/dbase_31.dbf", "VFP doubles need no memo file", 77, {{1, 11, "33.33"}, {1, 5, "19"}}},
      {"dbffile/vfp9_30.dbf", "VFP doubles need no memo file", 2, {{0, 3, "17000000000"}, {0, 2, "2013-12-12 08:29:59.999"}}},  // as stored: VFP keeps 1 ms short
      {"dbfread/invalid_value.dbf", "an invalid date is blank", 2, {{0, 1, ""}, {1, 1, "1980-11-12"}}},
      {"go-dbase/table/TEST.DBF", "VFP 9: varchar, varbinary, NULL flags", 2,
       {{0, 13, "112233445566778899aa"}, {0, 14, "Test value with variable length"}, {0, 15, ""}, {1, 13, "aabbcc"}}},
      {"javadbf/bug-77-no-header-record-terminator/continents_no_header_record_terminator.dbf",
       "no descriptor terminator", 7, {{0, 0, "North America"}}},
      {"javadbf/bug_64_excel_dbf/wrong-exented-character-field.dbf", "decimal byte of a character field is no width",
       16, {{0, 1, "GeoFlg0061"}, {0, 3, "25710.59"}}},
      {"javadbf/bug-33-corrupted-file-sync-mode/myfileafter-corrupted.dbf", "header of one record; a blank one", 1,
       {{0, 0, ""}}},
      {"javadbf/numbers2.dbf", "'O' doubles in dBase 7 order", 8, {{2, 0, "193786"}, {2, 1, "193786"}, {0, 1, "1"}}},
      {"javadbf/test_delete.dbf", "dBase 7, one deleted row", 2, {{1, 0, "suzy"}}},
      {"javadbf/inventory.dbf", "dBase 7 autoincrement and integer", 12, {{1, 0, "2"}, {1, 3, "69"}}},
      {"php-xbase/dBase/dBaseVII_double.dbf", "dBase 7 doubles", 5, {{0, 0, "-199.99"}, {3, 0, "150.48"}, {4, 0, "0"}}},
      {"php-xbase/dBase/dBaseVII_int.dbf", "dBase 7 integers", 6, {{1, 0, "-1"}, {5, 0, "-2147483647"}}},
      {"php-xbase/dBase/dBaseVII_ts.dbf", "dBase 7 timestamps, 6 rows deleted", 9,
       {{0, 0, "1900-01-01 00:00:00"}, {8, 0, "2000-01-10 00:00:00"}}},
      {"php-xbase/dBase/dBaseVII.dbf", "dBase 7 with memo", 3,
       {{0, 6, "0"}, {0, 7, "1"}, {0, 9, "1800-01-01 01:01:01"}, {2, 9, "2020-02-20 20:20:20"}, {0, 10, "717765"}}},
      {"php-xbase/foxpro/vfp.dbf", "VFP 9 types; a general field pointing into the memo header fails", 3,
       {{0, 9, "1.2"}, {0, 10, "1800-01-01 01:01:01"}, {0, 11, "2.3"}, {0, 12, "0"}, {0, 13, "1"}, {0, 14, "qwe"},
        {0, 17, "abcdef"}, {0, 18, "qwe"}},
       "lies inside the file's header", Cell{0, 7, ""}},
      {"pgdbf/SystemParameter.dbf", "64-byte 'W' fields are no memo pointers", 14,
       {{0, 1, "36" + std::string(126, '0')}}},
      {"php-xbase/socios.dbf", "NUL dates are blank", 3, {{0, 7, ""}, {0, 8, "2019-01-07"}}},
      {"go-dbase/database/EXPENSES.DBC", "a database container keeps its memos in its .DCT", 57,
       {{1, 3, "TransactionLog"}, {0, 4, "\\x0b\\x00\\x00\\x00\\x01\\x00\\x18\\x00\\x00\\x00\\n"}}},
      {"generated/corrupt/count_too_big.dbf", "count past the file: refused as cut short", -1, {},
       "count_too_big.dbf: the header promises 9 records, the file holds 5: it was cut short"},
  };
  for (const Expectation& c : cases) {
    SCOPED_TRACE(std::string(c.table) + ": " + c.why);
    std::unique_ptr<engine::Cursor> cursor;
    try {
      // The type passed is FoxPro for the dBase tables as well; the reader has to tell the
      // variants apart from the file.
      cursor = engine::openCursor(fixturePath("dbf/") + c.table, TableType::FoxPro, OpenOptions{});
    } catch (const EngineError& e) {
      // An error while opening is right only for a case with -1 rows. For any other case this line
      // reports the message, and the loop goes on to the next table.
      EXPECT_EQ(c.rows, -1) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      continue;
    }
    // The open succeeded, so a case that expected a refusal fails here, and the assertion ends the
    // test before the cells are looked at.
    ASSERT_NE(c.rows, -1) << "opened";
    EXPECT_EQ(cursor->recordCount(), c.rows);
    for (const Cell& cell : c.cells) EXPECT_EQ(field(*cursor, cell.row, cell.field), cell.text) << cell.row << "/" << cell.field;
    // The good cells were read first on the same cursor, so the failure is shown to belong to this
    // field and not to the table.
    if (c.failing) {
      ASSERT_TRUE(cursor->seek(c.failing->row));
      try {
        cursor->read(c.failing->field);
        ADD_FAILURE() << "no error";
      } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
    }
  }
}

// Tables written at test time by another library (python3-dbf): FoxPro 2.x,
// Visual FoxPro and dBase III with memos, Windows-1250 and DOS-852, deleted
// rows. dbfread is the judge, and the text itself is checked so that both
// readers cannot agree on a wrong decoding.
TEST(DbfFixtures, TablesOfAnotherWriterMatchDbfread) {
  ASSERT_TRUE(fs::exists(kPython));
  ScratchDir dir;
  // The script gets the scratch directory as its argument and prints the path of each table it
  // writes, one to a line.
  RunResult written = runProgram({kPython, fixturePath("../engine/dbf/write_foreign_tables.py"), dir.path()});
  ASSERT_EQ(written.exitCode, 0) << written.err;
  std::vector<std::string> tables;
  // Only text that ends in a newline counts as a path: "a\nb\n" gives a and b, while a last line
  // without its newline would be dropped and the count below would catch it.
  for (size_t start = 0, end; (end = written.out.find('\n', start)) != std::string::npos; start = end + 1)
    tables.push_back(written.out.substr(start, end - start));
  ASSERT_EQ(tables.size(), 6u);
  for (const std::string& table : tables) {
    SCOPED_TRACE(table);
    RunResult oracle = runProgram({kPython, oracleScript(), table});
    ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
    RunResult ours = runCli({"dump", table});
    ASSERT_EQ(ours.exitCode, 0) << ours.err;
    EXPECT_EQ(ours.out, oracle.out);
    // The same table is opened again in this process, because the dumps above prove only that the
    // two readers agree. The literals below are UTF-8, whatever code page the table was written
    // in.
    auto cursor = engine::openCursor(table, TableType::FoxPro, OpenOptions{});
    EXPECT_EQ(cursor->recordCount(), 5);  // two of seven deleted
    ASSERT_TRUE(cursor->first());
    EXPECT_EQ(cursor->read(0).toText(), "\xC5\x9E" "coal\xC4\x83 veche");  // Şcoală
    EXPECT_EQ(cursor->read(1).toText(),
              "\xC3\x8Env\xC4\x83\xC5\xA3\xC4\x83torul a spus: \"Bun\xC4\x83 ziua!\"\r\n"
              "A doua linie: \xC4\x83\xC3\xA2\xC3\xAE\xC5\x9F\xC5\xA3 \xC4\x82\xC3\x82\xC3\x8E\xC5\x9E\xC5\xA2");
  }
}

// Every table, and damaged copies of some, read to the end: a value or a
// clear error, never a crash or a hang (run under the sanitizers too).
TEST(DbfFixtures, DamagedTablesNeverCrash) {
  // Touches the count, each field of each row going forward, then a jump to the middle and a step
  // back. Results are ignored, since a damaged table may give any value. Only EngineError is
  // caught, so an exception of another type still fails the test.
  auto readAll = [](const std::string& path) {
    try {
      auto cursor = engine::openCursor(path, TableType::FoxPro, OpenOptions{});
      cursor->recordCount();
      for (bool more = cursor->first(); more; more = cursor->next())
        for (int f = 0; f < static_cast<int>(cursor->info().fields.size()); ++f) {
          // Caught per field, so that one unreadable value does not keep the later fields and rows
          // from being tried.
          try {
            cursor->read(f).toDumpText();
          } catch (const EngineError&) {
          }
        }
      cursor->seek(cursor->recordCount() / 2);
      cursor->prior();
    } catch (const EngineError& e) {
      // An error that ends the whole reading is accepted, but it must say something.
      EXPECT_NE(std::string(e.what()), "");
    }
  };
  for (const std::string& table : fixtureTables()) readAll(table);

  // Cut and scribbled-over copies of tables with memo files of each kind.
  const std::vector<std::string> bases = {"generated/fp_cp1250", "generated/db3_cp1250", "dbffile/dbase_8b",
                                          "php-xbase/dBase/dBaseVII", "go-dbase/table/TEST"};
  // A fixed seed makes each run damage the same bytes, so a failure can be repeated. The generator
  // relies on unsigned arithmetic wrapping at 32 bits; its first value is 1 * 1103515245 + 12345 =
  // 1103527590.
  uint32_t seed = 1;
  auto random = [&] { return seed = seed * 1103515245u + 12345u; };
  for (const std::string& base : bases) {
    SCOPED_TRACE(base);
    ScratchDir dir;
    const std::string directory = fs::path(fixturePath("dbf/" + base)).parent_path().string();
    const std::string stem = fs::path(base).filename().string();
    // The names returned include files that are not tables. Each of them is damaged in turn, and
    // damage to such a file is met by reading the table beside it.
    std::vector<std::string> names = copyFamily(directory, stem, dir.path());
    for (const std::string& name : names) {
      const std::string original = readFile(dir.file(name));
      // Of the 40 rounds, 10 cut the file, 10 overwrite bytes within its first 600, where the
      // header lies, and 20 overwrite bytes anywhere. Each round starts from the original, so
      // damage does not pile up.
      for (int round = 0; round < 40; ++round) {
        std::string damaged = original;
        if (round % 4 == 0) {
          // The + 1 lets the new length be anything from 0 up to the full size, and keeps the
          // divisor above zero for an empty file.
          damaged.resize(random() % (damaged.size() + 1));
        } else {
          const size_t limit = round % 4 == 1 ? std::min<size_t>(damaged.size(), 600) : damaged.size();
          // The test on limit avoids a remainder by zero when the file is empty. The new byte
          // comes from higher bits because the low bits of such a generator repeat after short
          // cycles.
          for (int k = 0; k < 4 && limit > 0; ++k) damaged[random() % limit] = static_cast<char>(random() >> 16);
        }
        writeFile(dir.file(name), damaged);
        for (const std::string& table : names)
          if (fs::path(table).extension() == ".dbf" || fs::path(table).extension() == ".DBF") readAll(dir.file(table));
      }
      // Puts the sound file back before the next one is damaged, so only one file of the family is
      // bad at a time.
      writeFile(dir.file(name), original);
    }
  }
}

}  // namespace
}  // namespace quorvane::test
