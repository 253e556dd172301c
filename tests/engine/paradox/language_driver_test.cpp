// Tables whose text keys follow a language driver's dictionary order: the
// writer keeps their primary keys and text indexes in that order (Firebird's
// copies of Borland's sort tables are the oracle), searches go down the
// trees in it, a case-insensitive index folds as the driver folds, and a
// file whose order is not the driver's as this program keeps it is refused
// before any byte changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/codepage.h"
#include "engine/error.h"
#include "engine/open.h"
#include "engine/paradox/collation.h"
#include "engine/paradox/create.h"
#include "engine/table.h"
#include "tests/engine/paradox/paradox_test_support.h"
#include "tests/support/test_support.h"

namespace quorvane::test {
namespace {

namespace px = engine::paradox;
using engine::CodePage;
using engine::ErrorKind;
using engine::FieldType;
using engine::Key;

// Random text of a code page, in UTF-8: letters of both cases with and
// without accents (every byte above 127 that the code page holds as a
// character of its own), digits, blanks, punctuation, and the pairs of
// letters some drivers count as one.
class TextMaker {
 public:
  explicit TextMaker(int codePage) : page_(codePage) {
    for (char c = 'a'; c <= 'z'; ++c) pieces_.emplace_back(1, c);
    for (char c = 'A'; c <= 'Z'; ++c) pieces_.emplace_back(1, c);
    for (const char* s : {"0", "1", "9", " ", "-", ".", "'", "ch", "Ch", "CH", "cs", "Cs", "sz", "zs", "gy", "ny",
                          "ll", "rr", "ss", "ae", "oe"})
      pieces_.emplace_back(s);
    for (int b = 0x80; b < 0x100; ++b) {
      const std::string byte(1, static_cast<char>(b));
      const std::string text = page_.decode(byte);
      if (text == "\xEF\xBF\xBD" || page_.encode(text) != byte) continue;
      const unsigned char lead = static_cast<unsigned char>(text[0]);
      if (text.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) continue;  // C1 controls
      for (int i = 0; i < 3; ++i) pieces_.push_back(text);  // accented letters often
    }
  }
  // Up to `maxBytes` bytes in the code page.
  std::string make(std::mt19937& random, size_t maxBytes) const {
    std::string out;
    const size_t pieces = 1 + random() % 6;
    for (size_t i = 0; i < pieces; ++i) {
      const std::string next = out + pieces_[random() % pieces_.size()];
      if (page_.encode(next).size() > maxBytes) break;
      out = next;
    }
    return out;
  }
  std::string bytes(const std::string& text) const { return page_.encode(text); }

