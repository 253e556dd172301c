// Conversion between a table's code page and UTF-8, through iconv.
//
// Text inside the engine and its API is UTF-8. Table bytes are decoded with
// the table's code page; bytes that the code page does not define become
// U+FFFD instead of failing the read. Encoding (for writes) maps the Romanian
// comma-below letters to their cedilla forms when the code page lacks them
// (as 1250 and 852 do), and every other character it cannot hold to "?".
//
// Single-byte code pages are converted through a 256-entry cache filled from
// iconv once per code page; multi-byte ones (932, 936, 949, 950, UTF-8) call
// iconv for each value. A CodePage object is cheap to copy and not thread-safe
// for multi-byte code pages (the engine runs on one thread).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quorvane::engine {

class CodePage {
 public:
  // number: a Windows/DOS code page number (437, 850, 852, 866, 1250, 1252,
  // ...), 65001 for UTF-8. Throws EngineError when iconv does not know it.
  explicit CodePage(int number = 1252);

  int number() const { return number_; }
  bool singleByte() const;

  std::string decode(std::string_view bytes) const;
  std::string encode(std::string_view utf8) const;

  // True when iconv can convert the code page (without throwing).
  static bool supported(int number);
  // The iconv name used for a code page number ("CP1250", "UTF-8", ...).
  static std::string iconvName(int number);

  struct Impl;  // defined in codepage.cpp

 private:
  int number_;
  std::shared_ptr<const Impl> impl_;
};

// Upper case of UTF-8 text, by the Unicode rules: what a case-insensitive
// key compares where the table's language driver does not say otherwise.
std::string foldCase(std::string_view utf8);

}  // namespace quorvane::engine
