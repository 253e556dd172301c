/*
 * Turns a Cursor into a dataset with a state, end flags and listeners. An owned cursor_ is what
 * makes the table open, and state_ tells whether its row is only browsed or is being edited or
 * inserted. Row moves follow one path: cursor() throws on a closed table, checkBrowseMode()
 * settles a pending row, the cursor moves, then the flags are set and the listeners told. Field
 * holds no data of its own and passes its index back to the table. Changes run from edit() or
 * append() through setFieldValue() to post() or cancel().
 */
#include "engine/table.h"

#include "engine/error.h"
#include "engine/port/file.h"

namespace quorvane::engine {

namespace {
// fieldDefs() and info() return references, so what they give for a closed table has to outlive
// the call.
const std::vector<FieldDef> kNoFields;
const TableInfo kNoInfo;
}  // namespace

// ---- Field ----

const FieldDef& Field::def() const { return table_->fieldDef(index_); }
Value Field::value() const { return table_->fieldValue(index_); }
std::string Field::asString() const { return value().toText(); }
int32_t Field::asInteger() const {
  const Value v = value();
  // The name an error would give is put together only for an error.
  if (v.kind() == Value::Kind::Integer && v.int64() >= INT32_MIN && v.int64() <= INT32_MAX)
    return static_cast<int32_t>(v.int64());
  // Null, text and integers beyond 32 bits end up here: toInt32 gives 0 for null and throws when
  // nothing fits.
  return v.toInt32(table_->name() + "." + def().name);
}
void Field::setValue(const Value& v) { table_->setFieldValue(index_, v); }
void Field::setAsString(std::string_view text) { setValue(Value::text(std::string(text))); }
void Field::setAsInteger(int32_t v) { setValue(Value::integer(v)); }

// ---- Table ----

Table::Table(std::string componentName) : name_(std::move(componentName)) {}
// None of close() runs here, so listeners hear no Closed event when an open table is destroyed.
Table::~Table() = default;

void Table::checkClosed(const char* what) const {
  if (cursor_) throw EngineError(name_ + ": Cannot change " + what + " of an open table", ErrorKind::General);
}

void Table::setTableType(TableType type) {
  checkClosed("the table type");
  type_ = type;
}

void Table::setDatabaseName(std::string directory) {
  checkClosed("the database name");
  databaseName_ = std::move(directory);
}

void Table::setTableName(std::string name) {
  checkClosed("the table name");
  tableName_ = std::move(name);
}

std::string Table::filePath() const {
  // A slash in the name makes the directory irrelevant, even for a relative path: "sub/a.db" with
  // directory "/data" stays "sub/a.db", while "a.db" is joined to "/data".
  if (tableName_.find('/') != std::string::npos || databaseName_.empty()) return tableName_;
  return port::joinPath(databaseName_, tableName_);
}

Cursor& Table::cursor() const {
  if (!cursor_) throw EngineError(name_ + ": Cannot perform this operation on a closed dataset", ErrorKind::Closed);
  return *cursor_;
}

void Table::open() {
  // Opening an open table changes nothing, so a read-only flag, code page or session set meanwhile
  // counts only from the next open.
  if (cursor_) return;
  OpenOptions options;
  options.indexName = indexName_;
  options.readOnly = readOnly_;
  options.codePage = codePage_;
  options.password = password_;
  options.fileSystem = fileSystem_;
  options.clock = clock_;
  options.session = session_;
  open(openCursor(filePath(), type_, options));
}

void Table::open(std::unique_ptr<Cursor> cursor) {
  if (cursor_) return;
  // The table is open only once it stands on its first row: a failure on
  // the way leaves it closed.
  const bool hasRow = cursor->first();
  cursor_ = std::move(cursor);
  state_ = DatasetState::Browse;
  modified_ = false;
  bof_ = true;
  eof_ = !hasRow;
  // Told last, because a listener may read or move the table and must find its state and flags
  // settled.
  notify(Event::Opened);
}

void Table::close() {
  if (!cursor_) return;
  if (state_ == DatasetState::Edit || state_ == DatasetState::Insert) {
    try {
      cursor_->cancel();
    } catch (const EngineError&) {
      // The row is being dropped anyway; a failure to release its lock ends
      // with the file being closed.
    }
  }
  cursor_.reset();
  state_ = DatasetState::Inactive;
  eof_ = bof_ = true;
  // The cursor is already gone, so a listener that reads a field here gets the closed-dataset
  // error.
  notify(Event::Closed);
}

bool Table::canModify() const { return cursor_ && cursor_->writable(); }

// Settles a pending row before the cursor leaves it. "Changed" means setFieldValue() succeeded
// since edit() or append(), even with an equal value; an untouched new row is dropped. When post()
// throws, the caller's move does not take place and the row stays pending.
void Table::checkBrowseMode() {
  if (state_ != DatasetState::Edit && state_ != DatasetState::Insert) return;
  if (modified_)
    post();
  else
    cancel();
}

void Table::first() {
  // Taken before checkBrowseMode(), which returns quietly on a closed table; this call is what
  // throws.
  Cursor& c = cursor();
  checkBrowseMode();
  eof_ = !c.first();
  bof_ = true;
  notify(Event::Moved);
}

void Table::next() {
  Cursor& c = cursor();
  checkBrowseMode();
  // Tested only now, because settling a pending row can change eof_: a Post clears it, and the
  // walk then goes on from the posted row.
  if (eof_) return;
  if (c.next()) {
    bof_ = false;
    notify(Event::Moved);
  } else {
    // The current row did not change, so no Moved event goes out.
    eof_ = true;
  }
}

void Table::prior() {
  Cursor& c = cursor();
  checkBrowseMode();
  // The walk starts from the kept row even at eof: with rows 0 to 2 and eof set on row 2, this
  // goes to row 1.
  if (c.prior()) {
    eof_ = false;
    notify(Event::Moved);
  } else {
    bof_ = true;
  }
}

int32_t Table::recordCount() {
  int64_t n = cursor().recordCount();
  // A count too large for the return type is reported like an unknown one: 2147483648 rows give
  // -1.
  if (n < 0 || n > INT32_MAX) return -1;
  return static_cast<int32_t>(n);
}

int64_t Table::recNo() { return cursor().position(); }

bool Table::moveTo(int64_t position) {
  Cursor& c = cursor();
  checkBrowseMode();
  // By now a pending row has been posted or dropped, even if the position turns out to be out of
  // range; only the flags and listeners are left alone.
  if (!c.seek(position)) return false;
  eof_ = false;
  bof_ = position == 0;
  notify(Event::Moved);
  return true;
}

Value Table::valueAt(int64_t position, int field) {
  Cursor& c = cursor();
  // Called for its range check alone, so that a bad index throws before the cursor moves.
  fieldDef(field);
  if (state_ != DatasetState::Browse)
    throw EngineError(name_ + ": Cannot read other rows while a row is being edited", ErrorKind::General);
  const int64_t saved = c.position();
  if (position == saved) return c.read(field);
  // Nothing is sought back here: this relies on a failed seek leaving the cursor on its row.
  if (!c.seek(position)) return Value::null();
  Value v;
  try {
    v = c.read(field);
  } catch (...) {
    // The cursor is shared with the current row, so it has to return there before the error
    // travels on.
    if (saved >= 0) c.seek(saved);
    throw;
  }
  if (saved >= 0) c.seek(saved);
  return v;
}

void Table::setIndexName(const std::string& name) {
  if (!cursor_) {
    // Kept without a check, as there is no file to ask yet; open() hands it to openCursor.
    indexName_ = name;
    return;
  }
  checkBrowseMode();
  cursor_->selectIndex(name);  // throws, keeping the old selection
  indexName_ = name;
  eof_ = cursor_->position() < 0;
  bof_ = true;
  notify(Event::Moved);
}

bool Table::findKey(const Key& key) {
  Cursor& c = cursor();
  checkBrowseMode();
  if (!c.findKey(key)) return false;
  eof_ = false;
  bof_ = false;
  notify(Event::Moved);
  return true;
}

int Table::fieldCount() const { return static_cast<int>(cursor().info().fields.size()); }

// The checks of a Field handle end here too: cursor() throws first if the table was closed after
// the handle was made.
const FieldDef& Table::fieldDef(int index) const {
  const auto& fields = cursor().info().fields;
  if (index < 0 || static_cast<size_t>(index) >= fields.size())
    throw EngineError(name_ + ": Field index out of range (" + std::to_string(index) + ")", ErrorKind::NotFound);
  return fields[static_cast<size_t>(index)];
}

Field Table::fields(int index) {
  fieldDef(index);
  return Field(*this, index);
}

// Gives nothing, rather than throwing, on a closed table. Only the letters a to z are folded, so
// accented letters must match byte for byte, and the first of several equal names wins.
std::optional<int> Table::findField(std::string_view name) const {
  if (!cursor_) return std::nullopt;
  const auto& fields = cursor_->info().fields;
  auto equalNoCase = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      char x = a[i], y = b[i];
      if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
      if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
      if (x != y) return false;
    }
    return true;
  };
  for (size_t i = 0; i < fields.size(); ++i)
    if (equalNoCase(fields[i].name, name)) return static_cast<int>(i);
  return std::nullopt;
}

