// The table component: the dataset through which the import procedures, the
// windows and the command line reach a table.
//
// It behaves as the program expects of a table component on the default
// session:
//  - type, directory and name can change only while it is closed;
//  - open() replaces the field definitions with the file's own, makes the
//    selected index active and stands on the first row; a failed open leaves
//    it closed;
//  - first/next/eof walk the rows in the order of the active index; next past
//    the last row sets eof and keeps the row; eof is true on a closed table;
//  - every row or field operation on a closed table throws
//    "<name>: Cannot perform this operation on a closed dataset";
//  - findKey, a move, or an index change while a row is being edited posts
//    the row when it was changed and drops it otherwise;
//  - close drops an unposted row.
//
// Listeners hear every move of the current row and every open/close/post, so
// that a view (the viewer's grid) can follow the table record by record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor.h"
#include "engine/open.h"

namespace quorvane::engine {

class Table;

enum class DatasetState { Inactive, Browse, Edit, Insert };

// A handle on one field of a table; valid while the table stays open.
class Field {
 public:
  Field(Table& table, int index) : table_(&table), index_(index) {}
  int index() const { return index_; }
  const FieldDef& def() const;
  const std::string& name() const { return def().name; }

  Value value() const;
  bool isNull() const { return value().isNull(); }
  std::string asString() const;
  int32_t asInteger() const;

  void setValue(const Value& value);
  void setAsString(std::string_view text);
  void setAsInteger(int32_t value);

 private:
  Table* table_;
  int index_;
};

class Table {
 public:
  enum class Event { Opened, Closed, Moved, Posted };
  using Listener = std::function<void(Event)>;

  explicit Table(std::string componentName);
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  const std::string& name() const { return name_; }

  // Settings; the first three throw while the table is open.
  void setTableType(TableType type);
  TableType tableType() const { return type_; }
  void setDatabaseName(std::string directory);
  const std::string& databaseName() const { return databaseName_; }
  void setTableName(std::string name);
  const std::string& tableName() const { return tableName_; }
  // The selected index as last set ("" = primary). On an open table the
  // index becomes active (throws, keeping the selection, when the table has
  // no such index); on a closed one it is used at the next open.
  const std::string& indexName() const { return indexName_; }
  void setIndexName(const std::string& name);
  void setPasswordCallback(PasswordCallback callback) { password_ = std::move(callback); }
  void setCodePageOverride(std::optional<int> codePage) { codePage_ = codePage; }
  void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
  void setFileSystem(port::FileSystem* fs) { fileSystem_ = fs; }
  void setClock(port::Clock* clock) { clock_ = clock; }
  // The session the table opens in (the default session unless set).
  void setSession(Session* session) { session_ = session; }

  // The file the table opens: tableName, joined to databaseName when it has
  // no directory of its own.
  std::string filePath() const;

  void open();
  // Opens over a cursor made elsewhere (by a caller that opened the file
  // itself, or a test's own), as open() does over the one it opens.
  void open(std::unique_ptr<Cursor> cursor);
  void close();
  void setActive(bool active) { active ? open() : close(); }
  bool active() const { return cursor_ != nullptr; }
  DatasetState state() const { return state_; }
  bool canModify() const;

  void first();
  void next();
  void prior();
  bool eof() const { return !cursor_ || eof_; }
  bool bof() const { return !cursor_ || bof_; }
  // The number of rows; -1 when the engine cannot count them.
  int32_t recordCount();
  // Position of the current row in the active order (0-based; -1 when empty),
  // and a move to another position (false when out of range).
  int64_t recNo();
  bool moveTo(int64_t position);
  // The value of a field of the row at `position` without moving the current
  // row and without telling the listeners (for a view that paints rows around
  // the current one). Blank when the position is out of range. Browse mode only.
  Value valueAt(int64_t position, int field);

  bool findKey(const Key& key);

  int fieldCount() const;
  Field fields(int index);
  Field fieldByName(std::string_view name);
  std::optional<int> findField(std::string_view name) const;
  // The field definitions of the open table (empty while closed).
  const std::vector<FieldDef>& fieldDefs() const;
  const TableInfo& info() const;

  void edit();
  void append();
  void post();
  void cancel();
  // Makes every row posted so far durable (Cursor::flush); nothing happens on
  // a closed table, whose rows were made durable when it closed.
  void flush();
  // Cursor::keepWriteLock; nothing happens on a closed table.
  void keepWriteLock(bool keep);

  int addListener(Listener listener);
  void removeListener(int id);

 private:
  friend class Field;
  Cursor& cursor() const;             // throws the closed-table error
  void checkClosed(const char* what) const;
  void checkBrowseMode();
  void notify(Event event);
  Value fieldValue(int index) const;
  void setFieldValue(int index, const Value& value);
  const FieldDef& fieldDef(int index) const;

  std::string name_;
  TableType type_ = TableType::Default;
  std::string databaseName_;
  std::string tableName_;
  std::string indexName_;
  PasswordCallback password_;
  std::optional<int> codePage_;
  bool readOnly_ = false;
  port::FileSystem* fileSystem_ = nullptr;
  port::Clock* clock_ = nullptr;
  Session* session_ = nullptr;

  std::unique_ptr<Cursor> cursor_;
  DatasetState state_ = DatasetState::Inactive;
  bool modified_ = false;
  bool eof_ = true;
  bool bof_ = true;
  std::vector<std::pair<int, Listener>> listeners_;
  int nextListenerId_ = 1;
};

}  // namespace quorvane::engine
