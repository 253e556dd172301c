// The language drivers' orders against Firebird's copies of Borland's sort
// tables (its PXW_* and PDOX_* collations), run through its embedded engine
// (isql-fb on a database of the test's own, no server): random values of
// each driver's code page, ordered by Firebird and by us, must come out in
// the same order, and Firebird's UPPER() must give our case folding.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/codepage.h"
#include "engine/paradox/collation.h"
#include "tests/support/test_support.h"

namespace {

namespace px = quorvane::engine::paradox;
using quorvane::test::ScratchDir;

// Distinct random values: letters of both cases with and without accents
// (every byte above 127 of the code page), digits, blanks, punctuation, and
// the pairs that some drivers count as one letter.
std::vector<std::string> randomValues(std::mt19937& rnd, size_t count) {
  std::vector<std::string> pieces;
  for (int b = 0x20; b < 0x7F; ++b) pieces.emplace_back(1, static_cast<char>(b));
  for (const char* s : {"a", "e", "i", "o", "u", "A", "E", "O", "1", " ", "-", "."}) pieces.emplace_back(s);
  for (const char* s : {"ch", "Ch", "CH", "cs", "Cs", "dz", "dzs", "gy", "ly", "ny", "sz", "ty", "zs", "ll", "rr",
                        "ss", "ae", "oe"})
    pieces.emplace_back(s);
  for (int b = 0x80; b < 0x100; ++b)
    for (int i = 0; i < 2; ++i) pieces.emplace_back(1, static_cast<char>(b));
  std::set<std::string> seen;
  std::vector<std::string> out;
  while (out.size() < count) {
    std::string v;
    const int n = std::uniform_int_distribution<int>(0, 7)(rnd);
    for (int j = 0; j < n; ++j) v += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rnd)];
    if (v.size() > 30) v.resize(30);
    if (seen.insert(v).second) out.push_back(v);
  }
  return out;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string shown(const std::string& bytes) { return "x'" + hex(bytes) + "'"; }

TEST(CollationAgainstFirebird, EveryDriverOrdersAndUpperCasesAsFirebirdsCopyOfIt) {
  if (!quorvane::test::firebirdAvailable())
    GTEST_SKIP() << "isql-fb is missing (Debian packages firebird3.0-utils and firebird3.0-server-core): the "
                    "drivers' orders were not compared with Firebird's";
  ScratchDir dir;
  std::mt19937 rnd(2024);
  int drivers = 0;
  for (const px::Collation* c : px::Collation::all()) {
    if (c->reference().empty()) continue;
    SCOPED_TRACE(c->id() + " / " + c->reference());
    const auto values = randomValues(rnd, 400);
    std::vector<std::vector<std::string>> rows;
    for (const std::string& v : values) rows.push_back({v});
    const quorvane::test::FirebirdOrder firebird =
        quorvane::test::firebirdOrder(c->reference(), c->codePage(), rows, dir.path());
    ASSERT_EQ(firebird.order.size(), values.size());
    std::vector<int> ours(values.size());
    for (size_t i = 0; i < ours.size(); ++i) ours[i] = static_cast<int>(i);
    std::stable_sort(ours.begin(), ours.end(), [&](int a, int b) { return c->compare(values[a], values[b]) < 0; });
    for (size_t i = 0; i < ours.size(); ++i) {
      if (ours[i] == firebird.order[i]) continue;
      ADD_FAILURE() << "position " << i << ": Firebird has " << shown(values[firebird.order[i]]) << ", we have "
                    << shown(values[ours[i]]);
      break;
    }
    for (size_t i = 0; i < values.size(); ++i) {
      std::string folded = values[i];
      c->foldCase(folded);
      EXPECT_EQ(shown(folded), shown(firebird.upper.at(i))) << "UPPER(" << shown(values[i]) << ")";
    }
    ++drivers;
  }
  EXPECT_EQ(drivers, 21);
}

// Every string of one to three of a few letters (both cases, letters that
// count as two or pairs that count as one, accented ones of the code page):
// each two next to each other in our order compare as Firebird compares
// them. Random strings seldom meet there, where a driver's table is most
// easily wrong (a letter whose case was taken for its accent, a letter
// that counts as two given another second half).
TEST(CollationAgainstFirebird, ShortStringsOfCaseAndContractionLettersCompareAsFirebirdCompares) {
  if (!quorvane::test::firebirdAvailable())
    GTEST_SKIP() << "isql-fb is missing (Debian packages firebird3.0-utils and firebird3.0-server-core)";
  ScratchDir dir;
  int drivers = 0;
  for (const px::Collation* c : px::Collation::all()) {
    if (c->reference().empty()) continue;
    SCOPED_TRACE(c->id() + " / " + c->reference());
    const quorvane::engine::CodePage page(c->codePage());
    std::vector<std::string> letters;
    for (const char* s : {"a", "A", "c", "C", "h", "H", "s", "S", "e", "E", "ä", "Ä", "ß", "ç", "Ç", "č", "Č", "š",
                          "ş", "Ş", "æ", "Æ", "þ", "Þ", "ж", "Ж", "α", "Ά"}) {
      const std::string byte = page.encode(s);
      if (byte.size() == 1 && byte != "?" && page.decode(byte) == s) letters.push_back(byte);
    }
    std::vector<std::string> strings;
    for (const auto& x : letters) {
      strings.push_back(x);
      for (const auto& y : letters) {
        strings.push_back(x + y);
        for (const auto& z : letters) strings.push_back(x + y + z);
      }
    }
    std::sort(strings.begin(), strings.end(), [&](const std::string& a, const std::string& b) {
      const int v = c->compare(a, b);
      return v != 0 ? v < 0 : a < b;
    });
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t i = 0; i + 1 < strings.size(); ++i) pairs.emplace_back(strings[i], strings[i + 1]);
    const std::vector<int> firebird = quorvane::test::firebirdCompare(c->reference(), c->codePage(), pairs, dir.path());
    int wrong = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
      const int ours = c->compare(pairs[i].first, pairs[i].second);
      if (((ours > 0) - (ours < 0)) == firebird[i]) continue;
      if (++wrong <= 5)
        ADD_FAILURE() << shown(pairs[i].first) << " vs " << shown(pairs[i].second) << ": ours " << ours
                      << ", Firebird " << firebird[i];
    }
    EXPECT_EQ(wrong, 0) << "of " << pairs.size();
    ++drivers;
  }
  EXPECT_EQ(drivers, 21);
}

}  // namespace
