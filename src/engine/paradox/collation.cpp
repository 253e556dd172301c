#include "engine/paradox/collation.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "engine/codepage.h"
#include "engine/paradox/family.h"
#include "engine/paradox/header.h"
#include "engine/paradox/index_order.h"

namespace quorvane::engine::paradox {

namespace collation_data {

struct Contraction {
  uint8_t first, second, primary, secondary, tertiary;
};

struct Table {
  const char* reference;
  bool reverse;           // the last accent difference counts, not the first
  bool ignoreIgnorables;  // ignorable characters never count
  uint8_t weights[256][4];
  uint8_t upper[256];
  uint8_t expansion[256];
  const Contraction* contractions;  // sorted by first, then second byte
  uint16_t contractionCount;
};

enum Kind : uint8_t { kPlain = 0, kExpands = 1, kContracts = 2, kIgnorable = 3 };

#include "engine/paradox/collation_tables.inc"

}  // namespace collation_data

namespace {

using collation_data::Table;

struct Driver {
  const char* id;        // as the engine names the driver
  const char* spelling;  // as the format's own engine writes it into a header
  uint8_t sortOrder;     // the header's one-byte code of it
  int codePage;
  const Table* table;  // null: byte order
};

// The drivers whose order the engine reproduces, by the sort-order ID a
// header carries. 'ascii' tables are written with the DOS code page of the
// machine that made them. Several drivers share a sort-order byte: the ID
// tells them apart.
const Driver kDrivers[] = {
    {"ascii", "ascii", 0x00, 437, nullptr},
    {"ascii", "ascii", 0x00, 850, nullptr},
    {"DBWINUS0", "DBWINUS0", 0x4C, 1252, nullptr},
    {"intl", "intl", 0xB7, 437, &collation_data::kPdoxIntl},
    {"swedfin", "swedfin", 0xF0, 437, &collation_data::kPdoxSwedfin},
    {"nordan40", "nordan40", 0xE6, 865, &collation_data::kPdoxNordan4},
    {"iceland", "iceland", 0xD0, 861, &collation_data::kPdoxIsl},
    {"czech", "czech", 0x0D, 852, &collation_data::kPdoxCsy},
    {"hun852dc", "hun852dc", 0xB1, 852, &collation_data::kPdoxHun},
    {"polish", "polish", 0x8F, 852, &collation_data::kPdoxPlk},
    {"slovene", "slovene", 0xFC, 852, &collation_data::kPdoxSlo},
    {"cyrr", "cyrr", 0xC0, 866, &collation_data::kPdoxCyrl},
    {"ANSIINTL", "ANSIINTL", 0x62, 1252, &collation_data::kPxwIntl},
    {"ANSII850", "ANSII850", 0x11, 1252, &collation_data::kPxwIntl850},
    {"ANSINOR4", "ANSINOR4", 0x4E, 1252, &collation_data::kPxwNordan4},
    {"ANSISPAN", "ANSISPAN", 0x5D, 1252, &collation_data::kPxwSpan},
    {"ANSISWFN", "ANSISWFN", 0x69, 1252, &collation_data::kPxwSwedfin},
    {"ANCZECH", "anczech", 0xDC, 1250, &collation_data::kPxwCsy},
    {"ANHUNDC", "anhundc", 0xE1, 1250, &collation_data::kPxwHundc},
    {"ANPOLISH", "anpolish", 0x5E, 1250, &collation_data::kPxwPlk},
    {"ANSISLOV", "ansislov", 0x6F, 1250, &collation_data::kPxwSlov},
    {"ANCYRR", "ancyrr", 0x8F, 1251, &collation_data::kPxwCyrl},
    {"ANGREEK1", "angreek1", 0x0E, 1253, &collation_data::kPxwGreek},
    {"ANTURK", "ANTURK", 0xD5, 1254, &collation_data::kPxwTurk},
};

bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if ((x >= 'a' && x <= 'z' ? x - 32 : x) != (y >= 'a' && y <= 'z' ? y - 32 : y)) return false;
  }
  return true;
}

std::string_view valueOf(std::string_view stored) {
  const void* nul = std::memchr(stored.data(), 0, stored.size());
  return nul ? stored.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - stored.data())) : stored;
}

