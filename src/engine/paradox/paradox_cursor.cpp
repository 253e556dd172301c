#include "engine/paradox/paradox_cursor.h"

#include "engine/error.h"
#include "engine/paradox/row_search.h"
#include "engine/paradox/table_writer.h"
#include "engine/paradox/write_checks.h"
#include "engine/port/file.h"

namespace quorvane::engine::paradox {

// One object serves every Edit and Append of the cursor, so that a run of
// them reuses its buffers instead of allocating them for each row.
struct ParadoxCursor::Pending {
  bool active = false;
  TableWriter::Change change;  // an edit holds the row lock change.rowLock names

  TableWriter::Change& start(bool insert, size_t fields) {
    active = true;
    change.insert = insert;
    change.original.clear();
    change.originalSlot = {};
    change.record.clear();
    change.touched.assign(fields, false);
    change.blobs.clear();
    change.rowLock.clear();
    return change;
  }
  // The end of the change (its blob values go: a memo can be large).
  void finish() {
    active = false;
    change.blobs.clear();
  }
  // The blob value set for `field`, if any.
  const std::optional<std::string>* blob(int field) const {
    for (const auto& [f, value] : change.blobs)
      if (f == field) return &value;
    return nullptr;
  }
  void setBlob(int field, std::optional<std::string> value) {
    auto at = change.blobs.begin();
    while (at != change.blobs.end() && at->first < field) ++at;
    if (at != change.blobs.end() && at->first == field)
      at->second = std::move(value);
    else
      change.blobs.emplace(at, field, std::move(value));
  }
};

bool ParadoxCursor::editing() const { return pending_ && pending_->active; }

ParadoxCursor::ParadoxCursor(std::unique_ptr<Family> family, const std::string& indexName)
    : family_(std::move(family)) {
  // A writer may never need the walk over the whole chain (searches and
  // Posts go down the index): its views wait until a position is asked for.
  viewsStale_ = true;
  if (family_->openedForWriting())
    writer_ = std::make_unique<TableWriter>(*family_);
  else
    ensureViews();  // under the lock the family was opened with
  if (!indexName.empty()) selectIndex(indexName);
  family_->releaseOpeningLock();
}

ParadoxCursor::~ParadoxCursor() {
  if (editing() && !pending_->change.rowLock.empty()) {
    try {
      writer_->locks().unlockRow(pending_->change.rowLock);
    } catch (...) {
      // Closing the file releases the lock as well.
    }
  }
  try {
    flush();
  } catch (...) {
    // Every Post stays whole without it; only a power loss could undo one.
  }
}

template <class Read>
auto ParadoxCursor::wholly(Read&& read, bool fresh) -> decltype(read()) {
  if (!family_->mayChange() || readLocked_ || (writer_ && writer_->locks().holdsKeptLock())) return read();
  const uint64_t reads = family_->fileReads();
  saved_.position = position_;
  saved_.positionKnown = positionKnown_;
  saved_.haveRecord = haveRecord_;
  saved_.recordStale = recordStale_;
  saved_.slot = slot_;
  saved_.record.assign(record_);
  auto putBack = [&] {
    position_ = saved_.position;
    positionKnown_ = saved_.positionKnown;
    haveRecord_ = saved_.haveRecord;
    recordStale_ = saved_.recordStale;
    slot_ = saved_.slot;
    record_.swap(saved_.record);
  };
  try {
    auto result = read();
    if ((!fresh && family_->fileReads() == reads) || familyUnchanged()) return result;
  } catch (const EngineError&) {
    // Blocks of a change in flight can look damaged; the error stands only
    // where nothing changed.
    if (familyUnchanged()) {
      putBack();
      throw;
    }
  }
  putBack();
  const auto guard = lockForReading();
  const ReadLocked held(readLocked_, guard != nullptr);
  if (reloadFamily()) filesChanged();
  return read();
}

bool ParadoxCursor::familyUnchanged() {
  return writer_ ? writer_->unchanged() : family_->data().headerUnchanged();
}

bool ParadoxCursor::reloadFamily() { return writer_ ? writer_->refresh() : family_->reload(); }

std::unique_ptr<WriteLockGuard> ParadoxCursor::lockForReading() {
  if (writer_) return writer_->locks().lockForReading();
  return std::make_unique<WriteLockGuard>(family_->data().file(), family_->tableFileName(), family_->env(),
                                          port::LockKind::Shared);
}

void ParadoxCursor::filesChanged(bool recordCurrent) {
  viewsStale_ = true;
  if (haveRecord_) {
    positionKnown_ = false;
    recordStale_ = !recordCurrent;
  }
}

void ParadoxCursor::ensureViews() {
  if (!viewsStale_) return;
  order_.reset();
  locator_.reset();
  rows_ = std::make_unique<ChainOrder>(family_->data());
  const uint32_t declared = family_->data().header().recordCount;
  if (static_cast<int64_t>(declared) != rows_->size())
    family_->data().damaged("the header counts " + std::to_string(declared) + " records but the blocks hold " +
                            std::to_string(rows_->size()));
  checkPrimaryIndexCount(*family_, declared);
  locator_ = std::make_unique<PrimaryKeyLocator>(*family_, *rows_);
  order_ = std::make_unique<IndexOrder>(*family_, *rows_, *locator_, selected_);
  viewsStale_ = false;
}

void ParadoxCursor::selectIndex(const std::string& name) {
  int chosen = -1;
  if (!name.empty()) {
    auto& list = family_->secondaries();
    for (size_t i = 0; i < list.size() && chosen < 0; ++i)
      if (list[i].def.name == name) chosen = static_cast<int>(i);
    if (chosen < 0)
      throw tableError(family_->tableFileName(), "no index named \"" + name + "\"", ErrorKind::NotFound);
    if (!list[static_cast<size_t>(chosen)].inSnapshot)
      throw tableError(family_->tableFileName(), "the index \"" + name + "\" was not read with the rest of the table");
  }
  const int before = selected_;
  selected_ = chosen;
  try {
    wholly([&] {
      ensureViews();
      order_ = std::make_unique<IndexOrder>(*family_, *rows_, *locator_, chosen);
      return true;
    }, true);
  } catch (...) {
    selected_ = before;
    viewsStale_ = true;  // the views are made again for the selection that stays
    throw;
  }
  indexName_ = name;
  position_ = 0;
  positionKnown_ = true;
  haveRecord_ = false;
  recordStale_ = false;
  slot_.reset();
}

bool ParadoxCursor::seekTo(int64_t position) {
  ensureViews();
  if (position < 0 || position >= order_->size()) return false;
  order_->readRecord(position, record_);
  position_ = position;
  positionKnown_ = true;
  haveRecord_ = true;
  recordStale_ = false;
  slot_.reset();
  return true;
}

bool ParadoxCursor::first() {
  return wholly([&] {
    if (viewsStale_ && selected_ < 0) {
      // The first row of the primary order is the first record of the chain.
      const FileHeader& h = family_->data().header();
      if (h.recordCount == 0 || h.firstBlock == 0) return false;
      const RowSlot slot{h.firstBlock, 0};
      record_ = readRowRecord(*family_, slot);
      haveRecord_ = true;
      recordStale_ = false;
      slot_ = slot;
      position_ = 0;
      positionKnown_ = true;
      return true;
    }
    return seekTo(0);
  }, true);
}

bool ParadoxCursor::next() {
  return wholly([&] {
    const int64_t at = locate();
    return at >= 0 && seekTo(at + 1);
  });
}

bool ParadoxCursor::prior() {
  return wholly([&] {
    const int64_t at = locate();
    return at > 0 && seekTo(at - 1);
  });
}

bool ParadoxCursor::seek(int64_t position) {
  return wholly([&] { return seekTo(position); });
}

int64_t ParadoxCursor::position() {
  return wholly([&] { return locate(); });
}

int64_t ParadoxCursor::locate() {
  ensureViews();
  if (order_->size() == 0) return -1;
  if (!positionKnown_) {
    // The row is known by its record: find it in the rebuilt order.
    int64_t found = -1;
    if (selected_ < 0 && family_->keyFieldCount() > 0 && primaryKeySearchable(*family_)) {
      if (auto slot = findRow(*family_, std::string_view(record_).substr(0, family_->keySize())))
        found = rows_->positionOf(*slot);
    } else if (selected_ < 0 && slot_) {
      found = rows_->positionOf(*slot_);
    } else if (selected_ >= 0) {
      if (auto entry = findIndexEntry(*family_, selected_, record_)) found = order_->positionOfEntry(*entry);
    }
    // A row that is gone leaves the cursor on the row now in its place.
    if (found >= 0) position_ = found;
    else recordStale_ = true;
    positionKnown_ = true;
  }
  if (position_ >= order_->size()) {
    position_ = order_->size() - 1;
    recordStale_ = true;
  }
  return position_;
}

std::string_view ParadoxCursor::currentRecord() {
  if (haveRecord_ && !recordStale_) return record_;
  const int64_t at = locate();
  if (at < 0) throw tableError(family_->tableFileName(), "the table has no rows");
  order_->readRecord(at, record_);
  haveRecord_ = true;
  recordStale_ = false;
  return record_;
}

RowSlot ParadoxCursor::currentSlot() {
  if (!slot_) {
    const int64_t at = locate();
    if (at < 0) throw tableError(family_->tableFileName(), "the table has no rows");
    slot_ = rows_->slotAt(at);
  }
  return *slot_;
}

Value ParadoxCursor::read(int field) {
  const auto& layout = family_->layout();
  if (field < 0 || static_cast<size_t>(field) >= layout.size())
    throw tableError(family_->tableFileName(), "there is no field number " + std::to_string(field));
  const FieldLayout& f = layout[static_cast<size_t>(field)];
  if (!editing()) {
    // A field of the record at hand needs no file; a blob is read after its
    // row, and must be of the same state.
    if (!isBlobType(f.type) && haveRecord_ && !recordStale_) return family_->readField(record_, field);
    return wholly([&] { return family_->readField(currentRecord(), field); });
  }
  if (!isBlobType(f.type)) return family_->readField(pending_->change.record, field);
  const std::optional<std::string>* set = pending_->blob(field);
  if (!set) return pending_->change.insert ? Value::null() : family_->readField(pending_->change.original, field);
  if (!*set) return Value::null();
  if (f.type == FieldType::Memo) return Value::text(family_->codePage().decode(**set));
  return Value::bytes(**set);
}

bool ParadoxCursor::findKey(const Key& key) {
  if (selected_ < 0 && family_->keyFieldCount() == 0)
    throw tableError(family_->tableFileName(), "the table has no index to search (it has no primary key)");
  // Rows another program changed in place, without a header changing, are
  // read anew (nothing is read here).
  if (writer_) writer_->dropRowCaches();
  return wholly([&] { return search(key); }, true);
}

bool ParadoxCursor::search(const Key& key) {
  if (selected_ < 0 && primaryKeySearchable(*family_)) {
    // Straight down the primary index: no views needed.
    const std::string keyBytes = searchKeyBytes(*family_, 0, key);
    const std::optional<RowSlot> found = findFirstRow(*family_, keyBytes, keyBytes.size());
    if (!found) return false;
    record_ = readRowRecord(*family_, *found);
    haveRecord_ = true;
    recordStale_ = false;
    slot_ = found;
    positionKnown_ = false;
    return true;
  }
  ensureViews();
  const int64_t found = order_->find(key, &found_);
  if (found < 0) return false;
  record_.swap(found_);
  position_ = found;
  positionKnown_ = true;
  haveRecord_ = true;
  recordStale_ = false;
  slot_.reset();
  return true;
}

void ParadoxCursor::checkWritable() {
  if (!writer_)
    throw tableError(family_->tableFileName(), "the table can only be read (" + family_->readOnlyReason() + ")",
                     ErrorKind::ReadOnly);
  if (const std::string& why = writer_->refusal(); !why.empty())
    throw tableError(family_->tableFileName(), "rows cannot be written: " + why, ErrorKind::Unsupported);
}

void ParadoxCursor::checkFamilyBeforeWriting() {
  if (writer_->refresh()) filesChanged();
  writer_->checkBeforeWriting();
}

void ParadoxCursor::beginEdit() {
  checkWritable();
  if (editing()) return;
  if (!hasRow()) throw tableError(family_->tableFileName(), "there is no row to edit");
  // The row as it is now, read under the read lock.
  const auto guard = writer_->locks().lockForReading();
  const ReadLocked held(readLocked_, guard != nullptr);
  checkFamilyBeforeWriting();
  const std::string_view seen = currentRecord();  // record_, which nothing below changes
  const RowSlot where = family_->keyFieldCount() > 0 ? (slot_ ? *slot_ : RowSlot{}) : currentSlot();
  std::string identity = writer_->rowIdentity(seen, where);
  writer_->locks().lockRow(identity);
  // The row shows as it was read. Another program may change it before the
  // Post (the accounting system does not take these locks): the Post finds
  // the row by its key as it is then and writes only the fields set.
  if (!pending_) pending_ = std::make_unique<Pending>();
  TableWriter::Change& change = pending_->start(false, family_->layout().size());
  change.rowLock = std::move(identity);
  change.original.assign(seen);
  change.originalSlot = where;
  change.record.assign(seen);
}

void ParadoxCursor::beginAppend() {
  checkWritable();
  if (editing()) return;
  {
    const auto guard = writer_->locks().lockForReading();
    const ReadLocked held(readLocked_, guard != nullptr);
    checkFamilyBeforeWriting();
  }
  if (!pending_) pending_ = std::make_unique<Pending>();
  pending_->start(true, family_->layout().size()).record.assign(family_->data().recordSize(), '\0');
}

void ParadoxCursor::setValue(int field, const Value& value) {
  const auto& layout = family_->layout();
  if (field < 0 || static_cast<size_t>(field) >= layout.size())
    throw tableError(family_->tableFileName(), "there is no field number " + std::to_string(field));
  if (!editing()) throw tableError(family_->tableFileName(), "the row is not being edited or inserted");
  const FieldLayout& f = layout[static_cast<size_t>(field)];
  if (isBlobType(f.type)) {
    std::string bytes;
    if (f.type == FieldType::Memo)
      bytes = value.kind() == Value::Kind::Text ? family_->codePage().encode(value.str())
                                                : family_->codePage().encode(value.toText());
    else if (f.type == FieldType::Binary)
      bytes = value.kind() == Value::Kind::Bytes || value.kind() == Value::Kind::Text ? value.str() : value.toText();
    else
      throw tableError(family_->subject(field),
                       std::string("fields of type ") + fieldTypeName(f.type) + " cannot be written by this program",
                       ErrorKind::Conversion);
    if (bytes.empty())
      pending_->setBlob(field, std::nullopt);
    else
      pending_->setBlob(field, std::move(bytes));
  } else {
    const std::string bytes = encodeField(f, value, family_->codePage(), family_->subject(field));
    pending_->change.record.replace(static_cast<size_t>(f.offset), bytes.size(), bytes);
  }
  pending_->change.touched[static_cast<size_t>(field)] = true;
}

void ParadoxCursor::post() {
  if (!editing()) return;
  // The row lock of an Edit ends with the Post's write lock.
  TableWriter::Posted posted = writer_->post(pending_->change);
  pending_->finish();
  record_.swap(posted.record);
  haveRecord_ = true;
  slot_ = posted.slot;
  filesChanged(true);
}

void ParadoxCursor::flush() {
  if (writer_) writer_->flush();
}

void ParadoxCursor::keepWriteLock(bool keep) {
  if (writer_) writer_->keepWriteLock(keep);
}

void ParadoxCursor::cancel() {
  if (!editing()) return;
  pending_->finish();
  if (!pending_->change.rowLock.empty()) writer_->locks().unlockRow(pending_->change.rowLock);
}

}  // namespace quorvane::engine::paradox
