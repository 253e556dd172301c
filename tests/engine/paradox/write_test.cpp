// Writing tables: random upserts into created tables of several shapes and
// into copies of real families, each afterwards compared row by row with a
// model (through the primary key and every secondary index), read by pxlib,
// and checked by `check` and by the independent checker.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "engine/error.h"
#include "engine/open.h"
#include "engine/paradox/chain_order.h"
#include "engine/paradox/create.h"
#include "engine/paradox/field_codec.h"
#include "engine/paradox/family.h"
#include "engine/paradox/header.h"
#include "engine/paradox/paradox_cursor.h"
#include "engine/paradox/transaction.h"
#include "engine/table.h"
#include "tests/engine/paradox/paradox_test_support.h"
#include "tests/engine/paradox/write_model.h"
#include "tests/support/test_support.h"

namespace quorvane::test {
namespace {

using engine::FieldType;
namespace px = engine::paradox;

// Sanitizer builds run the same tests with fewer rows.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kScale = 4;
#else
constexpr int kScale = 1;
#endif

std::string dumpThrough(const std::string& path, const std::string& index) {
  engine::OpenOptions options;
  options.indexName = index;
  options.readOnly = true;
  auto cursor = engine::openCursor(path, engine::TableType::Paradox, options);
  return dumpRows(*cursor);
}

// Everything the tests require of a family after writing: the rows of the
// model in every order, pxlib's reading, `check` and the independent check.
void expectFamilyHolds(const std::string& path, const TableModel& model, bool exactHints) {
  engine::OpenOptions readOnly;
  readOnly.readOnly = true;
  auto cursor = engine::openCursor(path, engine::TableType::Paradox, readOnly);
  const engine::TableInfo info = cursor->info();
  EXPECT_EQ(dumpRows(*cursor), model.dump());
  for (const auto& index : info.indexes) {
    if (index.primary) continue;
    SCOPED_TRACE("index " + index.name);
    EXPECT_EQ(dumpThrough(path, index.name), model.dump(&index));
  }
  std::vector<int> leaders;
  for (const auto& f : info.fields) leaders.push_back(f.size - 10);
  EXPECT_EQ(pxlibDump(path, info.codePage), model.pxlibView(leaders));
  EXPECT_EQ(joinedLines(engine::checkTable(path, engine::TableType::Paradox, readOnly)), "");
  EXPECT_EQ(independentCheck(path, exactHints), "ok\n");
}

// Random upserts into the table at `path` (and its model); returns how
// often each outcome came, and the model.
std::pair<std::map<TableModel::Outcome, int>, TableModel> upsertAtRandom(const std::string& path, int64_t keyLow,
                                                                          int64_t keyHigh, int upserts, unsigned seed) {
  engine::Table table("T");
  table.setTableName(path);
  table.open();
  TableModel model(table);
  model.keyLow = keyLow;
  model.keyHigh = keyHigh;
  std::mt19937 random(seed);
  std::map<TableModel::Outcome, int> outcomes;
  for (int i = 0; i < upserts / kScale; ++i) ++outcomes[model.upsert(table, random)];
  return {outcomes, model};
}

struct Shape {
  const char* name;
  px::TableSpec spec;
  int64_t keyLow, keyHigh;
  int upserts;
  int primaryLevels = 1;  // the .PX's levels at least, after the upserts
};

int levelsOf(const std::string& path) { return px::decodeHeader(readFile(path), path).indexLevels; }

std::vector<Shape> shapes() {
  std::vector<Shape> list;
  {
    // The notes table with a name and two indexes; 1 KB blocks split often.
    px::TableSpec s;
    s.fields = {{"Cod", FieldType::Long}, {"Denumire", FieldType::Alpha, 24}, {"Extern", FieldType::Alpha, 6},
                {"Descriere", FieldType::Memo, 40}};
    s.keyFieldCount = 1;
    s.indexes = {{"Denumire", {"Denumire"}, true}, {"Extern", {"Extern"}, false}};
    s.blockSizeKb = 1;
    list.push_back({"long key, case-insensitive and case-sensitive indexes", s, 1, 900, 3000});
  }
  {
    // A key of two fields, one of them text, and numeric indexed fields.
    px::TableSpec s;
    s.fields = {{"Grupa", FieldType::Short}, {"Cod", FieldType::Alpha, 6}, {"Pret", FieldType::Money},
                {"Data", FieldType::Date}, {"Activ", FieldType::Logical}, {"Cant", FieldType::Number}};
    s.keyFieldCount = 2;
    s.indexes = {{"Pret", {"Pret"}, false}, {"DataActiv", {"Data", "Activ"}, false}};
    s.blockSizeKb = 2;
    list.push_back({"composite key with text, numeric indexes", s, -20, 20, 2500});
  }
  {
    // A text key under the DOS 'ascii' driver, level 5.
    // Long keys make deep trees of few rows: every level is exercised.
    px::TableSpec s;
    s.fields = {{"Cheie", FieldType::Alpha, 60}, {"Nume", FieldType::Alpha, 30}, {"Nota", FieldType::Memo, 20}};
    s.keyFieldCount = 1;
    s.indexes = {{"Nume", {"Nume"}, true}};
    s.codePage = 852;
    s.languageDriver = "ascii";
    s.level = 5;
    s.blockSizeKb = 1;
    list.push_back({"text key, ascii driver, level 5", s, 0, 0, 2500, 2});
  }
  {
    // An autoincrement key, as many real tables have.
    px::TableSpec s;
    s.fields = {{"Id", FieldType::Autoinc}, {"Text", FieldType::Alpha, 10}, {"Memo", FieldType::Memo, 11}};
    s.keyFieldCount = 1;
    s.indexes = {{"Text", {"Text"}, false}};
    s.blockSizeKb = 1;
    list.push_back({"autoincrement key", s, 0, 0, 1500});
  }
  return list;
}

TEST(ParadoxWriting, RandomUpsertsKeepCreatedTablesInOrderThroughEveryIndex) {
  const SyncModeScope syncing(engine::SyncMode::ProcessCrashOnly);
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    ScratchDir dir;
    const std::string path = dir.file("T.DB");
    px::createTable(path, shape.spec);
    auto [outcomes, model] = upsertAtRandom(path, shape.keyLow, shape.keyHigh, shape.upserts, 7);
    EXPECT_GT(outcomes[TableModel::Outcome::Appended], 0);
    EXPECT_GT(outcomes[TableModel::Outcome::Edited], 0);
    if (shape.spec.fields[0].type != FieldType::Autoinc) {
      EXPECT_GT(outcomes[TableModel::Outcome::Moved], 0);
      EXPECT_GT(outcomes[TableModel::Outcome::Refused], 0);
    }
    EXPECT_GE(levelsOf(dir.file("T.PX")), shape.primaryLevels);
    expectFamilyHolds(path, model, true);
  }
}

struct RealFamily {
  const char* directory;  // under paradox/
  const char* stem;
  int64_t keyLow, keyHigh;
};

// Real families with a primary index, secondary indexes and blobs between
// them, each written by the format's own engine.
const RealFamily kRealFamilies[] = {
    {"paradoxdriver/db", "AREACODES", 0, 0},     // text key, a case-insensitive index, 16 KB blocks
    {"paradoxdriver/joins", "C", -5, 60},        // two single-field indexes
    {"paradoxdriver/joins", "fk4", -5, 60},      // a composite named index
    {"paradoxdriver/joins", "multiple", 0, 0},   // empty, autoincrement key, two indexes
    {"paradoxdriver/fields", "memo", 0, 0},      // autoincrement key, memos in the .MB
    {"paradoxdriver/db", "ORDERS", 1000, 1400},  // a numeric key
    {"paradoxdriver/geog", "County", 1, 60000},  // 3218 rows in 16 KB blocks
    {"paradoxdriver/mtdemo", "STORE", 0, 0},     // Paradox 3.0, a text key
    {"paradoxdriver/mtdemo", "RENTAL", 0, 0},    // Paradox 3.0, a key of three fields, free blocks
};

TEST(ParadoxWriting, CopiesOfRealFamiliesTakeThousandsOfUpserts) {
  const SyncModeScope syncing(engine::SyncMode::ProcessCrashOnly);
  for (const RealFamily& family : kRealFamilies) {
    SCOPED_TRACE(family.stem);
    ScratchDir dir;
    copyFamily(fixturePath(std::string("paradox/") + family.directory), family.stem, dir.path());
    std::string path;
    for (const char* ext : {".DB", ".db"})
      if (std::filesystem::exists(dir.file(std::string(family.stem) + ext))) path = dir.file(std::string(family.stem) + ext);
    const TableModel model = upsertAtRandom(path, family.keyLow, family.keyHigh, 2000, 11).second;
    // Hints the engine that wrote the fixture left stale stay stale unless
    // a row moved; the others are required to be right.
    expectFamilyHolds(path, model, false);
  }
}

}  // namespace
}  // namespace quorvane::test

