/*
 * Keeps an in-memory copy of a table, applies random appends, edits and key changes to both, and
 * renders the copy as the dump the table should give. Each row is held twice: as typed values,
 * which decide its order, and as dump text, which is what gets compared. The two must be changed
 * together. The rows sit in a map under their key values, so walking it gives primary key order.
 * The random choices come from the caller's generator, so the same seed and starting table repeat
 * the same run.
 */
#include "tests/engine/paradox/write_model.h"

#include <algorithm>

#include "engine/error.h"

namespace quorvane::test {

using engine::FieldType;
using engine::Value;

namespace {

// A blank becomes the variant's first alternative, and variants compare by alternative first, so
// blanks sort before all values. Logicals and the remaining kinds are compared as integers.
SortValue sortValueOf(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return std::monostate{};
    case Value::Kind::Text: return v.str();
    case Value::Kind::Float: return v.number();
    case Value::Kind::Logical: return int64_t(v.boolean());
    default: return v.int64();
  }
}

// Folds ASCII letters only, without regard to the locale; that is enough for the letters the
// random texts are made of.
std::string upperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// Small and capital letters are mixed so that folding case changes the order: "a" sorts after "X"
// as bytes, but before it once both are capitals.
const char kLetters[] = "abcXYZ 19";

}  // namespace

TableModel::TableModel(engine::Table& table) {
  fields_ = table.fieldDefs();
  keyFields_ = table.info().keyFieldCount;
  for (table.first(); !table.eof(); table.next()) {
    ModelRow row;
    for (size_t f = 0; f < fields_.size(); ++f) {
      const Value v = table.fields(static_cast<int>(f)).value();
      // A blank text field sorts as the empty text it is stored as.
      row.values.push_back(v.isNull() && fields_[f].type == FieldType::Alpha ? SortValue(std::string()) : sortValueOf(v));
      row.cells.push_back(v.toDumpText());
    }
    // The table must have a key. With no key fields every row would get the same empty key and
    // replace the one before it.
    rows_[keyOf(row)] = row;
  }
}

// Takes the first keyFields_ values, as a Paradox primary key is made of the table's leading
// fields.
SortKey TableModel::keyOf(const ModelRow& row) const {
  return SortKey(row.values.begin(), row.values.begin() + keyFields_);
}

std::string TableModel::cell(const engine::FieldDef&, const Value& v) const { return v.toDumpText(); }

// Returns the value to give the table together with the form the model sorts by; both must
// describe the same content. A null pair for a type not handled here tells upsert to leave that
// field alone.
std::pair<Value, SortValue> TableModel::randomValue(const engine::FieldDef& f, std::mt19937& random, bool key) const {
  auto text = [&](size_t maxLength) {
    std::string s;
    const size_t length = random() % (maxLength + 1);
    // sizeof counts the closing zero byte of the array, hence the minus one.
    for (size_t i = 0; i < length; ++i) s += kLetters[random() % (sizeof kLetters - 1)];
    return s;
  };
  switch (f.type) {
    case FieldType::Alpha: {
      // Keys come from a small set so that searches hit; other text may be
      // longer than the field (and is cut).
      std::string s = key ? text(std::min(3, f.size)) : text(static_cast<size_t>(f.size) + 3);
      // A key starts with A, B or C and so is not blank. Up to three more letters follow, and the
      // cut below brings the result back to the field's size.
      if (key) s.insert(0, 1, "ABC"[random() % 3]);
      s = s.substr(0, static_cast<size_t>(f.size));
      while (!s.empty() && s.back() == '\0') s.pop_back();
      return {Value::text(s), s};
    }
    case FieldType::Short: {
      // Keys run from keyLow to keyHigh inclusive, so 1 and 10 give 1 + (0 to 9); keyHigh must not
      // be below keyLow. Other values run from -32767 to 32767, leaving out -32768.
      const int64_t v = key ? keyLow + int64_t(random() % uint64_t(keyHigh - keyLow + 1)) : int64_t(random() % 65535) - 32767;
      return {Value::integer(v), v};
    }
    case FieldType::Long:
    case FieldType::Autoinc: {
      // Values outside the key stay within two thousand million either side of zero, which fits 32
      // bits.
      const int64_t v = key ? keyLow + int64_t(random() % uint64_t(keyHigh - keyLow + 1))
                            : int64_t(random() % 4000000001u) - 2000000000;
      return {Value::integer(v), v};
    }
    case FieldType::Number:
    case FieldType::Money: {
      // Whole numbers for keys; otherwise amounts with two decimals, from -10000.00 to 10000.00.
      const double v = key ? double(keyLow + int64_t(random() % uint64_t(keyHigh - keyLow + 1)))
                           : double(int64_t(random() % 2000001) - 1000000) / 100.0;
      return {Value::floating(v), v};
    }
    case FieldType::Date: {
      const int32_t v = 700000 + static_cast<int32_t>(random() % 60000);
      return {Value::date(v), int64_t(v)};
    }
    case FieldType::Logical: {
      const bool v = random() % 2;
      return {Value::logical(v), int64_t(v)};
    }
    case FieldType::Memo: {
      // Around the limits that matter: the leader, a shared unit's 2048 bytes.
      const size_t leader = static_cast<size_t>(f.size) - 10;
      const size_t lengths[] = {0, leader / 2, leader, leader + 1, 400, 2048, 2049, 9000};
      std::string s(lengths[random() % 8], kLetters[random() % 6]);
      // No fill letter is an M, so a text read from the wrong starting point does not match.
      if (!s.empty()) s[0] = 'M';
      if (s.empty()) return {Value::null(), std::monostate{}};
      return {Value::text(s), s};
    }
    default:
      return {Value::null(), std::monostate{}};
  }
}

