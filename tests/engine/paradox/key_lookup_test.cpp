// The hash table of keys behind the searches of indexes whose order is not
// reproduced, and the case folding of a case-insensitive index's keys.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/codepage.h"
#include "engine/paradox/index_order.h"
#include "engine/paradox/key_table.h"

namespace quorvane::engine::paradox {
namespace {

using namespace std::string_literals;

TEST(KeyTable, EachKeyFindsTheFirstPositionItWasAddedWith) {
  // Keys that differ only by a trailing blank or NUL, by their length, or not
  // at all; the empty key; and enough keys to grow the table many times over
  // (so that keys share slots and move when it grows), past the sizes whose
  // memory comes straight from the system.
  KeyTable table;
  const std::vector<std::string> special = {"",       "\0"s,       "\0\0"s,  "A",        "A ",   "A\0"s,
                                            "A\0B"s, "AB",        "ab",     "\xC3\x89", "\xFF", "\xFF\xFF",
                                            "A",      "A\0"s,      "",       "AB "};
  for (size_t i = 0; i < special.size(); ++i) table.add(special[i], static_cast<int64_t>(i));
  constexpr int kKeys = 200000;
  for (int i = 0; i < kKeys; ++i) table.add("key " + std::to_string(i), 1000 + i);
  for (int i = 0; i < kKeys; i += 2) table.add("key " + std::to_string(i), -5);  // already there

  EXPECT_EQ(table.size(), special.size() - 3 + kKeys);
  struct Case {
    std::string key;
    int64_t position;
  };
  for (const Case& c : std::vector<Case>{{"", 0}, {"\0"s, 1}, {"\0\0"s, 2}, {"A", 3}, {"A ", 4}, {"A\0"s, 5},
                                         {"A\0B"s, 6}, {"AB", 7}, {"ab", 8}, {"\xC3\x89", 9}, {"\xFF", 10},
                                         {"\xFF\xFF", 11}, {"AB ", 15}, {"key 0", 1000}, {"key 199999", 200999},
                                         {"key 200000", -1}, {"B", -1}, {"\0\0\0"s, -1}, {"key 1 ", -1}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(table.find(c.key), c.position);
  }
  for (int i = 0; i < kKeys; ++i) ASSERT_EQ(table.find("key " + std::to_string(i)), 1000 + i);
}

TEST(CaseFolder, KeysMatchExactlyWhereTheirFoldedTextsDo) {
  // What the folder gives is compared, never shown: checked against the
  // folding of the decoded text, over every pair of byte values, keys with a
  // byte swapped for another of the same or of another folding, and bytes
  // after a NUL (which end the text).
  std::mt19937 random(7);
  for (int number : {437, 850, 852, 866, 1250, 1251, 1252, 1253, 1254, 1257, 932, 65001}) {
    if (!CodePage::supported(number)) continue;
    SCOPED_TRACE(number);
    const CodePage codePage(number);
    const CaseFolder folder(codePage);
    auto folded = [&](const std::string& bytes) {
      std::string out = "x";  // appended to, not replaced
      folder.append(out, bytes);
      return out;
    };
    auto text = [&](const std::string& bytes) { return foldCase(codePage.decode(bytes.substr(0, bytes.find('\0')))); };
    auto agree = [&](const std::string& a, const std::string& b) {
      ASSERT_EQ(folded(a) == folded(b), text(a) == text(b)) << "bytes " << a.size() << " " << b.size();
    };
    std::vector<std::string> single;
    for (int b = 1; b < 256; ++b) single.push_back(std::string(1, static_cast<char>(b)));
    for (const std::string& a : single)
      for (const std::string& b : single) agree(a + "k", b + "k");
    for (int i = 0; i < 300; ++i) {
      std::string key(1 + random() % 30, ' ');
      for (char& c : key) c = static_cast<char>(1 + random() % 255);
      std::string other = key;
      const size_t at = random() % key.size();
      other[at] = static_cast<char>(1 + random() % 255);
      agree(key, other);
      agree(key, key + " ");
      agree(key, key + "\0"s + other);
      agree(key + "\0"s + key, key + "\0"s + other);
    }
  }
  // What the folding is for: the letters of a code page match whatever their case.
  const CaseFolder folder(CodePage(1250));
  std::string lower, upper, other;
  folder.append(lower, "\xBA\x9A\x9E\xE8 mere\0\0"s);  // ş š ž č
  folder.append(upper, "\xAA\x8A\x8E\xC8 MERE");         // Ş Š Ž Č
  folder.append(other, "\xAA\x8A\x8E\xC8 MERE ");
  EXPECT_EQ(lower, upper);
  EXPECT_NE(upper, other);
}

}  // namespace
}  // namespace quorvane::engine::paradox
