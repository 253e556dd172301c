// The language drivers' orders: lookup, orders that are not byte order,
// case folding, and sort keys that agree with the comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/codepage.h"
#include "engine/paradox/collation.h"
#include "engine/paradox/header.h"

namespace {

using quorvane::engine::CodePage;
using quorvane::engine::FieldType;
using quorvane::engine::paradox::Collation;
using quorvane::engine::paradox::FieldLayout;
using quorvane::engine::paradox::FileHeader;
using quorvane::engine::paradox::KeyOrder;

int sign(int v) { return (v > 0) - (v < 0); }

TEST(Collation, IsFoundByItsIdInAnyLetterCaseWithItsCodePage) {
  const Collation* a = Collation::find("ANSII850", 1252);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, Collation::find("ansii850", 1252));
  EXPECT_EQ(a->id(), "ANSII850");
  EXPECT_FALSE(a->byteOrder());
  ASSERT_NE(Collation::find("anhundc", 1250), nullptr);
  ASSERT_NE(Collation::find("DBWINUS0", 1252), nullptr);
  EXPECT_TRUE(Collation::find("dbwinus0", 1252)->byteOrder());
  EXPECT_TRUE(Collation::find("ascii", 850)->byteOrder());

  // A driver with another code page than its own, or one the engine does
  // not reproduce, is unknown.
  EXPECT_EQ(Collation::find("ANSII850", 1250), nullptr);
  EXPECT_EQ(Collation::find("china", 936), nullptr);
  EXPECT_EQ(Collation::find("", 1252), nullptr);
  EXPECT_EQ(Collation::find("ANSII85", 1252), nullptr);
}

TEST(Collation, LevelThreeTablesAreKnownByTheirSortOrderByte) {
  FileHeader h;
  h.version = 3;
  h.sortOrder = 0xB7;
  const Collation* c = Collation::forHeader(h);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->id(), "intl");
  EXPECT_EQ(c->codePage(), 437);
  h.sortOrder = 0x00;
  ASSERT_NE(Collation::forHeader(h), nullptr);
  EXPECT_TRUE(Collation::forHeader(h)->byteOrder());

  FileHeader seven;
  seven.version = 12;
  seven.codePage = 1250;
  seven.sortOrderId = "ANCZECH";
  ASSERT_NE(Collation::forHeader(seven), nullptr);
  EXPECT_EQ(Collation::forHeader(seven)->id(), "ANCZECH");
}

// Each row: a driver and values in its order, each before the next.
struct Ordered {
  const char* driver;
  int codePage;
  std::vector<const char*> values;  // UTF-8
};

TEST(Collation, OrdersValuesAsTheDriverDoes) {
  const std::vector<Ordered> cases = {
      // letters first, then accent, then case; punctuation before letters
      {"ANSII850", 1252, {"a-c", "abc", "aBc", "Ábc", "ABD", "b"}},
      // "ä" counts as "ae": between "ad" and "af", before "ae" itself
      {"ANSII850", 1252, {"ad", "ä", "Ä", "ae", "aE", "af"}},
      // Hungarian: "cs" and "zs" are letters of their own, after "c" and "z"
      {"ANHUNDC", 1250, {"cukor", "csak", "Csak", "d", "zab", "zsák", "Zsák"}},
      // Czech: "ch" after "h"; "č" after "c"
      {"ANCZECH", 1250, {"hz", "cha", "Cha", "i"}},
      {"ANCZECH", 1250, {"cz", "č", "d"}},
      // Spanish: "ch" after "c", "ll" after "l", "ñ" after "n"
      {"ANSISPAN", 1252, {"cz", "cha", "d", "lz", "lla", "m", "nz", "ña", "o"}},
      // Polish: "ł" after "l", "ś" after "s"
      {"ANPOLISH", 1250, {"lz", "ła", "m", "sz", "śa", "t"}},
  };
  for (const auto& c : cases) {
    const Collation* collation = Collation::find(c.driver, c.codePage);
    ASSERT_NE(collation, nullptr) << c.driver;
    const CodePage page(c.codePage);
    for (size_t i = 0; i + 1 < c.values.size(); ++i) {
      const std::string a = page.encode(c.values[i]), b = page.encode(c.values[i + 1]);
      EXPECT_LT(collation->compare(a, b), 0) << c.driver << ": " << c.values[i] << " < " << c.values[i + 1];
      EXPECT_GT(collation->compare(b, a), 0) << c.driver << ": " << c.values[i + 1] << " > " << c.values[i];
    }
  }
}

