// Reading .DBF tables through the cursor: tolerated header deviations, refused
// files, row navigation with deleted rows, code pages and memo files.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "engine/error.h"
#include "engine/open.h"
#include "tests/engine/dbf/dbf_builder.h"
#include "tests/support/test_support.h"

namespace quorvane::test {
namespace {

using engine::Cursor;
using engine::EngineError;
using engine::ErrorKind;
using engine::OpenOptions;
using engine::TableType;

// Builds small tables in memory, writes them to a scratch directory of their own and reads them
// back through a cursor opened here, with FoxPro as the type for each dialect. Most checks are
// lists of cases run by one loop: a case brings the file's bytes or the values to build them from,
// and either what must be read or the part of the message and the error kind that must come back.
// The helpers below supply a common three-record table and a one-line text form of its rows. Cases
// share no files, so one can be added or removed without touching the others.
std::unique_ptr<Cursor> open(const std::string& path, const OpenOptions& options = {}) {
  return engine::openCursor(path, TableType::FoxPro, options);
}

// Rows as "a|b;c|d", walking first/next.
std::string rows(Cursor& cursor) {
  std::string out;
  // Moves only by first and next and never asks for the count, so it checks the plain forward
  // walk. A table without live rows gives an empty text.
  for (bool more = cursor.first(); more; more = cursor.next()) {
    if (!out.empty()) out += ";";
    for (size_t i = 0; i < cursor.info().fields.size(); ++i)
      out += (i ? "|" : "") + cursor.read(static_cast<int>(i)).toDumpText();
  }
  return out;
}

// NAME C(6), QTY N(3): Ana 1, Bob 2 (deleted), Dan 3.
TableSpec people() {
  // Each record is 10 bytes: the deletion flag, 6 for NAME and 3 for QTY. Cases below count on
  // this when they cut bytes off the end or give another record length. Each caller gets its own
  // copy to change.
  TableSpec spec;
  spec.fields = {{"NAME", 'C', 6}, {"QTY", 'N', 3}};
  spec.records = {live("Ana     1"), deleted("Bob     2"), live("Dan     3")};
  return spec;
}

// An empty `error` marks a case that must read, and then `rows` is compared; otherwise `rows` is
// unused and both `error` and `kind` must match. The bytes come from a function, so a file is
// built only when its case runs.
struct LayoutCase {
  const char* what;
  std::function<std::string()> bytes;
  std::string rows;               // expected rows, when the table reads
  std::string error = {};         // expected part of the message, when it does not
  ErrorKind kind = ErrorKind::General;
};

TEST(DbfTable, HeaderDeviationsAreToleratedAndNonTablesRefused) {
  // Changes the description before the file is built, so the header follows the change unless a
  // header value is set outright. The returned function outlives this call and must hold `change`
  // by value.
  auto with = [](std::function<void(TableSpec&)> change) {
    return [change] {
      TableSpec spec = people();
      change(spec);
      return buildTable(spec);
    };
  };
  // Overwrites bytes of the finished file in place. Its length stays the same and nothing else is
  // adjusted, which is how a header comes to contradict the records. Offset 8 holds the header
  // length and offset 10 the record length, both 16-bit and low byte first.
  auto patched = [](size_t at, std::string bytes) {
    return [at, bytes] {
      std::string b = buildTable(people());
      b.replace(at, bytes.size(), bytes);
      return b;
    };
  };
  const std::string expected = "Ana|1;Dan|3";
  const std::vector<LayoutCase> cases = {
      {"sound", with([](TableSpec&) {}), expected},
      {"count larger than the file", with([](TableSpec& s) { s.recordCount = 9; }), "",
       "T.DBF: the header promises 9 records, the file holds 3: it was cut short", ErrorKind::Damaged},
      {"last record cut off",
       [] {
         // The last record keeps 6 of its 10 bytes, so the file holds 2 whole records against the
         // 3 in the header.
         std::string b = buildTable(people());
         return b.substr(0, b.size() - 5);  // the end mark and 4 bytes of the last record
       },
       "", "T.DBF: the header promises 3 records, the file holds 2: it was cut short", ErrorKind::Damaged},
      {"a cut-off last record is not read",
       with([](TableSpec& s) {
         // The header's count of 3 is met in full here. The 4 bytes that follow are less than a
         // record and are passed over without an error, unlike the cut in the case above.
         s.endMark = false;
         s.trailing = " Eve";
       }),
       expected},
      {"count smaller than the records",
       with([](TableSpec& s) {
         // The count says 1, but three whole records follow and no end mark stops the reading, so
         // Dan in the third is expected too.
         s.recordCount = 1;
         s.endMark = false;
       }),
       expected},
      {"garbage after the end mark", with([](TableSpec& s) { s.trailing = " Zed     9 Yan     8"; }), expected},
      {"no end mark", with([](TableSpec& s) { s.endMark = false; }), expected},
      {"no descriptor terminator", with([](TableSpec& s) { s.terminator = false; }), expected},
      {"record length one short", with([](TableSpec& s) { s.recordLength = 9; }), expected},
      {"end mark in place of a deletion flag",
       with([](TableSpec& s) { s.records.insert(s.records.begin() + 1, "\x1A" "Old     7"); }), "Ana|1"},
      {"deletion flag 0x00 is a live row",
       with([](TableSpec& s) { s.records[0][0] = '\0'; }), expected},
      {"wide character field (width high byte)",
       [] {
         // 300 is 1 * 256 + 44, more than a single width byte can hold. The y stands in the last
         // of the 300 bytes and the 5 right after it, so a width that is off by even one byte
         // shows in the result.
         TableSpec s;
         s.version = 0xF5;
         s.fields = {{"LONG", 'C', 300}, {"N", 'N', 1}};
         s.records = {live(padRight("x", 299) + "y" + "5")};
         return buildTable(s);
       },
       std::string(299, ' ').insert(0, "x").substr(0, 299) + "y|5"},
      {"decimal byte of a character field that is no width",
       [] {
         // Read as a high byte, the 2 would make the field 2 * 256 + 8 = 520 bytes wide. The
         // record length of 10, which is 1 + 8 + 1, rules that out, so the width stays 8.
         TableSpec s;
         s.fields = {{"CODE", 'C', 8, 2}, {"N", 'N', 1}};
         s.records = {live("GEO_1   4")};
         return buildTable(s);
       },
       "GEO_1|4"},
      {"too short", [] { return std::string(10, '\x03'); }, "", "too short", ErrorKind::Damaged},
      {"header longer than the file", patched(8, le16(60000)), "", "runs past the end of the file",
       ErrorKind::Damaged},
      {"record length that the file bears out for the fields", patched(10, le16(5)), expected},
      {"records shorter than their fields",
       with([](TableSpec& s) {
         // The case before this one also claims 5 bytes and reads, because three records of 10
         // bytes and the end mark fill its file exactly. The three extra bytes here spoil that
         // fit, so nothing supports a length of 10 over the header's 5.
         s.recordLength = 5;
         s.trailing = "xyz";
       }),
       "", "shorter than its fields", ErrorKind::Damaged},
      {"dBase II",
       [] {
         // Made by hand, since the builder does not write this layout. The number at offset 8,
         // taken as a header length, would be 19781 in a file of 600 bytes, so the version must be
         // judged before the header length for this message to appear.
         std::string b(600, ' ');
         b[0] = 0x02;
         b.replace(1, 2, le16(3));
         b.replace(8, 2, le16(0x4D45));
         return b;
       },
       "", "dBase II tables are not supported", ErrorKind::Unsupported},
      {"encrypted dBase IV",
       [] {
         // The table is otherwise sound; the version and the flag at offset 15 alone must lead to
         // the refusal, and as unsupported, not as damaged.
         std::string b = buildTable(people());
         b[0] = static_cast<char>(0x8B);
         b[15] = 1;
         return b;
       },
       "", "encrypted", ErrorKind::Unsupported},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    writeFile(dir.file("T.DBF"), c.bytes());
    try {
      auto cursor = open(dir.file("T.DBF"));
      // Reaching this line means that the open succeeded, which is wrong for a case that names an
      // error.
      EXPECT_TRUE(c.error.empty()) << "opened";
      EXPECT_EQ(rows(*cursor), c.rows);
    } catch (const EngineError& e) {
      // The reverse check: an error from a case that should read fails here. The message must also
      // begin its account with the file's name, so that a user with many tables knows which one is
      // meant.
      EXPECT_NE(c.error, "") << e.what();
      EXPECT_NE(std::string(e.what()).find("T.DBF: "), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      EXPECT_EQ(e.kind(), c.kind) << e.what();
    }
  }
}

// A field whose width (or decimal count) its type cannot have, and a record
// length that the fields do not bear out, are damage named by the field; the
// odd widths real writers use still read.
TEST(DbfTable, FieldWidthsTheirTypesCannotHaveAreRefused) {
  // The record is given without its deletion flag, which is added here. A length left out makes
  // the header agree with the declared widths. The captures are copies, because the function
  // returned runs later.
  auto table = [](std::vector<FieldSpec> fields, std::string record, std::optional<uint16_t> length = {}) {
    return [=] {
      TableSpec s;
      s.fields = fields;
      s.records = {live(record)};
      s.recordLength = length;
      return buildTable(s);
    };
  };
  const std::string digits300 = padLeft("1", 300);
  // Blob bytes are expected as hex, and the letter w is 0x77, so 64 of them give 128 digits.
  std::string wideBlobHex;
  for (int i = 0; i < 64; ++i) wideBlobHex += "77";
  // Some pairs mark a limit: 3 decimals in a width of 3 are refused, 18 in a width of 20 read. In
  // the record that is too long, 1 + 9 bytes make the 10 of the header, while the field needs only
  // 1 + 2. The Harbour record gives its length of 6 explicitly, because its last byte is a NUL
  // that would otherwise end the literal; its bytes 05 00 are the integer 5.
  const std::vector<LayoutCase> cases = {
      // The descriptor's width byte is 44 and its decimal byte 1: read as
      // the high byte of the width, as FoxPro reads character widths, they
      // declare 300 digits, and the header's record length agrees.
      {"a numeric field of 300 digits", table({{"SUMA", 'N', 44, 1}}, digits300, 301), "",
       "field \"SUMA\" (N) declares 300 digits (its width 44 with 1 as a high byte), but a numeric field holds at most 255",
       ErrorKind::Damaged},
      {"as many decimals as digits", table({{"SUMA", 'N', 3, 3}}, "123"), "",
       "field \"SUMA\" (N) declares 3 decimals in a width of 3", ErrorKind::Damaged},
      {"a float with more decimals than digits", table({{"X", 'F', 4, 9}}, "1.25"), "",
       "field \"X\" (F) declares 9 decimals in a width of 4", ErrorKind::Damaged},
      {"a date of 5 bytes", table({{"ZI", 'D', 5}}, "20240"), "", "field \"ZI\" (D) is 5 bytes wide, but such a field takes 3, 4 or 8",
       ErrorKind::Damaged},
      {"a logical of 2 bytes", table({{"DA", 'L', 2}}, "TT"), "", "field \"DA\" (L) is 2 bytes wide, but such a field takes 1",
       ErrorKind::Damaged},
      {"a memo pointer of 6 bytes", table({{"NOTE", 'M', 6}}, "     1"), "",
       "field \"NOTE\" (M) is 6 bytes wide, but such a field takes 4 or 10", ErrorKind::Damaged},
      {"a character field of no bytes", table({{"A", 'C', 0}, {"B", 'C', 2}}, "xy"), "",
       "field \"A\" (C) is 0 bytes wide, but such a field takes at least 1", ErrorKind::Damaged},
      {"records longer than their fields", table({{"A", 'C', 2}}, "xy1234567", 10), "",
       "record length 10 is longer than its fields need (3)",
       ErrorKind::Damaged},
      // Widths that real files have.
      {"numbers of 50 digits", table({{"N", 'N', 50}, {"F", 'F', 20, 18}}, padLeft("7", 50) + padLeft("0.5", 20)), "7|0.5"},
      {"a Harbour date of 4 bytes and integer of 2", table({{"D", 'D', 4}, {"I", 'I', 2}}, std::string("\x01\x02\x03\x04\x05\x00", 6)),
       "01020304|5"},
      {"a wide blob field", table({{"W", 'W', 64}}, std::string(64, 'w')), wideBlobHex},
      {"a field of a type this reader does not know", table({{"Z", '7', 3}}, "abc"), "616263"},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    writeFile(dir.file("T.DBF"), c.bytes());
    // Each file goes through the cursor and through checkTable, and both must accept it or refuse
    // it with the same text and kind. A width rule added to only one of them fails here.
    for (const bool check : {false, true}) {
      try {
        if (check) {
          engine::checkTable(dir.file("T.DBF"), TableType::FoxPro, {});
        } else {
          auto cursor = open(dir.file("T.DBF"));
          EXPECT_EQ(rows(*cursor), c.rows);
        }
        EXPECT_TRUE(c.error.empty()) << "opened";
      } catch (const EngineError& e) {
        EXPECT_NE(c.error, "") << e.what();
        EXPECT_NE(std::string(e.what()).find("T.DBF: "), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        EXPECT_EQ(e.kind(), c.kind) << e.what();
      }
    }
  }
}

// Positions skip deleted rows; counting or jumping builds the row map once,
// and walking back works before and after it exists.
TEST(DbfTable, PositionsCountOnlyLiveRows) {
  // A fixed seed gives the same pattern of deleted rows on each run, as the standard fixes this
  // generator's output.
  std::mt19937 random(7);
  TableSpec spec;
  spec.fields = {{"N", 'N', 5}};
  // Holds the value of each live row in file order, so liveValues[p] is what position p must read.
  std::vector<int> liveValues;
  for (int i = 0; i < 1000; ++i) {
    // The draw comes first in the condition, so one number is used per row, also within the
    // stretch from 200 to 399 that is deleted whatever is drawn.
    const bool gone = random() % 3 == 0 || (i >= 200 && i < 400);  // also a long deleted stretch
    spec.records.push_back((gone ? deleted : live)(padLeft(std::to_string(i), 5)));
    if (!gone) liveValues.push_back(i);
  }
  ScratchDir dir;
  writeFile(dir.file("t.dbf"), buildTable(spec));

  // This cursor is never asked for a count or a jump, so it has to step back without a map. The
  // moves lead to positions 0, 1, 2 and back to 1.
  auto walker = open(dir.file("t.dbf"));
  ASSERT_TRUE(walker->first());
  ASSERT_TRUE(walker->next());
  ASSERT_TRUE(walker->next());
  ASSERT_TRUE(walker->prior());  // before any map exists
  EXPECT_EQ(walker->position(), 1);
  EXPECT_EQ(walker->read(0).toText(), std::to_string(liveValues[1]));

  // A second cursor starts with the count, so the map exists before the first jump.
  auto cursor = open(dir.file("t.dbf"));
  EXPECT_EQ(cursor->recordCount(), static_cast<int64_t>(liveValues.size()));
  // Besides both ends, 133 and 134 are tried: about two thirds of the first 200 rows stay live, so
  // these should lie near the long deleted stretch.
  for (int64_t p : {int64_t{0}, int64_t{1}, int64_t{133}, int64_t{134}, static_cast<int64_t>(liveValues.size()) - 1}) {
    ASSERT_TRUE(cursor->seek(p));
    EXPECT_EQ(cursor->position(), p);
    EXPECT_EQ(cursor->read(0).toText(), std::to_string(liveValues[static_cast<size_t>(p)]));
  }
  // Jumps forward and back in no order, to show that a position gives the same row wherever the
  // cursor stood before. The assertions stop at the first wrong one.
  for (int step = 0; step < 300; ++step) {
    const auto p = static_cast<int64_t>(random() % liveValues.size());
    ASSERT_TRUE(cursor->seek(p));
    ASSERT_EQ(cursor->read(0).toText(), std::to_string(liveValues[static_cast<size_t>(p)])) << p;
  }
  ASSERT_TRUE(cursor->seek(135));
  ASSERT_TRUE(cursor->prior());
  EXPECT_EQ(cursor->read(0).toText(), std::to_string(liveValues[134]));
  // Valid positions run from 0 to the count less 1, so the count itself is already out of range.
  EXPECT_FALSE(cursor->seek(static_cast<int64_t>(liveValues.size())));
  EXPECT_FALSE(cursor->seek(-1));
  EXPECT_EQ(cursor->position(), 134);  // a failed seek stays
  // At either end a further step returns false instead of wrapping round.
  ASSERT_TRUE(cursor->seek(static_cast<int64_t>(liveValues.size()) - 1));
  EXPECT_FALSE(cursor->next());
  ASSERT_TRUE(cursor->first());
  EXPECT_FALSE(cursor->prior());
}

// The first table holds one record, but a deleted one, so it must act as empty although its header
// counts 1. The second shows what index selection and key search do on a table for which no index
// is written.
TEST(DbfTable, EmptyTablesIndexesAndSearch) {
  ScratchDir dir;
  TableSpec empty = people();
  empty.records = {deleted("Bob     2")};
  writeFile(dir.file("empty.dbf"), buildTable(empty));
  auto none = open(dir.file("empty.dbf"));
  EXPECT_FALSE(none->first());
  EXPECT_EQ(none->position(), -1);
  EXPECT_EQ(none->recordCount(), 0);
  // With no current row, a field that exists reads as null. An index past the last field, here 2
  // of 0 and 1, is still an error.
  EXPECT_TRUE(none->read(1).isNull());
  EXPECT_THROW(none->read(2), EngineError);

  writeFile(dir.file("people.dbf"), buildTable(people()));
  auto cursor = open(dir.file("people.dbf"));
  EXPECT_NO_THROW(cursor->selectIndex(""));
  try {
    cursor->selectIndex("BYNAME");
    ADD_FAILURE() << "no error";
  } catch (const EngineError& e) {
    // The whole message is compared, not a part of it, so a change of wording must be made here as
    // well.
    EXPECT_EQ(std::string(e.what()), "people.dbf: no index named \"BYNAME\"");
    EXPECT_EQ(e.kind(), ErrorKind::NotFound);
  }
  OpenOptions withIndex;
  // An index asked for while opening must fail the open itself; it is not put off until the first
  // move.
  withIndex.indexName = "BYNAME";
  EXPECT_THROW(open(dir.file("people.dbf"), withIndex), EngineError);

  // The search works without an index and matches the first field. Dan is the third record but
  // position 1, because Bob is deleted. The failed search that follows must leave the cursor
  // there.
  EXPECT_TRUE(cursor->findKey(engine::Key(std::string("Dan"))));
  EXPECT_EQ(cursor->position(), 1);
  EXPECT_FALSE(cursor->findKey(engine::Key(std::string("Bob"))));  // deleted rows are not found
  EXPECT_EQ(cursor->position(), 1);
}

// `mark` goes into the table's header and `override` into the open options; `text` is the expected
// UTF-8 and `codePage` the number the cursor must report as the one used.
struct CodePageCase {
  uint8_t mark;
  std::optional<int> override;
  std::string bytes;
  std::string text;
  int codePage;
};

TEST(DbfTable, TextIsDecodedWithTheMarkedCodePage) {
  // The same letter is reached by different ways: byte E6 is Š in 852, once through mark 0x64 and
  // once through the caller's choice on a table without a mark. Marks that lead to no usable
  // converter fall back to 1252 and do not fail the open.
  const std::vector<CodePageCase> cases = {
      {0xC8, {}, "\x8A\xFE", "\xC5\xA0\xC5\xA3", 1250},  // Šţ
      {0x64, {}, "\xE6\xEE", "\xC5\xA0\xC5\xA3", 852},
      {0x03, {}, "\x8A", "\xC5\xA0", 1252},
      {0x65, {}, "\x80", "\xD0\x90", 866},   // 0x65 is Russian, 0x66 Nordic
      {0x66, {}, "\x9B", "\xC3\xB8", 865},
      {0x00, {}, "\xE9", "\xC3\xA9", 1252},  // no mark
      {0x69, {}, "\xE9", "\xC3\xA9", 1252},  // Mazovia: no converter
      {0x7F, {}, "\xE9", "\xC3\xA9", 1252},  // unknown
      {0xF0, {}, "\xC3\xA9", "\xC3\xA9", 65001},
      {0x00, 852, "\xE6", "\xC5\xA0", 852},  // the caller knows better
  };
  for (const CodePageCase& c : cases) {
    SCOPED_TRACE(c.mark);
    ScratchDir dir;
    TableSpec spec;
    spec.mark = c.mark;
    // The field's name holds a byte above 0x7F as well. Followed by X it is not valid UTF-8, so in
    // the case with mark 0xF0 the name must not keep the table from opening.
    spec.fields = {{"T\xC9XT", 'C', 4}};
    // Blanks fill the field to 4 bytes, and the expected text has none, so trailing padding must
    // be dropped.
    spec.records = {live(padRight(c.bytes, 4))};
    writeFile(dir.file("t.dbf"), buildTable(spec));
    OpenOptions options;
    options.codePage = c.override;
    auto cursor = open(dir.file("t.dbf"), options);
    EXPECT_EQ(cursor->info().codePage, c.codePage);
    ASSERT_TRUE(cursor->first());
    EXPECT_EQ(cursor->read(0).toText(), c.text);
  }
}

// `texts` runs parallel to the memo's block numbers. `pointerWidth` also chooses how those are
// stored: 4 means a binary number, 10 means digits. `memoName` varies in letter case, because the
// memo file must be found whichever way its name is written.
struct MemoCase {
  const char* what;
  uint8_t version;
  int pointerWidth;
  const char* memoName;
  MemoFileBytes memo;
  std::vector<std::string> texts;
};

TEST(DbfTable, MemoFieldsGiveTheirWholeText) {
  // At 705 bytes this is longer than a block of 64 or of 512, so the memo has to be read across
  // blocks. Its hard line break must survive.
  const std::string longText = std::string(700, 'x') + "\r\nend";
  // In the dBase IV case the pair 8D 0A is a soft line break and disappears, which joins "soft"
  // and "break", while the ordinary line break in the long text stays.
  const std::vector<MemoCase> cases = {
      {"FoxPro 2.x, 64-byte blocks", 0xF5, 10, "t.FPT", buildFpt({"first", longText}), {"first", longText}},
      {"Visual FoxPro, 1-byte blocks", 0x30, 4, "T.fpt", buildFpt({"a\tb", longText}, 1), {"a\tb", longText}},
      {"FPT block of another type is still text", 0xF5, 10, "t.fpt", buildFpt({"pic"}, 64, 0), {"pic"}},
      {"dBase III, text up to the end mark", 0x83, 10, "t.dbt", buildDbase3Dbt({"one", longText}), {"one", longText}},
      {"dBase IV, length in the block header", 0x8B, 10, "T.DBT",
       buildDbase4Dbt({"soft\x8D\nbreak", longText}), {"softbreak", longText}},
      {"dBase IV, 1024-byte blocks", 0x8B, 10, "t.dbt", buildDbase4Dbt({"big", "blocks"}, 1024), {"big", "blocks"}},
  };
  for (const MemoCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    TableSpec spec;
    spec.version = c.version;
    // A table of this version carries 263 more header bytes after the field descriptors, and the
    // records start behind them.
    if (c.version == 0x30) spec.backlink = 263;
    spec.fields = {{"NAME", 'C', 4}, {"NOTE", 'M', c.pointerWidth}};
    for (size_t i = 0; i < c.texts.size(); ++i) {
      const uint32_t p = c.memo.pointers[i];
      // "r0" and two blanks fill the 4 bytes of NAME, so the pointer starts where the NOTE field
      // does.
      spec.records.push_back(live("r" + std::to_string(i) + "  " + (c.pointerWidth == 4 ? le32(p) : asciiPointer(p))));
    }
    // A row without a memo has a binary zero or ten blanks as its pointer, and must read as null,
    // not as an error.
    spec.records.push_back(live("none" + (c.pointerWidth == 4 ? le32(0) : std::string(10, ' '))));
    writeFile(dir.file("t.dbf"), buildTable(spec));
    writeFile(dir.file(c.memoName), c.memo.bytes);
    auto cursor = open(dir.file("t.dbf"));
    ASSERT_TRUE(cursor->first());
    for (const std::string& text : c.texts) {
      EXPECT_EQ(cursor->read(1).toText(), text);
      // The row without a memo comes last, so this step succeeds after each text and leaves the
      // cursor on it for the check below.
      ASSERT_TRUE(cursor->next());
    }
    EXPECT_TRUE(cursor->read(1).isNull());
  }
}

// `damage` runs on the two finished files in the scratch directory, before the table is opened.
struct MemoFault {
  const char* what;
  std::function<void(const ScratchDir&)> damage;
  std::string error;
  ErrorKind kind;
};

// A memo that cannot be read fails that field's read with the table's name;
// the row's other fields and the other rows still read.
TEST(DbfTable, UnreadableMemosFailOnlyTheirField) {
  auto shortened = [](size_t size) {
    return [size](const ScratchDir& dir) {
      std::string b = readFile(dir.file("t.fpt"));
      writeFile(dir.file("t.fpt"), b.substr(0, size));
    };
  };
  auto pointer = [](const std::string& field) {
    return [field](const ScratchDir& dir) {
      std::string b = readFile(dir.file("t.dbf"));
      b.replace(b.size() - 10, 10, field);  // the last record's memo field
      writeFile(dir.file("t.dbf"), b);
    };
  };
  // With 64-byte blocks the 512-byte header fills blocks 0 to 7, so pointer 2 falls at byte 128,
  // inside it, and the memos are blocks 8 and 9. Block 9 starts at 576 and holds 8 bytes of block
  // header and 9 of text, up to 593; a cut at 590 takes its last 3 bytes. A cut at 100 does not
  // even leave the file header.
  const std::vector<MemoFault> cases = {
      {"memo file missing", [](const ScratchDir& dir) { std::remove(dir.file("t.fpt").c_str()); },
       "t.dbf: field \"NOTE\" cannot be read: the memo file t.FPT is missing", ErrorKind::NotFound},
      {"memo file cut short", shortened(590), "t.dbf: field \"NOTE\": memo block 9 of t.fpt", ErrorKind::Damaged},
      {"memo file without a header", shortened(100), "t.fpt is damaged", ErrorKind::Damaged},
      {"pointer past the end", pointer(asciiPointer(999999)), "lies past the end of the file", ErrorKind::Damaged},
      {"pointer into the header", pointer(asciiPointer(2)), "lies inside the file's header", ErrorKind::Damaged},
      {"pointer that is no number", pointer("    12ab  "), "holds no memo block number", ErrorKind::Damaged},
  };
  for (const MemoFault& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const MemoFileBytes memo = buildFpt({"fine", "also fine"});
    TableSpec spec;
    spec.version = 0xF5;
    spec.fields = {{"NAME", 'C', 4}, {"NOTE", 'M', 10}};
    spec.records = {live("none" + std::string(10, ' ')), live("r1  " + asciiPointer(memo.pointers[1]))};
    // Without an end mark the file's last 10 bytes are exactly the second row's memo field, which
    // the pointer cases overwrite. A mark would shift that by one byte.
    spec.endMark = false;
    writeFile(dir.file("t.dbf"), buildTable(spec));
    writeFile(dir.file("t.fpt"), memo.bytes);
    c.damage(dir);
    // The open must succeed even when the memo file is missing or ruined; the fault may show only
    // when a memo is read.
    auto cursor = open(dir.file("t.dbf"));
    ASSERT_TRUE(cursor->first());
    EXPECT_TRUE(cursor->read(1).isNull());  // no memo: nothing to read
    ASSERT_TRUE(cursor->next());
    EXPECT_EQ(cursor->read(0).toText(), "r1");
    try {
      cursor->read(1);
      ADD_FAILURE() << "no error";
    } catch (const EngineError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      EXPECT_EQ(e.kind(), c.kind);
    }
  }
}

}  // namespace
}  // namespace quorvane::test
