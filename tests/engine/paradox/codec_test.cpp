// The on-disk structures decode what the format stores and encode it back
// byte for byte (the writer builds on the encoders).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "engine/error.h"
#include "engine/paradox/blob_file.h"
#include "engine/paradox/block_file.h"
#include "engine/paradox/field_codec.h"
#include "engine/paradox/header.h"
#include "engine/paradox/index_tree.h"
#include "tests/engine/paradox/paradox_test_support.h"
#include "tests/support/test_support.h"

namespace quorvane::engine::paradox {
namespace {

// Comparing hex text instead of raw bytes keeps NULs and control characters readable in a failure
// message.
std::string hex(const std::string& bytes) { return hexBytes(bytes); }

TEST(ParadoxValues, SortableIntegersAndDoublesAsStored) {
  struct IntegerCase {
    int64_t value;
    size_t size;
    const char* stored;
  };
  // The stored form is the value plus half the range, high byte first: for two bytes -1 is 8000 -
  // 1 = 7fff and -32767 is 0001. The pattern 0000 is left over and means blank. 728783 is 0b1ecf
  // in hex, hence 800b1ecf.
  for (const auto& c : std::vector<IntegerCase>{{1, 2, "8001"}, {256, 2, "8100"}, {-1, 2, "7fff"}, {0, 2, "8000"},
                                                {-32767, 2, "0001"}, {728783, 4, "800b1ecf"}, {-2, 4, "7ffffffe"}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(hex(encodeSortableInteger(c.value, c.size)), c.stored);
    EXPECT_EQ(decodeSortableInteger(encodeSortableInteger(c.value, c.size)), c.value);
  }
  struct DoubleCase {
    double value;
    const char* stored;
  };
  // A double that is not negative gets its sign bit set, so 1.0 turns from 3ff0... into bff0...; a
  // negative one has all bits inverted, so -1.0 turns from bff0... into 400fff.... Zero thus
  // differs from eight zero bytes, the blank.
  for (const auto& c : std::vector<DoubleCase>{{1.0, "bff0000000000000"}, {0.0, "8000000000000000"},
                                               {-1.0, "400fffffffffffff"}, {63716202001000.0, "c2ccf98acb193400"}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(hex(encodeSortableDouble(c.value)), c.stored);
    EXPECT_EQ(decodeSortableDouble(encodeSortableDouble(c.value)), c.value);
  }
  // Byte order is numeric order, which is what lets a tree be searched by bytes.
  const std::vector<double> ascending = {-1e300, -2.5, -1, -0.25, 0, 1e-300, 0.5, 3, 1e300};
  // std::string compares its characters as unsigned bytes, so this is the byte order meant above.
  // The list crosses zero, where the two encoding rules meet.
  for (size_t i = 1; i < ascending.size(); ++i)
    EXPECT_LT(encodeSortableDouble(ascending[i - 1]), encodeSortableDouble(ascending[i]));
}

// Takes ints so that values such as 0x80 need no cast, and NULs in the middle are kept.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

TEST(ParadoxValues, FieldsDecodeAsStoredAndEncodeByTheFieldsRules) {
  const CodePage cp(1252);
  struct Case {
    FieldLayout field;
    std::string stored;
    std::string text;  // dump form; "" = blank
  };
  // Dates count days with 0001-01-01 as day 1: 0b1ecf is day 728783, 1996-05-04. Times count
  // milliseconds, so 03e9 is 1001 ms; a timestamp joins both into milliseconds. In the Bcd cases
  // the low bits of the first byte repeat the 2 decimals, so the digits 123 read as 1.23; for a
  // negative number the digit bytes are inverted, 01 23 becoming FE DC. Bytes fields keep their
  // zeros, where an Alpha field ends at its padding.
  const std::vector<Case> cases = {
      {{FieldType::Short, 2, 0, 0}, bytes({0x80, 0x00}), "0"},
      {{FieldType::Short, 2, 0, 0}, bytes({0, 0}), ""},
      {{FieldType::Long, 4, 0, 0}, bytes({0x7F, 0xFF, 0xFF, 0xFE}), "-2"},
      {{FieldType::Date, 4, 0, 0}, bytes({0x80, 0x0B, 0x1E, 0xCF}), "1996-05-04"},
      {{FieldType::Time, 4, 0, 0}, bytes({0x80, 0, 0, 0}), "00:00:00"},
      {{FieldType::Time, 4, 0, 0}, bytes({0x80, 0x00, 0x03, 0xE9}), "00:00:01.001"},
      {{FieldType::Timestamp, 8, 0, 0}, encodeSortableDouble(63716202001000.0), "2020-02-01 01:00:01"},
      {{FieldType::Timestamp, 8, 0, 0}, encodeSortableDouble(63716202001780.0), "2020-02-01 01:00:01.780"},
      {{FieldType::Logical, 1, 0, 0}, bytes({0x81}), "True"},
      {{FieldType::Logical, 1, 0, 0}, bytes({0x80}), "False"},
      {{FieldType::Logical, 1, 0, 0}, bytes({0}), ""},
      {{FieldType::Money, 8, 0, 0}, encodeSortableDouble(-12.5), "-12.5"},
      {{FieldType::Alpha, 6, 0, 0}, bytes({'C', 0xE9, 'z', 0, 0, 0}), "C\xC3\xA9z"},
      {{FieldType::Alpha, 3, 0, 0}, bytes({0, 0, 0}), ""},
      {{FieldType::Bytes, 3, 0, 0}, bytes({0, 0xAB, 0}), "00ab00"},
      {{FieldType::Bcd, 17, 2, 0}, bytes({0xC2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x23}), "1.23"},
      {{FieldType::Bcd, 17, 2, 0},
       bytes({0x42, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xDC}),
       "-1.23"},
      {{FieldType::Bcd, 17, 6, 0}, bytes({0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " as " + fieldTypeName(c.field.type));
    const Value value = decodeField(c.field, c.stored, cp);
    EXPECT_EQ(value.toDumpText(), c.text);
    // Values that are not null must also encode back to the very bytes they came from.
    if (value.isNull()) continue;
    EXPECT_EQ(hex(encodeField(c.field, value, cp, "T.DB")), hex(c.stored));
  }
}

TEST(ParadoxValues, KeysTakeTheFieldsConversionOrFailClearly) {
  const CodePage cp(1252);
  const FieldLayout shortField{FieldType::Short, 2, 0, 0};
  const FieldLayout longField{FieldType::Long, 4, 0, 0};
  const FieldLayout alpha3{FieldType::Alpha, 3, 0, 0};
  EXPECT_EQ(hex(encodeField(alpha3, Value::text("ABCDEF"), cp, "T")), "414243");  // cut to the field's bytes
  EXPECT_EQ(hex(encodeField(alpha3, Value::text("\xC3\xA9"), cp, "T")), "e90000");  // in the table's code page
  EXPECT_EQ(hex(encodeField(longField, Value::text("  42"), cp, "T")), "8000002a");
  // A leading $ marks hexadecimal, as in Pascal: "$10" is 16, stored as 80000010.
  EXPECT_EQ(hex(encodeField(longField, Value::text("$10"), cp, "T")), "80000010");
  EXPECT_EQ(hex(encodeField(longField, Value::text(""), cp, "T")), "00000000");  // blank key
  EXPECT_EQ(hex(encodeField(shortField, Value::integer(-32767), cp, "T")), "0001");
  // Text that is no whole number, and numbers outside the field's range. -32768 fits two bytes but
  // would be stored as 0000, the form of a blank, so it must be refused rather than silently lost.
  for (const auto& bad : std::vector<std::pair<FieldLayout, Value>>{{longField, Value::text("12a")},
                                                                     {longField, Value::text("1.5")},
                                                                     {shortField, Value::text("40000")},
                                                                     {shortField, Value::integer(-32768)},
                                                                     {longField, Value::text("99999999999")}}) {
    try {
      // The last argument says where the value was meant to go, and the error text must repeat it
      // so that the user can find the field.
      encodeField(bad.first, bad.second, cp, "NART.DB: field \"Cod\"");
      // Reached when encodeField did not throw; without it a value wrongly accepted would pass
      // unnoticed.
      ADD_FAILURE() << "no error for " << bad.second.toText();
    } catch (const EngineError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Conversion);
      EXPECT_NE(std::string(e.what()).find("NART.DB: field \"Cod\""), std::string::npos) << e.what();
    }
  }
}

TEST(ParadoxStructures, EveryFixtureHeaderEncodesBackToItsBytes) {
  int headers = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(test::fixturePath("paradox"))) {
    const std::string path = entry.path().string();
    std::string ext = entry.path().extension().string();
    // Fixtures use both .db and .DB. The cast to unsigned char is needed because toupper is
    // undefined for negative values.
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Takes tables, primary indexes and the secondary index files, such as .X06 and .Y03. The
    // length test comes first, so ext[1] is not read for a name without an extension.
    if (!entry.is_regular_file() || ext.size() < 2 || !(ext == ".DB" || ext == ".PX" || ext[1] == 'X' || ext[1] == 'Y'))
      continue;
    SCOPED_TRACE(path);
    const std::string file = test::readFile(path);
    const FileHeader h = decodeHeader(file, entry.path().filename().string());
    EXPECT_EQ(encodeHeader(h), file.substr(0, h.headerSize));
    // Laid out afresh, the header decodes to the same fields and names.
    FileHeader fresh = h;
    // Dropping the kept raw bytes makes the encoder build the header from the decoded fields, so
    // whatever the decoder failed to pick up cannot be carried over unseen.
    fresh.raw.clear();
    const FileHeader again = decodeHeader(encodeHeader(fresh), "fresh");
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(again.fields.size(), h.fields.size());
    for (size_t i = 0; i < h.fields.size(); ++i) {
      EXPECT_EQ(again.fields[i].type, h.fields[i].type);
      EXPECT_EQ(again.fields[i].name, h.fields[i].name);
    }
    EXPECT_EQ(again.sortOrderId, h.sortOrderId);
    EXPECT_EQ(again.indexName, h.indexName);
    EXPECT_EQ(again.recordCount, h.recordCount);
    EXPECT_EQ(again.encryptionKey, h.encryptionKey);
    ++headers;
  }
  // Guards against a search that finds few files or none and so checks nothing.
  EXPECT_GE(headers, 120);
}

TEST(ParadoxStructures, RecordsOfBlocksIndexesAndBlobsRoundTrip) {
  std::string block(2048, '\0');
  // A block stores the offset of its last record from its first, not a count: 5 records of 20
  // bytes give 80, and an empty block gives -20.
  encodeBlockHeader({7, 3, BlockHeader::offsetForCount(5, 20)}, block);
  const BlockHeader h = decodeBlockHeader(block);
  EXPECT_EQ(h.next, 7);
  EXPECT_EQ(h.prev, 3);
  EXPECT_EQ(h.recordCount(20, 2048), 5);
  EXPECT_EQ((BlockHeader{0, 0, -20}.recordCount(20, 2048)), 0);
  EXPECT_EQ((BlockHeader{0, 0, 30}.recordCount(20, 2048)), -1);    // not a multiple of the record
  // After its 6-byte header the block has room for 2042 bytes, or 102 records, the last at 2020.
  // An offset of 2040 would mean a 103rd.
  EXPECT_EQ((BlockHeader{0, 0, 2040}.recordCount(20, 2048)), -1);  // more than the block holds

  const IndexEntry entry{"00401", 686, 43185 - 3 * 11592, 0};
  // The key bytes come first, then three sortable two-byte integers: child 686 is 82ae, count 8409
  // is a0d9 and the last one, 0, is 8000.
  EXPECT_EQ(hex(encodeIndexEntry(entry)), hex("00401") + "82aea0d98000");  // as in ZIPCODES.PX
  const IndexEntry back = decodeIndexEntry(encodeIndexEntry(entry));
  EXPECT_EQ(back.key, entry.key);
  EXPECT_EQ(back.child, entry.child);
  EXPECT_EQ(back.count, entry.count);

  BlobRef ref;
  ref.leader = "abc";
  ref.offset = 0x3000;
  ref.index = 0x3F;
  ref.length = 726;
  ref.modNr = 2;
  // The field is 13 bytes wide: three for the leader "abc", ten for the reference itself.
  const BlobRef again = decodeBlobRef(encodeBlobRef(ref, 13));
  EXPECT_EQ(again.leader, "abc");
  EXPECT_EQ(again.offset, 0x3000u);
  EXPECT_EQ(again.index, 0x3F);
  EXPECT_EQ(again.length, 726u);
  EXPECT_EQ(again.modNr, 2);

  std::string unit(kBlobUnit, '\0');
  encodeBlobBlockHeader({BlobBlockType::Shared, 1}, unit);
  // Both encoders write into the same unit, so the header is read back after the slot to show that
  // neither overwrote the other. The slot's length comes from 11 chunks of 16 bytes with 9 used in
  // the last: 10 * 16 + 9 = 169.
  encodeBlobSlot({0x15, 11, 1, 9}, unit, 63);
  EXPECT_EQ(decodeBlobBlockHeader(unit).type, BlobBlockType::Shared);
  EXPECT_EQ(decodeBlobSlot(unit, 63).length(), 169u);
}

TEST(ParadoxStructures, FormattedMemoAndObjectPrefixesAreReadSafely) {
  // The second number, 4, is the length of the text with its closing NUL; the "X" behind it is not
  // part of the result.
  std::string memo = bytes({2, 0, 0, 0, 4, 0, 0, 0, 9, 0, 1, 0, 0, 0}) + std::string("Hi!\0", 4) + "X";
  EXPECT_EQ(formattedMemoText(memo, "T.DB"), "Hi!");
  // One memo cut short and two whose first or second number promises more than the data holds:
  // each must end in an error, not in a read past the end.
  for (const std::string& bad : {memo.substr(0, 10), bytes({0xFF, 0xFF, 0, 0, 4, 0, 0, 0}),
                                 bytes({1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F})})
    EXPECT_THROW(formattedMemoText(bad, "T.DB"), EngineError);
  // The prefix is eight bytes, the last four giving the size of what follows, here 2 for "BM".
  const std::string picture = bytes({1, 0, 0, 1, 2, 0, 0, 0}) + "BM";
  EXPECT_EQ(withoutObjectPrefix(picture), "BM");
  EXPECT_EQ(withoutObjectPrefix("BM"), "BM");
  // The size says 9 but two bytes follow, so this is taken as data that merely looks like a prefix
  // and comes back unchanged.
  EXPECT_EQ(withoutObjectPrefix(bytes({1, 0, 0, 1, 9, 0, 0, 0}) + "BM"), bytes({1, 0, 0, 1, 9, 0, 0, 0}) + "BM");
}

}  // namespace
}  // namespace quorvane::engine::paradox
