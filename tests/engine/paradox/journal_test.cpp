// The rollback journal: its encoding, what counts as complete, and the
// rollback itself.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "engine/error.h"

#include "engine/open.h"
#include "engine/paradox/journal.h"
#include "engine/port/fault_injection.h"
#include "engine/table.h"
#include "tests/engine/paradox/paradox_test_support.h"
#include "engine/port/file.h"
#include "tests/support/test_support.h"

namespace quorvane::test {
namespace {

namespace px = engine::paradox;

// Builds and judges rollback journals at three levels: encoded bytes, the write and recovery of a
// single journal file, and a real table whose third Post is crashed on purpose. The record made
// here holds file sizes and old bytes, each entry naming its file by index, and feeds the
// encoding, recovery and write-order tests. The last two tests instead start from the crashed
// table, then damage or empty its journal before opening it. Across all of them a journal counts
// as whole, as not set, or as damaged, and a damaged one must leave the table's files untouched.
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
    // The exclusive-or changes exactly one bit whatever the byte was, so no position can pass by
    // already holding the new value.
    flipped[at] ^= 0x20;
    EXPECT_FALSE(px::decodeJournal(flipped)) << at;
  }
  // The record after another, longer one: the bytes left after it mean nothing.
  px::JournalRecord shorter = sample();
  shorter.entries.resize(1);
  // The tail of the long encoding starts where the short one ends, so the total length is that of
  // the long record. Decoding must therefore find the record's end from the record itself, not
  // from the end of the input, and must accept what follows it.
  const std::string over = px::encodeJournal(shorter) + bytes.substr(px::encodeJournal(shorter).size());
  ASSERT_TRUE(px::decodeJournal(over));
  EXPECT_EQ(px::decodeJournal(over)->entries.size(), 1u);
  // A journal names files of the table's own directory only.
  for (const char* name : {"../T.DB", "sub/T.DB", "..", ""}) {
    // Encoding takes the name as given; it is decoding that has to turn it down. A name with a
    // path in it would let a rollback write outside the table's directory.
    px::JournalRecord r = sample();
    r.files[0].name = name;
    EXPECT_FALSE(px::decodeJournal(px::encodeJournal(r))) << name;
  }
}