struct Element {
  uint8_t primary, secondary, tertiary;
  bool firstHalf;  // the first of the two a letter counts as
};

// Walks a value element by element, as the driver counts its letters.
class Reader {
 public:
  Reader(std::string_view value, const Table& table, const uint8_t* map, const uint16_t* contractionStart)
      : p_(reinterpret_cast<const uint8_t*>(value.data())),
        end_(p_ + value.size()),
        table_(table),
        map_(map),
        contractionStart_(contractionStart) {}

  bool next(Element& e) {
    if (pending_) {
      e = {table_.weights[pending_][0], table_.weights[pending_][1], table_.weights[pending_][2], false};
      pending_ = 0;
      return true;
    }
    while (p_ < end_ && *p_ != 0) {  // a value ends at its NUL
      const uint8_t byte = map_[*p_];
      const uint8_t* w = table_.weights[byte];
      switch (w[3]) {
        case collation_data::kIgnorable:
          sawIgnorable_ = true;
          ++p_;
          continue;
        case collation_data::kExpands:
          pending_ = table_.expansion[byte];
          e = {w[0], w[1], w[2], true};
          ++p_;
          return true;
        case collation_data::kContracts:
          if (p_ + 1 < end_) {
            const uint8_t second = map_[p_[1]];
            for (uint16_t i = contractionStart_[byte]; i < contractionStart_[byte + 1]; ++i) {
              const auto& c = table_.contractions[i];
              if (c.second == second) {
                e = {c.primary, c.secondary, c.tertiary, false};
                p_ += 2;
                return true;
              }
            }
          }
          [[fallthrough]];
        default:
          e = {w[0], w[1], w[2], false};
          ++p_;
          return true;
      }
    }
    return false;
  }

  bool sawIgnorable() const { return sawIgnorable_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  const Table& table_;
  const uint8_t* map_;
  const uint16_t* contractionStart_;
  uint8_t pending_ = 0;
  bool sawIgnorable_ = false;
};

// The ignorable characters count last: the value whose first one comes
// earlier is the smaller, then the one whose weight is lower, then the one
// that has fewer.
int compareIgnorables(std::string_view a, std::string_view b, const Table& table, const uint8_t* map) {
  size_t i = 0, j = 0;
  for (;;) {
    while (i < a.size() && table.weights[map[static_cast<uint8_t>(a[i])]][3] != collation_data::kIgnorable) ++i;
    while (j < b.size() && table.weights[map[static_cast<uint8_t>(b[j])]][3] != collation_data::kIgnorable) ++j;
    const bool moreA = i < a.size(), moreB = j < b.size();
    if (!moreA || !moreB) return moreA ? 1 : moreB ? -1 : 0;
    if (i != j) return i < j ? -1 : 1;
    const uint8_t wa = table.weights[map[static_cast<uint8_t>(a[i])]][0];
    const uint8_t wb = table.weights[map[static_cast<uint8_t>(b[j])]][0];
    if (wa != wb) return wa < wb ? -1 : 1;
    ++i;
    ++j;
  }
}

// How many letters two stored values begin with alike, as `map` gives them,
// up to the end of either value. Eight bytes are compared at a time up to
// the first byte not alike or the first NUL; bytes alike are letters alike
// under any map.
size_t commonLetters(std::string_view a, std::string_view b, const uint8_t* map) {
  const size_t n = std::min(a.size(), b.size());
  size_t same = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; same + 8 <= n; same += 8) {
      uint64_t x, y;
      std::memcpy(&x, a.data() + same, 8);
      std::memcpy(&y, b.data() + same, 8);
      // The lowest byte marked is exactly the first NUL of `x` (a marker
      // above it may be false) or the first byte not alike.
      const uint64_t nul = (x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL;
      const uint64_t stop = (x ^ y) | nul;
      if (stop != 0) {
        same += static_cast<size_t>(std::countr_zero(stop) / 8);
        break;
      }
    }
  }
  // A map takes NUL, and only NUL, to NUL (the constructor sees to it).
  for (; same < n; ++same) {
    const uint8_t x = map[static_cast<uint8_t>(a[same])], y = map[static_cast<uint8_t>(b[same])];
    if (x != y || x == 0) break;
  }
  return same;
}

}  // namespace

