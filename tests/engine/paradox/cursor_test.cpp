// Opening a family: positions, companions in any letter case, passwords,
// code pages, index selection.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "engine/error.h"
#include "engine/open.h"
#include "tests/engine/paradox/paradox_test_support.h"
#include "tests/support/test_support.h"

namespace quorvane::test {
namespace {

using engine::ErrorKind;
using engine::Key;

std::unique_ptr<engine::Cursor> open(const std::string& path, engine::OpenOptions options = {}) {
  return engine::openCursor(path, engine::TableType::Paradox, options);
}

// A final newline adds no empty string at the end, so a dump of one header line and N rows gives N
// + 1 entries. A line break inside a value would count as another line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Only an EngineError is caught; another exception type leaves here and fails the test by itself.
// When nothing is thrown, the failure is recorded before General is returned, so a caller that
// expects General still fails. `message` is written only when an error was caught.
ErrorKind errorOf(const std::function<void()>& f, std::string* message = nullptr) {
  try {
    f();
  } catch (const engine::EngineError& e) {
    if (message) *message = e.what();
    return e.kind();
  }
  ADD_FAILURE() << "no error";
  return ErrorKind::General;
}

TEST(ParadoxCursor, SeeksLandOnTheRowOfThatPositionInALargeTable) {
  const std::string path = fixturePath("paradox/paradoxdriver/areas/ZIPCODES.DB");
  const auto expected = lines(runCli({"dump", path}).out);
  auto cursor = open(path);
  // The dump's first line is its header, so the row at position p stands in expected[p + 1].
  ASSERT_EQ(cursor->recordCount(), static_cast<int64_t>(expected.size() - 1));
  // The fixed seed makes each run visit the same positions, so a failure can be repeated.
  std::mt19937 random(99);
  std::uniform_int_distribution<int64_t> any(0, cursor->recordCount() - 1);
  for (int i = 0; i < 300; ++i) {
    // The first two rounds pin the ends, position 0 and the last row, which random draws might
    // miss; the other 298 are random.
    const int64_t p = i < 2 ? (i == 0 ? 0 : cursor->recordCount() - 1) : any(random);
    ASSERT_TRUE(cursor->seek(p));
    EXPECT_EQ(cursor->position(), p);
    EXPECT_EQ(expected[static_cast<size_t>(p + 1)].substr(0, 5), cursor->read(0).toText()) << p;
  }
  // Positions run from 0 to recordCount() - 1, so the count itself is already one past the end.
  EXPECT_FALSE(cursor->seek(cursor->recordCount()));
  EXPECT_FALSE(cursor->seek(-1));
  ASSERT_TRUE(cursor->seek(cursor->recordCount() - 1));
  // A step past either end returns false and leaves the cursor on the row where it was.
  EXPECT_FALSE(cursor->next());
  EXPECT_EQ(cursor->position(), cursor->recordCount() - 1);
  ASSERT_TRUE(cursor->first());
  EXPECT_FALSE(cursor->prior());
  EXPECT_EQ(cursor->position(), 0);
  ASSERT_TRUE(cursor->next());
  ASSERT_TRUE(cursor->prior());
  EXPECT_EQ(cursor->read(0).toText(), expected[1].substr(0, 5));
  EXPECT_EQ(errorOf([&] { cursor->read(99); }), ErrorKind::General);
}

TEST(ParadoxCursor, CompanionFilesAreFoundWhateverTheirLetterCase) {
  ScratchDir dir;
  const std::string source = fixturePath("paradox/paradoxdriver/db");
  const std::vector<std::pair<std::string, std::string>> renames = {
      {"CUSTOMER.DB", "customer.db"}, {"CUSTOMER.PX", "Customer.px"}, {"CUSTOMER.MB", "CUSTOMER.mb"},
      {"CUSTOMER.X06", "customer.x06"}, {"CUSTOMER.Y06", "CusTomer.Y06"}};
  for (const auto& [from, to] : renames) copyFile(source + "/" + from, dir.file(to));
  // Dumping through the City index makes the comparison depend on the secondary index's order as
  // well as on the table's rows.
  const std::string original = runCli({"dump", "--index", "City", source + "/CUSTOMER.DB"}).out;
  RunResult copied = runCli({"dump", "--index", "City", dir.file("CUSTOMER.DB")});  // the name in another case too
  ASSERT_EQ(copied.exitCode, 0) << copied.err;
  EXPECT_EQ(copied.out, original);
  auto cursor = open(dir.file("customer.db"));
  // Five files were copied but two indexes are listed: the .PX is one, and the .X06 with its .Y06
  // makes the other. The file names are reported as spelled on disk, not as in the fixture.
  ASSERT_EQ(cursor->info().indexes.size(), 2u);
  EXPECT_EQ(cursor->info().indexes[0].fileName, "Customer.px");
  EXPECT_EQ(cursor->info().indexes[1].fileName, "customer.x06");
  EXPECT_TRUE(cursor->findKey(Key(int32_t{5})));
}

TEST(ParadoxCursor, AnEncryptedTableOpensOnlyWithItsPassword) {
  ScratchDir dir;
  const std::string source = fixturePath("paradox/paradoxdriver/db");
  const std::string table = makeEncryptedCopy(source, "CUSTOMER", dir.path(), "Geheim7");
  const std::string plain = runCli({"dump", source + "/CUSTOMER.DB"}).out;

  std::string message;
  // No password callback is set here, so the open has nobody to ask and must fail at once.
  EXPECT_EQ(errorOf([&] { open(table); }, &message), ErrorKind::PasswordRequired);
  EXPECT_NE(message.find("CUSTOMER.DB"), std::string::npos) << message;

  std::vector<int> attempts;
  engine::OpenOptions options;
  // The callback is asked again after each refused answer, with attempts counted from 1. The first
  // answer differs from the password only in the case of its G, which proves that case matters.
  options.password = [&](const std::string& name, int attempt) -> std::optional<std::string> {
    EXPECT_EQ(name, "CUSTOMER.DB");
    attempts.push_back(attempt);
    if (attempt == 1) return std::string("geheim7");
    if (attempt == 2) return std::string("");
    return std::string("Geheim7");
  };
  auto cursor = open(table, options);
  // The exact list also shows that nothing is asked again once the third answer is accepted.
  EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(cursor->info().encrypted);
  EXPECT_EQ(dumpRows(*cursor), plain);  // blocks and blobs decrypted

  engine::OpenOptions givingUp;
  // Returning nullopt gives up. It must end the open with an error, since asking again would never
  // finish.
  givingUp.password = [](const std::string&, int) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(errorOf([&] { open(table, givingUp); }), ErrorKind::PasswordRequired);

  // The "-" stands for a password read from standard input, which is the text given as runCli's
  // second argument.
  RunResult right = runCli({"dump", "--password", "-", table}, "Geheim7\n");
  EXPECT_EQ(right.exitCode, 0) << right.err;
  EXPECT_EQ(right.out, plain);
  RunResult wrong = runCli({"dump", "--password", "-", table}, "nope\n");
  EXPECT_EQ(wrong.exitCode, 2);
  EXPECT_NE(wrong.err.find("password"), std::string::npos) << wrong.err;
  EXPECT_EQ(runCli({"check", "--password", "-", table}, "Geheim7\n").out, "ok\n");
  // never from the command line itself, where every user could read it
  RunResult onCommandLine = runCli({"dump", "--password", "Geheim7", table});
  // The password given is the right one, so exit code 2 and the empty output come from where it
  // was given.
  EXPECT_EQ(onCommandLine.exitCode, 2);
  EXPECT_EQ(onCommandLine.out, "");
}

TEST(ParadoxCursor, TextIsDecodedWithTheTablesCodePageUnlessOverridden) {
  // `override` is the code page asked for at open, with nullopt leaving the choice to the table;
  // `codePage` and `driver` are what info() must then report.
  struct Case {
    const char* table;
    std::optional<int> override;
    int codePage;
    const char* driver;
  };
  const std::vector<Case> cases = {
      {"paradox/rparadox/of_cp866.db", std::nullopt, 866, "cyrr"},
      {"paradox/rparadox/of.db", std::nullopt, 866, "cyrr"},  // level 3.5: from its sort-order byte
      {"paradox/paradoxdriver/db/ROMAN8.db", std::nullopt, 1051, "BLROM800"},
      {"paradox/paradoxdriver/mtdemo/STORE.DB", std::nullopt, 437, "ascii"},
      {"paradox/rparadox/of_cp866.db", 1251, 1251, "cyrr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    engine::OpenOptions options;
    options.codePage = c.override;
    auto cursor = open(fixturePath(c.table), options);
    EXPECT_EQ(cursor->info().codePage, c.codePage);
    // An override changes the code page alone: the last case reports 1251 but still the table's
    // own driver, "cyrr".
    EXPECT_EQ(cursor->info().languageDriver, c.driver);
  }
  auto cp866 = open(fixturePath("paradox/rparadox/of_cp866.db"));
  auto level35 = open(fixturePath("paradox/rparadox/of.db"));
  engine::OpenOptions as1251;
  as1251.codePage = 1251;
  auto wrong = open(fixturePath("paradox/rparadox/of_cp866.db"), as1251);
  // Each cursor must stand on a row before the reads below, and the assertion ends the test if one
  // of the tables is empty.
  ASSERT_TRUE(cp866->first() && level35->first() && wrong->first());
  EXPECT_EQ(cp866->read(3).toText(), level35->read(3).toText());
  EXPECT_NE(cp866->read(3).toText(), wrong->read(3).toText());
  // In UTF-8 the byte D0 leads U+0400 to U+043F, so U+0410 is written D0 90.
  EXPECT_NE(cp866->read(3).toText().find("\xD0"), std::string::npos);  // Cyrillic letters in UTF-8
  engine::OpenOptions unknown;
  unknown.codePage = 4242;
  // The unknown code page is refused by the open itself, before a row is read.
  EXPECT_EQ(errorOf([&] { open(fixturePath("paradox/rparadox/of_cp866.db"), unknown); }), ErrorKind::Unsupported);
}

TEST(ParadoxCursor, IndexSelectionByNameAndItsErrors) {
  const std::string path = fixturePath("paradox/paradoxdriver/db/CUSTOMER.DB");
  engine::OpenOptions options;
  options.indexName = "Nope";
  std::string message;
  EXPECT_EQ(errorOf([&] { open(path, options); }, &message), ErrorKind::NotFound);
  EXPECT_EQ(message, "CUSTOMER.DB: no index named \"Nope\"");

  auto cursor = open(path);
  cursor->selectIndex("City");
  EXPECT_EQ(cursor->selectedIndex(), "City");
  EXPECT_EQ(errorOf([&] { cursor->selectIndex("city2"); }), ErrorKind::NotFound);
  EXPECT_EQ(cursor->selectedIndex(), "City");  // the selection stays
  std::string previous;
  for (bool more = cursor->first(); more; more = cursor->next()) {
    // This compares UTF-8 bytes, not the driver's sort order, so it holds only while the two agree
    // for the cities in this fixture.
    EXPECT_LE(previous, cursor->read(5).toText());  // City, in the index's order
    previous = cursor->read(5).toText();
  }
  cursor->selectIndex("");
  ASSERT_TRUE(cursor->first());
  EXPECT_EQ(cursor->read(0).toText(), "1");

  // A non-maintained index left out of date (0 entries for its table's one
  // row) is brought up to date from the table, as its engine does when it is
  // used: its order and its searches answer from the rows.
  auto stale = open(fixturePath("paradox/paradoxdriver/joins/case.db"));
  stale->selectIndex(stale->info().indexes[0].name);
  EXPECT_EQ(stale->recordCount(), 1);
  ASSERT_TRUE(stale->first());
  EXPECT_EQ(stale->read(0).toText(), "case");
  EXPECT_FALSE(stale->next());
  EXPECT_TRUE(stale->findKey(engine::Key(std::string("case"))));
  EXPECT_EQ(stale->read(0).toText(), "case");
  // A search compares the whole value: "cas" is only the beginning of "case" and must not find it.
  EXPECT_FALSE(stale->findKey(engine::Key(std::string("cas"))));
}

}  // namespace
}  // namespace quorvane::test
