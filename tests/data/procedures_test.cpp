/*
 * Pins down exact results of the import helpers, from integer texts and counter formats to table
 * opening, company folders and alias paths. The tests of plain text helpers compare literals and
 * touch no files. The OpenTableFile tests check the returned flag and the reason, and also the
 * type and names the table is left with, since those differ between kinds of failure. The alias
 * tests share a fixture that writes a settings file first, then build a Session on it and pass
 * that to GetAliasPath.
 */
#include <gtest/gtest.h>

#include "data/import_run.h"
#include "data/matching.h"
#include "data/table_access.h"
#include "engine/dbf/dbf_writer.h"
#include "engine/error.h"
#include "engine/open.h"
#include "engine/paradox/create.h"
#include "engine/session.h"
#include "tests/support/test_support.h"

namespace quorvane::data {
namespace {

using test::ScratchDir;
using test::writeFile;

// Decimal texts must fit a signed 32-bit integer, while hexadecimal ones may use all 32 bits. That
// is why 2147483648 is refused and $FFFFFFFF is accepted. Leading zeros do not count as
// significant digits, so $000000001 passes with nine digits and $100000000 fails.
TEST(IsIntegerText, AcceptsExactlyThePlatformsIntegerTexts) {
  struct Case {
    const char* text;
    bool integer;
  };
  const Case cases[] = {
      // decimal, with leading blanks (code 32 only) and a sign
      {"42", true}, {"   42", true}, {"+42", true}, {"-42", true}, {"0042", true},
      {"2147483647", true}, {"-2147483648", true}, {"2147483648", false}, {"-2147483649", false},
      {"99999999999999999999", false},
      // nothing may follow the digits; nothing but blanks may precede them
      {"42 ", false}, {"4 2", false}, {"42a", false}, {"\t42", false}, {"1e3", false}, {"4.2", false},
      {"", false}, {"   ", false}, {"-", false}, {"+", false},
      // hexadecimal prefixes, at most eight significant digits, no sign
      {"$2A", true}, {"x2A", true}, {"X2a", true}, {"0x2A", true}, {"0X2a", true}, {"  $2A", true},
      {"-$2A", false}, {"+0x2A", false}, {"$", false}, {"0x", false}, {"$2G", false},
      {"$FFFFFFFF", true}, {"$000000001", true}, {"$100000000", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsIntegerText(c.text), c.integer) << "text: '" << c.text << "'";
  // The values behind the hexadecimal forms are 32-bit patterns.
  EXPECT_EQ(engine::parseIntegerText("0x2A"), 42);
  // All 32 bits set, read as a signed integer, is -1 and not 4294967295.
  EXPECT_EQ(engine::parseIntegerText("$FFFFFFFF"), -1);
  EXPECT_EQ(engine::parseIntegerText("$80000000"), INT32_MIN);
}

// Anything but an exact caption gives an empty name, including a difference in letter case or one
// trailing blank. A caller cannot tell an unknown caption from "Cod 0 NART", which gives the same
// empty name.
TEST(IndexNameForMode, ComparesCaptionsExactly) {
  EXPECT_EQ(IndexNameForMode("Denumire articol"), "Denumire");
  EXPECT_EQ(IndexNameForMode("Cod Extern"), "CodExtern");
  EXPECT_EQ(IndexNameForMode("Cod Intern"), "CodIntern");
  EXPECT_EQ(IndexNameForMode("Cod 0 NART"), "");
  EXPECT_EQ(IndexNameForMode(""), "");
  EXPECT_EQ(IndexNameForMode("cod extern"), "");
  EXPECT_EQ(IndexNameForMode("Denumire articol "), "");
}

// Four is the least number of digits, and the sign comes on top of it: -1 becomes five characters,
// while 12345 stays whole.
TEST(FormatCount, PadsToFourDigitsAndNeverCuts) {
  EXPECT_EQ(FormatCount(0), "0000");
  EXPECT_EQ(FormatCount(7), "0007");
  EXPECT_EQ(FormatCount(250), "0250");
  EXPECT_EQ(FormatCount(1234), "1234");
  EXPECT_EQ(FormatCount(12345), "12345");
  EXPECT_EQ(FormatCount(-1), "-0001");
}

// One state object runs through all the steps, so each step inherits the counts that the earlier
// ones set.
TEST(RunSummary, ThreeOutcomes) {
  ImportState s;
  EXPECT_EQ(RunSummary(s), "");
  s.ModifiedCount = 4;
  EXPECT_EQ(RunSummary(s), "");  // everything matched: no message at all
  s.IgnoredCount = 3;
  s.ModifiedCount = 10;
  s.AddedCount = 5;
  EXPECT_EQ(RunSummary(s),
            "Au fost ignorate 3 inregistrari\ndeoarece ele nu au fost gasite in NART!\n"
            "Au fost modificate 10 observatii si adaugate 5");
  // IgnoredCount is still 3 here. Ignored rows with nothing modified or added give the "nothing
  // done" text instead of the counts.
  s.ModifiedCount = s.AddedCount = 0;
  EXPECT_EQ(RunSummary(s), "Nu s-a facut nimic!! Verifica codul identificare.");
}

// Only a dot within the file name counts. In /date.2007/import and /date.db/import the dot belongs
// to a folder, so there is no type.
TEST(TableTypeForPath, ReadsTheTextAfterTheLastDotOfTheFileName) {
  using engine::TableType;
  const std::pair<const char*, std::optional<TableType>> cases[] = {
      {"/date/Import.dbf", TableType::FoxPro}, {"/date/import.Db", TableType::Paradox},
      {"/date/a.b.DBF", TableType::FoxPro},    {"NART.DB", TableType::Paradox},
      {"/date/import", std::nullopt},           {"/date.2007/import", std::nullopt},
      {"/date.db/import", std::nullopt},        {"import.", std::nullopt},
      {"/date/import.txt", std::nullopt},       {"/date/import.dbt", std::nullopt},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(engine::tableTypeForPath(path), type) << path;
}

// The type and name set beforehand act as markers: a refused extension must be noticed before
// either of them is changed.
TEST(OpenTableFile, WrongExtensionKeepsTypeAndNames) {
  engine::Table t("Import");
  t.setTableType(engine::TableType::Paradox);
  t.setTableName("/before/x.db");
  for (const char* path : {"/date/import.txt", "/date/import", "/date.2007/import"}) {
    std::string reason;
    EXPECT_FALSE(OpenTableFile(t, path, &reason)) << path;
    // This reason carries the whole path, whereas the one for a missing file carries only the file
    // name.
    EXPECT_EQ(reason, std::string(path) + ": the name ends in neither .db nor .dbf");
    EXPECT_FALSE(t.active());
    EXPECT_EQ(t.tableName(), "/before/x.db");
    EXPECT_EQ(t.tableType(), engine::TableType::Paradox);
  }
}

// Here the extension is valid, so the type, folder and name already describe the new file when the
// open fails, and they stay that way.
TEST(OpenTableFile, MissingFileGivesFalseAndNamesTheNewFile) {
  engine::Table t("Import");
  std::string reason;
  EXPECT_FALSE(OpenTableFile(t, "/nonexistent-quorvane/Import.DBF", &reason));
  EXPECT_EQ(reason, "Import.DBF: the table file does not exist");
  EXPECT_FALSE(t.active());
  EXPECT_EQ(t.tableType(), engine::TableType::FoxPro);
  // The folder part keeps its trailing slash, which the cases below also expect.
  EXPECT_EQ(t.databaseName(), "/nonexistent-quorvane/");
  EXPECT_EQ(t.tableName(), "/nonexistent-quorvane/Import.DBF");
}

TEST(OpenTableFile, ChoosesTheTypeByTheExtensionAndReopensAtTheFirstRow) {
  ScratchDir dir;
  engine::dbf::writeDbfTable(dir.file("Import.dbf"), {{"COD", 'C', 10}, {"NOTA", 'C', 20}},
                             {{{"1", "a"}, false}, {{"2", "b"}, false}, {{"3", "c"}, false}}, 1250);
  engine::paradox::TableSpec spec;
  spec.fields = {{"Cod", engine::FieldType::Alpha, 10}, {"Nota", engine::FieldType::Alpha, 20}};
  spec.keyFieldCount = 1;
  spec.indexes = {{"Nota", {"Nota"}, false}};
  engine::paradox::createTable(dir.file("import.Db"), spec);  // any letter case in the extension
  engine::paradox::createTable(dir.file("nart.db"), spec);    // found as NART.DB
  // The two copies swap extensions, so content and name disagree. Both opens must fail with the
  // type taken from the name, which shows that the content is not used to choose it.
  test::copyFile(dir.file("Import.dbf"), dir.file("fox.DB"));
  test::copyFile(dir.file("import.Db"), dir.file("paradox.DBF"));
  struct Case {
    std::string file;
    bool opens;
    engine::TableType type;
    const char* index = "";
  };
  const std::vector<Case> cases = {
      {"Import.dbf", true, engine::TableType::FoxPro},
      {"import.Db", true, engine::TableType::Paradox},
      {"NART.DB", true, engine::TableType::Paradox},
      {"import.Db", true, engine::TableType::Paradox, "Nota"},
      {"import.Db", false, engine::TableType::Paradox, "Denumire"},  // an index the file lacks
      {"fox.DB", false, engine::TableType::Paradox},                 // not a table of that type
      {"paradox.DBF", false, engine::TableType::FoxPro},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.index);
    engine::Table t("Import");
    // The index is chosen before the open, so an index that the file lacks makes the open itself
    // fail.
    t.setIndexName(c.index);
    std::string reason;
    EXPECT_EQ(OpenTableFile(t, dir.file(c.file), &reason), c.opens);
    EXPECT_EQ(reason.empty(), c.opens) << reason;  // a failure keeps the engine's reason
    EXPECT_EQ(t.active(), c.opens);
    EXPECT_EQ(t.tableType(), c.type);
    EXPECT_EQ(t.databaseName(), dir.path() + "/");
    // The name stays as the caller spelled it, even for NART.DB, which was created as nart.db.
    EXPECT_EQ(t.tableName(), dir.file(c.file));
  }
  // A second call on the open table reopens it on its first row.
  engine::Table t("Import");
  ASSERT_TRUE(OpenTableFile(t, dir.file("Import.dbf")));
  // Two steps lead from row 1 to row 3. Without moving away first, the check after the reopen
  // would pass even if the position were kept.
  t.next();
  t.next();
  ASSERT_EQ(t.fields(0).asString(), "3");
  ASSERT_TRUE(OpenTableFile(t, dir.file("Import.dbf")));
  EXPECT_EQ(t.fields(0).asString(), "1");
  EXPECT_FALSE(t.eof());
}

// The parts are joined with one slash and nothing is tidied, hence the double slash after a root
// that already ends in one. An empty company gives the root and a slash. Names that hold a slash
// or backslash, or are "..", throw.
TEST(CompanyDirFor, JoinsAsGivenButNeverLeavesTheRoot) {
  EXPECT_EQ(CompanyDirFor("/srv/contab", "DEMO"), "/srv/contab/DEMO");
  EXPECT_EQ(CompanyDirFor("/srv/contab/", "DEMO"), "/srv/contab//DEMO");
  EXPECT_EQ(CompanyDirFor("/srv/contab", ""), "/srv/contab/");
  EXPECT_EQ(CompanyDirFor("", "DEMO"), "/DEMO");
  for (const char* bad : {"..", "../x", "a/b", "/etc", "a\\b"})
    EXPECT_THROW(CompanyDirFor("/srv/contab", bad), engine::EngineError) << bad;
}

// The test framework makes a new fixture object and calls SetUp for each test, so a test that
// rewrites engine.ini does not disturb the others.
class AliasStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // In KOLVAR the path stands after TYPE and DEFAULT DRIVER, so a list that starts with PATH
    // proves reordering. The other sections lack a type, a path value, the standard type, or any
    // content.
    writeFile(dir.file("engine.ini"),
              "; the engine's aliases\n"
              "[KOLVAR]\nTYPE=STANDARD\nDEFAULT DRIVER=PARADOX\nPATH=/srv/contab\nENABLE BCD=FALSE\n\n"
              "[Other]\nPATH=D:\\CONT\n"
              "[SHORT]\nTYPE=STANDARD\nPATH=\n"
              "[REMOTE]\nTYPE=INTRBASE\nSERVER NAME=db:/x.gdb\nPATH=/ignored\n"
              "[EMPTY]\n");
  }
  ScratchDir dir;
};

// For a standard alias TYPE is left out, PATH moves to the front and the rest keeps its file
// order. Another type keeps its TYPE line first.
TEST_F(AliasStore, StandardAliasListsPathFirstWithoutType) {
  engine::Session session(dir.file("engine.ini"));
  EXPECT_EQ(session.getAliasParams("KOLVAR"),
            (std::vector<std::string>{"PATH=/srv/contab", "DEFAULT DRIVER=PARADOX", "ENABLE BCD=FALSE"}));
  EXPECT_EQ(session.getAliasParams("kolvar").front(), "PATH=/srv/contab");
  EXPECT_EQ(session.getAliasParams("REMOTE").front(), "TYPE=INTRBASE");
  EXPECT_THROW(session.getAliasParams("NOPE"), engine::EngineError);
  // The missing file is reported by getAliasParams. Building the Session alone does not throw, or
  // the same file in the GetAliasPath test would let an exception escape.
  EXPECT_THROW(engine::Session(dir.file("missing.ini")).getAliasParams("KOLVAR"), engine::EngineError);
}

// GetAliasPath takes the first parameter line and cuts five characters without looking at the key.
// Where getAliasParams throws, for an unknown alias or a missing file, it returns an empty text.
TEST_F(AliasStore, GetAliasPathDropsTheFirstFiveCharacters) {
  engine::Session session(dir.file("engine.ini"));
  EXPECT_EQ(GetAliasPath(session, "KOLVAR"), "/srv/contab");
  EXPECT_EQ(GetAliasPath(session, "Other"), "D:\\CONT");
  EXPECT_EQ(GetAliasPath(session, "SHORT"), "");     // "PATH=" is five characters
  // "TYPE=" is five characters long too, so the type is returned as if it were a path.
  EXPECT_EQ(GetAliasPath(session, "REMOTE"), "INTRBASE");  // whatever the first line holds
  EXPECT_EQ(GetAliasPath(session, "EMPTY"), "");     // no first line
  EXPECT_EQ(GetAliasPath(session, "NOPE"), "");
  EXPECT_EQ(GetAliasPath(engine::Session(dir.file("missing.ini")), "KOLVAR"), "");
}

// The mark stands directly before the first section's bracket, so unless it is skipped KOLVAR
// would not be recognised as a section.
TEST_F(AliasStore, AFileBeginningWithAByteOrderMarkReadsTheSame) {
  for (const char* lineEnd : {"\n", "\r\n"}) {
    const std::string text = std::string("\xEF\xBB\xBF[KOLVAR]") + lineEnd + "TYPE=STANDARD" + lineEnd +
                             "PATH=/srv/contab" + lineEnd;
    writeFile(dir.file("bom.ini"), text);
    EXPECT_EQ(GetAliasPath(engine::Session(dir.file("bom.ini")), "KOLVAR"), "/srv/contab") << (lineEnd[1] ? "CRLF" : "LF");
    engine::writeStandardAlias(dir.file("bom.ini"), "OTHER", "/x");  // and it is kept when written
    EXPECT_EQ(GetAliasPath(engine::Session(dir.file("bom.ini")), "KOLVAR"), "/srv/contab");
  }
}

// The alias is written in lower case and read in upper case, so the write must replace the
// existing entry for the reader to see the new path.
TEST_F(AliasStore, WritingAnAliasKeepsTheOthers) {
  engine::writeStandardAlias(dir.file("engine.ini"), "kolvar", "/new/root");
  engine::Session session(dir.file("engine.ini"));
  EXPECT_EQ(GetAliasPath(session, "KOLVAR"), "/new/root");
  EXPECT_EQ(GetAliasPath(session, "Other"), "D:\\CONT");
  // The fixture does not write this file, so the call must also be able to start a new one.
  engine::writeStandardAlias(dir.file("sub/new.ini"), "KOLVAR", "/x");
  EXPECT_EQ(GetAliasPath(engine::Session(dir.file("sub/new.ini")), "KOLVAR"), "/x");
}

}  // namespace
}  // namespace quorvane::data