TableModel::Outcome TableModel::upsert(engine::Table& table, std::mt19937& random) {
  const bool autoKey = fields_[0].type == FieldType::Autoinc;
  // The key: an existing one (an edit), or a new one (an append; an
  // autoincrement key is then handed out by the table).
  ModelRow wanted;
  bool exists = false;
  // An empty model has nothing to edit, so it must append; the test also keeps the modulo by
  // rows_.size() below from dividing by zero.
  if (autoKey && (rows_.empty() || random() % 2)) {
    exists = false;
  } else if (autoKey) {
    auto it = rows_.begin();
    std::advance(it, random() % rows_.size());
    wanted = it->second;
    exists = true;
  } else {
    wanted.values.resize(fields_.size());
    wanted.cells.resize(fields_.size());
    for (int k = 0; k < keyFields_; ++k) {
      auto [v, s] = randomValue(fields_[static_cast<size_t>(k)], random, true);
      wanted.values[static_cast<size_t>(k)] = s;
      wanted.cells[static_cast<size_t>(k)] = cell(fields_[static_cast<size_t>(k)], v);
    }
    exists = rows_.count(keyOf(wanted)) > 0;
    // A drawn key that is already taken turns the append into an edit. The stored row is loaded so
    // that fields left untouched later keep their known content.
    if (exists) wanted = rows_.at(keyOf(wanted));
  }

  // Find it the way the import does: FindKey on the leading field, then (a
  // longer key) the rows that follow.
  bool found = false;
  if (exists) {
    const SortValue& lead = wanted.values[0];
    const engine::Key key = std::holds_alternative<std::string>(lead) ? engine::Key(std::get<std::string>(lead))
                                                                     : engine::Key(wanted.cells[0]);
    found = table.findKey(key);
    // findKey matches only the leading field, so the search steps on until all key cells agree.
    // For (A, 3) among (A, 1), (A, 2), (A, 3) it moves twice; it gives up once the leading cell
    // changes or the table ends.
    while (found && keyFields_ > 1) {
      bool same = true;
      for (int k = 0; k < keyFields_; ++k)
        same &= table.fields(k).value().toDumpText() == wanted.cells[static_cast<size_t>(k)];
      if (same) break;
      table.next();
      found = !table.eof() && table.fields(0).value().toDumpText() == wanted.cells[0];
    }
    if (!found) throw engine::EngineError("the model's row " + wanted.cells[0] + " was not found");
  }

  ModelRow row = wanted;
  if (found) {
    table.edit();
  } else {
    table.append();
    // A new row starts blank, except that Alpha fields sort as empty text, just as the constructor
    // loads them. Otherwise the model's order would depend on whether a row was loaded or
    // appended.
    row.values.assign(fields_.size(), std::monostate{});
    row.cells.assign(fields_.size(), "");
    for (size_t f = 0; f < fields_.size(); ++f)
      if (fields_[f].type == FieldType::Alpha) row.values[f] = std::string();
    // The key is set from its dump text whatever the field type. An autoincrement key is skipped
    // and read back after the Post.
    for (int k = 0; k < keyFields_ && !autoKey; ++k) {
      table.fields(k).setValue(Value::text(wanted.cells[static_cast<size_t>(k)]));
      row.values[static_cast<size_t>(k)] = wanted.values[static_cast<size_t>(k)];
      row.cells[static_cast<size_t>(k)] = wanted.cells[static_cast<size_t>(k)];
    }
  }
  for (size_t f = static_cast<size_t>(keyFields_); f < fields_.size(); ++f) {
    // One field in three is left out: an edit then keeps its old content and an append leaves it
    // blank.
    if (random() % 3 == 0) continue;
    auto [v, s] = randomValue(fields_[f], random, false);
    if (v.isNull() && s.index() == 0 && fields_[f].type != FieldType::Memo) continue;  // a type the tests leave alone
    table.fields(static_cast<int>(f)).setValue(v);
    row.values[f] = s;
    row.cells[f] = cell(fields_[f], v);
  }
  // Sometimes the edit moves the row to another key.
  bool move = found && !autoKey && moveOneIn > 0 && random() % static_cast<unsigned>(moveOneIn) == 0;
  if (move) {
    for (int k = 0; k < keyFields_; ++k) {
      auto [v, s] = randomValue(fields_[static_cast<size_t>(k)], random, true);
      table.fields(k).setValue(v);
      row.values[static_cast<size_t>(k)] = s;
      row.cells[static_cast<size_t>(k)] = cell(fields_[static_cast<size_t>(k)], v);
    }
    // The new key may come out equal to the old one; that is a plain edit and must not be expected
    // to fail.
    if (keyOf(row) == keyOf(wanted)) move = false;
  }
  try {
    table.post();
  } catch (const engine::EngineError& e) {
    table.cancel();
    // A key violation is an accepted outcome only if the model also holds the target key. The
    // model has not been touched yet, so it still matches the table after the cancel.
    if (e.kind() == engine::ErrorKind::KeyViolation && move && rows_.count(keyOf(row))) return Outcome::Refused;
    throw;
  }
  if (move && rows_.count(keyOf(row))) throw engine::EngineError("a Post moved a row onto an existing key");
  if (autoKey && !found) {
    const Value assigned = table.fields(0).value();
    // The map is sorted, so its last key is the highest: with 41 there, the table must hand out at
    // least 42.
    if (!rows_.empty() && std::get<int64_t>(rows_.rbegin()->first[0]) >= assigned.int64())
      throw engine::EngineError("an autoincrement value was handed out twice");
    row.values[0] = assigned.int64();
    row.cells[0] = assigned.toDumpText();
  }
  // The old key goes first, or a moved row would stay in the model under both keys.
  if (found) rows_.erase(keyOf(wanted));
  rows_[keyOf(row)] = row;
  return move ? Outcome::Moved : found ? Outcome::Edited : Outcome::Appended;
}

