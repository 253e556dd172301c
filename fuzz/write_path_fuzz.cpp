// The write path: the input is read as a sequence of changes to a small
// notes family (fuzz_support.h) held in memory, made through the table
// component as the import makes them: upserts by key, edits of the row at a
// position, key changes, appends of a key that exists, changes cancelled,
// and upserts whose Post meets an I/O error or a crash at a write step the
// input chooses. After every Post the rows must be those of a model of the
// table, and the family must pass the check; a Post that fails must leave
// every file of the family as it was, and one cut short by a crash must
// leave the family, once opened again, as before or as after it.
//
// The first byte chooses whether the writer keeps the write lock from one
// Post to the next, as an import run does (its Posts then reach the files
// in groups; no faults are injected then).
//
// Run: write_path_fuzz fuzz/corpus/write_path
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/error.h"
#include "engine/open.h"
#include "engine/port/fault_injection.h"
#include "engine/port/memory_file_system.h"
#include "engine/table.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace quorvane;
using engine::port::FaultInjectingFileSystem;

const std::map<std::string, std::string>& startingFamily() {
  static const std::map<std::string, std::string> files = [] {
    engine::port::MemoryFileSystem fs;
    fuzz::makeNotesFamily(fs, 24);
    return fs.files();
  }();
  return files;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "write_path_fuzz: %s\n", what.c_str());
  std::abort();
}

struct Row {
  std::string name;
  std::string memo;
  std::optional<int32_t> date;
  bool operator==(const Row&) const = default;
};
using Model = std::map<int32_t, Row>;

// The family's files without the journal, whose bytes a Post may change
// whatever becomes of it.
std::map<std::string, std::string> familyFiles(engine::port::MemoryFileSystem& fs) {
  std::map<std::string, std::string> files = fs.files();
  files.erase("NOTE.QJL");
  return files;
}

// The rows as a reader that opens the family now finds them.
Model readRows(engine::port::FileSystem& fs) {
  Model rows;
  engine::Table table("NOTE");
  table.setFileSystem(&fs);
  table.setTableName(fuzz::kNotesTable);
  table.setReadOnly(true);
  table.open();
  for (table.first(); !table.eof(); table.next()) {
    Row row{table.fields(1).asString(), table.fields(2).asString(), std::nullopt};
    const engine::Value date = table.fields(3).value();
    if (!date.isNull()) row.date = static_cast<int32_t>(date.int64());
    if (!rows.emplace(table.fields(0).asInteger(), row).second) fail("a key appears twice");
  }
  // The name index holds every row too.
  table.setIndexName("Nume");
  size_t named = 0;
  for (table.first(); !table.eof(); table.next()) ++named;
  if (named != rows.size()) fail("the name index holds " + std::to_string(named) + " rows of " + std::to_string(rows.size()));
  return rows;
}

std::string describe(const Model& model) {
  std::string text;
  for (const auto& [key, row] : model)
    text += std::to_string(key) + " [" + row.name + "] memo " + std::to_string(row.memo.size()) + " date " +
            (row.date ? std::to_string(*row.date) : "-") + "\n";
  return text;
}

void expectSound(engine::port::FileSystem& fs, const Model& model, const char* after) {
  const Model rows = readRows(fs);
  if (rows != model) fail(std::string("after ") + after + " the table holds\n" + describe(rows) + "instead of\n" + describe(model));
  const auto problems = engine::checkTable(fuzz::kNotesTable, engine::TableType::Paradox, fuzz::openOptions(fs, true));
  if (!problems.empty()) fail(std::string("after ") + after + " the check finds: " + problems.front());
}

