// Our reading of every fixture table against pxlib, an independent reader,
// and the blob values pxlib cannot give us checked against what the records
// say of them.
#include <gtest/gtest.h>

#include <sstream>

#include "engine/codepage.h"
#include "engine/error.h"
#include "engine/open.h"
#include "engine/paradox/chain_order.h"
#include "engine/paradox/family.h"
#include "engine/paradox/paradox_cursor.h"
#include "tests/engine/paradox/paradox_test_support.h"
#include "tests/support/test_support.h"

namespace quorvane::test {
namespace {

using engine::paradox::Family;
using engine::paradox::ParadoxCursor;

// getline gives no last piece when the text ends in the separator, so the check after the loop
// adds it: "a\t" becomes "a" and "". Without it a row whose last cell is blank would lose a cell.
// An empty text gives no parts at all.
std::vector<std::string> split(const std::string& s, char by) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, by)) parts.push_back(part);
  if (!s.empty() && s.back() == by) parts.push_back("");
  return parts;
}

// Cells where pxlib and we differ for a known reason, each a real fault or
// limit of pxlib: returns the reason, or "" when the difference is ours.
std::string explainedDifference(const std::string& ours, const std::string& theirs, engine::FieldType type) {
  // The two markers are tested before the type, since they stand in the other reader's cell in
  // place of a value.
  if (theirs == "<mb>") return "blob in the .MB file (checked by BlobValuesAgreeWithTheirRecords)";
  if (theirs == "<formatted memo>") return "formatted memo (pxlib gives only its bytes)";
  // Only a blank against exactly "0" is excused; a BCD cell with any other difference still fails
  // the test.
  if (type == engine::FieldType::Bcd && ours.empty() && theirs == "0")
    return "a BCD value without its 'value present' bit is blank";
  // Both sides must begin with a minus sign, so a date before year 1 against one after it is not
  // excused.
  if ((type == engine::FieldType::Date || type == engine::FieldType::Timestamp) && !ours.empty() &&
      ours[0] == '-' && !theirs.empty() && theirs[0] == '-')
    return "dates before year 1: pxlib counts years without a year 0";
  return {};
}

TEST(ParadoxAgainstPxlib, EveryFixtureTableReadsAsPxlibReadsIt) {
  int tablesCompared = 0;
  for (const std::string& relative : paradoxFixtureTables()) {
    SCOPED_TRACE(relative);
    const std::string path = fixturePath(relative);
    // Declared outside the try block because the comparison below still needs the cursor's field
    // types and code page.
    std::unique_ptr<ParadoxCursor> cursor;
    std::string ours;
    try {
      auto family = Family::openWithStoredKey(path, {});
      cursor = std::make_unique<ParadoxCursor>(std::move(family), "");
      ours = dumpRows(*cursor);
    } catch (const engine::EngineError& e) {
      // The one fixture whose .MB is missing upstream: a clear error, no rows.
      EXPECT_NE(relative.find("MEMBRE"), std::string::npos) << e.what();
      EXPECT_EQ(e.kind(), engine::ErrorKind::NotFound) << e.what();
      continue;
    }
    const auto& info = cursor->info();
    // The command line passes no password, so only unencrypted tables go through the CLI, whose
    // output must match the engine's byte for byte.
    if (!info.encrypted) {
      RunResult cli = runCli({"dump", path});
      ASSERT_EQ(cli.exitCode, 0) << cli.err;
      EXPECT_EQ(cli.out, ours);
    }
    RunResult px = runProgram({QUORVANE_PXLIB_DUMP_PATH, path, engine::CodePage::iconvName(info.codePage)});
    ASSERT_EQ(px.exitCode, 0) << px.err;
    const auto ourLines = split(ours, '\n');
    const auto theirLines = split(px.out, '\n');
    // An ASSERT, because the loop indexes both lists with one counter. It ends the whole test, so
    // the tables after this one are not compared.
    ASSERT_EQ(ourLines.size(), theirLines.size());
    for (size_t line = 0; line < ourLines.size(); ++line) {
      const auto ourCells = split(ourLines[line], '\t');
      const auto theirCells = split(theirLines[line], '\t');
      ASSERT_EQ(ourCells.size(), theirCells.size()) << "line " << line + 1;
      for (size_t c = 0; c < ourCells.size(); ++c) {
        if (ourCells[c] == theirCells[c]) continue;
        EXPECT_NE(explainedDifference(ourCells[c], theirCells[c], info.fields[c].type), "")
            << "line " << line + 1 << ", field " << info.fields[c].name << ": ours \"" << ourCells[c]
            << "\", pxlib \"" << theirCells[c] << "\"";
      }
    }
    ++tablesCompared;
  }
  // A floor on the count, so that a fixture directory that is empty or only partly copied cannot
  // pass by comparing nothing.
  EXPECT_GE(tablesCompared, 70);
}

