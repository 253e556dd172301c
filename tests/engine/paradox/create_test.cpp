// Creating tables: the families made pass `check` and the independent check
// and read in pxlib as in this engine; their indexes are named and found as
// the format names them; a TableSpec that is no table is refused, leaving nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "engine/error.h"
#include "engine/open.h"
#include "engine/paradox/create.h"
#include "engine/paradox/header.h"
#include "engine/table.h"
#include "tests/engine/paradox/paradox_test_support.h"
#include "tests/support/test_support.h"

namespace quorvane::test {
namespace {

using engine::FieldType;
using engine::Value;
namespace px = engine::paradox;

// Each level runs the same course: create the table, check it empty, add three rows, check it
// again, then compare pxlib's dump with the engine's own cursor. Reading back through the engine
// alone would miss a mistake that its writer and reader share, so independentCheck and pxlib have
// their say as well.
TEST(ParadoxCreate, FamiliesOfEveryLevelPassTheChecksAndReadAlikeInPxlib) {
  struct Level {
    int level;
    std::vector<px::FieldSpec> fields;
    // One value per entry of `fields`, in the same order. A null means the row loop leaves that
    // field alone.
    std::vector<Value> values;
  };
  // The field lists differ because the types a table may have depend on its level: a Long is
  // refused at level 4, so the key there is a Short. Text is given as UTF-8 bytes, with letters
  // outside ASCII to exercise the conversion to the table's code page and back.
  const std::vector<Level> levels = {
      {4,
       {{"Cod", FieldType::Short}, {"Nume", FieldType::Alpha, 30}, {"Data", FieldType::Date}, {"Suma", FieldType::Money},
        {"Cant", FieldType::Number}, {"Nota", FieldType::Memo, 40}},
       {Value::integer(7), Value::text("Ion \xC8\x98tef\xC4\x83nescu"), Value::date(738000), Value::floating(12.5),
        Value::floating(-0.25), Value::text("scurt")}},
      {5,
       {{"Cod", FieldType::Long}, {"Nume", FieldType::Alpha, 30}, {"Ok", FieldType::Logical}, {"Ora", FieldType::Time},
        {"Nota", FieldType::Memo, 40}},
       {Value::integer(-70000), Value::text("Maria"), Value::logical(true), Value::time(3723000), Value::text("nota")}},
      {7,
       {{"Id", FieldType::Autoinc}, {"Nume", FieldType::Alpha, 60}, {"Cand", FieldType::Timestamp},
        {"Pret", FieldType::Money}, {"Nota", FieldType::Memo, 60}},
       {Value::null(), Value::text("Articol 000042"), Value::text("2024-05-06 07:08:09"), Value::floating(99.99),
        Value::text("\xC3\xAEn frunte")}},
  };
  for (const Level& l : levels) {
    SCOPED_TRACE("level " + std::to_string(l.level));
    ScratchDir dir;
    const std::string path = dir.file("T.DB");
    px::TableSpec spec;
    spec.fields = l.fields;
    spec.keyFieldCount = 1;
    // Both indexes cover the same field, one ignoring case (true) and one exact (false), so each
    // level builds both kinds.
    spec.indexes = {{"Nume", {"Nume"}, true}, {"NumeExact", {"Nume"}, false}};
    spec.level = l.level;
    spec.blockSizeKb = 2;
    px::createTable(path, spec);
    // The check returns its findings as lines, so an empty string means it found nothing to
    // report.
    EXPECT_EQ(joinedLines(engine::checkTable(path, engine::TableType::Paradox, {})), "");  // empty
    EXPECT_EQ(independentCheck(path), "ok\n");
    engine::Table t("T");
    t.setTableName(path);
    t.open();
    for (int row = 0; row < 3; ++row) {
      t.append();
      for (size_t f = 0; f < l.values.size(); ++f) {
        // Only the Autoinc key of level 7 is null here. Skipping it also keeps the int64() call
        // below from being made on a null.
        if (l.values[f].isNull()) continue;
        Value v = l.values[f];
        // Field 0 is the key, so it must differ from row to row: level 4 gets 7, 8, 9 and level 5
        // gets -70000, -69999, -69998. The other fields repeat, which gives both secondary indexes
        // three equal entries.
        if (f == 0) v = Value::integer(v.int64() + row);
        t.fields(static_cast<int>(f)).setValue(v);
      }
      t.post();
    }
    // The checks and pxlib open the files by path for themselves, so the table is closed before
    // they run.
    t.close();
    EXPECT_EQ(joinedLines(engine::checkTable(path, engine::TableType::Paradox, {})), "");
    EXPECT_EQ(independentCheck(path), "ok\n");
    engine::OpenOptions options;
    options.readOnly = true;
    auto cursor = engine::openCursor(path, engine::TableType::Paradox, options);
    EXPECT_EQ(pxlibDump(path, 1250), dumpRows(*cursor));
    EXPECT_EQ(cursor->info().format, l.level == 4 ? "Paradox 4.x" : l.level == 5 ? "Paradox 5.x" : "Paradox 7.x");
    // The spec set neither a code page nor a driver, so this and the next line pin the defaults.
    // The 1250 given to pxlibDump above has to agree with them.
    EXPECT_EQ(cursor->info().codePage, 1250);
    EXPECT_EQ(cursor->info().languageDriver, "DBWINUS0");
  }
}

TEST(ParadoxCreate, TheArticleTableHasItsIndexesUnderTheirNames) {
  ScratchDir dir;
  const std::string path = dir.file("NART.DB");
  px::TableSpec spec;
  spec.fields = {{"Cod", FieldType::Long},
                 {"Denumire", FieldType::Alpha, 60},
                 {"CodExtern", FieldType::Alpha, 20},
                 {"CodIntern", FieldType::Alpha, 20}};
  spec.keyFieldCount = 1;
  spec.indexes = {{"Denumire", {"Denumire"}, true}, {"CodExtern", {"CodExtern"}, false}, {"CodIntern", {"CodIntern"}, false}};
  px::createTable(path, spec);
  // An index that ignores case gets the XG0/YG0 pair, while an exact index on one field is
  // numbered by that field's position counted from 1: CodExtern is the third field, hence X03 and
  // Y03, and CodIntern the fourth, hence X04 and Y04.
  for (const char* file : {"NART.DB", "NART.PX", "NART.XG0", "NART.YG0", "NART.X03", "NART.Y03", "NART.X04", "NART.Y04"})
    EXPECT_TRUE(std::filesystem::exists(dir.file(file))) << file;
  engine::Table t("NART");
  t.setTableName(path);
  t.open();
  // The literal is split after \x99 because a hex escape takes in every hex digit that follows,
  // and the "a" of "ase" is one.
  const char* names[] = {"Articol \xC8\x99" "ase", "articol unu", "ARTICOL DOI"};
  for (int32_t i = 0; i < 3; ++i) {
    t.append();
    t.fields(0).setAsInteger(i + 1);
    t.fields(1).setAsString(names[i]);
    t.fields(2).setAsString("E00000" + std::to_string(i + 1));
    t.fields(3).setAsString("I00000" + std::to_string(i + 1));
    t.post();
  }
  std::map<std::string, engine::IndexDef> indexes;
  for (const auto& index : t.info().indexes) indexes[index.name] = index;
  // Three named indexes and the primary one, whose name is empty. The count is asserted before the
  // lookups because operator[] would add a blank entry for a missing name.
  ASSERT_EQ(indexes.size(), 4u);
  EXPECT_TRUE(indexes[""].primary);
  EXPECT_EQ(indexes["Denumire"].fileName, "NART.XG0");
  EXPECT_TRUE(indexes["Denumire"].caseInsensitive);
  EXPECT_TRUE(indexes["Denumire"].maintained);
  EXPECT_EQ(indexes["CodExtern"].fileName, "NART.X03");
  EXPECT_EQ(indexes["CodIntern"].fileName, "NART.X04");
  EXPECT_FALSE(indexes["CodExtern"].caseInsensitive);
  // Searches through each index, as the import makes them.
  t.setIndexName("Denumire");
  // Row 2 was stored as "articol unu", so this search succeeds only if the index ignores case.
  EXPECT_TRUE(t.findKey(engine::Key(std::string("ARTICOL UNU"))));
  EXPECT_EQ(t.fields(0).asInteger(), 2);
  EXPECT_TRUE(t.findKey(engine::Key(std::string("articol \xC8\x98" "ASE"))));  // Ș is stored as Ş, upper-cased
  EXPECT_EQ(t.fields(0).asInteger(), 1);
  t.setIndexName("CodExtern");
  EXPECT_TRUE(t.findKey(engine::Key(std::string("E000003"))));
  EXPECT_EQ(t.fields(0).asInteger(), 3);
  EXPECT_FALSE(t.findKey(engine::Key(std::string("e000003"))));  // case-sensitive
  t.close();
  EXPECT_EQ(joinedLines(engine::checkTable(path, engine::TableType::Paradox, {})), "");
  EXPECT_EQ(independentCheck(path), "ok\n");
}

// Every case makes one kind of mistake in a spec that is otherwise good, then expects both a
// telling message and an empty directory.
TEST(ParadoxCreate, ATableSpecThatIsNoTableIsRefusedAndLeavesNothing) {
  // Builds a new spec on each call, so no case sees another's change. The cases rely on the order:
  // 0 is the Long key, 1 the Alpha, 2 the memo.
  auto base = [] {
    px::TableSpec s;
    s.fields = {{"Cod", FieldType::Long}, {"Nume", FieldType::Alpha, 20}, {"Nota", FieldType::Memo, 20}};
    s.keyFieldCount = 1;
    return s;
  };
  struct Case {
    const char* name;
    // Null when the spec stays as it is and only the file name is wrong. It is tested before the
    // call, since calling an empty std::function throws.
    std::function<void(px::TableSpec&)> change;
    const char* file;
    const char* message;
  };
  // Some cases sit right at a limit: a name of 26 characters where 25 are allowed, an Alpha of 256
  // bytes. "COD" against "Cod" and "x" against "X" show that names are compared without regard to
  // case. In the last case four Alphas of 255 take 1020 of the block's 1024 bytes before the key
  // and the memo are counted.
  const std::vector<Case> cases = {
      {"a name without .DB", nullptr, "T.TXT", "must end in .DB"},
      {"a driver whose order is not reproduced", [](px::TableSpec& s) { s.languageDriver = "DBWINWE0"; }, "T.DB",
       "\"DBWINWE0\" is not one whose order"},
      {"a driver with another code page than its own",
       [](px::TableSpec& s) {
         s.languageDriver = "ANSIINTL";
         s.codePage = 1250;
       },
       "T.DB", "of code page 1252, not of code page 1250"},
      {"no fields", [](px::TableSpec& s) { s.fields.clear(); s.keyFieldCount = 0; }, "T.DB", "1 to 255 fields"},
      {"two fields of one name", [](px::TableSpec& s) { s.fields[1].name = "COD"; }, "T.DB", "two fields have this name"},
      {"a field name too long", [](px::TableSpec& s) { s.fields[1].name = std::string(26, 'n'); }, "T.DB", "1 to 25"},
      {"an Alpha of 256 bytes", [](px::TableSpec& s) { s.fields[1].size = 256; }, "T.DB", "the size 256"},
      {"a memo without a leader", [](px::TableSpec& s) { s.fields[2].size = 10; }, "T.DB", "the size 10"},
      {"a memo in the key", [](px::TableSpec& s) { s.fields = {{"Nota", FieldType::Memo, 20}}; }, "T.DB",
       "cannot be of this type"},
      {"a Long in a level 4 table", [](px::TableSpec& s) { s.level = 4; }, "T.DB", "need a level 5 or 7"},
      {"an index of a missing field", [](px::TableSpec& s) { s.indexes = {{"X", {"Lipsa"}, false}}; }, "T.DB",
       "no field \"Lipsa\""},
      {"an index of a memo", [](px::TableSpec& s) { s.indexes = {{"X", {"Nota"}, false}}; }, "T.DB", "cannot be indexed"},
      {"two indexes of one name", [](px::TableSpec& s) { s.indexes = {{"X", {"Nume"}, false}, {"x", {"Nume"}, true}}; },
       "T.DB", "a name of its own"},
      {"an index on an unkeyed table", [](px::TableSpec& s) { s.keyFieldCount = 0; s.indexes = {{"Nume", {"Nume"}, false}}; },
       "T.DB", "only on keyed tables"},
      {"rows longer than a block", [](px::TableSpec& s) { s.fields[1].size = 255; s.fields.push_back({"B", FieldType::Alpha, 255}); s.blockSizeKb = 1; s.fields.push_back({"C", FieldType::Alpha, 255}); s.fields.push_back({"D", FieldType::Alpha, 255}); }, "T.DB", "too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    px::TableSpec spec = base();
    if (c.change) c.change(spec);
    // Stays empty if createTable does not throw, and the search for the fragment then fails, so a
    // spec wrongly accepted fails the test.
    std::string message;
    try {
      px::createTable(dir.file(c.file), spec);
    } catch (const engine::EngineError& e) {
      message = e.what();
    }
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
  // A family that exists is never overwritten.
  ScratchDir dir;
  // Only the memo file exists, and in lower case, so the refusal must look beyond the .DB and must
  // match names whatever their case.
  writeFile(dir.file("t.mb"), "kept");
  std::string message;
  try {
    px::createTable(dir.file("T.DB"), base());
  } catch (const engine::EngineError& e) {
    message = e.what();
  }
  EXPECT_NE(message.find("exists already (T.MB)"), std::string::npos) << message;
  EXPECT_EQ(readFile(dir.file("t.mb")), "kept");
  EXPECT_FALSE(std::filesystem::exists(dir.file("T.DB")));
}

}  // namespace
}  // namespace quorvane::test
