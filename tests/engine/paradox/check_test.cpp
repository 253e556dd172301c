// `check` over the real families, and over copies damaged in the ways that
// matter: each damage must be reported, a stale hint must not be.
#include <gtest/gtest.h>

#include <functional>

#include "engine/error.h"
#include "engine/open.h"
#include "engine/paradox/block_file.h"
#include "engine/coding.h"
#include "engine/paradox/field_codec.h"
#include "engine/paradox/header.h"
#include "tests/engine/paradox/paradox_test_support.h"
#include "tests/support/test_support.h"

namespace quorvane::test {
namespace {

namespace px = engine::paradox;

// Gives one line for each problem found; an empty list means the table passed.
std::vector<std::string> check(const std::string& path) {
  return engine::checkTable(path, engine::TableType::Paradox, {});
}

// Ends each line with a line break, so no problems gives "" and an exact comparison also covers
// the number and order of the problems.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(ParadoxCheck, EveryRealFamilyPassesUnlessItIsIncomplete) {
  // Families that reached us without some of their files.
  const std::map<std::string, std::string> incomplete = {
      {"paradox/paradoxdriver/areas/STATES.DB", "STATES.DB: the table is keyed but its primary index (.PX) is missing\n"},
      {"paradox/paradoxdriver/areas/ZIPCODES.DB",
       "ZIPCODES.DB: the file is 1405952 bytes, shorter than the 1406976 its header implies\n"},
      {"paradox/paradoxdriver/db/AREACODE.DB", "AREACODE.PX: the file is 3072 bytes, shorter than the 4096 its header implies\n"},
      {"paradox/rparadox/TypSammlung.DB", "TypSammlung.DB: the table is keyed but its primary index (.PX) is missing\n"},
      {"paradox/rparadox/biolife.db", "biolife.db: the table is keyed but its primary index (.PX) is missing\n"},
      {"paradox/rparadox/country.db", "country.db: the table is keyed but its primary index (.PX) is missing\n"},
      {"paradox/teverett-paradoxReader/MEMBRE.DB",
       "MEMBRE.DB: field \"Memo\": the blob file (.MB) of the table is missing\n"
       "MEMBRE.DB: field \"Photo\": the blob file (.MB) of the table is missing\n"
       "MEMBRE.DB: the table is keyed but its primary index (.PX) is missing\n"},
  };
  int sound = 0;
  for (const std::string& table : paradoxFixtureTables()) {
    if (table.find("encrypt/") != std::string::npos) continue;  // no password known; see the encrypted copy
    SCOPED_TRACE(table);
    const auto it = incomplete.find(table);
    EXPECT_EQ(joined(check(fixturePath(table))), it == incomplete.end() ? "" : it->second);
    // Counts the tables expected to pass, whether or not the comparison above held.
    sound += it == incomplete.end();
  }
  // Without a lower bound the loop would pass just as well if the search for fixtures found
  // nothing.
  EXPECT_GE(sound, 70);
  RunResult cli = runCli({"check", fixturePath("paradox/paradoxdriver/db/CUSTOMER.DB")});
  EXPECT_EQ(cli.exitCode, 0);
  EXPECT_EQ(cli.out, "ok\n");
  cli = runCli({"check", fixturePath("paradox/rparadox/biolife.db")});
  EXPECT_EQ(cli.exitCode, 1);
  // The command prints the problem lines and then their number, here 1, and exits with 1; a table
  // that passes gives "ok" and 0.
  EXPECT_EQ(cli.out, incomplete.at("paradox/rparadox/biolife.db") + "1\n");
}

// Patches bytes of one file of a copied family.
struct Patch {
  const char* name;
  const char* family;  // directory under paradox/, and the table stem
  const char* stem;
  // Gets the scratch directory of the copied family, so the fixtures themselves stay untouched.
  std::function<void(const std::string& dir)> damage;
  const char* expected;  // a part of the problem reported
};

// The header is decoded before the change, so h still describes the undamaged file while the
// callback alters the bytes, even those of the header. Nothing else is adjusted afterwards: the
// file carries exactly the damage asked for.
void patchFile(const std::string& path, const std::function<void(std::string&, const px::FileHeader&)>& change) {
  std::string bytes = readFile(path);
  const px::FileHeader h = px::decodeHeader(bytes, path);
  change(bytes, h);
  writeFile(path, bytes);
}

// Blocks are numbered from 1 and follow the header: with a header and blocks of 2048 bytes, block
// 1 starts at 2048 and block 3 at 6144. Block 0 would wrap around in the unsigned subtraction.
// Callers add 6 to step over the block's own header to its first record.
size_t blockAt(const px::FileHeader& h, uint32_t n) { return h.headerSize + (n - 1) * h.blockSize(); }

TEST(ParadoxCheck, DamageIsReportedAndAStaleHintIsNot) {
  const std::vector<Patch> patches = {
      {"an index entry that differs from its row", "paradoxdriver/db", "CUSTOMER",
       [](const std::string& d) {
         // Flips one bit in the first byte of the first index entry, which belongs to its City
         // value; the row in the table keeps the old one.
         patchFile(d + "/CUSTOMER.X06", [](std::string& b, const px::FileHeader& h) { b[blockAt(h, 1) + 6] ^= 0x01; });
       },
       "differs from its row in field \"City\""},
      {"a leaf count that differs from its block", "paradoxdriver/db", "CUSTOMER",
       [](const std::string& d) {
         patchFile(d + "/CUSTOMER.PX", [](std::string& b, const px::FileHeader& h) {
           // An entry ends in three two-byte numbers, high byte first: the child block, its record
           // count and one more. The third byte from the end is therefore the low byte of the
           // count, which changes by 2.
           b[blockAt(h, 1) + 6 + h.recordSize - 3] ^= 0x02;
         });
       },
       "CUSTOMER.PX: leaf entry 1 counts"},
      {"a header record count that lies", "paradoxdriver/db", "CUSTOMER",
       [](const std::string& d) {
         // The blocks hold 20 records, so 21 is off by one, and the message must name both
         // numbers.
         patchFile(d + "/CUSTOMER.DB", [](std::string& b, const px::FileHeader&) { engine::putLe32(b, px::offset::kRecordCount, 21); });
       },
       "CUSTOMER.DB: the header counts 21 records but the blocks hold 20"},
      {"a chain that loops", "paradoxdriver/db", "CUSTOMER",
       [](const std::string& d) {
         // A block header begins with the number of the next block. Pointing the last block back
         // to block 1 closes the chain into a ring, which the check must notice instead of
         // following it forever.
         patchFile(d + "/CUSTOMER.DB", [](std::string& b, const px::FileHeader& h) { engine::putLe16(b, blockAt(h, h.lastBlock), 1); });
       },
       "CUSTOMER.DB: the block chain loops at block 1"},
      {"rows out of key order", "paradoxdriver/mtdemo", "STORE",
       [](const std::string& d) {
         // Overwrites the first byte of the first row's key with a letter that sorts behind the
         // rows after it.
         patchFile(d + "/STORE.DB", [](std::string& b, const px::FileHeader& h) { b[blockAt(h, 1) + 6] = 'z'; });
       },
       "is out of key order"},
      {"a free list that loops", "paradoxdriver/mtdemo", "FILMS",
       [](const std::string& d) {
         // The first free block becomes its own successor, the shortest loop there can be.
         patchFile(d + "/FILMS.DB", [](std::string& b, const px::FileHeader& h) { engine::putLe16(b, blockAt(h, h.firstFreeBlock), h.firstFreeBlock); });
       },
       "the free list loops"},
      {"an index copy of the primary change count that disagrees", "paradoxdriver/joins", "C",
       [](const std::string& d) {
         patchFile(d + "/C.X02", [](std::string& b, const px::FileHeader&) { b[px::offset::kPrimaryChangeCopy] ^= 0x10; });
       },
       "copy of the primary index's change count"},
      {"a table change count below 2 beside a primary index", "paradoxdriver/joins", "C",
       [](const std::string& d) {
         patchFile(d + "/C.DB", [](std::string& b, const px::FileHeader&) { b[px::offset::kChangeCount1] = 1; });
       },
       "C.DB: its change count (1) is below 2"},
      {"block counts that disagree", "paradoxdriver/joins", "C",
       [](const std::string& d) {
         patchFile(d + "/C.Y03", [](std::string& b, const px::FileHeader&) { engine::putLe16(b, px::offset::kMaxBlocks, 7); });
       },
       "C.Y03: its block counts differ"},
      {"a blob whose modification number differs from its record's", "paradoxdriver/fields", "memo",
       [](const std::string& d) {
         patchFile(d + "/memo.db", [](std::string& b, const px::FileHeader& h) {
           // The first row's memo lives in the .MB; its record's number is
           // the last two bytes of the field (the row's last field).
           b[blockAt(h, 1) + 6 + h.recordSize - 2] = 9;
         });
       },
       "differs from the blob file's"},
      {"a blob reference into nothing", "paradoxdriver/fields", "memo",
       [](const std::string& d) {
         // A blob field ends in ten bytes that refer to the .MB file. This changes the second of
         // them, part of the offset, so the reference leads to a place that holds no such blob.
         patchFile(d + "/memo.db", [](std::string& b, const px::FileHeader& h) { b[blockAt(h, 1) + 6 + h.recordSize - 9] = 0x40; });
       },
       "memo.mb"},
  };
  for (const auto& p : patches) {
    SCOPED_TRACE(p.name);
    ScratchDir dir;
    copyFamily(fixturePath(std::string("paradox/") + p.family), p.stem, dir.path());
    // This family's files have lower-case extensions, which matters on a file system that tells
    // case apart.
    const std::string table = dir.file(std::string(p.stem) + (std::string(p.stem) == "memo" ? ".db" : ".DB"));
    // The copy must pass before it is damaged, or a problem found afterwards would prove nothing
    // about the patch. A failure here ends the whole test, not just this case.
    ASSERT_EQ(joined(check(table)), "");
    p.damage(dir.path());
    std::string problems;
    // Some damage is returned as a problem line, some stops the check with an exception. Both
    // count as reported, so the text is taken from either.
    try {
      problems = joined(check(table));
    } catch (const engine::EngineError& e) {
      problems = e.what();
    }
    // Looks for a part of the report, since one damaged byte may lead to further problems as well.
    EXPECT_NE(problems.find(p.expected), std::string::npos) << problems;
  }

  // A hint naming another block than the row's is stale, not damage: the row
  // is found by its key all the same.
  ScratchDir dir;
  copyFamily(fixturePath("paradox/paradoxdriver/db"), "CUSTOMER", dir.path());
  patchFile(dir.file("CUSTOMER.X06"), [](std::string& b, const px::FileHeader& h) {
    // The hint is the last two bytes of the first index entry, stored as a sortable integer.
    const size_t hint = blockAt(h, 1) + 6 + h.recordSize - 2;
    const int64_t block = engine::decodeSortableInteger(std::string_view(b).substr(hint, 2));
    // Whatever the hint was, the new one differs: 1 becomes 2, anything else becomes 1. Both forms
    // take two bytes, so nothing behind them moves.
    b.replace(hint, 2, engine::encodeSortableInteger(block == 1 ? 2 : 1, 2));
  });
  EXPECT_EQ(joined(check(dir.file("CUSTOMER.DB"))), "");
  // Reading along the index must give the same rows in the same order as the untouched fixture,
  // which shows that the wrong hint is not relied on.
  EXPECT_EQ(runCli({"dump", "--index", "City", dir.file("CUSTOMER.DB")}).out,
            runCli({"dump", "--index", "City", fixturePath("paradox/paradoxdriver/db/CUSTOMER.DB")}).out);
}

}  // namespace
}  // namespace quorvane::test
