// The rollback journal: its encoding, what counts as complete, and the
// rollback itself.
#include <gtest/gtest.h>

#include "engine/paradox/journal.h"
#include "engine/port/file.h"
#include "tests/support/test_support.h"

namespace quorvane::test {
namespace {

namespace px = engine::paradox;

px::JournalRecord sample() {
  px::JournalRecord r;
  r.files = {{"T.DB", 6144}, {"T.PX", 4096}};
  r.entries = {{0, 0x2D, std::string("\x02\x01", 2)}, {0, 4096, std::string(2048, 'b')}, {1, 2048, "tree"}};
  return r;
}

TEST(ParadoxJournal, OnlyACompleteJournalIsRolledBack) {
  const std::string bytes = px::encodeJournal(sample());
  const auto decoded = px::decodeJournal(bytes);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->files.size(), 2u);
  EXPECT_EQ(decoded->files[1].name, "T.PX");
  EXPECT_EQ(decoded->files[0].sizeBefore, 6144u);
  ASSERT_EQ(decoded->entries.size(), 3u);
  EXPECT_EQ(decoded->entries[1].offset, 4096u);
  EXPECT_EQ(decoded->entries[1].before, std::string(2048, 'b'));
  // A writer that died while writing its journal leaves a part of it, or a
  // part over older bytes: never a journal.
  for (size_t cut = 0; cut < bytes.size(); ++cut) EXPECT_FALSE(px::decodeJournal(bytes.substr(0, cut))) << cut;
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::string flipped = bytes;
    flipped[at] ^= 0x20;
    EXPECT_FALSE(px::decodeJournal(flipped)) << at;
  }
  // The record after another, longer one: the bytes left after it mean nothing.
  px::JournalRecord shorter = sample();
  shorter.entries.resize(1);
  const std::string over = px::encodeJournal(shorter) + bytes.substr(px::encodeJournal(shorter).size());
  ASSERT_TRUE(px::decodeJournal(over));
  EXPECT_EQ(px::decodeJournal(over)->entries.size(), 1u);
  // A journal names files of the table's own directory only.
  for (const char* name : {"../T.DB", "sub/T.DB", "..", ""}) {
    px::JournalRecord r = sample();
    r.files[0].name = name;
    EXPECT_FALSE(px::decodeJournal(px::encodeJournal(r))) << name;
  }
}

TEST(ParadoxJournal, RecoveryPutsBackBytesAndLengthsAndEmptiesTheJournal) {
  auto& fs = engine::port::defaultFileSystem();
  struct Case {
    const char* name;
    bool complete;
  };
  for (const Case c : {Case{"a complete journal", true}, Case{"a journal cut short", false}}) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    writeFile(dir.file("T.DB"), std::string(6144, 'a'));
    writeFile(dir.file("T.PX"), std::string(4096, 'p'));
    // The Post under way had written in place and grown both files.
    writeFile(dir.file("T.DB"), std::string(45, 'a') + "\x07\x07" + std::string(4049, 'a') + std::string(2048, 'N') +
                                    std::string(4096, 'N'));
    writeFile(dir.file("T.PX"), std::string(2048, 'p') + "xxxx" + std::string(2044, 'p') + std::string(2048, 'x'));
    const std::string changedDb = readFile(dir.file("T.DB")), changedPx = readFile(dir.file("T.PX"));
    std::string journal = px::encodeJournal(sample());
    if (!c.complete) journal.resize(journal.size() - 3);
    writeFile(dir.file("T.QJL"), journal);
    auto file = fs.open(dir.file("T.QJL"), engine::port::OpenMode::ReadWrite);
    EXPECT_EQ(px::recoverFromJournal(fs, *file, dir.path(), false), c.complete);
    EXPECT_FALSE(px::journalInUse(*file));
    EXPECT_FALSE(px::recoverFromJournal(fs, *file, dir.path(), false));  // once only
    if (c.complete) {
      EXPECT_EQ(readFile(dir.file("T.DB")), std::string(45, 'a') + "\x02\x01" + std::string(4049, 'a') + std::string(2048, 'b'));
      EXPECT_EQ(readFile(dir.file("T.PX")), std::string(2048, 'p') + "tree" + std::string(2044, 'p'));
    } else {
      EXPECT_EQ(readFile(dir.file("T.DB")), changedDb);
      EXPECT_EQ(readFile(dir.file("T.PX")), changedPx);
    }
  }
}

}  // namespace
}  // namespace quorvane::test