// Without an index the rows come in primary key order. With one, its fields lead and the primary
// key is appended to settle equal values: "abc" and "ABC" in a case-insensitive index are ordered
// by their keys.
std::string TableModel::dump(const engine::IndexDef* index) const {
  std::string out;
  for (size_t f = 0; f < fields_.size(); ++f) out += (f ? "\t" : "") + engine::escapeDumpText(fields_[f].name);
  out += "\n";
  std::vector<std::pair<SortKey, const ModelRow*>> order;
  for (const auto& [key, row] : rows_) {
    SortKey sortKey;
    if (index) {
      for (int f : index->fields) {
        SortValue v = row.values[static_cast<size_t>(f)];
        if (index->caseInsensitive && std::holds_alternative<std::string>(v)) v = upperAscii(std::get<std::string>(v));
        sortKey.push_back(v);
      }
    }
    sortKey.insert(sortKey.end(), key.begin(), key.end());
    order.emplace_back(sortKey, &row);
  }
  // The appended primary key makes every sort key different, so a sort that is not stable still
  // gives one definite order.
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, row] : order) {
    for (size_t f = 0; f < row->cells.size(); ++f) out += (f ? "\t" : "") + row->cells[f];
    out += "\n";
  }
  return out;
}

// leaderSizes is indexed by field number and needs an entry for each Memo field. The length comes
// from the stored text, not from the escaped cell: with a leader of 30, a memo of 30 bytes is
// shown and one of 31 becomes "<mb>".
std::string TableModel::pxlibView(const std::vector<int>& leaderSizes) const {
  std::string out;
  for (size_t f = 0; f < fields_.size(); ++f) out += (f ? "\t" : "") + engine::escapeDumpText(fields_[f].name);
  out += "\n";
  for (const auto& [key, row] : rows_) {
    for (size_t f = 0; f < row.cells.size(); ++f) {
      std::string c = row.cells[f];
      if (fields_[f].type == FieldType::Memo && std::holds_alternative<std::string>(row.values[f]) &&
          std::get<std::string>(row.values[f]).size() > static_cast<size_t>(leaderSizes[f]))
        c = "<mb>";
      out += (f ? "\t" : "") + c;
    }
    out += "\n";
  }
  return out;
}

}  // namespace quorvane::test