TEST(Collation, NulPaddingOfTheFieldChangesNothing) {
  for (const Collation* c : Collation::all()) {
    EXPECT_EQ(c->compare(std::string("abc\0\0\0", 6), "abc"), 0) << c->id();
    EXPECT_LT(c->compare(std::string("ab\0\0", 4), std::string("abc\0", 4)), 0) << c->id();
    EXPECT_EQ(c->compare(std::string("\0\0", 2), ""), 0) << c->id();
    EXPECT_LT(c->compare("", "a"), 0) << c->id();
    std::string k1, k2;
    c->appendSortKey(k1, std::string("abc\0\0\0", 6));
    c->appendSortKey(k2, "abc");
    EXPECT_EQ(k1, k2) << c->id();
  }
}

TEST(Collation, CaseInsensitiveComparisonFoldsWithTheDriversUpperCase) {
  const CodePage cp1250(1250);
  const Collation* czech = Collation::find("ANCZECH", 1250);
  ASSERT_NE(czech, nullptr);
  const std::string lower = cp1250.encode("žluťoučký kůň"), upper = cp1250.encode("ŽLUŤOUČKÝ KŮŇ");
  EXPECT_NE(czech->compare(lower, upper), 0);
  EXPECT_EQ(czech->compareFolded(lower, upper), 0);
  std::string folded = lower;
  czech->foldCase(folded);
  EXPECT_EQ(folded, upper);

  // The Hungarian driver's upper case knows only the Hungarian accented
  // letters: "ş" stays as it is, so "şcoală" and "ŞCOALĂ" stay apart in its
  // case-insensitive indexes.
  const Collation* hungarian = Collation::find("ANHUNDC", 1250);
  ASSERT_NE(hungarian, nullptr);
  std::string word = cp1250.encode("őrült şcoală");
  hungarian->foldCase(word);
  EXPECT_EQ(word, cp1250.encode("ŐRÜLT şCOALă"));

  // Folding stops at the field's padding.
  std::string padded("ab\0c", 4);
  czech->foldCase(padded);
  EXPECT_EQ(padded, std::string("AB\0c", 4));
}

// Random stored values of a driver's code page: letters of both cases with
// and without accents, digits, blanks, punctuation.
std::vector<std::string> randomValues(std::mt19937& rnd, size_t count) {
  std::vector<std::string> pieces;
  for (int b = 0x20; b < 0x7F; ++b) pieces.emplace_back(1, static_cast<char>(b));
  for (int b = 0x80; b < 0x100; ++b) pieces.emplace_back(1, static_cast<char>(b));
  for (const char* s : {"a", "e", "o", "s", "z", "c", "A", "E", "S", "ch", "cs", "CH", "Cs", "ll", "ny", "zs", "ss"})
    for (int i = 0; i < 3; ++i) pieces.emplace_back(s);
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) {
    std::string v;
    const int n = std::uniform_int_distribution<int>(0, 6)(rnd);
    for (int j = 0; j < n; ++j) v += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rnd)];
    out.push_back(v);
  }
  return out;
}

TEST(Collation, SortKeysOrderAsTheComparisonAndAreEqualExactlyWhereItIs) {
  std::mt19937 rnd(19);
  for (const Collation* c : Collation::all()) {
    const auto values = randomValues(rnd, 400);
    for (bool folded : {false, true}) {
      std::vector<std::string> keys;
      for (const auto& v : values) {
        std::string k;
        c->appendSortKey(k, v, folded);
        keys.push_back(k);
      }
      for (size_t i = 0; i < values.size(); ++i)
        for (size_t j = i; j < values.size(); j += 7) {
          const int want = sign(folded ? c->compareFolded(values[i], values[j]) : c->compare(values[i], values[j]));
          ASSERT_EQ(sign(keys[i].compare(keys[j])), want)
              << c->id() << (folded ? " folded" : "") << ": " << values[i] << " / " << values[j];
        }
    }
  }
}