namespace quorvane::test {
namespace {

// A table of ten rows a block (1 KB blocks, 100-byte rows) with one index.
struct SmallTable {
  ScratchDir dir;
  std::string path = dir.file("S.DB");
  engine::Table table{"S"};
  SmallTable() {
    px::TableSpec spec;
    spec.fields = {{"Cod", FieldType::Long}, {"Nume", FieldType::Alpha, 96}};
    spec.keyFieldCount = 1;
    spec.indexes = {{"Nume", {"Nume"}, true}};
    spec.blockSizeKb = 1;
    px::createTable(path, spec);
    table.setTableName(path);
    table.open();
  }
  void put(int32_t key, const std::string& name) {
    editOrAppend(table, key);
    table.fields(1).setAsString(name);
    table.post();
  }
  void move(int32_t from, int32_t to) {
    ASSERT_TRUE(table.findKey(engine::Key(from)));
    table.edit();
    table.fields(0).setAsInteger(to);
    table.post();
  }
  // The chain: (block, first key, rows) in order; and the free list's head.
  struct Link {
    uint32_t block;
    int64_t firstKey;
    uint32_t rows;
    bool operator==(const Link&) const = default;
  };
  std::vector<Link> chain() {
    engine::OpenOptions options;
    options.readOnly = true;
    auto family = px::Family::open(path, options);
    px::ChainOrder order(family->data());
    std::vector<Link> links;
    for (const auto& l : order.chain())
      links.push_back({l.block, l.records ? engine::decodeSortableInteger(order.record({l.block, 0}).substr(0, 4)) : -1, l.records});
    return links;
  }
  px::FileHeader header() { return px::decodeHeader(readFile(path), path); }
};

TEST(ParadoxWriting, BlocksFillSplitAndEmptyAsTheFormatsOwnEngineDoes) {
  const SyncModeScope syncing(engine::SyncMode::ProcessCrashOnly);
  {
    SCOPED_TRACE("appending in key order fills every block but the last");
    SmallTable t;
    for (int k = 1; k <= 35; ++k) t.put(k, "n");
    using L = SmallTable::Link;
    EXPECT_EQ(t.chain(), (std::vector<L>{{1, 1, 10}, {2, 11, 10}, {3, 21, 10}, {4, 31, 5}}));
  }
  {
    SCOPED_TRACE("a row into a full block in the middle splits it in halves, the new block after it");
    SmallTable t;
    for (int k = 10; k <= 300; k += 10) t.put(k, "n");  // blocks 10-100, 110-200, 210-300
    t.put(55, "n");
    using L = SmallTable::Link;
    EXPECT_EQ(t.chain(), (std::vector<L>{{1, 10, 6}, {4, 60, 5}, {2, 110, 10}, {3, 210, 10}}));
    EXPECT_EQ(t.header().lastBlock, 3);
  }
  {
    SCOPED_TRACE("a row into the full last block continues in a new block");
    SmallTable t;
    for (int k = 10; k <= 100; k += 10) t.put(k, "n");
    t.put(55, "n");
    using L = SmallTable::Link;
    EXPECT_EQ(t.chain(), (std::vector<L>{{1, 10, 10}, {2, 100, 1}}));
  }
  {
    SCOPED_TRACE("a row whose new key splits the full block it is in leaves its old place with the split");
    SmallTable t;
    for (int k = 10; k <= 100; k += 10) t.put(k, "name " + std::to_string(k));
    t.move(100, 55);  // the split moves the row's old version on to a new block, which then empties
    using L = SmallTable::Link;
    EXPECT_EQ(t.chain(), (std::vector<L>{{1, 10, 10}}));
    t.table.close();
    EXPECT_EQ(joinedLines(engine::checkTable(t.path, engine::TableType::Paradox, {})), "");
    EXPECT_EQ(independentCheck(t.path), "ok\n");
  }
  {
    SCOPED_TRACE("an emptied first block takes the next block's rows; that block is reused before the file grows");
    SmallTable t;
    for (int k = 1; k <= 25; ++k) t.put(k, "name " + std::to_string(k));
    for (int k = 1; k <= 10; ++k) t.move(k, 100 + k);  // block 1 empties
    using L = SmallTable::Link;
    EXPECT_EQ(t.chain(), (std::vector<L>{{1, 11, 10}, {3, 21, 10}, {4, 106, 5}}));
    EXPECT_EQ(t.header().firstFreeBlock, 2);
    for (int k = 200; k <= 205; ++k) t.put(k, "n");
    EXPECT_EQ(t.header().firstFreeBlock, 0);
    EXPECT_EQ(t.header().fileBlocks, 4);
    t.table.close();
    EXPECT_EQ(joinedLines(engine::checkTable(t.path, engine::TableType::Paradox, {})), "");
    EXPECT_EQ(independentCheck(t.path), "ok\n");
  }
}

TEST(ParadoxWriting, KeysPastTheEndOfAFullBlockOpenTheNextBlock) {
  const SyncModeScope syncing(engine::SyncMode::ProcessCrashOnly);
  using L = SmallTable::Link;
  struct Case {
    const char* what;
    std::vector<int32_t> keys;  // put in this order after blocks 10-100, 110-200, 210-300
    std::vector<L> chain;
  };
  const std::vector<Case> cases = {
      {"the next block full: it splits, the key first in its lower half",
       {105},
       {{1, 10, 10}, {2, 105, 6}, {4, 160, 5}, {3, 210, 10}}},
      {"the next block with room: the key goes to its front",
       {155, 105},
       {{1, 10, 10}, {2, 105, 7}, {4, 160, 5}, {3, 210, 10}}},
      {"the next block the last and full: it splits in halves (the key is not past the table's end)",
       {205},
       {{1, 10, 10}, {2, 110, 10}, {3, 205, 6}, {4, 260, 5}}},
      {"past the end of the last block: it continues in a new block", {305}, {{1, 10, 10}, {2, 110, 10}, {3, 210, 10}, {4, 305, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SmallTable t;
    for (int k = 10; k <= 300; k += 10) t.put(k, "n");
    for (int32_t k : c.keys) t.put(k, "n");
    EXPECT_EQ(t.chain(), c.chain);
    t.table.close();
    EXPECT_EQ(joinedLines(engine::checkTable(t.path, engine::TableType::Paradox, {})), "");
    EXPECT_EQ(independentCheck(t.path), "ok\n");
  }
  {
    SCOPED_TRACE("a key that opens or closes a block is still a duplicate");
    SmallTable t;
    for (int k = 10; k <= 300; k += 10) t.put(k, "n");
    for (int32_t key : {10, 100, 110, 200, 210, 300}) {
      SCOPED_TRACE(key);
      t.table.append();
      t.table.fields(0).setAsInteger(key);
      t.table.fields(1).setAsString("again");
      try {
        t.table.post();
        ADD_FAILURE() << "the duplicate was posted";
      } catch (const engine::EngineError& e) {
        EXPECT_EQ(e.kind(), engine::ErrorKind::KeyViolation);
      }
      t.table.cancel();
    }
    EXPECT_EQ(t.chain(), (std::vector<L>{{1, 10, 10}, {2, 110, 10}, {3, 210, 10}}));
  }
  {
    SCOPED_TRACE("keys put in order among as many others leave every block full");
    SmallTable t;
    std::string expected = "Cod\tNume\n";
    for (int k = 2; k <= 400; k += 2) t.put(k, "name " + std::to_string(k));
    for (int k = 1; k <= 400; k += 2) t.put(k, "name " + std::to_string(k));
    for (int k = 1; k <= 400; ++k) expected += std::to_string(k) + "\tname " + std::to_string(k) + "\n";
    const std::vector<L> chain = t.chain();
    EXPECT_EQ(chain.size(), 40u);
    for (const auto& link : chain) EXPECT_EQ(link.rows, 10u) << "block " << link.block;
    EXPECT_EQ(t.header().usedBlocks, 40);
    t.table.close();
    EXPECT_EQ(pxlibDump(t.path, 1252), expected);
    EXPECT_EQ(joinedLines(engine::checkTable(t.path, engine::TableType::Paradox, {})), "");
    EXPECT_EQ(independentCheck(t.path), "ok\n");
  }
  {
    SCOPED_TRACE("a next block whose entry is in another index block: the full block splits");
    SmallTable t;
    // Blocks appended in key order fill an index block with all the entries
    // it takes; the next block's entry opens a second index block.
    const px::FileHeader index = px::decodeHeader(readFile(t.dir.file("S.PX")), t.dir.file("S.PX"));
    const int entries = static_cast<int>((index.blockSize() - px::BlockHeader::kSize) / index.recordSize) - 1;
    for (int k = 10; k <= (entries + 1) * 100; k += 10) t.put(k, "n");
    ASSERT_EQ(levelsOf(t.dir.file("S.PX")), 2);
    t.put(entries * 100 + 5, "n");
    const std::vector<L> chain = t.chain();
    ASSERT_EQ(chain.size(), static_cast<size_t>(entries) + 2);
    const auto block = static_cast<uint32_t>(entries);
    EXPECT_EQ(chain[block - 1], (L{block, entries * 100 - 90, 6}));
    EXPECT_EQ(chain[block], (L{block + 2, entries * 100 - 30, 5}));
    EXPECT_EQ(chain[block + 1], (L{block + 1, entries * 100 + 10, 10}));
    t.table.close();
    EXPECT_EQ(joinedLines(engine::checkTable(t.path, engine::TableType::Paradox, {})), "");
    EXPECT_EQ(independentCheck(t.path), "ok\n");
  }
}

// A key change inserts the row under its new key, then removes it under the
// old one. When the insert splits the full block that holds the old key,
// the row moves before it is removed: only the rows that stay need their
// index entries' block numbers set right (write_path_fuzz found a change of
// key refused with "a row of the table has no entry in the index").
TEST(ParadoxWriting, AKeyChangeThatSplitsTheBlockOfTheOldKey) {
  const SyncModeScope syncing(engine::SyncMode::ProcessCrashOnly);
  struct Case {
    int32_t from, to;
  };
  for (const Case& c : {Case{190, 115}, Case{200, 105}, Case{150, 155}, Case{110, 195}, Case{300, 215}}) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    SmallTable t;
    std::map<int32_t, std::string> rows;
    for (int k = 10; k <= 300; k += 10) {
      t.put(k, "name " + std::to_string(k % 70));
      rows[k] = "name " + std::to_string(k % 70);
    }
    t.move(c.from, c.to);
    rows[c.to] = rows[c.from];
    rows.erase(c.from);
    t.table.close();
    std::string expected = "Cod\tNume\n";
    std::multimap<std::string, int32_t> byName;
    for (const auto& [key, name] : rows) {
      expected += std::to_string(key) + "\t" + name + "\n";
      byName.emplace(name, key);
    }
    std::string expectedByName = "Cod\tNume\n";
    for (const auto& [name, key] : byName) expectedByName += std::to_string(key) + "\t" + name + "\n";
    EXPECT_EQ(dumpThrough(t.path, ""), expected);
    EXPECT_EQ(dumpThrough(t.path, "Nume"), expectedByName);
    EXPECT_EQ(joinedLines(engine::checkTable(t.path, engine::TableType::Paradox, {})), "");
    EXPECT_EQ(independentCheck(t.path), "ok\n");
  }
}

}  // namespace
}  // namespace quorvane::test

namespace quorvane::test {
namespace {

TEST(ParadoxWriting, ANotesTableTakesAHundredThousandAppendsAndEditsInRandomOrder) {
  const SyncModeScope syncing(engine::SyncMode::ProcessCrashOnly);
  ScratchDir dir;
  const std::string path = dir.file("NARTPIC.DB");
  px::TableSpec spec;
  spec.fields = {{"Cod", FieldType::Long}, {"Descriere", FieldType::Memo, 60}};
  spec.keyFieldCount = 1;
  px::createTable(path, spec);
  std::map<int32_t, std::string> expected;
  std::mt19937 random(23);
  const int operations = 100000 / kScale;
  {
    engine::Table table("NARTPIC");
    table.setTableName(path);
    table.open();
    for (int i = 0; i < operations; ++i) {
      const int32_t code = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(operations * 3 / 4));
      // Mostly notes that fit the record, some that go to the .MB.
      const size_t length = random() % 10 == 0 ? 100 + random() % 3000 : random() % 50;
      const std::string note = "Nota " + std::to_string(i) + " " + std::string(length, static_cast<char>('a' + i % 26));
      editOrAppend(table, code);
      table.fieldByName("Descriere").setAsString(note);
      table.post();
      expected[code] = note;
      // A row written is found as written, by the same table, at once.
      const int32_t again = i % 2 ? code : expected.begin()->first;
      ASSERT_TRUE(table.findKey(engine::Key(again)));
      ASSERT_EQ(table.fieldByName("Descriere").asString(), expected[again]);
    }
  }
  EXPECT_GE(levelsOf(dir.file("NARTPIC.PX")), 2);
  const px::FileHeader db = px::decodeHeader(readFile(path), path);
  EXPECT_EQ(db.recordCount, expected.size());
  EXPECT_GE(db.usedBlocks, expected.size() / 64);  // rows of 64 bytes, 4 KB blocks: many splits
  engine::OpenOptions readOnly;
  readOnly.readOnly = true;
  auto cursor = engine::openCursor(path, engine::TableType::Paradox, readOnly);
  auto it = expected.begin();
  for (bool more = cursor->first(); more; more = cursor->next(), ++it) {
    ASSERT_NE(it, expected.end());
    ASSERT_EQ(cursor->read(0).int64(), it->first);
    ASSERT_EQ(cursor->read(1).str(), it->second);
  }
  EXPECT_EQ(it, expected.end());
  EXPECT_EQ(joinedLines(engine::checkTable(path, engine::TableType::Paradox, readOnly)), "");
  EXPECT_EQ(independentCheck(path), "ok\n");
}

}  // namespace
}  // namespace quorvane::test
