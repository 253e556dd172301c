// FindKey through every index of the fixtures, and what a search costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "engine/error.h"
#include "engine/open.h"
#include "engine/paradox/create.h"
#include "engine/paradox/index_order.h"
#include "engine/table.h"
#include "tests/engine/paradox/paradox_test_support.h"
#include "tests/support/test_support.h"

namespace quorvane::test {
namespace {

using engine::Key;

std::unique_ptr<engine::Cursor> open(const std::string& relative, const std::string& index = "",
                                     engine::port::FileSystem* fs = nullptr) {
  engine::OpenOptions options;
  options.indexName = index;
  options.fileSystem = fs;
  options.readOnly = true;  // the fixtures themselves are only ever read
  return engine::openCursor(fixturePath(relative), engine::TableType::Paradox, options);
}

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A table keyed by an article code, with a case-insensitive index on a
// text field under a driver that orders letters its own way, in 1 KB blocks
// (many leaves for few rows); its path.
std::string makeIndexedByText(const ScratchDir& dir, const std::string& fileName, const std::string& field, int size) {
  const std::string path = dir.file(fileName);
  engine::paradox::TableSpec spec;
  spec.fields = {{"Cod", engine::FieldType::Long}, {field, engine::FieldType::Alpha, size}};
  spec.keyFieldCount = 1;
  spec.indexes = {{field, {field}, true}};
  spec.languageDriver = "ANSISLOV";
  spec.blockSizeKb = 1;
  engine::paradox::createTable(path, spec);
  return path;
}

TEST(ParadoxFindKey, EveryIndexOfTheFixturesFindsEveryRowByItsKey) {
  int searches = 0, caseInsensitiveSearches = 0;
  for (const std::string& table : paradoxFixtureTables()) {
    std::unique_ptr<engine::Cursor> probe;
    try {
      probe = open(table);
    } catch (const engine::EngineError&) {
      continue;  // encrypted, or its blob file is missing: covered elsewhere
    }
    for (const auto& index : probe->info().indexes) {
      if (!index.maintained) continue;  // out of date by design
      SCOPED_TRACE(table + " index \"" + index.name + "\"");
      auto walker = open(table, index.name);
      auto finder = open(table, index.name);
      const int leading = index.fields[0];
      for (bool more = walker->first(); more; more = walker->next()) {
        const std::string key = walker->read(leading).toText();
        ASSERT_TRUE(finder->findKey(Key(key))) << "key \"" << key << "\"";
        EXPECT_EQ(finder->read(leading).toText(), key);
        EXPECT_LE(finder->position(), walker->position());  // the first row with that key
        ++searches;
        if (index.caseInsensitive) {
          for (const std::string& variant : {lowerAscii(key), engine::foldCase(key)}) {
            ASSERT_TRUE(finder->findKey(Key(variant))) << "key \"" << variant << "\"";
            EXPECT_EQ(engine::foldCase(finder->read(leading).toText()), engine::foldCase(key));
            ++caseInsensitiveSearches;
          }
        }
      }
    }
  }
  EXPECT_GT(searches, 3000);
  EXPECT_GT(caseInsensitiveSearches, 500);
}

TEST(ParadoxFindKey, AWritableCopyFindsTheFirstRowOfEveryLeadingKeyLikeAReader) {
  // A cursor that can write searches the primary index down its tree and
  // into the data blocks, without the views a reader builds: the row found
  // for each leading value is the first of that value, where a composite
  // key's rows of one value run across blocks, and a value no row has is
  // not found (one that sorts between two blocks' rows included).
  int searches = 0;
  for (const std::string& table : paradoxFixtureTables()) {
    std::unique_ptr<engine::Cursor> reader;
    try {
      reader = open(table);
    } catch (const engine::EngineError&) {
      continue;
    }
    if (reader->info().keyFieldCount == 0) continue;
    SCOPED_TRACE(table);
    ScratchDir dir;
    const std::string name = table.substr(table.rfind('/') + 1);
    copyFamily(fixturePath(table.substr(0, table.rfind('/'))), name.substr(0, name.rfind('.')), dir.path());
    engine::OpenOptions options;
    std::unique_ptr<engine::Cursor> writer;
    try {
      writer = engine::openCursor(dir.file(name), engine::TableType::Paradox, options);
    } catch (const engine::EngineError&) {
      continue;
    }
    if (!writer->writable()) continue;
    std::string previous;
    for (bool more = reader->first(); more; more = reader->next()) {
      const std::string key = reader->read(0).toText();
      if (key == previous) continue;
      previous = key;
      ASSERT_TRUE(writer->findKey(Key(key))) << "key \"" << key << "\"";
      EXPECT_EQ(writer->position(), reader->position()) << "key \"" << key << "\"";
      if (reader->info().fields[0].type == engine::FieldType::Alpha &&
          key.size() < static_cast<size_t>(reader->info().fields[0].size)) {
        // Just above this value: below the next one.
        EXPECT_FALSE(writer->findKey(Key(key + "\x01"))) << "key \"" << key << "\" + 1";
      }
      ++searches;
    }
  }
  EXPECT_GT(searches, 1000);
}

// Searches in the order of the keys look in the leaf block of the search
// before first: a value whose rows run on from the block before must still
// land on its first row (searched going down, the block before is where its
// run ends), and a value no row has, between two in that block, is not
// found. A key out of order now and then (the block looked at first is then
// not the last one searched) changes nothing of what is found.
TEST(ParadoxFindKey, SearchesInKeyOrderLandOnTheFirstRowOfEachValue) {
  ScratchDir dir;
  const std::string path = makeIndexedByText(dir, "G.DB", "Grupa", 12);
  {
    engine::Table table("G");
    table.setTableName(path);
    table.open();
    // Values of one row and of a hundred (which fill blocks of their own),
    // every other value left out.
    for (int32_t cod = 1, value = 0; value < 60; value += 2) {
      const int rows = value % 10 == 0 ? 100 : 1;
      for (int r = 0; r < rows; ++r, ++cod) {
        table.append();
        table.fields(0).setAsInteger(cod);
        table.fields(1).setAsString("g" + std::to_string(1000 + value));
        table.post();
      }
    }
  }
  engine::OpenOptions options;
  options.indexName = "Grupa";
  options.readOnly = true;
  auto walker = engine::openCursor(path, engine::TableType::Paradox, options);
  auto finder = engine::openCursor(path, engine::TableType::Paradox, options);
  std::map<std::string, int64_t> firstOf;
  for (bool more = walker->first(); more; more = walker->next())
    firstOf.emplace(walker->read(1).toText(), walker->position());
  ASSERT_EQ(firstOf.size(), 30u);
  // Up and down, each key twice (as an import table with a name twice);
  // then up with a key from elsewhere after every third.
  std::vector<int> values;
  for (int i = 0; i < 120; ++i) values.push_back(i / 2);
  for (int i = 0; i < 120; ++i) values.push_back(59 - i / 2);
  for (int i = 0; i < 120; ++i) {
    values.push_back(i / 2);
    if (i % 3 == 2) values.push_back((i * 7 + 31) % 60);
  }
  for (const int value : values) {
    const std::string key = "G" + std::to_string(1000 + value);  // the index folds case
    const auto expected = firstOf.find("g" + std::to_string(1000 + value));
    EXPECT_EQ(finder->findKey(Key(key)), expected != firstOf.end()) << key;
    if (expected != firstOf.end()) {
      EXPECT_EQ(finder->position(), expected->second) << key;
    }
  }
}

// Searches through a text index in a driver's order keep the sort keys of
// the tree's entries: rows inserted between searches (by the same writer,
// and by another program) change those entries, and every search must still
// find its row.
TEST(ParadoxFindKey, SearchesThroughATextIndexFollowItsTreeAsItChanges) {
  ScratchDir dir;
  const std::string path = makeIndexedByText(dir, "T.DB", "Nume", 20);
  engine::Table writer("W"), other("O");
  for (engine::Table* t : {&writer, &other}) {
    t->setTableName(path);
    t->setIndexName("Nume");
    t->open();
  }
  // Names in a scattered order, with letters the driver orders its own way.
  auto nameOf = [](int32_t cod) { return (cod % 3 == 0 ? "Ţeavă " : "articol ") + std::to_string((cod * 7919) % 1000 + 1000); };
  std::vector<int32_t> present;
  int32_t next = 1;
  for (int round = 0; round < 12; ++round) {
    engine::Table& inserter = round % 3 == 2 ? other : writer;
    for (int i = 0; i < 60; ++i, ++next) {
      inserter.append();
      inserter.fields(0).setAsInteger(next);
      inserter.fields(1).setAsString(nameOf(next));
      inserter.post();
      present.push_back(next);
    }
    inserter.flush();
    for (const int32_t cod : present) {
      const std::string name = nameOf(cod);
      ASSERT_TRUE(writer.findKey(Key(name))) << "round " << round << ": " << name;
      EXPECT_EQ(writer.fields(1).asString(), name) << "round " << round;
    }
  }
}

// Searches for names in no order of the index each go down its tree, until
// there were enough of them for a table of every key to cost less: what
// they find must be what searches in the index's order find (the first row
// of each name as the driver compares them, case folded), and a change that
// another program makes to the table must reach them.
TEST(ParadoxFindKey, SearchesInNoOrderFindWhatSearchesInOrderFind) {
  ScratchDir dir;
  const std::string path = makeIndexedByText(dir, "A.DB", "Nume", 20);
  // Each name in three letter cases, the index holding them as one.
  auto base = [](int n) { return (n % 3 == 0 ? "Ţeavă " : n % 3 == 1 ? "articol " : "Şină ") + std::to_string(1000 + n); };
  auto nameOf = [&](int32_t cod) {
    const std::string name = base((cod * 7919) % 250);
    return cod % 3 == 0 ? name : cod % 3 == 1 ? engine::foldCase(name) : lowerAscii(name);
  };
  engine::Table writer("W");
  writer.setTableName(path);
  writer.open();
  auto put = [&](int32_t cod, const std::string& name) {
    editOrAppend(writer, cod);
    writer.fields(1).setAsString(name);
    writer.post();
  };
  for (int32_t cod = 1; cod <= 700; ++cod) put(cod, nameOf(cod));
  writer.flush();

  std::vector<std::string> keys;
  for (int n = 0; n < 300; ++n) {  // names 250..299 no row has yet
    keys.push_back(base(n));
    keys.push_back(lowerAscii(base(n)));
  }
  engine::OpenOptions options;
  options.indexName = "Nume";
  options.readOnly = true;
  auto shuffled = engine::openCursor(path, engine::TableType::Paradox, options);
  auto compare = [&](const std::string& when) {
    SCOPED_TRACE(when);
    auto inOrder = engine::openCursor(path, engine::TableType::Paradox, options);
    std::map<std::string, int64_t> expected;  // key -> position, -1: none
    std::vector<std::string> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& key : sorted) expected[key] = inOrder->findKey(Key(key)) ? inOrder->position() : -1;
    std::vector<std::string> order = keys;
    std::mt19937 random(7);
    for (int pass = 0; pass < 2; ++pass) {
      std::shuffle(order.begin(), order.end(), random);
      for (const std::string& key : order) {
        const int64_t position = expected.at(key);
        ASSERT_EQ(shuffled->findKey(Key(key)), position >= 0) << key;
        if (position < 0) continue;
        EXPECT_EQ(shuffled->position(), position) << key;
        EXPECT_EQ(engine::foldCase(shuffled->read(1).toText()), engine::foldCase(key)) << key;
      }
    }
  };
  compare("as written");
  // Another program renames rows (names that leave the index, names new to
  // it) and adds rows of new names.
  for (int32_t cod = 1; cod <= 90; ++cod) put(cod, base(250 + cod % 25));
  for (int32_t cod = 701; cod <= 760; ++cod) put(cod, lowerAscii(base(275 + cod % 25)));
  writer.flush();
  compare("after another program's changes");
}

// A writer's searches by the primary key look first in the data block where
// its last search ended: rows it inserts meanwhile (splitting that block),
// keys it changes (emptying blocks, which are released, the one searched
// last among them) and rows another program writes must never make a search
// miss a row or land on another.
TEST(ParadoxFindKey, AWritersSearchesInKeyOrderFollowItsOwnAndOthersChanges) {
  ScratchDir dir;
  const std::string path = dir.file("N.DB");
  engine::paradox::TableSpec spec;
  spec.fields = {{"Cod", engine::FieldType::Long}, {"Text", engine::FieldType::Alpha, 40}};
  spec.keyFieldCount = 1;
  spec.blockSizeKb = 1;
  engine::paradox::createTable(path, spec);
  std::map<int32_t, std::string> expected;
  engine::Table writer("W");
  writer.setTableName(path);
  writer.open();
  auto add = [&](engine::Table& table, int32_t cod, const std::string& text) {
    table.append();
    table.fields(0).setAsInteger(cod);
    table.fields(1).setAsString(text);
    table.post();
    expected[cod] = text;
  };
  for (int32_t cod = 2; cod <= 800; cod += 2) add(writer, cod, "r" + std::to_string(cod));
  engine::Table other("O");
  other.setTableName(path);
  other.open();
  // Rows from..to (those there are) get keys far above every other.
  auto moveAway = [&](int32_t from, int32_t to) {
    for (int32_t cod = from; cod <= to; ++cod) {
      if (!expected.count(cod)) continue;
      ASSERT_TRUE(writer.findKey(Key(cod))) << cod;
      writer.edit();
      writer.fields(0).setAsInteger(cod + 5000);
      writer.post();
      expected[cod + 5000] = expected[cod];
      expected.erase(cod);
    }
  };
  for (int32_t cod = 1; cod <= 800; ++cod) {
    const auto row = expected.find(cod);
    ASSERT_EQ(writer.findKey(Key(cod)), row != expected.end()) << cod;
    if (row != expected.end())
      EXPECT_EQ(writer.fields(1).asString(), row->second) << cod;
    else
      add(writer, cod, "w" + std::to_string(cod));
    if (cod % 97 == 0) {  // just ahead, a key no row has yet
      const int32_t ahead = expected.count(cod + 3) ? cod + 4 : cod + 3;
      add(other, ahead, "o" + std::to_string(ahead));
    }
    if (cod == 300) moveAway(420, 480);                                   // blocks ahead emptied
    if (cod == 600) moveAway(560, 640);                                   // the block searched last too
  }
  engine::OpenOptions options;
  options.readOnly = true;
  auto reader = engine::openCursor(path, engine::TableType::Paradox, options);
  for (const auto& [cod, text] : expected) {
    ASSERT_TRUE(writer.findKey(Key(cod))) << cod;
    EXPECT_EQ(writer.fields(1).asString(), text) << cod;
    ASSERT_TRUE(reader->findKey(Key(cod))) << cod;
    EXPECT_EQ(reader->read(1).toText(), text) << cod;
  }
  for (auto row = expected.rbegin(); row != expected.rend(); ++row) {  // and down
    ASSERT_TRUE(writer.findKey(Key(row->first))) << row->first;
    EXPECT_EQ(writer.fields(1).asString(), row->second) << row->first;
    EXPECT_FALSE(writer.findKey(Key(row->first + 1)) && !expected.count(row->first + 1)) << row->first + 1;
  }
  EXPECT_EQ(reader->recordCount(), static_cast<int64_t>(expected.size()));
}

TEST(ParadoxFindKey, AMissingKeyLeavesTheCurrentRow) {
  struct Case {
    const char* table;
    const char* index;
    Key key;
  };
  const std::vector<Case> cases = {
      {"paradox/paradoxdriver/areas/ZIPCODES.DB", "", Key(std::string("99999"))},
      {"paradox/paradoxdriver/areas/ZIPCODES.DB", "", Key(std::string("00000"))},
      {"paradox/paradoxdriver/db/CUSTOMER.DB", "", Key(int32_t{1000})},
      {"paradox/paradoxdriver/db/CUSTOMER.DB", "City", Key(std::string("Nowhere"))},
      {"paradox/paradoxdriver/db/AREACODES.DB", "ste", Key(std::string("zz"))},
      {"paradox/paradoxdriver/mtdemo/RENTAL.DB", "", Key(std::string("1999-01-01"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.index);
    auto cursor = open(c.table, c.index);
    ASSERT_TRUE(cursor->seek(2));
    const std::string before = cursor->read(0).toText();
    EXPECT_FALSE(cursor->findKey(c.key));
    EXPECT_EQ(cursor->position(), 2);
    EXPECT_EQ(cursor->read(0).toText(), before);
  }
}

TEST(ParadoxFindKey, KeysTheLeadingFieldCannotTakeAreErrors) {
  auto customer = open("paradox/paradoxdriver/db/CUSTOMER.DB");  // key: an autoincrement
  for (const char* bad : {"abc", "12x", "3000000000"}) {
    try {
      customer->findKey(Key(std::string(bad)));
      ADD_FAILURE() << bad;
    } catch (const engine::EngineError& e) {
      EXPECT_EQ(e.kind(), engine::ErrorKind::Conversion) << e.what();
      EXPECT_NE(std::string(e.what()).find("CUSTOMER.DB: field \"CustNo\""), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(customer->findKey(Key(std::string(" 5"))));  // as the integer conversion reads it
  EXPECT_TRUE(customer->findKey(Key(std::string("0x1"))));
  EXPECT_FALSE(customer->findKey(Key(std::string(""))));  // the blank key: no row has one

  auto rental = open("paradox/paradoxdriver/mtdemo/RENTAL.DB");  // key: a date
  EXPECT_THROW(rental->findKey(Key(std::string("1989-02-30"))), engine::EngineError);
  EXPECT_TRUE(rental->findKey(Key(std::string("1989-01-10"))));

  auto unkeyed = open("paradox/teverett-paradoxReader/PCLDATA/PCL.DB");
  EXPECT_THROW(unkeyed->findKey(Key(std::string("x"))), engine::EngineError);
}

TEST(ParadoxFindKey, ATextKeyIsCutToTheFieldsSizeInBytes) {
  // ZIPCODES is keyed on a 5-byte Alpha: a longer identifier finds the row
  // whose key is its beginning.
  auto zip = open("paradox/paradoxdriver/areas/ZIPCODES.DB");
  ASSERT_TRUE(zip->findKey(Key(std::string("77541-1234 Freeport"))));
  EXPECT_EQ(zip->read(0).toText(), "77541");
}

TEST(ParadoxFindKey, ASearchReadsAFewBlocksNotTheTable) {
  {
    CountingFileSystem fs;
    auto zip = open("paradox/paradoxdriver/areas/ZIPCODES.DB", "", &fs);  // 686 blocks, a 2-level tree
    EXPECT_TRUE(dynamic_cast<engine::Cursor*>(zip.get()));
    for (const char* key : {"00401", "26764", "51441", "77541", "99950", "12345", "60601"}) {
      fs.reads = 0;
      zip->findKey(Key(std::string(key)));
      EXPECT_LE(fs.reads, 6) << key;
    }
  }
  {
    // An index whose order is a language driver's (ANSII850): the first
    // search reads the index once, every later one a couple of blocks.
    CountingFileSystem fs;
    auto customer = open("paradox/paradoxdriver/db/CUSTOMER.DB", "City", &fs);
    fs.reads = 0;
    EXPECT_TRUE(customer->findKey(Key(std::string("Santa Cruz"))));
    const long firstSearch = fs.reads;
    EXPECT_LE(firstSearch, 4);  // one 2 KB block of .X06
    for (const char* city : {"Santa Cruz", "Kato Paphos", "Nowhere"}) {
      fs.reads = 0;
      customer->findKey(Key(std::string(city)));
      customer->read(1);
      EXPECT_LE(fs.reads, 2) << city;
    }
  }
}

TEST(ParadoxFindKey, AnIndexPutBackFromBeforeARowChangedIsOutOfDateNotFollowed) {
  ScratchDir dir;
  const std::string path = makeNotes(dir.path());
  auto put = [&](int32_t key, const std::string& name) {
    engine::Table t("NOTE");
    t.setTableName(path);
    t.open();
    editOrAppend(t, key);
    t.fieldByName("Nume").setAsString(name);
    t.post();
  };
  for (int32_t key = 1; key <= 50; ++key) put(key, "Articol " + std::to_string(key));
  const auto before = familyBytes(dir.path(), "NOTE");
  put(7, "Redenumit");  // a rename: no key of the primary index changes
  for (const auto& [name, bytes] : before)
    if (name.find(".X") != std::string::npos || name.find(".Y") != std::string::npos) writeFile(dir.file(name), bytes);

  for (const bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "a reader" : "a writer");
    engine::OpenOptions options;
    options.indexName = "Nume";
    options.readOnly = readOnly;
    auto cursor = engine::openCursor(path, engine::TableType::Paradox, options);
    EXPECT_TRUE(cursor->findKey(Key(std::string("ARTICOL 8"))));  // an entry that still holds
    EXPECT_EQ(cursor->read(1).toText(), "Articol 8");
    try {
      cursor->findKey(Key(std::string("Articol 7")));
      ADD_FAILURE() << "the search landed on \"" << cursor->read(1).toText() << "\"";
    } catch (const engine::EngineError& e) {
      EXPECT_EQ(e.kind(), engine::ErrorKind::Damaged);
      EXPECT_EQ(std::string(e.what()).rfind("NOTE.XG0: index out of date", 0), 0u) << e.what();
    }
  }
  EXPECT_NE(joinedLines(engine::checkTable(path, engine::TableType::Paradox, {})).find("NOTE.XG0"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::test
