// quorvane-cli upsert: the row found by its key fields is edited, or
// appended when there is none; errors end with exit 2 and leave the table.
#include <gtest/gtest.h>

#include <random>

#include "engine/open.h"
#include "engine/paradox/create.h"
#include "tests/support/test_support.h"

namespace quorvane::test {
namespace {

using engine::FieldType;
namespace px = engine::paradox;

// Creates an empty table whose key is its first two fields, Grupa and Cod together, with a
// secondary index on Pret. The file name is fixed, so a test that needs a fresh table needs a
// fresh directory.
std::string makeTable(const ScratchDir& dir) {
  const std::string path = dir.file("P.DB");
  px::TableSpec spec;
  spec.fields = {{"Grupa", FieldType::Short},
                 {"Cod", FieldType::Alpha, 6},
                 {"Pret", FieldType::Money},
                 {"Nota", FieldType::Memo, 20}};
  spec.keyFieldCount = 2;
  spec.indexes = {{"Pret", {"Pret"}, false}};
  px::createTable(path, spec);
  return path;
}

TEST(UpsertVerb, EditsTheRowOfTheKeyOrAppendsIt) {
  ScratchDir dir;
  const std::string path = makeTable(dir);
  struct Step {
    std::vector<std::string> assignments;
    const char* printed;
  };
  // The steps build on each other, so their order matters. The third is an append although Cod=A
  // exists already, because the pair (2, A) is new; it also gives the key fields in reverse order.
  // The second stores a note far longer than the 20 given for the memo field, and the fifth blanks
  // it again.
  const std::vector<Step> steps = {
      {{"Grupa=1", "Cod=A", "Pret=2.5"}, "appended\n"},
      {{"Grupa=1", "Cod=B", "Nota=o notă lungă " + std::string(100, 'x')}, "appended\n"},
      {{"Cod=A", "Grupa=2"}, "appended\n"},
      {{"grupa=1", "cod=A", "pret=3.75"}, "edited\n"},  // field names in any case
      {{"Grupa=1", "Cod=B", "Nota="}, "edited\n"},      // an empty value blanks the field
      {{"Grupa=2", "Cod=A", "Pret=1"}, "edited\n"},
  };
  for (const Step& s : steps) {
    std::vector<std::string> args = {"upsert", path};
    args.insert(args.end(), s.assignments.begin(), s.assignments.end());
    RunResult r = runCli(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, s.printed);
  }
  EXPECT_EQ(runCli({"dump", path}).out, "Grupa\tCod\tPret\tNota\n1\tA\t3.75\t\n1\tB\t\t\n2\tA\t1\t\n");
  // Blank prices come first, then 1, then 3.75. Row (1, A) went from 2.5 to 3.75 and row (2, A)
  // from blank to 1, so the index must have followed the edits.
  EXPECT_EQ(runCli({"dump", "--index", "Pret", path}).out, "Grupa\tCod\tPret\tNota\n1\tB\t\t\n2\tA\t1\t\n1\tA\t3.75\t\n");
  EXPECT_EQ(runCli({"check", path}).out, "ok\n");
}

TEST(UpsertVerb, AnErrorEndsWithExitTwoAndChangesNothing) {
  struct Case {
    std::vector<std::string> assignments;
    const char* message;
  };
  // Four of the cases name the existing row (1, A) in full, so an edit applied before the error
  // was noticed would show in the dump. 70000 is a proper number but does not fit the 16 bits of a
  // Short field.
  const std::vector<Case> cases = {
      {{"Grupa=1"}, "the key field \"Cod\" must be given"},
      {{"Grupa=1", "Cod=A", "Lipsa=3"}, "Lipsa"},
      {{"Grupa=1", "Cod=A", "Pret"}, "\"Pret\" is not FIELD=VALUE"},
      {{"Grupa=1", "Cod=A", "Pret=ieftin"}, "'ieftin' is not a valid number"},
      {{"Grupa=70000", "Cod=A"}, "out of range"},
      {{"Grupa=1", "Cod=A", "Grupa=2"}, "given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A new table for each case keeps one failure from spilling into the next.
    ScratchDir dir;
    const std::string path = makeTable(dir);
    runCli({"upsert", path, "Grupa=1", "Cod=A", "Pret=5"});
    const std::string before = runCli({"dump", path}).out;
    std::vector<std::string> args = {"upsert", path};
    args.insert(args.end(), c.assignments.begin(), c.assignments.end());
    RunResult r = runCli(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(runCli({"dump", path}).out, before);
    EXPECT_EQ(runCli({"check", path}).out, "ok\n");
  }
  // This run gets the fixture itself, not a copy, so it counts on the verb refusing before it
  // writes.
  RunResult unkeyed = runCli({"upsert", fixturePath("paradox/paradoxdriver/db/CONTACTS.DB"), "X=1"});
  EXPECT_EQ(unkeyed.exitCode, 2);
  EXPECT_NE(unkeyed.err.find("no primary key"), std::string::npos) << unkeyed.err;
}

TEST(UpsertVerb, ARealFamilyTakesRandomUpsertsInRandomKeyOrder) {
  ScratchDir dir;
  copyFamily(fixturePath("paradox/paradoxdriver/db"), "AREACODES", dir.path());
  const std::string path = dir.file("AREACODES.DB");
  // The table: AC (A5, the key), State (A3, a case-insensitive index), Cities.
  std::map<std::string, std::pair<std::string, std::string>> expected;
  {
    // The block closes the cursor before the first upsert writes to the table.
    auto cursor = engine::openCursor(path, engine::TableType::Paradox, {});
    for (bool more = cursor->first(); more; more = cursor->next())
      expected[cursor->read(0).toText()] = {cursor->read(1).toText(), cursor->read(2).toText()};
  }
  // The seed is fixed and the standard defines the output of mt19937, so a failure can be repeated
  // with the same rows.
  std::mt19937 random(9);
  for (int i = 0; i < 150; ++i) {
    // Gives 150 to 1049. Keys compare as text, so "1049" sorts before "150", in the table as in
    // the map.
    const std::string ac = std::to_string(150 + random() % 900);
    // In byte order X, Y and Z come before a, b and c, but after them when case is ignored, so the
    // State index cannot pass for a plain byte order. Six possible values also give it many
    // duplicates.
    const std::string state = std::string(1, "abcXYZ"[random() % 6]) + "k";
    const std::string desc = "zona " + std::to_string(i);
    RunResult r = runCli({"upsert", path, "AC=" + ac, "State=" + state, "Cities=" + desc});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The map is asked before the next line adds the key; the other way round, an append would
    // look like an edit.
    EXPECT_EQ(r.out, expected.count(ac) ? "edited\n" : "appended\n");
    expected[ac] = {state, desc};
  }
  std::string wanted = "AC\tState\tCities\n";
  for (const auto& [ac, row] : expected) wanted += ac + "\t" + row.first + "\t" + row.second + "\n";
  EXPECT_EQ(runCli({"dump", path}).out, wanted);
  EXPECT_EQ(runCli({"check", path}).out, "ok\n");
}

}  // namespace
}  // namespace quorvane::test