Field Table::fieldByName(std::string_view name) {
  // Called for its throw: without it a closed table would report the field as not found.
  cursor();
  if (auto index = findField(name)) return Field(*this, *index);
  throw EngineError(name_ + ": Field '" + std::string(name) + "' not found", ErrorKind::NotFound);
}

// For an open table the reference leads into the cursor's data, so it must not be kept past
// close().
const std::vector<FieldDef>& Table::fieldDefs() const { return cursor_ ? cursor_->info().fields : kNoFields; }
const TableInfo& Table::info() const { return cursor_ ? cursor_->info() : kNoInfo; }

Value Table::fieldValue(int index) const {
  fieldDef(index);
  // Limited to Browse because a row being appended to an empty table can already be read from the
  // cursor.
  if (state_ == DatasetState::Browse && !cursor_->hasRow()) return Value::null();  // an empty table
  return cursor_->read(index);
}

void Table::setFieldValue(int index, const Value& value) {
  fieldDef(index);
  if (state_ != DatasetState::Edit && state_ != DatasetState::Insert)
    throw EngineError(name_ + ": Dataset not in edit or insert mode", ErrorKind::General);
  cursor_->setValue(index, value);
  // Reached only when the cursor took the value, so a refused value does not by itself cause a
  // Post on the next move.
  modified_ = true;
}