 private:
  CodePage page_;
  std::vector<std::string> pieces_;
};

// The rows of a table through an index, as read by a cursor: each field's
// text, then the row's fields as code-page bytes.
std::vector<std::vector<std::string>> rowsThrough(const std::string& path, const std::string& index,
                                                  const std::vector<int>& fields, const CodePage& page) {
  engine::OpenOptions options;
  options.readOnly = true;
  options.indexName = index;
  auto cursor = engine::openCursor(path, engine::TableType::Paradox, options);
  std::vector<std::vector<std::string>> out;
  for (bool more = cursor->first(); more; more = cursor->next()) {
    std::vector<std::string> row;
    for (int f : fields) row.push_back(page.encode(cursor->read(f).toText()));
    out.push_back(row);
  }
  return out;
}

// Firebird sorts the rows as given (ties by their place) exactly when they
// are already in its order.
void expectFirebirdsOrder(const px::Collation& driver, const std::vector<std::vector<std::string>>& rows,
                          size_t upperCased, const std::string& what) {
  ScratchDir dir;
  const FirebirdOrder firebird = firebirdOrder(driver.reference(), driver.codePage(), rows, dir.path(), upperCased);
  ASSERT_EQ(firebird.order.size(), rows.size()) << what;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (firebird.order[i] == static_cast<int>(i)) continue;
    ADD_FAILURE() << what << ": at position " << i << " Firebird has \"" << CodePage(driver.codePage()).decode(rows[static_cast<size_t>(firebird.order[i])][0])
                  << "\", the index \"" << CodePage(driver.codePage()).decode(rows[i][0]) << "\"";
    return;
  }
}

// Everything a written family must pass: `check`, the independent checker
// (which orders text by the driver's tables itself), and pxlib's reading.
void expectSound(const std::string& path, int codePage, size_t rows) {
  EXPECT_EQ(joinedLines(engine::checkTable(path, engine::TableType::Paradox, {})), "");
  EXPECT_EQ(independentCheck(path), "ok\n");
  const std::string pxlib = pxlibDump(path, codePage);
  EXPECT_EQ(pxlib.rfind("pxlib failed", 0), std::string::npos) << pxlib;
  EXPECT_EQ(static_cast<size_t>(std::count(pxlib.begin(), pxlib.end(), '\n')), rows + 1) << pxlib;
}

TEST(LanguageDrivers, CopiesOfBorlandsTablesTakeUpsertsWithAccentedKeys) {
  if (!firebirdAvailable()) GTEST_SKIP() << "isql-fb is missing: Firebird is the oracle of the drivers' orders";
  SyncModeScope fast(engine::SyncMode::ProcessCrashOnly);
  const px::Collation& driver = *px::Collation::find("ANSII850", 1252);
  const TextMaker text(1252);
  std::mt19937 random(19);

  {
    SCOPED_TRACE("HERCULES: a primary key of text (A80)");
    ScratchDir dir;
    copyFamily(fixturePath("paradox/paradoxdriver/db"), "HERCULES", dir.path());
    const std::string path = dir.file("HERCULES.DB");
    std::set<std::string> keys;  // code-page bytes
    for (const auto& row : rowsThrough(path, "", {0}, CodePage(1252))) keys.insert(row[0]);
    engine::Table t("HERCULES");
    t.setTableName(path);
    t.open();
    t.keepWriteLock(true);
    int moved = 0;
    for (int i = 0; i < 300; ++i) {
      // Half the keys are the table's (an edit), half new (an append).
      std::string key = text.make(random, 80);
      if (i % 2 && !keys.empty()) key = CodePage(1252).decode(*std::next(keys.begin(), random() % keys.size()));
      if (t.findKey(Key(key))) {
        EXPECT_EQ(text.bytes(t.fields(0).asString()), text.bytes(key));
        t.edit();
        if (i % 4 == 1) {
          // A new key moves the row; one that another row has is refused.
          const std::string to = text.make(random, 80);
          t.fields(0).setAsString(to);
          t.fields(1).setAsString("mutat");
          try {
            t.post();
            keys.erase(text.bytes(key));
            keys.insert(text.bytes(to));
            ++moved;
          } catch (const engine::EngineError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::KeyViolation) << e.what();
            EXPECT_TRUE(keys.count(text.bytes(to)) && text.bytes(to) != text.bytes(key)) << to;
            t.cancel();
          }
          continue;
        }
      } else {
        EXPECT_FALSE(keys.count(text.bytes(key))) << key;
        t.append();
        t.fields(0).setAsString(key);
        keys.insert(text.bytes(key));
      }
      t.fields(1).setAsString("nota " + std::to_string(i));
      t.post();
    }
    t.keepWriteLock(false);
    t.close();
    EXPECT_GT(moved, 10);
    expectSound(path, 1252, keys.size());
    const auto rows = rowsThrough(path, "", {0}, CodePage(1252));
    std::set<std::string> read;
    for (const auto& row : rows) read.insert(row[0]);
    EXPECT_EQ(read, keys);
    expectFirebirdsOrder(driver, rows, 0, "HERCULES.PX");
  }
  {
    SCOPED_TRACE("CUSTOMER: a text index (City, .X06) beside an autoincrement key");
    ScratchDir dir;
    copyFamily(fixturePath("paradox/paradoxdriver/db"), "CUSTOMER", dir.path());
    const std::string path = dir.file("CUSTOMER.DB");
    engine::Table t("CUSTOMER");
    t.setTableName(path);
    t.open();
    t.setIndexName("City");
    size_t rows = static_cast<size_t>(t.recordCount());
    std::vector<std::string> cities;  // a few dozen, each of several rows
    for (int i = 0; i < 40; ++i) cities.push_back(text.make(random, 15));
    for (int i = 0; i < 300; ++i) {
      const std::string city = cities[random() % cities.size()];
      if (t.findKey(Key(city))) {
        EXPECT_EQ(text.bytes(t.fieldByName("City").asString()), text.bytes(city));
        t.edit();
        if (i % 2) t.fieldByName("City").setAsString(cities[random() % cities.size()]);  // its entry moves
        t.fieldByName("LastName").setAsString(text.make(random, 50));
      } else {
        t.append();
        t.fieldByName("City").setAsString(city);
        t.fieldByName("FirstName").setAsString(text.make(random, 51));
        ++rows;
      }
      t.post();
    }
    t.close();
    expectSound(path, 1252, rows);
    // In the index's order: by City, then by the key (CustNo).
    const auto byCity = rowsThrough(path, "City", {5}, CodePage(1252));
    ASSERT_EQ(byCity.size(), rows);
    expectFirebirdsOrder(driver, byCity, 0, "CUSTOMER.X06");
    engine::OpenOptions readOnly;
    readOnly.readOnly = true;
    readOnly.indexName = "City";
    auto cursor = engine::openCursor(path, engine::TableType::Paradox, readOnly);
    for (const auto& row : byCity) {
      ASSERT_TRUE(cursor->findKey(Key(CodePage(1252).decode(row[0])))) << CodePage(1252).decode(row[0]);
      EXPECT_EQ(text.bytes(cursor->read(5).toText()), row[0]);
    }
  }
}

