// The contract between the table component (table.h) and a table format.
//
// A Cursor is one open table file of one format (Paradox family, dBase/FoxPro
// file), positioned on at most one row, walking the rows in the order of the
// selected index. The table component adds the dataset behaviour on top
// (open/closed state, Eof, edit modes, the closed-table error); formats only
// implement this interface.
//
// Rules every implementation keeps:
//  - Errors are EngineError with a message naming the table file (and the
//    field or index where it applies). A damaged file is an error, never a
//    crash, a hang or an allocation larger than the file.
//  - Text comes and goes as UTF-8; the cursor converts with its code page.
//  - Positions are 0-based in the order of the selected index.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "engine/schema.h"
#include "engine/value.h"

namespace quorvane::engine {

// A key given to FindKey: text (UTF-8) or a 32-bit integer.
using Key = std::variant<std::string, int32_t>;

// Asked for the password of an encrypted table. Gets the table's file name and
// the number of the attempt (1, 2, ...); returns the password, or nullopt to
// give up. The engine never logs or keeps the password.
using PasswordCallback = std::function<std::optional<std::string>(const std::string& table, int attempt)>;

namespace port {
class Clock;
class FileSystem;
}
class Session;

struct OpenOptions {
  std::string indexName;           // index to select at open; "" = primary / stored order
  bool readOnly = false;           // open for reading even when writing is possible
  std::optional<int> codePage;     // overrides the code page the table declares
  PasswordCallback password;       // for encrypted tables
  port::FileSystem* fileSystem = nullptr;  // nullptr = the real one
  // What waits for other writers' locks and paces a writer's groups are
  // measured by; nullptr = the system's (port::systemClock()).
  port::Clock* clock = nullptr;
  // The session the table is opened in (its sync mode, its kept locks, its
  // counters); nullptr = Session::defaultSession().
  Session* session = nullptr;
  // Reads the table as it is at its opening, its files copied into memory in
  // one piece, so that a long read (every row of a dump, a whole check) is
  // of one state however long it takes while others write; such a table can
  // only be read. SelectedOrder copies what the rows in the order of
  // `indexName` need (the other indexes stay out of the snapshot, and cannot
  // be selected), Whole every file.
  enum class Snapshot { None, SelectedOrder, Whole };
  Snapshot snapshot = Snapshot::None;
};

class Cursor {
 public:
  virtual ~Cursor() = default;

  virtual const TableInfo& info() const = 0;
  // Rows in the table (deleted dBase rows excluded); -1 when it cannot be told.
  virtual int64_t recordCount() = 0;

  // Makes the named index the order of the rows ("" = the primary index, or
  // the stored order of a table without one). Throws EngineError(NotFound)
  // naming the index when the table has none of that name; the selection then
  // stays. Afterwards the cursor stands on the first row.
  virtual void selectIndex(const std::string& name) = 0;
  virtual const std::string& selectedIndex() const = 0;

  // Moves to the first row; false when the table is empty.
  virtual bool first() = 0;
  // Moves to the following row; false (staying on the current row) at the end.
  virtual bool next() = 0;
  // Moves to the preceding row; false (staying) at the start.
  virtual bool prior() = 0;
  // Moves to the row at `position`; false (staying) when out of range.
  virtual bool seek(int64_t position) = 0;
  // Position of the current row; -1 when the table is empty.
  virtual int64_t position() = 0;
  // True when there is a current row (the table is not empty). Cheaper than
  // position() where a format works out positions lazily (after writes).
  virtual bool hasRow() { return position() >= 0; }

  // The value of a field (0-based) of the current row; in edit or insert mode
  // the pending value. Throws for a position past the last field.
  virtual Value read(int field) = 0;

  // Searches the selected index for a row whose leading index field equals
  // `key`, converted by that field's rules (text cut to the field's size; text
  // for an integer field read by parseIntegerText, "" = blank key; a value the
  // field cannot take throws EngineError(Conversion)). Found: the row becomes
  // current and true is returned. Not found: false, and the current row stays.
  virtual bool findKey(const Key& key) = 0;

  // Writing. The default implementation is a read-only table.
  virtual bool writable() const { return false; }
  // Edit mode on the current row, taking the row lock (EngineError(Locked)
  // at once when another holder has it).
  virtual void beginEdit();
  // Insert mode on a new row holding the values a new row gets.
  virtual void beginAppend();
  // Sets a field of the pending row (text cut to an Alpha field's size,
  // integers range-checked; EngineError(Conversion) otherwise).
  virtual void setValue(int field, const Value& value);
  // Writes the pending row (edit: in place, releasing the lock; insert: in key
  // order), all files of the table kept consistent; throws KeyViolation or
  // RequiredField. Afterwards the cursor stands on the written row.
  virtual void post();
  // Drops the pending change (and the row lock).
  virtual void cancel();
  // Makes every row posted so far durable against a power loss (Posts are
  // all-or-nothing against a crash of the process in any case). Closing the
  // cursor does it too; throws EngineError(Io) when the system cannot.
  virtual void flush() {}
  // While `keep`, a writer keeps its table's write lock from one Post to the
  // next instead of taking it for each (a run of many Posts); it still lets
  // others in when they wait, and its session's releaseKeptLocks() lets it
  // go. False lets it go.
  virtual void keepWriteLock(bool /*keep*/) {}
};

}  // namespace quorvane::engine
