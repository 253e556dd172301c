// The rules of writing: what a field takes, what Edit, Append and Post
// refuse (leaving every file as it was), row locks, the write lock, the
// counters a Post steps, encrypted tables, and blob space.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "engine/error.h"
#include "engine/open.h"
#include "engine/coding.h"
#include "engine/paradox/create.h"
#include "engine/paradox/lock_session.h"
#include "engine/paradox/header.h"
#include "engine/paradox/transaction.h"
#include "engine/table.h"
#include "tests/engine/paradox/paradox_test_support.h"
#include "tests/engine/paradox/write_model.h"
#include "tests/support/test_support.h"

namespace quorvane::test {
namespace {

using engine::ErrorKind;
using engine::FieldType;
using engine::Value;
namespace px = engine::paradox;

// Runs `action` and returns the kind of EngineError it threw (General when
// it threw none, with `thrown` false).
ErrorKind kindOf(const std::function<void()>& action, std::string* message = nullptr, bool* thrown = nullptr) {
  if (thrown) *thrown = true;
  try {
    action();
  } catch (const engine::EngineError& e) {
    if (message) *message = e.what();
    return e.kind();
  }
  if (thrown) *thrown = false;
  return ErrorKind::General;
}

px::TableSpec everyTypeSpec() {
  px::TableSpec spec;
  spec.fields = {{"Cod", FieldType::Long},       {"A5", FieldType::Alpha, 5},  {"A3", FieldType::Alpha, 3},
                 {"Scurt", FieldType::Short},    {"Lung", FieldType::Long},    {"Numar", FieldType::Number},
                 {"Bani", FieldType::Money},     {"Data", FieldType::Date},    {"Ok", FieldType::Logical},
                 {"Ora", FieldType::Time},       {"Nota", FieldType::Memo, 14}};
  spec.keyFieldCount = 1;
  spec.codePage = 1250;
  return spec;
}

TEST(ParadoxWriteRules, FieldsTakeValuesByTheirOwnRules) {
  struct Case {
    const char* field;
    Value value;
    const char* expected;  // as dump shows it after the Post; nullptr: refused
  };
  const std::vector<Case> cases = {
      {"A5", Value::text("abcdefgh"), "abcde"},
      // Code page 1250 has no comma-below letters: the cedilla forms stand in.
      {"A5", Value::text("\xC8\x99\xC8\x9B\xC8\x98\xC8\x9A\xC4\x83"), "\xC5\x9F\xC5\xA3\xC5\x9E\xC5\xA2\xC4\x83"},
      {"A5", Value::text("a\xE4\xB8\xAD" "b"), "a?b"},                       // a letter it cannot hold
      {"A3", Value::text("\xC4\x83\xC3\xAE\xC3\xA2\xC8\x99"), "\xC4\x83\xC3\xAE\xC3\xA2"},  // cut in bytes, after conversion
      {"A5", Value::text(""), ""},
      {"Scurt", Value::integer(32767), "32767"},
      {"Scurt", Value::integer(-32767), "-32767"},
      {"Scurt", Value::integer(32768), nullptr},
      {"Scurt", Value::text("12"), "12"},
      {"Scurt", Value::text("$FF"), "255"},
      {"Scurt", Value::text("1x"), nullptr},
      {"Lung", Value::integer(2147483647), "2147483647"},
      {"Lung", Value::integer(int64_t(1) << 31), nullptr},
      {"Lung", Value::floating(-3.9), "-3"},
      {"Numar", Value::text("1.25"), "1.25"},
      {"Numar", Value::text("unu"), nullptr},
      {"Bani", Value::floating(-12.5), "-12.5"},
      {"Data", Value::text("2024-02-29"), "2024-02-29"},
      {"Data", Value::text("2023-02-29"), nullptr},
      {"Ok", Value::text("True"), "True"},
      {"Ok", Value::logical(false), "False"},
      {"Ok", Value::text("poate"), nullptr},
      {"Ora", Value::text("12:34:56.789"), "12:34:56.789"},
      {"Nota", Value::text(""), ""},
      {"Nota", Value::text("\xC8\x99" "coal\xC4\x83"), "\xC5\x9F" "coal\xC4\x83"},
      {"Nota", Value::text(std::string(3000, 'x')), nullptr},  // checked apart: too long to spell out
  };
  ScratchDir dir;
  const std::string path = dir.file("R.DB");
  px::createTable(path, everyTypeSpec());
  engine::Table table("R");
  table.setTableName(path);
  table.open();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.field) + " <- " + c.value.toDumpText().substr(0, 40));
    const bool longMemo = c.value.kind() == Value::Kind::Text && c.value.str().size() == 3000;
    table.append();
    table.fields(0).setAsInteger(static_cast<int32_t>(i + 1));
    engine::Field field = table.fieldByName(c.field);
    std::string message;
    bool thrown = false;
    const ErrorKind kind = kindOf([&] { field.setValue(c.value); }, &message, &thrown);
    if (!c.expected && !longMemo) {
      EXPECT_TRUE(thrown);
      EXPECT_EQ(kind, ErrorKind::Conversion) << message;
      EXPECT_NE(message.find(std::string("\"") + c.field + "\""), std::string::npos) << message;
      table.cancel();
      continue;
    }
    ASSERT_FALSE(thrown) << message;
    const std::string expected = longMemo ? c.value.str() : c.expected;
    EXPECT_EQ(field.value().toDumpText(), expected);  // the pending row shows it
    table.post();
    EXPECT_EQ(field.value().toDumpText(), expected);
  }
  table.close();
  // And as stored: read again from the files, by this engine and by pxlib.
  table.open();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const bool longMemo = c.value.kind() == Value::Kind::Text && c.value.str().size() == 3000;
    if (!c.expected && !longMemo) {
      EXPECT_FALSE(table.findKey(engine::Key(static_cast<int32_t>(i + 1))));
      continue;
    }
    ASSERT_TRUE(table.findKey(engine::Key(static_cast<int32_t>(i + 1))));
    EXPECT_EQ(table.fieldByName(c.field).value().toDumpText(), longMemo ? c.value.str() : c.expected) << c.field;
  }
  const std::string pxlib = pxlibDump(path, 1250);
  EXPECT_NE(pxlib.find("\xC5\x9F\xC5\xA3\xC5\x9E\xC5\xA2\xC4\x83"), std::string::npos) << pxlib;
  EXPECT_EQ(joinedLines(engine::checkTable(path, engine::TableType::Paradox, {})), "");
  EXPECT_EQ(independentCheck(path), "ok\n");
}

