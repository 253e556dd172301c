#include "engine/codepage.h"

#include <gtest/gtest.h>

#include "engine/error.h"

namespace quorvane::engine {
namespace {

TEST(CodePage, DecodesTheTablesBytes) {
  // "Příliš žluťoučký kůň" in 1250 and 852.
  EXPECT_EQ(CodePage(1250).decode("P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2"), "Příliš žluťoučký kůň");
  EXPECT_EQ(CodePage(852).decode("P\xFD\xA1li\xE7 \xA7lu\x9Cou\x9Fk\xEC k\x85\xE5"), "Příliš žluťoučký kůň");
  EXPECT_EQ(CodePage(1252).decode("caf\xE9"), "café");
  EXPECT_EQ(CodePage(866).decode("\x8F\xE0\xA8"), "При");
}

TEST(CodePage, UndefinedBytesBecomeReplacementCharacters) {
  EXPECT_EQ(CodePage(1252).decode("a\x81z"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(CodePage(936).decode("\xC4\xE3\xFF"), "你\xEF\xBF\xBD");
}

TEST(CodePage, RomanianCommaBelowBecomesCedillaWhereMissing) {
  const std::string romanian = "ȘȚșț ăâî ĂÂÎ";
  EXPECT_EQ(CodePage(1250).decode(CodePage(1250).encode(romanian)), "ŞŢşţ ăâî ĂÂÎ");
  EXPECT_EQ(CodePage(852).decode(CodePage(852).encode(romanian)), "ŞŢşţ ăâî ĂÂÎ");
  // 1252 has neither form of ș nor ă: both become "?", never UTF-8 bytes.
  EXPECT_EQ(CodePage(1252).encode("ș ă é"), "? ? \xE9");
  EXPECT_EQ(CodePage(1250).encode("€ 中"), "\x80 ?");
}

TEST(CodePage, UnknownCodePageIsAnError) {
  EXPECT_FALSE(CodePage::supported(4242));
  EXPECT_THROW(CodePage(4242), EngineError);
}

}  // namespace
}  // namespace quorvane::engine
