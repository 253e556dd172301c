// Every index that Borland's engine made in the fixtures is in the order of
// its table's language driver, and a case-insensitive one stores its text
// keys upper-cased with the driver's own upper case.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "engine/paradox/chain_order.h"
#include "engine/paradox/collation.h"
#include "engine/paradox/family.h"
#include "engine/paradox/header.h"
#include "engine/paradox/index_order.h"
#include "tests/support/test_support.h"
#include "tests/engine/paradox/paradox_test_support.h"

namespace {

namespace px = quorvane::engine::paradox;
using quorvane::engine::FieldType;
using quorvane::test::fixturePath;
using quorvane::test::paradoxFixtureTables;

struct Checked {
  int entries = 0;
  bool text = false;
};

// Walks the chain of an index's sorted file (the .DB for the primary key):
// each entry's key is not before the one ahead of it, and not equal to it
// where the entries are unique.
Checked checkOrder(px::BlockFile& file, const px::KeyOrder& order, bool unique, size_t foldedFields,
                   const px::Collation* collation, const std::string& what) {
  Checked checked;
  px::ChainOrder rows(file);
  std::string previous;
  for (const auto& link : rows.chain()) {
    for (uint32_t i = 0; i < link.records; ++i) {
      const std::string record(rows.record({link.block, i}));
      if (checked.entries > 0) {
        const int c = order.compare(previous, record);
        EXPECT_TRUE(unique ? c < 0 : c <= 0) << what << ": entry " << checked.entries << " is out of order";
      }
      for (size_t f = 0; f < order.fields().size(); ++f) {
        const px::FieldLayout& field = order.fields()[f];
        if (field.type != FieldType::Alpha) continue;
        checked.text = true;
        if (f >= foldedFields || !collation) continue;
        std::string stored = record.substr(static_cast<size_t>(field.offset), static_cast<size_t>(field.size));
        std::string folded = stored;
        collation->foldCase(folded);
        EXPECT_EQ(folded, stored) << what << ": entry " << checked.entries << " keeps a lower-case letter";
      }
      previous = record;
      ++checked.entries;
    }
  }
  return checked;
}

TEST(CollationAgainstFixtures, EveryIndexBorlandMadeIsInItsDriversOrder) {
  std::map<std::string, std::string> textIndexes;  // file -> driver
  for (const std::string& relative : paradoxFixtureTables()) {
    if (relative.find("MEMBRE") != std::string::npos) continue;  // its .MB is missing upstream
    SCOPED_TRACE(relative);
    auto family = px::Family::openWithStoredKey(fixturePath(relative), {});
    const px::Collation* collation = px::Collation::forHeader(family->data().header());
    if (!collation) continue;
    const int keyFields = family->keyFieldCount();
    if (keyFields > 0) {
      std::vector<px::FieldLayout> key(family->layout().begin(), family->layout().begin() + keyFields);
      const px::KeyOrder order(collation, key);
      const Checked c = checkOrder(family->data(), order, true, 0, collation, family->tableFileName());
      if (c.text && c.entries > 1) textIndexes[relative] = collation->id();
    }
    for (auto& index : family->secondaries()) {
      if (index.def.descending) continue;
      // The key of an entry: every field but the hint (an unkeyed table's
      // entries end with the row number, the hint and the row's offset).
      const int keyEnd = index.unkeyedTable ? index.rowNumberField + 1 : index.hintField;
      std::vector<px::FieldLayout> key(index.layout.begin(), index.layout.begin() + keyEnd);
      const size_t folded = index.def.caseInsensitive ? static_cast<size_t>(index.indexedFields) : 0;
      const px::KeyOrder order(collation, key, folded);
      const Checked c = checkOrder(*index.data, order, true, folded, collation, index.def.fileName);
      if (c.text && c.entries > 1) textIndexes[relative + " " + index.def.fileName] = collation->id();
    }
  }
  // The ones that tell a dictionary order or a folding from byte order.
  for (const char* expected : {"paradoxdriver/db/HERCULES.DB", "paradoxdriver/db/CUSTOMER.DB CUSTOMER.X06",
                               "paradoxdriver/db/SERVER.DB", "teverett-paradoxReader/HERCULES.DB",
                               "teverett-paradoxReader/CUSTOMER.DB CUSTOMER.X06",
                               "paradoxdriver/db/AREACODES.DB AREACODES.XG0"}) {
    bool found = false;
    for (const auto& [name, driver] : textIndexes) found |= name.find(expected) != std::string::npos;
    EXPECT_TRUE(found) << expected << " was not checked";
  }
  EXPECT_GE(textIndexes.size(), 10u);
}

// Every row of a fixture is found through each index whose leading field is
// text, by going down the index's tree comparing in the driver's order (no
// table of the whole index): its leading value, read from the row, finds a
// row with that value (as the index compares it).
TEST(CollationAgainstFixtures, EveryRowIsFoundThroughEachTextIndexByDescent) {
  int searched = 0;
  std::set<std::string> dictionary;  // indexes under a driver whose order is not byte order
  for (const std::string& relative : paradoxFixtureTables()) {
    if (relative.find("MEMBRE") != std::string::npos) continue;
    SCOPED_TRACE(relative);
    auto family = px::Family::openWithStoredKey(fixturePath(relative), {});
    const px::Collation* collation = family->collation();
    if (!collation) continue;
    px::ChainOrder rows(family->data());
    px::PrimaryKeyLocator locator(*family, rows);
    for (int secondary = -1; secondary < static_cast<int>(family->secondaries().size()); ++secondary) {
      if (secondary < 0 && (family->keyFieldCount() == 0 || !family->primaryIndex())) continue;
      const px::SecondaryIndex* index = secondary >= 0 ? &family->secondaries()[static_cast<size_t>(secondary)] : nullptr;
      if (index && (!index->def.maintained || index->def.descending || !index->tree)) continue;
      const int leading = index ? index->def.fields[0] : 0;
      const px::FieldLayout& field = family->layout()[static_cast<size_t>(leading)];
      if (field.type != FieldType::Alpha) continue;
      const std::string name = index ? index->def.fileName : family->tableFileName();
      SCOPED_TRACE(name);
      px::IndexOrder order(*family, rows, locator, secondary);
      ASSERT_TRUE(order.searchesByTree());
      if (!collation->byteOrder()) dictionary.insert(relative + " " + name);
      const bool folded = index && index->def.caseInsensitive;
      for (const auto& link : rows.chain()) {
        for (uint32_t i = 0; i < link.records; ++i) {
          const std::string record(rows.record({link.block, i}));
          const std::string value = family->readField(record, leading).toText();
          std::string found;
          ASSERT_GE(order.find(quorvane::engine::Key(value), &found), 0) << value;
          const std::string_view want = std::string_view(record).substr(static_cast<size_t>(field.offset),
                                                                        static_cast<size_t>(field.size));
          const std::string_view got = std::string_view(found).substr(static_cast<size_t>(field.offset),
                                                                       static_cast<size_t>(field.size));
          EXPECT_EQ(folded ? collation->compareFolded(got, want) : collation->compare(got, want), 0) << value;
          ++searched;
        }
      }
    }
  }
  // HERCULES.PX (ANSII850) and CUSTOMER.X06 among them, in both copies.
  for (const char* expected : {"paradoxdriver/db/HERCULES.DB HERCULES.DB", "paradoxdriver/db/CUSTOMER.DB CUSTOMER.X06",
                               "teverett-paradoxReader/HERCULES.DB HERCULES.DB",
                               "teverett-paradoxReader/CUSTOMER.DB CUSTOMER.X06"})
    EXPECT_TRUE(std::any_of(dictionary.begin(), dictionary.end(),
                            [&](const std::string& name) { return name.find(expected) != std::string::npos; }))
        << expected;
  EXPECT_GE(searched, 100);
}

}  // namespace