// pxlib cannot open the .MB files here (it overruns its stack reading their
// header), so blob values are checked against their own records: the length
// the record gives, the leader (which holds the first bytes of every blob),
// the picture header of a graphic.
TEST(ParadoxAgainstPxlib, BlobValuesAgreeWithTheirRecords) {
  int blobsChecked = 0;
  for (const std::string& relative : paradoxFixtureTables()) {
    if (relative.find("MEMBRE") != std::string::npos) continue;  // its .MB is missing upstream
    SCOPED_TRACE(relative);
    auto family = Family::openWithStoredKey(fixturePath(relative), {});
    engine::paradox::ChainOrder rows(family->data());
    const auto& layout = family->layout();
    for (const auto& link : rows.chain()) {
      for (uint32_t i = 0; i < link.records; ++i) {
        // A copy of its own, so the bytes cut out below stay valid whatever readField loads.
        const std::string record(rows.record({link.block, i}));
        for (size_t f = 0; f < layout.size(); ++f) {
          if (!engine::isBlobType(layout[f].type)) continue;
          const auto ref = engine::paradox::decodeBlobRef(
              std::string_view(record).substr(static_cast<size_t>(layout[f].offset), static_cast<size_t>(layout[f].size)));
          const engine::Value value = family->readField(record, static_cast<int>(f));
          // A blank reference must read as null, not as an empty text, and does not count as a
          // checked blob.
          if (ref.blank()) {
            EXPECT_TRUE(value.isNull());
            continue;
          }
          // A blob shorter than the leader fills only part of it: with a length of 5, only the
          // first 5 bytes are compared.
          const std::string leader = ref.leader.substr(0, std::min<size_t>(ref.length, ref.leader.size()));
          switch (layout[f].type) {
            case engine::FieldType::Memo: {
              // The value is decoded text while the record counts stored bytes, so it is encoded
              // back to the table's code page before sizes and first bytes are compared.
              const std::string bytes = family->codePage().encode(value.str());
              EXPECT_EQ(bytes.size(), ref.length);
              EXPECT_EQ(bytes.substr(0, leader.size()), leader);
              break;
            }
            case engine::FieldType::Graphic: {
              const std::string& bmp = value.str();
              // The stored graphic is 8 bytes longer than the picture the engine returns: a length
              // of 1008 goes with a BMP of 1000 bytes.
              ASSERT_EQ(bmp.size() + 8, ref.length);
              // Must stop the test here, because bytes 2 to 5 are indexed next.
              ASSERT_GE(bmp.size(), 6u);
              EXPECT_EQ(bmp.substr(0, 2), "BM");
              // The BMP header holds the file size in bytes 2 to 5, lowest first: 36 04 01 00
              // gives 0x00010436, or 66614. The uint8_t casts keep bytes of 0x80 and above from
              // being sign-extended, and the top byte is widened to unsigned before it is shifted
              // into the sign bit.
              const uint32_t declared = static_cast<uint8_t>(bmp[2]) | static_cast<uint8_t>(bmp[3]) << 8 |
                                        static_cast<uint8_t>(bmp[4]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(bmp[5])) << 24;
              EXPECT_EQ(declared, bmp.size());
              break;
            }
            // The value is the plain text without its formatting, so neither the recorded length
            // nor the leader can be held against it.
            case engine::FieldType::FormattedMemo:
              EXPECT_FALSE(value.str().empty());
              break;
            default:
              EXPECT_EQ(value.str().size(), ref.length);
              EXPECT_EQ(value.str().substr(0, leader.size()), leader);
          }
          ++blobsChecked;
        }
      }
    }
  }
  EXPECT_GE(blobsChecked, 60);
}

TEST(ParadoxAgainstPxlib, FormattedMemoGivesItsPlainText) {
  auto cursor = engine::openCursor(fixturePath("paradox/paradoxdriver/fields/fmemo.db"), engine::TableType::Paradox, {});
  ASSERT_TRUE(cursor->first());
  EXPECT_EQ(cursor->read(1).str(), "123");
  ASSERT_TRUE(cursor->next());
  std::string line = "01234567890012345678900123456789001234567890012345678900123456789001234567890012345678900123456789001234567890";
  std::string expected;
  // The last line ends in CR LF too, so the expected text finishes with a line break.
  for (int i = 0; i < 5; ++i) expected += line + "\r\n";
  EXPECT_EQ(cursor->read(1).str(), expected);
}

}  // namespace
}  // namespace quorvane::test
