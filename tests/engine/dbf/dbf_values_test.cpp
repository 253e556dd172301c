// What each dBase/FoxPro field type delivers, in the dump form (which is
// AsString with control characters escaped).
#include <gtest/gtest.h>

#include "engine/error.h"
#include "engine/open.h"
#include "tests/engine/dbf/dbf_builder.h"
#include "tests/support/test_support.h"

namespace quorvane::test {
namespace {

using engine::OpenOptions;
using engine::TableType;

// Takes two digits at a time, so "bff0" gives the bytes BF F0. An odd last digit is dropped by the
// i + 1 test.
std::string hex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// Low byte first. The cast to unsigned makes the shift well defined for negatives: -10000 is
// stored as F0 D8 and then six FF bytes.
std::string le64(int64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF));
  return s;
}

// The record holds just this field, so bytes must fill its declared width exactly, padding
// included.
struct ValueCase {
  const char* what;
  uint8_t version;
  FieldSpec field;
  std::string bytes;
  std::string dump;
};

// Goes through a real file: a table of one field and one live record, opened as FoxPro even when
// the version byte is a dBase one. What differs between cases is thus the version byte, the field
// and its bytes.
std::string readOnlyValue(const ValueCase& c) {
  ScratchDir dir;
  TableSpec spec;
  spec.version = c.version;
  spec.fields = {c.field};
  spec.records = {live(c.bytes)};
  writeFile(dir.file("t.dbf"), buildTable(spec));
  auto cursor = engine::openCursor(dir.file("t.dbf"), TableType::FoxPro, OpenOptions{});
  // ASSERT_TRUE cannot be used here, as it returns without a value from a function that must
  // return a string.
  EXPECT_TRUE(cursor->first());
  return cursor->read(0).toDumpText();
}