// Recovery has three outcomes: it returns true after a rollback, returns false when there is
// nothing to roll back, and throws Damaged when the first byte is set but the rest does not hold
// together.
TEST(ParadoxJournal, RecoveryRollsBackAWholeRecordIgnoresAnUnsetOneAndKeepsADamagedOne) {
  auto& fs = engine::port::defaultFileSystem();
  const std::string whole = px::encodeJournal(sample());
  std::string unset = whole;  // a writer died before the record was whole: its first byte never set
  unset[0] = '\0';
  std::string flipped = whole;
  // Byte 40 lies past the first byte, which stays set: the journal still claims to be whole, so it
  // must be refused and not passed over as unset.
  flipped[40] ^= 0x01;
  struct Case {
    const char* name;
    std::string journal;
    enum { RolledBack, Untouched, Refused } outcome;
  };
  const Case cases[] = {
      {"a whole record", whole, Case::RolledBack},
      {"a record whose first byte was never set", unset, Case::Untouched},
      {"a record cut short", whole.substr(0, whole.size() - 3), Case::Refused},
      {"a record with a byte flipped", flipped, Case::Refused},
      {"bytes that are no record", "not a journal at all", Case::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // The Post under way had written in place and grown both files.
    writeFile(dir.file("T.DB"), std::string(45, 'a') + "\x07\x07" + std::string(4049, 'a') + std::string(2048, 'N') +
                                    std::string(4096, 'N'));
    // 2048 + 4 + 2044 + 2048 makes 6144 bytes, 2048 more than the 4096 the journal recorded for
    // this file.
    writeFile(dir.file("T.PX"), std::string(2048, 'p') + "xxxx" + std::string(2044, 'p') + std::string(2048, 'x'));
    const std::string changedDb = readFile(dir.file("T.DB")), changedPx = readFile(dir.file("T.PX"));
    writeFile(dir.file("T.QJL"), c.journal);
    auto file = fs.open(dir.file("T.QJL"), engine::port::OpenMode::ReadWrite);
    if (c.outcome == Case::Refused) {
      try {
        px::recoverFromJournal(fs, *file, dir.path(), false, "T.DB");
        ADD_FAILURE() << "a damaged journal was taken";
      } catch (const engine::EngineError& e) {
        EXPECT_EQ(e.kind(), engine::ErrorKind::Damaged);
        const std::string message = e.what();
        // A reverse search that starts at position 0 can match only there, so this checks how the
        // message begins.
        EXPECT_EQ(message.rfind("T.QJL: the journal of T.DB is damaged", 0), 0u) << message;
        EXPECT_NE(message.find("--discard-journal"), std::string::npos) << message;
      }
      // A refusal must also leave the journal as it was: it is still the only record of the old
      // bytes.
      EXPECT_EQ(readFile(dir.file("T.QJL")), c.journal);
      EXPECT_EQ(readFile(dir.file("T.DB")), changedDb);
      EXPECT_EQ(readFile(dir.file("T.PX")), changedPx);
      continue;
    }
    EXPECT_EQ(px::recoverFromJournal(fs, *file, dir.path(), false, "T.DB"), c.outcome == Case::RolledBack);
    // After either outcome the journal must no longer count as in use. Otherwise a later open
    // could roll back again, over Posts made since.
    EXPECT_FALSE(px::journalInUse(*file));
    EXPECT_FALSE(px::recoverFromJournal(fs, *file, dir.path(), false, "T.DB"));  // once only
    if (c.outcome == Case::RolledBack) {
      // From 10240 bytes back to the recorded 6144: the first entry restores two bytes at 0x2D,
      // which is 45, the second puts 2048 bytes back at 4096, and the growth beyond 6144 is cut
      // off.
      EXPECT_EQ(readFile(dir.file("T.DB")), std::string(45, 'a') + "\x02\x01" + std::string(4049, 'a') + std::string(2048, 'b'));
      // The entry with file index 1 restores four bytes at 2048, and the file shrinks from 6144 to
      // 4096 bytes.
      EXPECT_EQ(readFile(dir.file("T.PX")), std::string(2048, 'p') + "tree" + std::string(2044, 'p'));
    } else {
      EXPECT_EQ(readFile(dir.file("T.DB")), changedDb);
      EXPECT_EQ(readFile(dir.file("T.PX")), changedPx);
    }
  }
}

TEST(ParadoxJournal, ARecordCountsOnlyOnceItIsWhole) {
  // Every prefix of the writes that put a record in place, as a crash can
  // leave them (a write cut anywhere), is either empty or the whole record.
  const std::string record = px::encodeJournal(sample());
  std::vector<std::string> states;
  // A file held in memory that notes every state a cut write could leave. Locks are granted and
  // syncs do nothing, so what is tested is the order of the writes, with each earlier write taken
  // as fully landed.
  struct Recording : engine::port::File {
    std::string bytes;
    std::vector<std::string>* states;
    std::string name = "T.QJL";
    size_t readAt(uint64_t offset, void* buffer, size_t n) override {
      if (offset >= bytes.size()) return 0;
      n = std::min<size_t>(n, bytes.size() - offset);
      std::memcpy(buffer, bytes.data() + offset, n);
      return n;
    }
    void writeAt(uint64_t offset, const void* buffer, size_t n) override {
      // Both ends count: a write of n bytes yields n + 1 states, from nothing written to all of
      // it.
      for (size_t cut = 0; cut <= n; ++cut) {
        std::string partial = bytes;
        // Growing first keeps the offset within the string, as replace throws when it starts past
        // the end; a gap is filled with zero bytes.
        if (partial.size() < offset + cut) partial.resize(offset + cut);
        partial.replace(offset, cut, static_cast<const char*>(buffer), cut);
        states->push_back(partial);
      }
      // The last state pushed is the one with the whole write in it, so the next write builds on
      // that.
      bytes = states->back();
    }
    uint64_t size() override { return bytes.size(); }
    void truncate(uint64_t n) override { bytes.resize(n); }
    void sync() override {}
    bool tryLock(uint64_t, uint64_t, engine::port::LockKind) override { return true; }
    void unlock(uint64_t, uint64_t) override {}
    bool lockedByOther(uint64_t, uint64_t, engine::port::LockKind) override { return false; }
    const std::string& path() const override { return name; }
    bool writable() const override { return true; }
  } journal;
  // Must be set before the first write, since writeAt pushes through this pointer.
  journal.states = &states;
  journal.bytes = std::string(record.size() + 100, 'x');  // an older, longer record, emptied
  px::emptyJournal(journal);
  // Emptying the old record wrote states of its own; dropping them leaves only those of the new
  // record to be judged.
  states.clear();
  px::writeJournal(journal, record, true);
  ASSERT_EQ(journal.bytes.substr(0, record.size()), record);
  for (const std::string& state : states) {
    Recording look;
    look.bytes = state;
    const px::JournalState seen = px::inspectJournal(look);
    // A crash while the journal is being written must never look like damage, or it would lock
    // everyone out of a table whose journal was merely unfinished.
    EXPECT_NE(seen, px::JournalState::Damaged);
    if (seen == px::JournalState::Complete) {
      EXPECT_EQ(state.substr(0, record.size()), record);
    }
  }
}

// A notes table whose last Post was cut short by a crash after the .DB
// header was written in place, before the blocks: its journal is whole.
std::string familyLeftByACrash(const ScratchDir& dir, long step = 5) {
  const std::string path = makeNotes(dir.path());
  engine::port::FaultInjectingFileSystem fs;
  engine::Table t("NOTE");
  t.setTableName(path);
  // Set before the open, so that the table's files are opened through the file system that can
  // fail. That object is declared before the table and so outlives it.
  t.setFileSystem(&fs);
  t.open();
  for (int32_t key = 1; key <= 3; ++key) {
    t.append();
    t.fields(0).setAsInteger(key);
    t.fields(2).setAsString(std::string(500, 'n'));
    // Armed only after the append and the field values are set, so the first two Posts go through
    // and the fault falls within the third.
    if (key == 3) fs.arm(engine::port::FaultInjectingFileSystem::Fault::Crash, step);
    if (key < 3) t.post();
    else EXPECT_THROW(t.post(), engine::port::SimulatedCrash);
  }
  return path;
}

TEST(ParadoxJournal, ADamagedJournalKeepsEveryoneOutUntilCheckDiscardsIt) {
  struct Damage {
    const char* name;
    std::function<std::string(const std::string&)> apply;
  };
  const Damage damages[] = {
      {"cut short", [](const std::string& j) { return j.substr(0, j.size() - 7); }},
      {"a byte flipped", [](const std::string& j) { std::string d = j; d[j.size() / 2] ^= 0x10; return d; }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    ScratchDir dir;
    const std::string path = familyLeftByACrash(dir);
    {
      auto journal = engine::port::defaultFileSystem().open(dir.file("NOTE.QJL"), engine::port::OpenMode::ReadOnly);
      // Makes sure the crash left a whole journal, so that the refusals below come from the damage
      // done here and not from the crash.
      ASSERT_EQ(px::inspectJournal(*journal), px::JournalState::Complete);
    }
    writeFile(dir.file("NOTE.QJL"), d.apply(readFile(dir.file("NOTE.QJL"))));
    const auto before = familyBytes(dir.path(), "NOTE");
    // Kept apart from the family's bytes because the two part ways later: discarding empties the
    // journal, while the family must still match its own snapshot.
    const std::string journalBefore = readFile(dir.file("NOTE.QJL"));
    // Readers and writers alike are refused, with the journal and the table named.
    for (const bool readOnly : {true, false}) {
      engine::OpenOptions options;
      options.readOnly = readOnly;
      try {
        engine::openCursor(path, engine::TableType::Paradox, options);
        ADD_FAILURE() << "opened";
      } catch (const engine::EngineError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("NOTE.QJL: the journal of NOTE.DB is damaged", 0), 0u) << e.what();
      }
    }
    EXPECT_EQ(familyBytes(dir.path(), "NOTE"), before);
    EXPECT_EQ(readFile(dir.file("NOTE.QJL")), journalBefore);
    // check tells of it, and goes on to tell what the half-done Post left.
    const auto problems = engine::checkTable(path, engine::TableType::Paradox, {});
    // One problem for the journal, which must come first, and at least one more for the half-done
    // Post: a damaged journal does not end the check.
    ASSERT_GE(problems.size(), 2u);
    EXPECT_EQ(problems.front().rfind("NOTE.QJL: the journal of NOTE.DB is damaged", 0), 0u);
    // Discarding it is a decision, and says what it discarded.
    const std::string said = engine::discardJournal(path, engine::TableType::Paradox, {});
    EXPECT_EQ(said.rfind("NOTE.QJL: discarded a damaged journal of " + std::to_string(journalBefore.size()) + " bytes", 0),
              0u)
        << said;
    EXPECT_EQ(readFile(dir.file("NOTE.QJL")), "");
    // The family the crash left is inconsistent: read, it says so; written, it is refused.
    EXPECT_THROW(dumpRows(*engine::openCursor(path, engine::TableType::Paradox, {})), engine::EngineError);
    // Discarding rolls nothing back; the half-done Post stays in the files as it was.
    EXPECT_EQ(familyBytes(dir.path(), "NOTE"), before);
  }
}

TEST(ParadoxJournal, AnEmptiedJournalLeavesAHalfDonePostThatEveryoneSeesAsDamage) {
  ScratchDir dir;
  const std::string path = familyLeftByACrash(dir);
  // With the journal emptied nothing can be rolled back, so the damage has to be noticed from the
  // table's files alone.
  writeFile(dir.file("NOTE.QJL"), "");
  for (auto& l : engine::checkTable(path, engine::TableType::Paradox, {})) std::printf("CHECK2 %s\n", l.c_str());
  const auto before = familyBytes(dir.path(), "NOTE");
  for (const bool readOnly : {true, false}) {
    engine::OpenOptions options;
    options.readOnly = readOnly;
    try {
      auto cursor = engine::openCursor(path, engine::TableType::Paradox, options);
      dumpRows(*cursor);
      // Reached only if a writable open and a full read raised no error; the Post is then the last
      // step that can notice the damage.
      if (!readOnly) {
        engine::Table t("NOTE");
        t.setTableName(path);
        t.open();
        t.append();
        t.fields(0).setAsInteger(9);
        t.post();
      }
      ADD_FAILURE() << "the half-done Post went unseen";
    } catch (const engine::EngineError& e) {
      EXPECT_EQ(e.kind(), engine::ErrorKind::Damaged) << e.what();
    }
  }
  // Neither the attempt to read nor the one to write may have changed the family on its way to the
  // error.
  EXPECT_EQ(familyBytes(dir.path(), "NOTE"), before);
  EXPECT_FALSE(engine::checkTable(path, engine::TableType::Paradox, {}).empty());
}

}  // namespace
}  // namespace quorvane::test