TEST(Collation, ComparisonIsATotalOrder) {
  // Sorting by it and checking every neighbour catches an order that is not
  // transitive or not antisymmetric.
  std::mt19937 rnd(7);
  for (const Collation* c : Collation::all()) {
    auto values = randomValues(rnd, 600);
    std::sort(values.begin(), values.end(), [&](const auto& a, const auto& b) { return c->compare(a, b) < 0; });
    for (size_t i = 0; i + 1 < values.size(); ++i) {
      ASSERT_LE(c->compare(values[i], values[i + 1]), 0) << c->id();
      ASSERT_GE(c->compare(values[i + 1], values[i]), 0) << c->id();
      for (size_t j = i + 1; j < std::min(values.size(), i + 20); ++j) ASSERT_LE(c->compare(values[i], values[j]), 0);
    }
  }
}

TEST(KeyOrder, ComparesFieldByFieldTextByTheDriverAndOtherTypesByTheirBytes) {
  const Collation* c = Collation::find("ANCZECH", 1250);
  ASSERT_NE(c, nullptr);
  // A4 Alpha, then a Long (4 sortable bytes), then A3.
  const std::vector<FieldLayout> fields = {
      {FieldType::Alpha, 4, 0, 0}, {FieldType::Long, 4, 0, 4}, {FieldType::Alpha, 3, 0, 8}};
  auto record = [](std::string a, uint32_t n, std::string b) {
    a.resize(4, '\0');
    b.resize(3, '\0');
    std::string r = a;
    r += static_cast<char>(((n >> 24) & 0xFF) ^ 0x80);
    r += static_cast<char>((n >> 16) & 0xFF);
    r += static_cast<char>((n >> 8) & 0xFF);
    r += static_cast<char>(n & 0xFF);
    return r + b;
  };
  const KeyOrder sensitive(c, fields), insensitive(c, fields, 3);
  // "cha" sorts after "hz" although its bytes are lower; the later fields
  // count only where the first ones are equal.
  const std::vector<std::string> ordered = {record("hz", 5, "x"), record("cha", 1, "a"), record("cha", 2, "a"),
                                            record("cha", 2, "b"), record("Cha", 0, "a"), record("i", 0, "")};
  for (size_t i = 0; i + 1 < ordered.size(); ++i) {
    EXPECT_LT(sensitive.compare(ordered[i], ordered[i + 1]), 0) << i;
    EXPECT_GT(sensitive.compare(ordered[i + 1], ordered[i]), 0) << i;
    std::string k1, k2;
    sensitive.appendSortKey(k1, ordered[i]);
    sensitive.appendSortKey(k2, ordered[i + 1]);
    EXPECT_LT(k1, k2) << i;
  }
  EXPECT_EQ(insensitive.compare(record("cha", 2, "ab"), record("CHA", 2, "AB")), 0);
  EXPECT_LT(insensitive.compare(record("cha", 2, "ab"), record("CHA", 3, "AB")), 0);
  // Only the leading fields given fold (a case-insensitive index keeps the
  // case of the table's key that follows its own fields).
  const KeyOrder leadingFolded(c, fields, 1);
  EXPECT_EQ(leadingFolded.compare(record("cha", 2, "ab"), record("CHA", 2, "ab")), 0);
  EXPECT_NE(leadingFolded.compare(record("cha", 2, "ab"), record("CHA", 2, "AB")), 0);
  // A search by the leading field alone.
  EXPECT_EQ(sensitive.compare(record("cha", 1, "a"), record("cha", 9, "z"), 1), 0);

  // Without a known driver, text compares by its bytes.
  const KeyOrder bytes(nullptr, fields);
  EXPECT_GT(bytes.compare(record("hz", 5, "x"), record("cha", 1, "a")), 0);
}

}  // namespace