// Refuses writing: every file of the family reports that it may not be
// written, whoever runs the tests (root may write anything).
class NoWriteFileSystem : public ForwardingFileSystem {
 public:
  std::unique_ptr<engine::port::File> open(const std::string& p, engine::port::OpenMode m) override { return real().open(p, m); }
  bool writableFile(const std::string&) override { return false; }
};

TEST(ParadoxWriteRules, RefusedWritesLeaveEveryFileAsItWas) {
  NoWriteFileSystem noWrite;
  struct Case {
    const char* name;
    const char* directory;  // a fixture family to copy, or nullptr: a new table
    const char* stem;
    std::function<void(const std::string& dir)> prepare;  // before the table opens
    std::function<void(engine::Table&)> configure;
    std::function<void(engine::Table&)> action;
    ErrorKind kind;
    const char* message;  // a part of the error's message
  };
  auto appendKey = [](int32_t key) {
    return [key](engine::Table& t) {
      t.append();
      t.fields(0).setAsInteger(key);
      t.post();
    };
  };
  auto editFirst = [](engine::Table& t) {
    t.first();
    t.edit();
  };
  // The table's header names another language driver (of as many letters).
  auto renameDriver = [](const char* table, std::string from, std::string to) {
    return [=](const std::string& d) {
      std::string b = readFile(d + "/" + table);
      const size_t at = b.find(from + '\0');
      ASSERT_NE(at, std::string::npos);
      b.replace(at, to.size(), to);
      writeFile(d + "/" + table, b);
    };
  };
  const std::vector<Case> cases = {
      {"a primary key that another row has", nullptr, "N", nullptr, nullptr, appendKey(2), ErrorKind::KeyViolation,
       "already exists"},
      {"an edit that moves a row onto another's key", nullptr, "N", nullptr, nullptr,
       [](engine::Table& t) {
         ASSERT_TRUE(t.findKey(engine::Key(1)));
         t.edit();
         t.fields(0).setAsInteger(3);
         t.post();
       },
       ErrorKind::KeyViolation, "already exists"},
      {"a table opened for reading", nullptr, "N", nullptr, [](engine::Table& t) { t.setReadOnly(true); }, editFirst,
       ErrorKind::ReadOnly, "opened for reading only"},
      {"a write-protected table", nullptr, "N",
       [](const std::string& d) {
         std::string b = readFile(d + "/N.DB");
         b[px::offset::kWriteProtected] = 1;
         writeFile(d + "/N.DB", b);
       },
       nullptr, [](engine::Table& t) { t.append(); }, ErrorKind::ReadOnly, "write-protected"},
      {"files this user may not write", nullptr, "N", nullptr, [&](engine::Table& t) { t.setFileSystem(&noWrite); },
       editFirst, ErrorKind::ReadOnly, "may not write"},
      {"a text key under a language driver whose order is not reproduced", "paradoxdriver/db", "HERCULES",
       renameDriver("HERCULES.DB", "ANSII850", "DBWINWE0"), nullptr, [](engine::Table& t) { t.append(); },
       ErrorKind::Unsupported, "'DBWINWE0'"},
      {"a text index under a language driver whose order is not reproduced", "paradoxdriver/db", "CUSTOMER",
       renameDriver("CUSTOMER.DB", "ANSII850", "DBWINWE0"), nullptr, editFirst, ErrorKind::Unsupported,
       "CUSTOMER.X06"},
      {"an index that is not maintained", "paradoxdriver/joins", "case", nullptr, nullptr,
       [](engine::Table& t) { t.append(); }, ErrorKind::Unsupported, "not maintained"},
      {"a keyed table without its primary index", "paradoxdriver/areas", "STATES", nullptr, nullptr, editFirst,
       ErrorKind::Unsupported, "(.PX) is missing"},
      {"a primary index that points outside its file", nullptr, "N",
       [](const std::string& d) {
         std::string b = readFile(d + "/N.PX");
         engine::putLe16(b, px::offset::kIndexRoot, 40);
         writeFile(d + "/N.PX", b);
       },
       nullptr, appendKey(9), ErrorKind::Damaged, "N.PX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string path;
    if (c.directory) {
      for (const auto& name : copyFamily(fixturePath(std::string("paradox/") + c.directory), c.stem, dir.path()))
        if (name.size() > 3 && (name.substr(name.size() - 3) == ".DB" || name.substr(name.size() - 3) == ".db"))
          path = dir.file(name);
    } else {
      path = dir.file("N.DB");
      px::TableSpec spec;
      spec.fields = {{"Cod", FieldType::Long}, {"Nume", FieldType::Alpha, 10}};
      spec.keyFieldCount = 1;
      spec.indexes = {{"Nume", {"Nume"}, true}};
      px::createTable(path, spec);
      engine::Table seed("seed");
      seed.setTableName(path);
      seed.open();
      for (int32_t k : {1, 2, 3}) {
        seed.append();
        seed.fields(0).setAsInteger(k);
        seed.fields(1).setAsString("n" + std::to_string(k));
        seed.post();
      }
    }
    if (c.prepare) c.prepare(dir.path());
    const auto before = familyBytes(dir.path(), c.stem);
    const std::string checkedBefore = joinedLines(engine::checkTable(path, engine::TableType::Paradox, {}));
    engine::Table table("T");
    table.setTableName(path);
    if (c.configure) c.configure(table);
    std::string message;
    bool thrown = false;
    ErrorKind kind = ErrorKind::General;
    try {
      table.open();
      kind = kindOf([&] { c.action(table); }, &message, &thrown);
    } catch (const engine::EngineError& e) {
      kind = e.kind();
      message = e.what();
      thrown = true;
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(kind, c.kind) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    table.close();
    EXPECT_EQ(familyBytes(dir.path(), c.stem), before);
    EXPECT_EQ(joinedLines(engine::checkTable(path, engine::TableType::Paradox, {})), checkedBefore);
  }
}

struct NotesTable {
  ScratchDir dir;
  std::string path = dir.file("NARTPIC.DB");
  NotesTable(bool withIndex = true) {
    px::TableSpec spec;
    spec.fields = {{"Cod", FieldType::Long}, {"Nume", FieldType::Alpha, 20}, {"Descriere", FieldType::Memo, 20}};
    spec.keyFieldCount = 1;
    if (withIndex) spec.indexes = {{"Nume", {"Nume"}, true}, {"Alt", {"Nume"}, false}};
    px::createTable(path, spec);
    engine::Table t("seed");
    t.setTableName(path);
    t.open();
    for (int32_t k = 1; k <= 5; ++k) {
      t.append();
      t.fields(0).setAsInteger(k);
      t.fields(1).setAsString("n" + std::to_string(k));
      t.post();
    }
  }
  // A table whose waits for locks are measured by `clock` (the system's
  // when none).
  std::unique_ptr<engine::Table> open(engine::port::Clock* clock = nullptr) const {
    auto t = std::make_unique<engine::Table>("NARTPIC");
    t->setTableName(path);
    t->setClock(clock);
    t->open();
    return t;
  }
};

// A reader that searches without the read lock while nothing changed must
// still see every Post of another writer at its next search, through every
// kind of index: the primary one, a case-insensitive one (searched through
// a table of its keys) and a case-sensitive one (searched down its tree).
TEST(ParadoxWriteRules, SearchesSeeEveryPostOfAnotherWriter) {
  struct Case {
    const char* index;
    std::function<engine::Key(const std::string& name, int32_t key)> key;
  };
  const Case cases[] = {
      {"", [](const std::string&, int32_t key) { return engine::Key(key); }},
      {"Nume", [](const std::string& name, int32_t) { return engine::Key(name); }},
      {"Alt", [](const std::string& name, int32_t) { return engine::Key(name); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    NotesTable notes;
    auto reader = notes.open(), writer = notes.open();
    reader->setIndexName(c.index);
    auto finds = [&](const std::string& name, int32_t key) {
      return reader->findKey(c.key(name, key)) && reader->fields(0).asInteger() == key &&
             reader->fields(1).asString() == name;
    };
    EXPECT_TRUE(finds("n3", 3));
    EXPECT_TRUE(finds("n3", 3));  // again, with nothing changed
    writer->append();
    writer->fields(0).setAsInteger(9);
    writer->fields(1).setAsString("nou");
    writer->post();
    EXPECT_TRUE(finds("nou", 9));
    ASSERT_TRUE(writer->findKey(engine::Key(3)));
    writer->edit();
    writer->fields(1).setAsString("altul");
    writer->post();
    if (c.index[0]) {
      EXPECT_FALSE(reader->findKey(engine::Key(std::string("n3"))));
    }
    EXPECT_TRUE(finds("altul", 3));
  }
}

TEST(ParadoxWriteRules, AnEditedRowIsLockedUntilPostOrCancel) {
  NotesTable notes;
  // b's waits run out as soon as it has looked long enough by its clock.
  engine::port::ManualClock clock;
  auto a = notes.open(), b = notes.open(&clock);
  ASSERT_TRUE(a->findKey(engine::Key(2)));
  a->edit();
  ASSERT_TRUE(b->findKey(engine::Key(2)));
  const auto start = clock.now();
  std::string message;
  EXPECT_EQ(kindOf([&] { b->edit(); }, &message), ErrorKind::Locked);
  EXPECT_GE(clock.now() - start, px::kWriteLockWait);  // after waiting as for the write lock
  EXPECT_NE(message.find("NARTPIC.DB: the row is locked by another user"), std::string::npos) << message;
  ASSERT_TRUE(b->findKey(engine::Key(3)));  // other rows stay free
  b->edit();
  b->fields(2).setAsString("din b");
  b->post();
  a->fields(2).setAsString("din a");
  a->post();  // releases the lock
  ASSERT_TRUE(b->findKey(engine::Key(2)));
  EXPECT_EQ(b->fields(2).asString(), "din a");  // b sees a's Post
  b->edit();
  b->cancel();  // so does Cancel
  ASSERT_TRUE(a->findKey(engine::Key(2)));
  a->edit();
  a->cancel();
  a->close();  // and closing
  b->edit();
  b->cancel();
  // An append takes no row lock before its Post.
  a = notes.open();
  a->append();
  b->append();
  a->fields(0).setAsInteger(10);
  b->fields(0).setAsInteger(11);
  a->post();
  b->post();
  EXPECT_EQ(b->recordCount(), 7);
  // A Post that fails leaves the row pending, and locked.
  ASSERT_TRUE(a->findKey(engine::Key(4)));
  a->edit();
  a->fields(0).setAsInteger(5);  // the key of another row
  EXPECT_EQ(kindOf([&] { a->post(); }), ErrorKind::KeyViolation);
  ASSERT_TRUE(b->findKey(engine::Key(4)));
  EXPECT_EQ(kindOf([&] { b->edit(); }), ErrorKind::Locked);
  a->cancel();
  b->edit();
  b->cancel();
}

// The other side of these holds a lock on an open file of its own, as
// another process of this program would.
TEST(ParadoxWriteRules, AWriterWaitsForALockHeldForAMomentAndGivesUpOnOneHeldLonger) {
  NotesTable notes;
  auto other = engine::port::defaultFileSystem().open(notes.path, engine::port::OpenMode::ReadWrite);
  const std::string rowOfFour(std::string("\x80\x00\x00\x04", 4));  // the key 4 as the row stores it
  struct Lock {
    const char* name;
    uint64_t offset;
    std::function<void(engine::Table&)> wanting;  // what needs it
    const char* refusal;
  };
  const Lock locks[] = {
      {"the write lock", px::kWriteLockOffset, [](engine::Table& t) { t.post(); },
       "another program is writing to the table"},
      {"the row's lock", px::rowLockOffset(rowOfFour), [](engine::Table&) {}, "the row is locked by another user"},
  };
  for (const Lock& lock : locks) {
    SCOPED_TRACE(lock.name);
    // Held for a moment: let go as soon as the writer is seen waiting.
    {
      auto table = notes.open();
      ASSERT_TRUE(table->findKey(engine::Key(4)));
      ASSERT_TRUE(other->tryLock(lock.offset, 1, engine::port::LockKind::Exclusive));
      std::atomic<bool> seen{false}, ended{false};
      std::thread release([&] {
        // A writer that gave up (the test fails below) is waited for no more.
        while (!ended) {
          if (other->lockedByOther(px::kWaitingOffset, 1, engine::port::LockKind::Exclusive)) {
            seen = true;
            break;
          }
          std::this_thread::yield();
        }
        other->unlock(lock.offset, 1);
      });
      std::string message;
      bool thrown = false;
      kindOf([&] {
        table->edit();
        table->fields(1).setAsString("asteptat");
        lock.wanting(*table);
        table->post();
      }, &message, &thrown);
      ended = true;
      release.join();
      EXPECT_TRUE(seen);
      EXPECT_FALSE(thrown) << message;
    }
    // Held longer than a writer waits (by its clock): refused, the row pending.
    {
      engine::port::ManualClock clock;
      auto table = notes.open(&clock);
      ASSERT_TRUE(table->findKey(engine::Key(4)));
      ASSERT_TRUE(other->tryLock(lock.offset, 1, engine::port::LockKind::Exclusive));
      const auto start = clock.now();
      std::string message;
      const ErrorKind kind = kindOf([&] {
        table->edit();
        table->fields(1).setAsString("refuzat");
        lock.wanting(*table);
      }, &message);
      EXPECT_EQ(kind, ErrorKind::Locked);
      EXPECT_NE(message.find(lock.refusal), std::string::npos) << message;
      EXPECT_GE(clock.now() - start, px::kWriteLockWait);
      other->unlock(lock.offset, 1);
      table->cancel();
      ASSERT_TRUE(table->findKey(engine::Key(4)));
      EXPECT_EQ(table->fields(1).asString(), "asteptat");
    }
  }
}

TEST(ParadoxWriteRules, APostStepsTheCountersTheFamilysFilesAgreeOn) {
  NotesTable notes;
  auto header = [&](const char* ext) { return px::decodeHeader(readFile(notes.dir.file(std::string("NARTPIC") + ext)), ext); };
  auto post = [&](int32_t key, const char* name, const char* memo) {
    auto t = notes.open();
    ASSERT_TRUE(t->findKey(engine::Key(key)));
    t->edit();
    if (name) t->fields(1).setAsString(name);
    if (memo) t->fields(2).setAsString(memo);
    t->post();
  };
  auto append = [&](int32_t key) {
    auto t = notes.open();
    t->append();
    t->fields(0).setAsInteger(key);
    t->fields(1).setAsString("nou");
    t->post();
  };
  auto moveKey = [&](int32_t from, int32_t to) {
    auto t = notes.open();
    ASSERT_TRUE(t->findKey(engine::Key(from)));
    t->edit();
    t->fields(0).setAsInteger(to);
    t->post();
  };
  struct Step {
    const char* name;
    std::function<void()> prepare;
    std::function<void()> change;
    bool keysChange, indexesChange, memoWritten;
  };
  const std::vector<Step> steps = {
      {"an edit of an indexed field", nullptr, [&] { post(1, "alt nume", nullptr); }, false, true, false},
      {"an edit of a memo only", nullptr, [&] { post(1, nullptr, std::string(300, 'm').c_str()); }, false, false, true},
      {"an append", nullptr, [&] { append(20); }, true, true, false},
      {"an edit that changes the key", nullptr, [&] { moveKey(20, 21); }, true, true, false},
      {"an append at the wrap of the table's count",
       [&] {
         std::string b = readFile(notes.path);
         b[px::offset::kChangeCount1] = static_cast<char>(255);
         writeFile(notes.path, b);
       },
       [&] { append(30); }, true, true, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.prepare) s.prepare();
    const auto db0 = header(".DB"), px0 = header(".PX"), x0 = header(".XG0"), y0 = header(".YG0");
    const auto mb0 = readFile(notes.dir.file("NARTPIC.MB"));
    const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    s.change();
    const auto db = header(".DB"), pxh = header(".PX"), x = header(".XG0"), y = header(".YG0");
    // A new or changed key steps the table's count and the primary index's
    // together (255 steps to 2, skipping the values below 2).
    const uint8_t step = !s.keysChange ? 0 : db0.changeCount1 == 255 ? 3 : 1;
    EXPECT_EQ(db.changeCount1, static_cast<uint8_t>(db0.changeCount1 + step));
    EXPECT_EQ(pxh.indexChangeCount, static_cast<uint8_t>(px0.indexChangeCount + step));
    EXPECT_EQ(db.changeCount2, static_cast<uint8_t>(db0.changeCount2 + 1));
    EXPECT_EQ(x.primaryChangeCopy, pxh.indexChangeCount);
    EXPECT_EQ(x.changeCount2, db.changeCount2);
    EXPECT_EQ(x.changeCount1, static_cast<uint8_t>(x0.changeCount1 + (s.indexesChange ? 1 : 0)));
    EXPECT_EQ(y.indexChangeCount, static_cast<uint8_t>(y0.indexChangeCount + (s.indexesChange ? 1 : 0)));
    EXPECT_GE(db.fileUpdateTime, before);
    EXPECT_EQ(joinedLines(engine::checkTable(notes.path, engine::TableType::Paradox, {})), "");
    const auto mb = readFile(notes.dir.file("NARTPIC.MB"));
    const uint16_t count0 = engine::le16At(mb0, 3), count = engine::le16At(mb, 3);
    EXPECT_EQ(count, s.memoWritten ? count0 + 1 : count0);
  }
}

TEST(ParadoxWriteRules, AnAppendHandsOutTheNextAutoincrementValue) {
  ScratchDir dir;
  const std::string path = dir.file("A.DB");
  px::TableSpec spec;
  spec.fields = {{"Id", FieldType::Autoinc}, {"Nume", FieldType::Alpha, 10}};
  spec.keyFieldCount = 1;
  spec.indexes = {{"Nume", {"Nume"}, false}};
  px::createTable(path, spec);
  engine::Table t("A");
  t.setTableName(path);
  t.open();
  auto append = [&](std::optional<int32_t> id) {
    t.append();
    EXPECT_TRUE(t.fields(0).isNull());  // blank until the Post
    if (id) t.fields(0).setAsInteger(*id);
    t.fields(1).setAsString("x");
    t.post();
    return t.fields(0).asInteger();
  };
  EXPECT_EQ(append(std::nullopt), 1);
  EXPECT_EQ(append(std::nullopt), 2);
  EXPECT_EQ(append(40), 40);  // a value given is kept, and the count follows it
  EXPECT_EQ(append(std::nullopt), 41);
  const auto db = px::decodeHeader(readFile(path), path);
  EXPECT_EQ(db.autoInc, 41u);
  EXPECT_EQ(px::decodeHeader(readFile(dir.file("A.X02")), "A.X02").autoInc, 41u);
}

TEST(ParadoxWriteRules, AnEncryptedTableIsWrittenEncrypted) {
  const SyncModeScope syncing(engine::SyncMode::ProcessCrashOnly);
  ScratchDir dir;
  const std::string path = makeEncryptedCopy(fixturePath("paradox/paradoxdriver/fields"), "memo", dir.path(), "tainic");
  engine::Table table("M");
  table.setTableName(path);
  table.setPasswordCallback(withPassword("tainic").password);
  table.open();
  TableModel model(table);
  std::mt19937 random(3);
  for (int i = 0; i < 300; ++i) model.upsert(table, random);
  table.close();
  auto cursor = engine::openCursor(path, engine::TableType::Paradox, withPassword("tainic"));
  EXPECT_EQ(dumpRows(*cursor), model.dump());
  EXPECT_EQ(joinedLines(engine::checkTable(path, engine::TableType::Paradox, withPassword("tainic"))), "");
  // The memos written (runs of one letter, "Maaaa...") appear in no file as
  // they are.
  for (const auto& [name, bytes] : familyBytes(dir.path(), "memo"))
    for (char c : std::string("abcXYZ"))
      EXPECT_EQ(bytes.find("M" + std::string(40, c)), std::string::npos) << name;
}

TEST(ParadoxWriteRules, BlobSpaceIsFreedAndReused) {
  const SyncModeScope syncing(engine::SyncMode::ProcessCrashOnly);
  {
    // Two runs of units side by side; the second freed; then, in a table
    // opened anew, the first freed (the two merge) while a short memo takes
    // a unit: it must not be one inside the merged run.
    NotesTable notes(false);
    auto set = [&](int32_t key, size_t length) {
      auto t = notes.open();
      ASSERT_TRUE(t->findKey(engine::Key(key)));
      t->edit();
      t->fields(2).setAsString(std::string(length, 'r'));
      t->post();
    };
    set(1, 5000);
    set(2, 5000);
    set(2, 0);
    set(1, 300);
    set(3, 300);
    EXPECT_EQ(joinedLines(engine::checkTable(notes.path, engine::TableType::Paradox, {})), "");
    EXPECT_EQ(independentCheck(notes.path), "ok\n");
  }
  NotesTable notes(false);
  auto table = notes.open();
  std::mt19937 random(5);
  int stored = 0;
  for (int i = 0; i < 400; ++i) {
    // A table opened anew learns the free space from the file again.
    if (i % 10 == 0) table = notes.open();
    const int32_t key = 1 + static_cast<int32_t>(random() % 5);
    const size_t lengths[] = {0, 8, 100, 1500, 2048, 2049, 7000};
    const size_t length = lengths[random() % 7];
    ASSERT_TRUE(table->findKey(engine::Key(key)));
    table->edit();
    table->fields(2).setAsString(std::string(length, static_cast<char>('a' + i % 26)));
    table->post();
    stored += length > 10;  // longer than the leader: written to the .MB
  }
  table->close();
  // Five memos of at most 7000 bytes never need more than some units, however
  // often they change.
  EXPECT_LE(std::filesystem::file_size(notes.dir.file("NARTPIC.MB")), 16u * 4096);
  EXPECT_EQ(engine::le16At(readFile(notes.dir.file("NARTPIC.MB")), 3), 1 + stored);
  EXPECT_EQ(joinedLines(engine::checkTable(notes.path, engine::TableType::Paradox, {})), "");
  EXPECT_EQ(independentCheck(notes.path), "ok\n");
}

}  // namespace
}  // namespace quorvane::test
