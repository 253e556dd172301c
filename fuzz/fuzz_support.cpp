/*
 * Turns one fuzz input into the files of a table in memory and drives the engine over them.
 * readFamily cuts the input, stores the parts and passes them to readEverything, which walks each
 * order on one cursor and then runs the table check. An EngineError is swallowed there, while
 * other exceptions travel on to the caller. makeNotesFamily instead builds a sound table for the
 * writing targets to change.
 */
#include "fuzz/fuzz_support.h"

#include <algorithm>

#include "engine/error.h"
#include "engine/port/memory_file_system.h"
#include "engine/open.h"
#include "engine/paradox/create.h"
#include "engine/table.h"

namespace quorvane::fuzz {

using namespace quorvane::engine;

std::vector<std::string> splitFiles(std::string_view input) {
  std::vector<std::string> files;
  for (;;) {
    // Without a further mark, substr takes the whole rest, so even an empty input yields one part.
    // Two marks in a row yield an empty part between them, which keeps later files in their
    // places.
    const size_t mark = input.find(kFileMark);
    files.emplace_back(input.substr(0, mark));
    if (mark == std::string_view::npos) return files;
    input.remove_prefix(mark + kFileMark.size());
  }
}

// The reverse of splitFiles, as long as no part contains the mark itself.
std::string joinFiles(const std::vector<std::string>& files) {
  std::string joined;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i > 0) joined += kFileMark;
    joined += files[i];
  }
  return joined;
}

// The options keep only a pointer to fs, which must outlive them.
OpenOptions openOptions(port::FileSystem& fs, bool readOnly) {
  OpenOptions options;
  options.fileSystem = &fs;
  options.readOnly = readOnly;
  options.password = [](const std::string&, int attempt) -> std::optional<std::string> {
    // Refusing after the first attempt ends the asking when the password does not fit.
    if (attempt > 1) return std::nullopt;
    return std::string(kPassword);
  };
  return options;
}

std::string InputReader::bytes(size_t most) {
  // The inner min keeps the subtraction from wrapping below zero. With 10 bytes, position 8 and
  // most 5, n is 2; at the end it is 0.
  const size_t n = std::min(most, size_ - std::min(at_, size_));
  std::string out(reinterpret_cast<const char*>(data_ + at_), n);
  at_ += n;
  return out;
}

namespace {

// A table made of a short input has few rows; one made to look long (a
// huge count, a chain of many blocks) is read as far as this: what goes
// wrong at a row goes wrong within the first thousands.
constexpr int kRowsReadPerOrder = 4000;

// The text is thrown away; making it is what exercises the decoding of each field.
void readFields(Cursor& cursor) {
  const size_t fields = cursor.info().fields.size();
  for (size_t f = 0; f < fields; ++f) cursor.read(static_cast<int>(f)).toDumpText();
}

void readOrder(Cursor& cursor, const std::string& index, std::string_view probe) {
  cursor.selectIndex(index);
  int rows = 0;
  std::string firstKey;
  for (bool more = cursor.first(); more && rows < kRowsReadPerOrder; more = cursor.next(), ++rows) {
    readFields(cursor);
    // Remembers a value the table really holds, so that one search below has something to find.
    if (rows == 0 && !cursor.info().fields.empty()) firstKey = cursor.read(0).toText();
  }
  for (int back = 0; back < 3 && cursor.prior(); ++back) readFields(cursor);
  const int64_t at = cursor.position();
  if (cursor.seek(at / 2)) readFields(cursor);
  cursor.seek(at + 1);
  cursor.recordCount();
  cursor.findKey(Key(std::string(probe)));
  cursor.findKey(Key(firstKey));
  int32_t number = 0;
  // Packs up to four probe bytes into a number, first byte highest: "1" gives 49, "12" gives
  // 12594.
  for (size_t i = 0; i < probe.size() && i < 4; ++i) number = static_cast<int32_t>((number << 8) | static_cast<uint8_t>(probe[i]));
  if (cursor.findKey(Key(number))) readFields(cursor);
}

}  // namespace

void readEverything(const std::string& path, TableType type, port::FileSystem& fs, std::string_view probe) {
  const OpenOptions options = openOptions(fs, true);
  try {
    std::unique_ptr<Cursor> cursor = openCursor(path, type, options);
    std::vector<std::string> orders = {""};
    for (const IndexDef& index : cursor->info().indexes)
      if (!index.primary) orders.push_back(index.name);
    for (const std::string& order : orders) {
      // Caught per order, so a damaged index does not keep the remaining orders from being read.
      try {
        readOrder(*cursor, order, probe);
      } catch (const EngineError&) {
      }
    }
  } catch (const EngineError&) {
  }
  // Runs even when opening or reading failed above.
  try {
    checkTable(path, type, options);
  } catch (const EngineError&) {
  }
}

void makeNotesFamily(port::MemoryFileSystem& fs, int rows) {
  paradox::TableSpec spec;
  spec.fields = {{"Cod", FieldType::Long},
                 {"Nume", FieldType::Alpha, 12},
                 {"Descriere", FieldType::Memo, 16},
                 {"Data", FieldType::Date}};
  spec.keyFieldCount = 1;
  spec.indexes = {{"Nume", {"Nume"}, true}};
  spec.blockSizeKb = 1;
  paradox::createTable(kNotesTable, spec, &fs);
  Table table("NOTE");
  table.setFileSystem(&fs);
  table.setTableName(kNotesTable);
  table.open();
  for (int i = 0; i < rows; ++i) {
    table.append();
    // Keys arrive out of order (row 14 gets 98, row 15 gets 4), so rows are inserted among earlier
    // ones. They are distinct for up to 101 rows; row 101 would repeat key 0.
    table.fields(0).setAsInteger(i * 7 % 101);
    // Only 13 names exist, so the index on them holds duplicates from the 14th row on.
    table.fields(1).setAsString("Nota " + std::to_string(i % 13));
    // Short memos live in the leader or a shared block, long ones in blocks
    // of their own.
    table.fields(2).setAsString(std::string(static_cast<size_t>(i * 37 % 300 + (i % 5 == 0 ? 5000 : 0)), 'a' + i % 26));
    table.fields(3).setValue(Value::date(730000 + i));
    table.post();
  }
  table.close();
}

void readFamily(std::string_view input, std::initializer_list<const char*> names, engine::TableType type) {
  const std::vector<std::string> parts = splitFiles(input);
  engine::port::MemoryFileSystem fs;
  // Caps the files at 16 MiB together.
  fs.setCapacity(16 << 20);
  const std::vector<const char*> files(names);
  for (size_t i = 0; i < parts.size() && i < files.size(); ++i)
    if (i == 0 || !parts[i].empty()) fs.add(files[i], parts[i]);
  // The part after the last named file is the probe, even when empty; with three names that is the
  // fourth. Further parts are ignored.
  const std::string probe = parts.size() > files.size() ? parts[files.size()] : "1";
  readEverything(files[0], type, fs, probe);
}

}  // namespace quorvane::fuzz