// A new table of each of these drivers (contractions, expansions, Central
// European, DOS, Cyrillic, Greek, Nordic) with a composite text key, a
// case-insensitive and a case-sensitive text index, after random appends,
// edits and key changes. (Not ANTURK: there Firebird's ORDER BY, through its
// sort keys, puts "Ä" after "aE" while its own comparison, which our table
// follows, puts it before "ae".)
TEST(LanguageDrivers, NewTablesOfEachDriverKeepEveryIndexInItsOrder) {
  if (!firebirdAvailable()) GTEST_SKIP() << "isql-fb is missing: Firebird is the oracle of the drivers' orders";
  SyncModeScope fast(engine::SyncMode::ProcessCrashOnly);
  std::mt19937 random(2025);
  for (const char* id : {"ansislov", "ANCZECH", "ANHUNDC", "ANSISPAN", "ANSIINTL", "hun852dc", "intl", "cyrr",
                         "ANGREEK1", "ANSINOR4"}) {
    SCOPED_TRACE(id);
    const int codePage = engine::languageDriverCodePage(id);
    const px::Collation& driver = *px::Collation::find(id, codePage);
    const TextMaker text(codePage);
    ScratchDir dir;
    const std::string path = dir.file("T.DB");
    px::TableSpec spec;
    spec.fields = {{"Nume", FieldType::Alpha, 12},
                   {"Nr", FieldType::Short},
                   {"Prenume", FieldType::Alpha, 10},
                   {"Oras", FieldType::Alpha, 8}};
    spec.keyFieldCount = 2;
    spec.indexes = {{"PrenumeCI", {"Prenume"}, true}, {"Oras", {"Oras"}, false}};
    spec.blockSizeKb = 1;  // blocks that fill and split
    spec.languageDriver = id;
    spec.codePage = codePage;
    px::createTable(path, spec);
    std::set<std::pair<std::string, int>> keys;
    engine::Table t("T");
    t.setTableName(path);
    t.open();
    for (int i = 0; i < 400; ++i) {
      std::string name = text.make(random, 12);
      if (i % 3 == 0 && !keys.empty()) name = CodePage(codePage).decode(std::next(keys.begin(), random() % keys.size())->first);
      const int nr = static_cast<int>(random() % 3);
      const bool edit = i % 3 == 0 && t.findKey(Key(name));
      std::pair<std::string, int> was, key{text.bytes(name), nr};
      if (edit) {
        was = {text.bytes(t.fields(0).asString()), t.fields(1).asInteger()};
        key = was;
        t.edit();
        if (i % 2) {  // the key changes: the row moves, or is refused onto another's key
          key = {text.bytes(text.make(random, 12)), nr};
          t.fields(0).setAsString(CodePage(codePage).decode(key.first));
          t.fields(1).setAsInteger(nr);
        }
      } else {
        t.append();
        t.fields(0).setAsString(name);
        t.fields(1).setAsInteger(nr);
      }
      t.fields(2).setAsString(text.make(random, 10));
      t.fields(3).setAsString(text.make(random, 8));
      try {
        t.post();
      } catch (const engine::EngineError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::KeyViolation) << e.what();
        EXPECT_TRUE(keys.count(key)) << name;
        t.cancel();
        continue;
      }
      if (edit) keys.erase(was);
      keys.insert(key);
    }
    t.close();
    const CodePage page(codePage);
    const auto primary = rowsThrough(path, "", {0, 1, 2, 3}, page);
    std::set<std::pair<std::string, int>> read;
    for (const auto& row : primary) read.insert({row[0], std::stoi(row[1])});
    EXPECT_EQ(read, keys);
    expectSound(path, codePage, primary.size());
    // By the key: Nume, then Nr (a number, in its order within equal names).
    std::vector<std::vector<std::string>> names;
    for (const auto& row : primary) names.push_back({row[0]});
    expectFirebirdsOrder(driver, names, 0, "the primary key");
    // By each index's text, then the key; the case-insensitive one upper-cased.
    std::vector<std::vector<std::string>> byFirst, byTown;
    for (const auto& row : rowsThrough(path, "PrenumeCI", {2, 0}, page)) byFirst.push_back(row);
    for (const auto& row : rowsThrough(path, "Oras", {3, 0}, page)) byTown.push_back(row);
    ASSERT_EQ(byFirst.size(), primary.size());
    expectFirebirdsOrder(driver, byFirst, 1, "the case-insensitive index");
    expectFirebirdsOrder(driver, byTown, 0, "the case-sensitive index");
    // Every row is found through each index.
    for (const auto& [index, field] : std::vector<std::pair<std::string, int>>{{"", 0}, {"PrenumeCI", 2}, {"Oras", 3}}) {
      engine::OpenOptions readOnly;
      readOnly.readOnly = true;
      readOnly.indexName = index;
      auto cursor = engine::openCursor(path, engine::TableType::Paradox, readOnly);
      for (const auto& row : primary) {
        const std::string value = page.decode(row[static_cast<size_t>(field)]);
        ASSERT_TRUE(cursor->findKey(Key(value))) << index << ": " << value;
      }
    }
  }
}