// Names in the table's code page (1250), one byte a letter, in both cases:
// the index is case-insensitive.
std::string nameFrom(fuzz::InputReader& in) {
  static const char* const kLetters[] = {"a", "B", "c", "D", "x", "Y", "0", "7", "ă", "Ş", "ţ", "Î", " ", "-"};
  const size_t length = in.byte() % 16;  // longer than the field's 12: cut to it
  std::string name;
  size_t letters = 0;
  for (size_t i = 0; i < length; ++i) {
    const std::string letter = kLetters[in.byte() % std::size(kLetters)];
    if (letters < 12) name += letter;
    ++letters;
  }
  // The field keeps what it is given up to its size, blanks included; a
  // name of blanks and nothing else is kept as it is too.
  return name;
}

std::string memoFrom(fuzz::InputReader& in) {
  const uint8_t kind = in.byte();
  size_t length = 0;
  switch (kind % 4) {
    case 0: length = kind / 4 % 8; break;              // in the leader, or nothing
    case 1: length = 8 + in.byte(); break;             // a shared block
    case 2: length = 256 + in.u16() % 4000; break;     // a block of its own
    case 3: length = 4000 + in.u16() % 12000; break;   // several units
  }
  std::string memo(length, static_cast<char>('a' + kind % 26));
  for (size_t i = 0; i < memo.size(); i += 97) memo[i] = static_cast<char>('A' + i % 26);
  return memo;
}

class WriteRun {
 public:
  WriteRun(const uint8_t* data, size_t size) : in_(data, size) {
    for (const auto& [path, bytes] : startingFamily()) memory_.add(path, bytes);
    memory_.setCapacity(64 << 20);
    keepLock_ = in_.byte() & 1;
    model_ = readRows(memory_);
  }

  void run() {
    openWriter();
    for (int step = 0; step < 48 && !in_.done(); ++step) {
      const uint8_t op = in_.byte();
      switch (op % 8) {
        case 0: case 1: case 2: upsert(); break;
        case 3: editAt(); break;
        case 4: changeKey(); break;
        case 5: appendExisting(); break;
        case 6: faulty(FaultInjectingFileSystem::Fault::IoError); break;
        case 7: faulty(FaultInjectingFileSystem::Fault::Crash); break;
      }
    }
    table_.reset();
    expectSound(memory_, model_, "the run");
  }

 private:
  void openWriter() {
    table_.reset();
    faults_ = std::make_unique<FaultInjectingFileSystem>(memory_);
    table_ = std::make_unique<engine::Table>("NOTE");
    table_->setFileSystem(faults_.get());
    table_->setTableName(fuzz::kNotesTable);
    table_->open();
    if (keepLock_) table_->keepWriteLock(true);
  }

  int32_t keyFrom() { return in_.byte() % 64; }

  // Sets the fields of the pending row as an upsert does; returns the row.
  Row fill(Row row) {
    const uint8_t which = in_.byte();
    if (which & 1) row.name = nameFrom(in_);
    if (which & 2) row.memo = memoFrom(in_);
    if (which & 4) row.date = which & 8 ? std::optional<int32_t>() : std::optional<int32_t>(700000 + in_.u16());
    table_->fields(1).setAsString(row.name);
    table_->fields(2).setAsString(row.memo);
    table_->fields(3).setValue(row.date ? engine::Value::date(*row.date) : engine::Value::null());
    return row;
  }

  // Posts the pending row; on an error the family must be as it was, and
  // the row is dropped. True when the Post went through.
  bool post(const char* what) {
    const auto before = familyFiles(memory_);
    try {
      table_->post();
      return true;
    } catch (const engine::EngineError& e) {
      if (!keepLock_ && familyFiles(memory_) != before)
        fail(std::string(what) + ": a failed Post (" + e.what() + ") changed the family");
      refusal_ = e.what();
      table_->cancel();
      return false;
    }
  }

  // Edits the row of `key`, or appends one with it, with values from the
  // input; the row as it will be once posted.
  Row beginUpsert(int32_t key) {
    Row row;
    if (table_->findKey(engine::Key(key))) {
      table_->edit();
      row = model_.at(key);
    } else {
      table_->append();
      table_->fields(0).setAsInteger(key);
    }
    return fill(row);
  }

