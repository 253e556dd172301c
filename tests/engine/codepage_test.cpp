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

TEST(CodePage, EveryCharacterOfASingleByteCodePageEncodesBackToItsByte) {
  for (int number : {437, 850, 852, 866, 1250, 1251, 1252, 1257}) {
    const CodePage page(number);
    for (int b = 1; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      const std::string text = page.decode(byte);
      if (text == "\xEF\xBF\xBD") continue;  // undefined in this code page
      EXPECT_EQ(page.encode(text), byte) << "code page " << number << ", byte " << b;
    }
  }
}

TEST(CodePage, TextThatIsNotUtf8EncodesAsQuestionMarks) {
  struct Case {
    std::string utf8, encoded;
  };
  const Case cases[] = {
      {"a\xE9z", "a?z"},              // a lone Latin-1 byte
      {"\xC3", "?"},                  // a sequence cut off by the end
      {"\xC3z", "?z"},                // a sequence cut off by ASCII
      {"\xC1\x81", "?"},              // an overlong "A"
      {"\xC3\x81\xC3", "\xC1?"},      // Á, then a cut sequence
      {std::string("x\0y", 3), std::string("x\0y", 3)},  // NUL stays
  };
  for (const Case& c : cases) EXPECT_EQ(CodePage(1250).encode(c.utf8), c.encoded) << c.utf8;
}

TEST(CodePage, AsciiRunsAroundOtherCharactersKeepTheirPlace) {
  const CodePage page(1250);
  const std::string bytes("Nota \xE2\xEE\xE2 x\0\x9Ay", 13);
  const std::string text = page.decode(bytes);
  EXPECT_EQ(text, std::string("Nota âîâ x\0šy", 17));
  EXPECT_EQ(page.encode(text), bytes);
  EXPECT_EQ(page.decode(""), "");
  EXPECT_EQ(page.encode(""), "");
}

TEST(CodePage, AByteOutsideAsciiIsFoundAtEveryPlaceOfALongerText) {
  // ASCII is passed over several bytes at a time: a NUL or an upper-half
  // byte at any offset, alone or next to another, must still be seen.
  const CodePage page(1250);
  for (const std::string& special : {std::string(1, '\0'), std::string("\xE2"), std::string("\x9A\0"),
                                    std::string("\0\xEE")}) {
    for (size_t at = 0; at <= 20; ++at) {
      std::string bytes(20, 'a');
      bytes.insert(at, special);
      std::string expected;
      for (char c : bytes) expected += page.decode(std::string_view(&c, 1));
      EXPECT_EQ(page.decode(bytes), expected) << "at " << at;
      EXPECT_EQ(page.encode(expected), bytes) << "at " << at;
    }
  }
}

TEST(CodePage, UnknownCodePageIsAnError) {
  EXPECT_FALSE(CodePage::supported(4242));
  EXPECT_THROW(CodePage(4242), EngineError);
}

}  // namespace
}  // namespace quorvane::engine