// The search of a case-insensitive index folds the key as the driver folds
// it, not by the code page's Unicode rules: under ANHUNDC, which upper-cases
// only Hungarian letters, "ŞCOALĂ" does not find "şcoală" (its engine would
// not), under ANSISLOV it does. And it costs a few block reads, the first
// search too (no table of the whole index is built).
TEST(LanguageDrivers, ACaseInsensitiveSearchFoldsAsTheDriverAndReadsAFewBlocks) {
  SyncModeScope fast(engine::SyncMode::ProcessCrashOnly);
  struct Case {
    const char* driver;
    std::vector<std::pair<const char*, bool>> searches;  // key, found
  };
  const std::vector<Case> cases = {
      {"ANSISLOV", {{"ŞCOALĂ", true}, {"şCOALă", true}, {"ŢARĂ ÎNALTĂ", true}, {"ÁRVÍZTŰRŐ", true}, {"SCOALA", false}}},
      {"ANHUNDC", {{"ÁRVÍZTŰRŐ", true}, {"árvíztűrő", true}, {"ŞCOALĂ", false}, {"şCOALă", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driver);
    ScratchDir dir;
    const std::string path = dir.file("N.DB");
    px::TableSpec spec;
    spec.fields = {{"Cod", FieldType::Long}, {"Nume", FieldType::Alpha, 30}};
    spec.keyFieldCount = 1;
    spec.indexes = {{"Nume", {"Nume"}, true}};
    spec.languageDriver = c.driver;
    px::createTable(path, spec);
    {
      engine::Table t("N");
      t.setTableName(path);
      t.open();
      t.keepWriteLock(true);
      const char* words[] = {"şcoală", "Ţară înaltă", "árvíztűrő"};
      for (int32_t i = 1; i <= 3000; ++i) {
        t.append();
        t.fields(0).setAsInteger(i);
        t.fields(1).setAsString(i <= 3 ? std::string(words[i - 1]) : "Articol " + std::to_string(i * 7919 % 10007));
        t.post();
      }
      t.keepWriteLock(false);
    }
    CountingFileSystem fs;
    engine::OpenOptions options;
    options.readOnly = true;
    options.indexName = "Nume";
    options.fileSystem = &fs;
    auto cursor = engine::openCursor(path, engine::TableType::Paradox, options);
    for (const auto& [key, found] : c.searches) {
      fs.reads = 0;
      EXPECT_EQ(cursor->findKey(Key(std::string(key))), found) << key;
      EXPECT_LE(fs.reads, 8) << key;
    }
  }
}

// A file whose order is not the driver's as this program keeps it (a
// variant of the driver): the first change of the session is refused, with
// every file as it was. Here tables written in byte order are renamed to
// ANSIINTL, under which "a1" comes before "A5" and "a" before "B".
TEST(LanguageDrivers, AFileInAnotherOrderThanTheDriversIsRefusedBeforeAnyByteChanges) {
  SyncModeScope fast(engine::SyncMode::ProcessCrashOnly);
  struct Case {
    const char* name;
    std::vector<std::string> keys;  // appended in byte order under DBWINUS0
    std::string added;
    const char* message;
  };
  std::vector<std::string> twoRuns;  // whole blocks of "A5..." and then of "a1...": only the tree's entries disagree
  for (int i = 0; i < 60; ++i) twoRuns.push_back("A5-" + std::to_string(100 + i) + std::string(30, 'x'));
  for (int i = 0; i < 60; ++i) twoRuns.push_back("a1-" + std::to_string(100 + i) + std::string(30, 'x'));
  const std::vector<Case> cases = {
      {"records of a block", {"A", "B", "a", "b"}, "c", "N.DB: records 2 and 3 of block 1 are not in the order"},
      {"entries of the index", twoRuns, "A5-000", "N.PX: entries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.file("N.DB");
    px::TableSpec spec;
    spec.fields = {{"Nume", FieldType::Alpha, 40}, {"Nota", FieldType::Alpha, 10}};
    spec.keyFieldCount = 1;
    spec.blockSizeKb = 1;
    spec.languageDriver = "DBWINUS0";
    spec.codePage = 1252;
    px::createTable(path, spec);
    {
      engine::Table t("N");
      t.setTableName(path);
      t.open();
      for (const std::string& key : c.keys) {
        t.append();
        t.fields(0).setAsString(key);
        t.post();
      }
    }
    std::string header = readFile(path);
    const size_t at = header.find(std::string("DBWINUS0") + '\0');
    ASSERT_NE(at, std::string::npos);
    header.replace(at, 8, "ANSIINTL");
    writeFile(path, header);
    const auto before = familyBytes(dir.path(), "N");

    engine::Table t("N");
    t.setTableName(path);
    t.open();
    t.append();
    t.fields(0).setAsString(c.added);
    try {
      t.post();
      ADD_FAILURE() << "the row was written";
    } catch (const engine::EngineError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Unsupported) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("'ANSIINTL'"), std::string::npos) << e.what();
    }
    t.cancel();
    t.close();
    EXPECT_EQ(familyBytes(dir.path(), "N"), before);
  }
}

}  // namespace
}  // namespace quorvane::test