Collation::Collation(std::string id, std::string headerId, uint8_t sortOrder, int codePage, std::string reference,
                     const collation_data::Table* table)
    : id_(std::move(id)),
      headerId_(std::move(headerId)),
      sortOrder_(sortOrder),
      codePage_(codePage),
      reference_(std::move(reference)),
      table_(table) {
  for (int b = 0; b < 256; ++b) identity_[static_cast<size_t>(b)] = static_cast<uint8_t>(b);
  if (table_) {
    for (int b = 0; b < 256; ++b) upper_[static_cast<size_t>(b)] = table_->upper[b];
    upper_[0] = 0;
    for (int b = 1; b < 256; ++b)
      if (upper_[static_cast<size_t>(b)] == 0) upper_[static_cast<size_t>(b)] = static_cast<uint8_t>(b);
    uint16_t i = 0;
    for (int b = 0; b <= 256; ++b) {
      while (i < table_->contractionCount && table_->contractions[i].first < b) ++i;
      contractionStart_[static_cast<size_t>(b)] = i;
    }
    for (const uint8_t u : upper_) foldsOnce_ = foldsOnce_ && upper_[u] == u;
    return;
  }
  // A byte-order driver upper-cases what its code page holds as one letter
  // with an upper case of one byte.
  upper_ = identity_;
  if (!CodePage::supported(codePage_)) return;
  const CodePage page(codePage_);
  for (int b = 1; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const std::string decoded = page.decode(byte);
    const std::string upperText = engine::foldCase(decoded);
    if (upperText == decoded) continue;
    const std::string back = page.encode(upperText);
    if (back.size() == 1 && page.decode(back) == upperText) upper_[static_cast<size_t>(b)] = static_cast<uint8_t>(back[0]);
  }
}

const std::vector<const Collation*>& Collation::all() {
  static const std::vector<std::unique_ptr<const Collation>> owned = [] {
    std::vector<std::unique_ptr<const Collation>> out;
    for (const Driver& d : kDrivers)
      out.emplace_back(
          new Collation(d.id, d.spelling, d.sortOrder, d.codePage, d.table ? d.table->reference : "", d.table));
    return out;
  }();
  static const std::vector<const Collation*> drivers = [] {
    std::vector<const Collation*> out;
    for (const auto& c : owned) out.push_back(c.get());
    return out;
  }();
  return drivers;
}

const Collation* Collation::find(std::string_view sortOrderId, int codePage) {
  for (const Collation* c : all())
    if (c->codePage_ == codePage && sameLetters(c->id_, sortOrderId)) return c;
  return nullptr;
}

int Collation::codePageOf(std::string_view sortOrderId) {
  for (const Collation* c : all())
    if (sameLetters(c->id_, sortOrderId)) return c->codePage_;
  return 0;
}

const Collation* Collation::forHeader(const FileHeader& header) {
  const std::string id = languageDriverName(header);
  const int codePage = impliedCodePage(header);
  if (const Collation* known = find(id, codePage)) return known;
  const Collation* byteDriver = nullptr;
  for (const Collation* c : all())
    if (c->byteOrder() && sameLetters(c->id_, id)) byteDriver = c;
  if (!byteDriver) return nullptr;
  // One of each code page met, made once and kept for the program's life.
  static std::mutex mutex;
  static std::map<std::pair<std::string, int>, std::unique_ptr<const Collation>> made;
  const std::lock_guard<std::mutex> lock(mutex);
  auto& slot = made[{byteDriver->id_, codePage}];
  if (!slot)
    slot.reset(new Collation(byteDriver->id_, byteDriver->headerId_, byteDriver->sortOrder_, codePage, "", nullptr));
  return slot.get();
}

int Collation::compare(std::string_view a, std::string_view b) const { return compareWith(a, b, identity_.data()); }

int Collation::compareFolded(std::string_view a, std::string_view b) const {
  return compareWith(a, b, upper_.data());
}