  void upsert() {
    const int32_t key = keyFrom();
    const Row row = beginUpsert(key);
    if (post("an upsert")) {
      model_[key] = row;
      expectSound(*faults_, model_, "an upsert");
    } else if (!keepLock_) {
      fail("an upsert of key " + std::to_string(key) + " was refused: " + refusal_);
    }
  }

  // The row at a position, changed or left as it was (a cancel).
  void editAt() {
    if (model_.empty()) return;
    const uint8_t choice = in_.byte();
    if (!table_->moveTo(choice % static_cast<int64_t>(model_.size()))) fail("a position within the table was refused");
    const int32_t key = table_->fields(0).asInteger();
    table_->edit();
    const Row row = fill(model_.at(key));
    if (choice & 0x80) {
      table_->cancel();
      return;
    }
    if (post("an edit")) {
      model_[key] = row;
      expectSound(*faults_, model_, "an edit");
    }
  }

  void changeKey() {
    if (model_.empty()) return;
    if (!table_->moveTo(in_.byte() % static_cast<int64_t>(model_.size()))) fail("a position within the table was refused");
    const int32_t from = table_->fields(0).asInteger();
    const int32_t to = keyFrom();
    table_->edit();
    table_->fields(0).setAsInteger(to);
    const bool taken = to != from && model_.count(to) != 0;
    if (post("a key change")) {
      if (taken) fail("a key change onto key " + std::to_string(to) + ", which another row has, went through");
      Row row = model_.at(from);
      model_.erase(from);
      model_[to] = row;
      expectSound(*faults_, model_, "a key change");
    } else if (!taken && !keepLock_) {
      fail("a key change from " + std::to_string(from) + " to the free key " + std::to_string(to) + " was refused: " +
           refusal_);
    }
  }

  void appendExisting() {
    if (model_.empty()) return;
    auto it = model_.begin();
    std::advance(it, in_.byte() % model_.size());
    table_->append();
    table_->fields(0).setAsInteger(it->first);
    fill(Row{});
    if (post("an append of a key that exists")) fail("a second row with key " + std::to_string(it->first) + " went through");
  }

  // An upsert whose Post meets the fault at the input's write step.
  void faulty(FaultInjectingFileSystem::Fault fault) {
    const long at = 1 + in_.byte() % 40;
    if (keepLock_) {
      upsert();
      return;
    }
    const int32_t key = keyFrom();
    const Row row = beginUpsert(key);
    Model after = model_;
    after[key] = row;
    const auto before = familyFiles(memory_);
    faults_->arm(fault, at);
    try {
      table_->post();
      faults_->disarm();
      model_ = after;  // the fault lay beyond the Post's writes
      expectSound(*faults_, model_, "a Post its fault missed");
      return;
    } catch (const engine::EngineError& e) {
      faults_->disarm();
      if (familyFiles(memory_) != before) fail(std::string("a Post that met an I/O error (") + e.what() + ") changed the family");
      table_->cancel();
      expectSound(*faults_, model_, "a Post that met an I/O error");
      return;
    } catch (const engine::port::SimulatedCrash&) {
    }
    // The writer died: whoever opens the family next finds it as before or
    // as after the Post.
    table_.reset();
    const Model now = readRows(memory_);
    if (now != model_ && now != after)
      fail("after a crash the table holds\n" + describe(now) + "which is neither\n" + describe(model_) + "nor\n" + describe(after));
    model_ = now;
    expectSound(memory_, model_, "a crash");
    openWriter();
  }

  fuzz::InputReader in_;
  engine::port::MemoryFileSystem memory_;
  std::unique_ptr<FaultInjectingFileSystem> faults_;
  std::unique_ptr<engine::Table> table_;
  bool keepLock_ = false;
  Model model_;
  std::string refusal_;  // the error of the last Post refused
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    WriteRun(data, size).run();
  } catch (const engine::EngineError& e) {
    // Every change the input asks for is one the table can take: an error
    // other than those the steps expect is a fault of the writer.
    fail(std::string("unexpected error: ") + e.what());
  }
  return 0;
}
