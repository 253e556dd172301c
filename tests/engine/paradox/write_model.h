// The writing tests' model of a table: the rows it must hold, as `dump`
// prints them, ordered as its primary key and each secondary index order
// them; and random upserts applied to the table and to the model alike.
#pragma once

#include <map>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "engine/schema.h"
#include "engine/table.h"
#include "engine/value.h"

namespace quorvane::test {

// One field's value as the index orders it: blank first, then by value.
using SortValue = std::variant<std::monostate, int64_t, double, std::string>;
using SortKey = std::vector<SortValue>;

struct ModelRow {
  std::vector<SortValue> values;  // per field, for ordering
  std::vector<std::string> cells; // per field, as dump prints it
};

class TableModel {
 public:
  // The model of the rows `table` holds now (read through the engine).
  explicit TableModel(engine::Table& table);

  // `dump` of the rows in primary-key order (header line first); with an
  // index: in that index's order (its fields, upper-cased for a
  // case-insensitive one, then the primary key).
  std::string dump(const engine::IndexDef* index = nullptr) const;
  // pxlib's view of the same rows: a memo held in the .MB reads "<mb>".
  std::string pxlibView(const std::vector<int>& leaderSizes) const;

  // One upsert like the import's, on the table and on the model: find by
  // key, edit or append, set some fields to random values, Post; sometimes
  // an edit changes the key (to a new key, or to one that exists, which the
  // Post must refuse). Returns what happened, for the counts of a test.
  enum class Outcome { Edited, Appended, Moved, Refused };
  Outcome upsert(engine::Table& table, std::mt19937& random);

  // Keys are drawn from this range (integers), or from short strings.
  int64_t keyLow = 0, keyHigh = 1000;
  int moveOneIn = 10;
  size_t size() const { return rows_.size(); }

 private:
  SortKey keyOf(const ModelRow& row) const;
  std::pair<engine::Value, SortValue> randomValue(const engine::FieldDef& f, std::mt19937& random, bool key) const;
  std::string cell(const engine::FieldDef& f, const engine::Value& v) const;

  std::vector<engine::FieldDef> fields_;
  int keyFields_ = 0;
  std::map<SortKey, ModelRow> rows_;
};

}  // namespace quorvane::test