int Collation::compareWith(std::string_view a, std::string_view b, const uint8_t* map) const {
  // The letters both values begin with (as the map gives them) weigh alike
  // at every level, so the comparison starts after them: keys met on the way
  // down an index share most of their letters with the key searched.
  size_t same = commonLetters(a, b, map);
  if (!table_) {
    // Byte order: the first letter not alike decides, and a value that ends
    // there (its NUL, or the end of the field) comes first.
    const uint8_t x = same < a.size() ? map[static_cast<uint8_t>(a[same])] : 0;
    const uint8_t y = same < b.size() ? map[static_cast<uint8_t>(b[same])] : 0;
    return x < y ? -1 : x > y ? 1 : 0;
  }
  const Table& table = *table_;
  // ... save a letter that may begin a contraction with the letter after it.
  // (Ignorable letters among them are alike in both and at the same places:
  // they decide nothing, whether the rest holds ignorable letters or not.)
  while (same > 0 && table.weights[map[static_cast<uint8_t>(a[same - 1])]][3] == collation_data::kContracts) --same;
  Reader ra(a.substr(same), table, map, contractionStart_.data()), rb(b.substr(same), table, map, contractionStart_.data());
  int accent = 0, letterCase = 0, expansion = 0;
  Element ea{}, eb{};
  for (;;) {
    const bool hasA = ra.next(ea), hasB = rb.next(eb);
    if (!hasA || !hasB) {
      if (hasA) return 1;
      if (hasB) return -1;
      break;
    }
    if (ea.primary != eb.primary) return ea.primary < eb.primary ? -1 : 1;
    if (ea.secondary != eb.secondary) {
      if (table.reverse || !accent) accent = ea.secondary < eb.secondary ? -1 : 1;
    } else if (ea.tertiary != eb.tertiary) {
      if (!letterCase) letterCase = ea.tertiary < eb.tertiary ? -1 : 1;
    } else if (ea.firstHalf != eb.firstHalf && !expansion) {
      expansion = ea.firstHalf ? 1 : -1;
    }
  }
  if (accent) return accent;
  if (letterCase) return letterCase;
  if (expansion) return expansion;
  if (!table.ignoreIgnorables && (ra.sawIgnorable() || rb.sawIgnorable()))
    return compareIgnorables(valueOf(a), valueOf(b), table, map);
  return 0;
}

void Collation::foldCase(std::string& bytes) const {
  for (char& c : bytes) {
    if (c == 0) break;
    c = static_cast<char>(upper_[static_cast<uint8_t>(c)]);
  }
}

void Collation::appendSortKey(std::string& out, std::string_view value, bool folded) const {
  value = valueOf(value);
  const uint8_t* map = folded ? upper_.data() : identity_.data();
  if (!table_) {
    const size_t start = out.size();
    out.resize(start + value.size() + 1);
    char* p = out.data() + start;
    for (char c : value) *p++ = static_cast<char>(map[static_cast<uint8_t>(c)]);
    *p = '\0';
    return;
  }
  const Table& table = *table_;
  // At most two elements a byte; an Alpha field holds at most 255 bytes,
  // and a longer value only costs the heap once. The levels are gathered
  // apart and appended as blocks.
  uint8_t fixed[4][512];
  std::unique_ptr<uint8_t[]> heap;
  uint8_t* primaries = fixed[0];
  uint8_t* secondaries = fixed[1];
  uint8_t* tertiaries = fixed[2];
  uint8_t* halves = fixed[3];
  if (value.size() * 2 > sizeof fixed[0]) {
    heap.reset(new uint8_t[value.size() * 8]);
    primaries = heap.get();
    secondaries = primaries + value.size() * 2;
    tertiaries = secondaries + value.size() * 2;
    halves = tertiaries + value.size() * 2;
  }
  Reader reader(value, table, map, contractionStart_.data());
  size_t n = 0;
  Element e{};
  while (reader.next(e)) {
    primaries[n] = e.primary;  // never 0: 0 ends them
    secondaries[n] = e.secondary;
    tertiaries[n] = e.tertiary;
    halves[n] = e.firstHalf ? 1 : 0;
    ++n;
  }
  if (table.reverse) std::reverse(secondaries, secondaries + n);
  // Values whose primaries are equal have as many elements: the levels
  // below need no end mark.
  const size_t start = out.size();
  out.resize(start + 4 * n + 1);
  char* p = out.data() + start;
  std::memcpy(p, primaries, n);
  p[n] = '\0';
  std::memcpy(p + n + 1, secondaries, n);
  std::memcpy(p + 2 * n + 1, tertiaries, n);
  std::memcpy(p + 3 * n + 1, halves, n);
  if (table.ignoreIgnorables || !reader.sawIgnorable()) {
    if (!table.ignoreIgnorables) out.push_back('\0');
    return;
  }
  for (size_t i = 0; i < value.size(); ++i) {
    const uint8_t* w = table.weights[map[static_cast<uint8_t>(value[i])]];
    if (w[3] != collation_data::kIgnorable) continue;
    out.push_back(static_cast<char>(std::min<size_t>(i + 1, 255)));
    out.push_back(static_cast<char>(w[0]));
  }
  out.push_back('\0');
}