TEST(DbfValues, EachTypeReadsAsTheProgramShowsIt) {
  const uint8_t db3 = 0x03, vfp = 0x30, db7 = 0x04;
  const std::vector<ValueCase> cases = {
      {"C keeps leading blanks, drops right padding", db3, {"F", 'C', 12}, "  lead kept ", "  lead kept"},
      {"C padded with NULs", db3, {"F", 'C', 8}, std::string("abc\0\0  \0", 8), "abc"},
      {"C all blank", db3, {"F", 'C', 4}, "    ", ""},
      {"C in the table's code page", db3, {"F", 'C', 3}, "\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
      {"N integer", db3, {"F", 'N', 5}, "   42", "42"},
      {"N decimals", db3, {"F", 'N', 8, 2}, "   -3.50", "-3.5"},
      {"N blank", db3, {"F", 'N', 5}, "     ", ""},
      {"N lone point", db3, {"F", 'N', 5, 2}, "    .", ""},
      {"N overflow stars", db3, {"F", 'N', 5}, "*****", ""},
      {"N decimal comma", db3, {"F", 'N', 6, 2}, "  1,25", "1.25"},
      {"N NUL padding", db3, {"F", 'N', 8, 2}, std::string("1234.\0\0\0", 8), "1234"},
      {"N wider than 64 bits stays exact", db3, {"F", 'N', 20}, "12345678901234567890", "12345678901234567890"},
      {"N garbage stays text", db3, {"F", 'N', 4}, " 12a", "12a"},
      {"F is floating point", db3, {"F", 'F', 19}, "1234567890123450000", "1.23456789012345e+18"},
      {"D", db3, {"F", 'D', 8}, "20240229", "2024-02-29"},
      {"D blank", db3, {"F", 'D', 8}, "        ", ""},
      {"D zeros", db3, {"F", 'D', 8}, "00000000", ""},
      {"D impossible day", db3, {"F", 'D', 8}, "20230229", ""},
      {"D garbage", db3, {"F", 'D', 8}, "NotAYear", ""},
      {"L T", db3, {"F", 'L', 1}, "T", "True"},
      {"L y", db3, {"F", 'L', 1}, "y", "True"},
      {"L N", db3, {"F", 'L', 1}, "N", "False"},
      {"L unknown", db3, {"F", 'L', 1}, "?", ""},
      {"I", vfp, {"F", 'I', 4}, le32(static_cast<uint32_t>(-5)), "-5"},
      {"Y fraction", vfp, {"F", 'Y', 8}, le64(12345), "1.2345"},
      {"Y negative whole", vfp, {"F", 'Y', 8}, le64(-10000), "-1"},
      {"Y trailing zeros dropped", vfp, {"F", 'Y', 8}, le64(15000), "1.5"},
      {"T with milliseconds, as stored", vfp, {"F", 'T', 8}, le32(2460000) + le32(43199999),
       "2023-02-24 11:59:59.999"},
      {"T with 780 ms", vfp, {"F", 'T', 8}, le32(2460000) + le32(19709780), "2023-02-24 05:28:29.780"},
      {"T on the second", vfp, {"F", 'T', 8}, le32(2460000) + le32(19709000), "2023-02-24 05:28:29"},
      {"T day 0 is blank", vfp, {"F", 'T', 8}, le32(0) + le32(5), ""},
      {"B double", vfp, {"F", 'B', 8, 2}, hex("0000000000000440"), "2.5"},
      {"O (dBase 7 order)", vfp, {"F", 'O', 8}, hex("bff0000000000000"), "1"},
      {"O negative", db7, {"F", 'O', 8}, hex("400fffffffffffff"), "-1"},
      {"I dBase 7", db7, {"F", 'I', 4}, hex("80000005"), "5"},
      {"I dBase 7 negative", db7, {"F", 'I', 4}, hex("7ffffffb"), "-5"},
      {"I dBase 7 never written", db7, {"F", 'I', 4}, std::string(4, '\0'), ""},
      {"+ dBase 7", db7, {"F", '+', 4}, hex("80000002"), "2"},
      {"@ dBase 7", db7, {"F", '@', 8}, hex("42ccafc12dd77c00"), "2000-01-01 01:02:03"},
      {"unknown type as hex", db3, {"F", '7', 2}, "\x01\xAB", "01ab"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readOnlyValue(c), c.dump);
  }
}

// _NullFlags: NULL bits for nullable fields and length bits for varchar, in
// field order, a varchar's null bit right after its length bit. The hidden
// field itself is never delivered.
TEST(DbfValues, NullFlagsSetBlanksAndVarcharLengths) {
  ScratchDir dir;
  TableSpec spec;
  spec.version = 0x32;
  spec.backlink = 263;
  spec.fields = {{"NAME", 'C', 6, 0, 0x02},  // null bit 0
                 {"VAR", 'V', 8, 0, 0x02},   // length bit 1, null bit 2
                 {"FULL", 'V', 4},           // length bit 3
                 {"QTY", 'I', 4, 0, 0x02},   // null bit 4
                 {"_NullFlags", '0', 1, 0, 0x05}};
  const std::string full = "abcd";
  // The last byte is the flag byte. In the first row 0x02 sets bit 1, so VAR is shorter than its
  // slot and the slot's last byte, 4, is its length: both trailing blanks belong to the value.
  // FULL's bit 3 is clear, so all four bytes count. In the second row 0x15 sets bits 0, 2 and 4,
  // the three null bits.
  spec.records = {
      live(padRight("Ana", 6) + std::string("ab  \0\0\0\x04", 8) + full + le32(7) + "\x02"),  // VAR "ab  ", exact
      live(padRight("", 6) + std::string(8, ' ') + full + le32(0) + "\x15"),                // NAME, VAR, QTY NULL
  };
  writeFile(dir.file("t.dbf"), buildTable(spec));
  auto cursor = engine::openCursor(dir.file("t.dbf"), TableType::FoxPro, OpenOptions{});
  // Five fields are declared and four delivered. The check must stop the test, since row() reads
  // positions 0 to 3.
  ASSERT_EQ(cursor->info().fields.size(), 4u);
  auto row = [&] {
    std::string s;
    for (int i = 0; i < 4; ++i) s += (i ? "|" : "") + cursor->read(i).toDumpText();
    return s;
  };
  ASSERT_TRUE(cursor->first());
  EXPECT_EQ(row(), "Ana|ab  |abcd|7");
  ASSERT_TRUE(cursor->next());
  EXPECT_EQ(row(), "||abcd|");
  // A NULL dumps as empty text, so the row comparison alone could not tell it from a blank. QTY
  // holds a stored 0, which must not show through.
  EXPECT_TRUE(cursor->read(3).isNull());
}

}  // namespace
}  // namespace quorvane::test
