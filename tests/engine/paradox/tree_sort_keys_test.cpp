// The sort keys a search keeps of a tree block's entries: the descent by them
// goes where the descent by the driver's comparison goes, and keys made from
// bytes that changed are never used.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/paradox/block_file.h"
#include "engine/paradox/collation.h"
#include "engine/paradox/tree_sort_keys.h"

namespace quorvane::test {
namespace {

using engine::paradox::BlockHeader;
using engine::paradox::Collation;
using engine::paradox::FieldLayout;
using engine::paradox::KeyOrder;
using engine::paradox::TreeSortKeys;

constexpr size_t kKeyLength = 12, kEntrySize = kKeyLength + 6;

// A tree block of `texts` as entries (sorted by the caller, or not).
std::string blockOf(const std::vector<std::string>& texts) {
  std::string bytes(BlockHeader::kSize + texts.size() * kEntrySize, '\0');
  for (size_t i = 0; i < texts.size(); ++i) bytes.replace(BlockHeader::kSize + i * kEntrySize, texts[i].size(), texts[i]);
  return bytes;
}

std::string keyOf(const std::string& text) {
  std::string key(kKeyLength, '\0');
  key.replace(0, text.size(), text);
  return key;
}

// Where the driver's own comparison puts `key` among the block's entries.
int entriesBefore(const KeyOrder& order, const std::string& bytes, int count, const std::string& key, bool strict) {
  int before = 0;
  for (int i = 0; i < count; ++i) {
    const int c = order.compare(std::string_view(bytes).substr(BlockHeader::kSize + i * kEntrySize, kKeyLength), key, 1);
    if (strict ? c < 0 : c <= 0) ++before;
  }
  return before;
}

TEST(TreeSortKeys, GoWhereTheDriversComparisonGoesAndNeverUseKeysOfChangedBytes) {
  const Collation* driver = Collation::find("ANSISLOV", 1250);
  ASSERT_NE(driver, nullptr);
  for (const size_t folded : {size_t{0}, size_t{1}}) {
    const KeyOrder order(driver, {FieldLayout{engine::FieldType::Alpha, static_cast<int>(kKeyLength), 0, 0}}, folded);
    ASSERT_TRUE(TreeSortKeys::worthFor(order));
    // Letters the driver orders its own way (cp1250 bytes), in both cases.
    const std::vector<std::string> pieces = {"a", "A", "\xE2", "\xC2", "s", "\xBA", "\xAA", "t", "\xFE", "-", " ", "z"};
    std::mt19937 rnd(7 + folded);
    auto randomText = [&] {
      std::string t;
      const size_t n = 1 + rnd() % 5;
      for (size_t i = 0; i < n; ++i) t += pieces[rnd() % pieces.size()];
      return t;
    };
    std::vector<std::string> texts;
    for (int i = 0; i < 40; ++i) texts.push_back(randomText());
    std::sort(texts.begin(), texts.end(), [&](const std::string& a, const std::string& b) {
      return order.compare(keyOf(a), keyOf(b), 1) < 0;
    });
    const std::string first = blockOf(texts);
    // The same block number with other entries: once under a new version,
    // once with no version at all.
    std::vector<std::string> others;
    for (int i = 0; i < 30; ++i) others.push_back(randomText());
    std::sort(others.begin(), others.end(), [&](const std::string& a, const std::string& b) {
      return order.compare(keyOf(a), keyOf(b), 1) < 0;
    });
    const std::string second = blockOf(others);

    TreeSortKeys keys;
    std::string sortKey;
    struct Step {
      const std::string* bytes;
      int count;
      uint64_t version;
    };
    for (const Step& step : {Step{&first, 40, 5}, Step{&first, 40, 5}, Step{&second, 30, 6}, Step{&first, 40, 0},
                             Step{&second, 30, 0}}) {
      for (int probe = 0; probe < 60; ++probe) {
        const std::string key = keyOf(probe % 3 == 0 ? texts[static_cast<size_t>(probe) % texts.size()] : randomText());
        keys.startSearch(order, key, sortKey);
        for (const bool strict : {true, false}) {
          EXPECT_EQ(keys.entriesBefore(3, *step.bytes, step.version, step.count, kEntrySize, kKeyLength, sortKey, strict),
                    entriesBefore(order, *step.bytes, step.count, key, strict))
              << "version " << step.version << (strict ? " strict" : "") << (folded ? " folded" : "");
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorvane::test