KeyOrder::KeyOrder(const Collation* collation, std::vector<FieldLayout> fields, size_t foldedFields)
    : collation_(collation), fields_(std::move(fields)), foldedFields_(foldedFields) {
  for (const FieldLayout& f : fields_) {
    if (f.type == FieldType::Alpha || static_cast<size_t>(f.offset) != plainEnd_.back() || f.size <= 0) break;
    plainEnd_.push_back(plainEnd_.back() + static_cast<size_t>(f.size));
  }
}

int KeyOrder::compare(std::string_view a, std::string_view b) const { return compare(a, b, fields_.size()); }

int KeyOrder::compareFields(std::string_view a, std::string_view b, size_t fieldCount) const {
  // Integer and date keys (the notes table's article code) are compared
  // by every search step of their trees: their bytes at once.
  if (fieldCount > fields_.size()) fieldCount = fields_.size();
  if (fieldCount < plainEnd_.size()) {
    const size_t end = plainEnd_[fieldCount];
    if (a.size() >= end && b.size() >= end) {
      if (end <= 16) {  // a few bytes: a library call would cost more than they do
        for (size_t i = 0; i < end; ++i)
          if (a[i] != b[i]) return static_cast<uint8_t>(a[i]) < static_cast<uint8_t>(b[i]) ? -1 : 1;
        return 0;
      }
      const int c = std::memcmp(a.data(), b.data(), end);
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
  }
  for (size_t i = 0; i < fieldCount && i < fields_.size(); ++i) {
    const FieldLayout& f = fields_[i];
    const std::string_view x = a.substr(static_cast<size_t>(f.offset), static_cast<size_t>(f.size));
    const std::string_view y = b.substr(static_cast<size_t>(f.offset), static_cast<size_t>(f.size));
    int c;
    if (f.type == FieldType::Alpha && collation_)
      c = i < foldedFields_ ? collation_->compareFolded(x, y) : collation_->compare(x, y);
    else
      c = x.compare(y);
    if (c) return c < 0 ? -1 : 1;
  }
  return 0;
}

void KeyOrder::appendSortKey(std::string& out, std::string_view record) const {
  appendSortKey(out, record, fields_.size());
}

void KeyOrder::appendSortKey(std::string& out, std::string_view record, size_t fieldCount) const {
  for (size_t i = 0; i < fieldCount && i < fields_.size(); ++i) {
    const FieldLayout& f = fields_[i];
    const std::string_view x = record.substr(static_cast<size_t>(f.offset), static_cast<size_t>(f.size));
    if (f.type == FieldType::Alpha && collation_)
      collation_->appendSortKey(out, x, i < foldedFields_);
    else
      out.append(x);
  }
}

size_t KeyOrder::length(size_t fieldCount) const {
  size_t end = 0;
  for (size_t i = 0; i < fieldCount && i < fields_.size(); ++i)
    end = std::max(end, static_cast<size_t>(fields_[i].offset + fields_[i].size));
  return end;
}

bool KeyOrder::dictionaryText() const {
  if (!collation_ || collation_->byteOrder()) return false;
  return std::any_of(fields_.begin(), fields_.end(), [](const FieldLayout& f) { return f.type == FieldType::Alpha; });
}

bool KeyOrder::known(size_t fieldCount) const {
  if (collation_) return true;
  for (size_t i = 0; i < fieldCount && i < fields_.size(); ++i)
    if (fields_[i].type == FieldType::Alpha) return false;
  return true;
}

}  // namespace quorvane::engine::paradox
