// Damaged copies of real families (cut short, bytes flipped) give an
// EngineError or a reading, never a crash, a hang or a huge allocation. Run
// under AddressSanitizer and UndefinedBehaviorSanitizer by scripts/test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>

#include "engine/error.h"
#include "engine/open.h"
#include "engine/paradox/check.h"
#include "engine/paradox/create.h"
#include "engine/paradox/family.h"
#include "engine/paradox/paradox_cursor.h"
#include "engine/table.h"
#include "tests/engine/paradox/paradox_test_support.h"
#include "tests/support/test_support.h"

namespace quorvane::test {
namespace {

// Everything a reader does with a table: every row of every order, every
// field, a few searches, the whole check. Returns false on an EngineError.
bool readEverything(const std::string& table) {
  try {
    auto family = engine::paradox::Family::openWithStoredKey(table, {});
    engine::paradox::ParadoxCursor cursor(std::move(family), "");
    std::vector<std::string> orders = {""};
    for (const auto& index : cursor.info().indexes)
      if (!index.primary) orders.push_back(index.name);
    for (const auto& order : orders) {
      try {
        cursor.selectIndex(order);
        for (bool more = cursor.first(); more; more = cursor.next())
          for (size_t f = 0; f < cursor.info().fields.size(); ++f) cursor.read(static_cast<int>(f)).toDumpText();
        if (!cursor.info().indexes.empty() && cursor.first()) {
          const std::string key = cursor.read(cursor.info().indexes.front().fields[0]).toText();
          cursor.findKey(engine::Key(key));
          cursor.findKey(engine::Key(std::string("zz")));
        }
      } catch (const engine::EngineError&) {
      }
    }
    engine::paradox::checkFamily(*engine::paradox::Family::openWithStoredKey(table, {}));
    return true;
  } catch (const engine::EngineError&) {
    return false;
  }
}

struct Family {
  const char* directory;
  const char* stem;
  const char* table;
};

const std::vector<Family> kFamilies = {
    {"paradox/paradoxdriver/db", "CUSTOMER", "CUSTOMER.DB"},       // PX, X/Y, MB
    {"paradox/paradoxdriver/db", "AREACODES", "AREACODES.DB"},     // 16 KB blocks, named index
    {"paradox/paradoxdriver/mtdemo", "FILMS", "FILMS.DB"},         // level 3.0, free list
    {"paradox/teverett-paradoxReader/PCLDATA", "PCL", "PCL.DB"},   // chain out of physical order
    {"paradox/paradoxdriver/fields", "fmemo", "fmemo.db"},         // formatted memo
    {"paradox/paradoxdriver/encrypt", "encryptedmemo", "encryptedmemo.db"},
    {"paradox/rparadox", "TypSammlung", "TypSammlung.DB"},         // every field type
    {"paradox/paradoxdriver/joins", "fk4", "fk4.db"},              // composite index
};

TEST(ParadoxDamage, TruncatedFilesGiveErrorsNotCrashes) {
  for (const auto& family : kFamilies) {
    ScratchDir dir;
    for (const std::string& name : copyFamily(fixturePath(family.directory), family.stem, dir.path())) {
      const std::string original = readFile(dir.file(name));
      SCOPED_TRACE(name);
      for (int step = 0; step < 24; ++step) {
        const size_t cut = original.size() * static_cast<size_t>(step) / 24 + static_cast<size_t>(step % 5);
        writeFile(dir.file(name), original.substr(0, std::min(cut, original.size())));
        readEverything(dir.file(family.table));
      }
      writeFile(dir.file(name), original);
    }
    EXPECT_TRUE(readEverything(dir.file(family.table))) << family.table;
  }
}

TEST(ParadoxDamage, FlippedBytesGiveErrorsNotCrashes) {
  std::mt19937 random(20260101);
  int failures = 0, readings = 0;
  for (const auto& family : kFamilies) {
    ScratchDir dir;
    const auto names = copyFamily(fixturePath(family.directory), family.stem, dir.path());
    for (const std::string& name : names) {
      const std::string original = readFile(dir.file(name));
      SCOPED_TRACE(name);
      for (int round = 0; round < 40; ++round) {
        std::string damaged = original;
        const int flips = 1 + static_cast<int>(random() % 4);
        // Half the rounds hit the header, where every byte means something.
        const size_t span = round % 2 == 0 ? std::min<size_t>(damaged.size(), 0x100) : damaged.size();
        for (int i = 0; i < flips; ++i) damaged[random() % span] ^= static_cast<char>(1 + random() % 255);
        writeFile(dir.file(name), damaged);
        (readEverything(dir.file(family.table)) ? readings : failures)++;
      }
      writeFile(dir.file(name), original);
    }
  }
  EXPECT_GT(failures, 20);  // the damage was seen, not only survived
  EXPECT_GT(readings, 50);
}

TEST(ParadoxDamage, LyingHeadersAreClearErrors) {
  struct Lie {
    const char* what;
    size_t offset;
    std::string bytes;
    const char* message;
  };
  const std::vector<Lie> lies = {
      {"a huge record count", 0x06, std::string("\xFF\xFF\xFF\x7F", 4), "the header counts"},
      {"a huge header size", 0x02, std::string("\xFF\xFF", 2), "shorter than its header"},
      {"a first block past the end", 0x0E, std::string("\x40\x00", 2), "outside the file"},
      {"an impossible record size", 0x00, std::string("\xFF\x7F", 2), "record size"},
      {"an unknown file type", 0x04, std::string("\x09", 1), "not a Paradox file"},
      {"no fields", 0x21, std::string("\x00\x00", 2), "field count"},
  };
  for (const auto& lie : lies) {
    SCOPED_TRACE(lie.what);
    ScratchDir dir;
    copyFamily(fixturePath("paradox/paradoxdriver/db"), "CUSTOMER", dir.path());
    std::string bytes = readFile(dir.file("CUSTOMER.DB"));
    bytes.replace(lie.offset, lie.bytes.size(), lie.bytes);
    writeFile(dir.file("CUSTOMER.DB"), bytes);
    try {
      auto cursor = engine::openCursor(dir.file("CUSTOMER.DB"), engine::TableType::Paradox, {});
      dumpRows(*cursor);
      ADD_FAILURE() << "no error";
    } catch (const engine::EngineError& e) {
      EXPECT_EQ(e.kind(), engine::ErrorKind::Damaged) << e.what();
      EXPECT_NE(std::string(e.what()).find("CUSTOMER.DB: "), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(lie.message), std::string::npos) << e.what();
    }
  }
}

// Edits the row of `key` or appends it, as the import writes a note.
void upsert(const std::string& table, int32_t key, const std::string& name, const std::string& note) {
  engine::Table t("NOTE");
  t.setTableName(table);
  t.open();
  editOrAppend(t, key);
  t.fieldByName("Nume").setAsString(name);
  t.fieldByName("Descriere").setAsString(note);
  t.post();
}

TEST(ParadoxDamage, AFamilyWhoseFilesDisagreeIsNeverWritten) {
  // A notes table of a few blocks; keys are even, so that the odd ones go
  // between them.
  ScratchDir base;
  const std::string table = makeNotes(base.path());
  for (int32_t key = 2; key <= 400; key += 2) upsert(table, key, "Nume " + std::to_string(key), "nota");
  const size_t headerSize = static_cast<uint8_t>(readFile(table)[2]) | static_cast<uint8_t>(readFile(table)[3]) << 8;

  struct Damage {
    const char* name;
    std::function<void(const std::string& dir)> make;
    const char* file;     // the file the error names
    const char* message;  // and what it says
  };
  auto patch = [](const std::string& path, size_t at, const std::string& bytes) {
    std::string all = readFile(path);
    all.replace(at, bytes.size(), bytes);
    writeFile(path, all);
  };
  // The family as it was, put back after more rows went in.
  auto earlier = [&](const char* stem) {
    return [stem](const std::string& dir) {
      const auto before = familyBytes(dir, "NOTE");
      for (int32_t key = 401; key <= 461; key += 2) upsert(dir + "/NOTE.DB", key, "Nou", "nota");
      for (const auto& [name, bytes] : before)
        if (name.find(stem) != std::string::npos) writeFile(dir + "/" + name, bytes);
    };
  };
  const Damage damages[] = {
      {"a header counting five records more than the blocks hold",
       [&](const std::string& dir) {
         std::string all = readFile(dir + "/NOTE.DB");
         const uint32_t count = static_cast<uint8_t>(all[6]) | static_cast<uint8_t>(all[7]) << 8;
         patch(dir + "/NOTE.DB", 6, std::string{static_cast<char>((count + 5) & 0xFF), static_cast<char>((count + 5) >> 8)});
       },
       "NOTE.DB", "records"},
      {"two records of a block swapped",
       [&](const std::string& dir) {
         std::string all = readFile(dir + "/NOTE.DB");
         const size_t recordSize = static_cast<uint8_t>(all[0]);
         const size_t first = headerSize + 6;  // block 1, which the key 3 goes to
         const std::string a = all.substr(first, recordSize), b = all.substr(first + recordSize, recordSize);
         all.replace(first, recordSize, b);
         all.replace(first + recordSize, recordSize, a);
         writeFile(dir + "/NOTE.DB", all);
       },
       "NOTE.DB", "out of key order"},
      {"the primary index put back from before more rows went in", earlier(".PX"), "NOTE.PX", "index out of date"},
      {"a secondary index put back from before more rows went in", earlier(".X"), "NOTE.X", "index out of date"},
      {"a blob file whose header is junk",
       [&](const std::string& dir) { patch(dir + "/NOTE.MB", 0, std::string(16, 'J')); }, "NOTE.MB",
       "header block"},
      {"a data file whose last block is cut short",
       [&](const std::string& dir) {
         const std::string all = readFile(dir + "/NOTE.DB");
         writeFile(dir + "/NOTE.DB", all.substr(0, all.size() - 512));
       },
       "NOTE.DB", "cut short"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    ScratchDir dir;
    copyFamily(base.path(), "NOTE", dir.path());
    d.make(dir.path());
    const auto before = familyBytes(dir.path(), "NOTE");
    for (const int32_t key : {3, 2}) {  // an append into the first block, an edit there
      try {
        upsert(dir.file("NOTE.DB"), key, "Alt nume", "alta nota");
        ADD_FAILURE() << "the damaged family was written (key " << key << ")";
      } catch (const engine::EngineError& e) {
        const std::string message = e.what();
        EXPECT_EQ(e.kind(), engine::ErrorKind::Damaged) << message;
        EXPECT_EQ(message.rfind(d.file, 0), 0u) << message;
        EXPECT_NE(message.find(d.message), std::string::npos) << message;
      }
      EXPECT_EQ(familyBytes(dir.path(), "NOTE"), before);
    }
    const std::string problems = joinedLines(engine::checkTable(dir.file("NOTE.DB"), engine::TableType::Paradox, {}));
    EXPECT_NE(problems.find(d.file), std::string::npos) << problems;
  }
}

// A descriptor that gives a field a size its type cannot have: the values
// would be decoded from the wrong bytes (a Date of 15 bytes read as a 15-byte
// integer). PATTERNS.DB is a level 3 table of two fields, "Parameter" Alpha
// 30 and "Command" Alpha 15; its descriptors (type, size) start at 0x58.
TEST(ParadoxDamage, FieldSizesTheirTypesCannotHaveAreRefused) {
  struct Lie {
    const char* what;
    size_t offset;
    std::string bytes;
    const char* message;
  };
  const std::vector<Lie> lies = {
      {"a Date of 15 bytes", 0x5A, "\x02", "field 2 \"Command\" (Date) has the size 15, but a Date field takes 4 bytes"},
      {"a Short of 15 bytes", 0x5A, "\x03", "field 2 \"Command\" (Short) has the size 15, but a Short field takes 2 bytes"},
      {"a Logical of 30 bytes", 0x58, "\x09", "field 1 \"Parameter\" (Logical) has the size 30, but a Logical field takes 1 byte"},
      {"a Memo without a leader", 0x58, std::string("\x0C\x0A", 2),
       "field 1 \"Parameter\" (Memo) has the size 10, but a Memo field takes 11 to 250 bytes"},
      {"an Alpha of no bytes", 0x5B, std::string("\x00", 1),
       "field 2 \"Command\" (Alpha) has the size 0, but an Alpha field takes 1 to 255 bytes"},
      {"a BCD of 40 decimal places", 0x58, "\x17\x28", "field 1 \"Parameter\" (BCD) has 40 decimal places, but a BCD field has 0 to 32"},
      {"an unknown type", 0x5A, "\x07", "field 2 \"Command\" has the unknown type code 7"},
  };
  for (const auto& lie : lies) {
    SCOPED_TRACE(lie.what);
    ScratchDir dir;
    const std::string table = dir.file("PATTERNS.DB");
    std::string bytes = readFile(fixturePath("paradox/teverett-paradoxReader/PCLDATA/PATTERNS.DB"));
    bytes.replace(lie.offset, lie.bytes.size(), lie.bytes);
    writeFile(table, bytes);
    for (const bool check : {false, true}) {
      try {
        if (check)
          engine::checkTable(table, engine::TableType::Paradox, {});
        else
          dumpRows(*engine::openCursor(table, engine::TableType::Paradox, {}));
        ADD_FAILURE() << "no error";
      } catch (const engine::EngineError& e) {
        EXPECT_EQ(e.kind(), engine::ErrorKind::Damaged) << e.what();
        EXPECT_EQ(std::string(e.what()), std::string("PATTERNS.DB: ") + lie.message);
      }
    }
  }
  // The same field sizes in the index files: a primary index whose key
  // field claims to be an Autoinc of 3 bytes is no index of this table.
  ScratchDir dir;
  copyFamily(fixturePath("paradox/paradoxdriver/fields"), "long", dir.path());
  std::string px = readFile(dir.file("long.px"));
  ASSERT_EQ(px.substr(0x58, 2), std::string("\x16\x04", 2));
  px[0x59] = 3;
  px[0] = static_cast<char>(px[0] - 1);  // the index record is one byte shorter too
  writeFile(dir.file("long.px"), px);
  auto cursor = engine::openCursor(dir.file("long.db"), engine::TableType::Paradox, {});
  const auto problems = joinedLines(engine::checkTable(dir.file("long.db"), engine::TableType::Paradox, {}));
  EXPECT_NE(problems.find("long.px: field 1 (Autoinc) has the size 3, but an Autoinc field takes 4 bytes"), std::string::npos)
      << problems;
}

// What the files say about the key and about how an index entry names its
// row must fit together: a table is keyed exactly when it has key fields, a
// key holds no blob, and a secondary index's block number is a Short.
TEST(ParadoxDamage, KeysAndIndexEntriesThatCannotBeAreRefused) {
  const std::string customers = fixturePath("paradox/paradoxdriver/db");
  auto openWith = [](const std::string& dir, const std::string& file, size_t at, char byte, const char* table) {
    std::string bytes = readFile(dir + "/" + file);
    bytes[at] = byte;
    writeFile(dir + "/" + file, bytes);
    return engine::openCursor(dir + "/" + table, engine::TableType::Paradox, {});
  };
  auto expectDamage = [](const std::function<void()>& step, const std::string& message) {
    try {
      step();
      ADD_FAILURE() << "no error";
    } catch (const engine::EngineError& e) {
      EXPECT_EQ(e.kind(), engine::ErrorKind::Damaged) << e.what();
      EXPECT_EQ(std::string(e.what()), message);
    }
  };
  {
    ScratchDir dir;
    copyFamily(customers, "CUSTOMER", dir.path());
    expectDamage([&] { openWith(dir.path(), "CUSTOMER.DB", 0x04, 2, "CUSTOMER.DB"); },
                 "CUSTOMER.DB: the table is marked unkeyed but declares a key of 1 field");
  }
  {
    // The index of CUSTOMER.X06 holds (Alpha 15, Autoinc 4, Short 2): its
    // last field, the block number, turned into an Alpha of 2 bytes.
    ScratchDir dir;
    copyFamily(customers, "CUSTOMER", dir.path());
    auto cursor = openWith(dir.path(), "CUSTOMER.X06", 0x7C, 1, "CUSTOMER.DB");
    const auto& notes = cursor->info().notes;
    EXPECT_NE(std::find(notes.begin(), notes.end(),
                        "unusable companion: CUSTOMER.X06: the index's block-number field is no Short"),
              notes.end());
    EXPECT_EQ(cursor->info().indexes.size(), 1u);  // the primary index alone
  }
  {
    ScratchDir dir;
    engine::paradox::TableSpec spec;
    spec.fields = {{"Cod", engine::FieldType::Alpha, 20}, {"Nume", engine::FieldType::Alpha, 20}};
    spec.keyFieldCount = 1;
    engine::paradox::createTable(dir.file("T.DB"), spec);
    expectDamage([&] { openWith(dir.path(), "T.DB", 0x78, 0x0C, "T.DB"); },
                 "T.DB: key field 1 \"Cod\" is a Memo field, which cannot be part of a key");
  }
}

}  // namespace
}  // namespace quorvane::test