void Table::edit() {
  Cursor& c = cursor();
  if (state_ == DatasetState::Edit || state_ == DatasetState::Insert) return;
  if (!c.hasRow()) {
    // With no row to edit, the state becomes Insert instead of Edit, and a Post adds a row.
    append();
    return;
  }
  c.beginEdit();
  state_ = DatasetState::Edit;
  modified_ = false;
}

void Table::append() {
  Cursor& c = cursor();
  // A run of append() calls therefore posts each changed row when the next one begins.
  checkBrowseMode();
  c.beginAppend();
  state_ = DatasetState::Insert;
  modified_ = false;
}

void Table::post() {
  Cursor& c = cursor();
  if (state_ != DatasetState::Edit && state_ != DatasetState::Insert) return;
  c.post();  // on failure the row stays pending, as the dataset left it
  state_ = DatasetState::Browse;
  modified_ = false;
  // A row exists after a Post, so a table that was empty, with both flags set, stops reporting
  // eof.
  eof_ = false;
  bof_ = false;
  notify(Event::Posted);
}

void Table::cancel() {
  if (!cursor_ || (state_ != DatasetState::Edit && state_ != DatasetState::Insert)) return;
  cursor_->cancel();
  state_ = DatasetState::Browse;
  modified_ = false;
  // Dropping the first row of an empty table brings eof back. Listeners are not told of a cancel.
  eof_ = !cursor_->hasRow();
}

void Table::flush() {
  // A row still being edited is not posted first; that is up to the caller.
  if (cursor_) cursor_->flush();
}

void Table::keepWriteLock(bool keep) {
  if (cursor_) cursor_->keepWriteLock(keep);
}

int Table::addListener(Listener listener) {
  // Ids count up and are not given out again, so removing an old id cannot hit a newer listener.
  int id = nextListenerId_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void Table::removeListener(int id) {
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void Table::notify(Event event) {
  // A listener may remove itself (or others) while being told.
  auto snapshot = listeners_;
  // Walking the copy means that a listener removed during this round is still called in it, and
  // one added waits for the next event.
  for (auto& [id, listener] : snapshot) listener(event);
}

}  // namespace quorvane::engine
