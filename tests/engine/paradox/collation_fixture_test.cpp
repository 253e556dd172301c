// Every index that Borland's engine made in the fixtures is in the order of
// its table's language driver, and a case-insensitive one stores its text
// keys upper-cased with the driver's own upper case.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "engine/paradox/chain_order.h"
#include "engine/paradox/collation.h"
#include "engine/paradox/family.h"
#include "engine/paradox/header.h"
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

}  // namespace
