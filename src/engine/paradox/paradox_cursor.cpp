#include "engine/paradox/paradox_cursor.h"

#include "engine/error.h"
#include "engine/paradox/table_writer.h"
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
    ensureViews();
  if (!indexName.empty()) selectIndex(indexName);
  family_->releaseOpeningLock();
}

ParadoxCursor::~ParadoxCursor() {
  if (editing() && !pending_->change.rowLock.empty()) {
    try {
      writer_->unlockRow(pending_->change.rowLock);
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

void ParadoxCursor::filesChanged() {
  viewsStale_ = true;
  if (haveRecord_) positionKnown_ = false;
}

void ParadoxCursor::ensureViews() {
  if (!viewsStale_) return;
  // The files changed: they are read anew in one piece, no Post under way.
  std::unique_ptr<WriteLockGuard> guard;
  if (writer_ && !readLocked_) guard = writer_->lockForReading();
  order_.reset();
  locator_.reset();
  rows_ = std::make_unique<ChainOrder>(family_->data());
  const uint32_t declared = family_->data().header().recordCount;
  if (static_cast<int64_t>(declared) != rows_->size())
    family_->data().damaged("the header counts " + std::to_string(declared) + " records but the blocks hold " +
                            std::to_string(rows_->size()));
  locator_ = std::make_unique<PrimaryKeyLocator>(*family_, *rows_);
  order_ = std::make_unique<IndexOrder>(*family_, *rows_, *locator_, selected_);
  viewsStale_ = false;
}

std::unique_ptr<WriteLockGuard> ParadoxCursor::refreshUnderReadLock() {
  if (!writer_) return nullptr;
  auto guard = writer_->lockForReading();
  if (writer_->refresh()) filesChanged();
  return guard;
}

void ParadoxCursor::selectIndex(const std::string& name) {
  int chosen = -1;
  if (!name.empty()) {
    auto& list = family_->secondaries();
    for (size_t i = 0; i < list.size() && chosen < 0; ++i)
      if (list[i].def.name == name) chosen = static_cast<int>(i);
    if (chosen < 0)
      throw tableError(family_->tableFileName(), "no index named \"" + name + "\"", ErrorKind::NotFound);
  }
  ensureViews();
  order_ = std::make_unique<IndexOrder>(*family_, *rows_, *locator_, chosen);
  indexName_ = name;
  selected_ = chosen;
  position_ = 0;
  positionKnown_ = true;
  haveRecord_ = false;
  slot_.reset();
}

bool ParadoxCursor::first() {
  const auto guard = refreshUnderReadLock();
  const ReadLocked held(readLocked_, guard != nullptr);
  if (viewsStale_ && selected_ < 0) {
    // The first row of the primary order is the first record of the chain.
    const FileHeader& h = family_->data().header();
    if (h.recordCount == 0 || h.firstBlock == 0) return false;
    const RowSlot slot{h.firstBlock, 0};
    record_ = writer_->readRecord(slot);
    haveRecord_ = true;
    slot_ = slot;
    position_ = 0;
    positionKnown_ = true;
    return true;
  }
  return seek(0);
}

bool ParadoxCursor::next() {
  const int64_t at = position();
  return at >= 0 && seek(at + 1);
}

bool ParadoxCursor::prior() {
  const int64_t at = position();
  return at > 0 && seek(at - 1);
}

bool ParadoxCursor::seek(int64_t position) {
  ensureViews();
  if (position < 0 || position >= order_->size()) return false;
  position_ = position;
  positionKnown_ = true;
  haveRecord_ = false;
  slot_.reset();
  return true;
}

int64_t ParadoxCursor::position() {
  ensureViews();
  if (order_->size() == 0) return -1;
  if (!positionKnown_) {
    // The row is known by its record: find it in the rebuilt order.
    int64_t found = -1;
    if (selected_ < 0 && family_->keyFieldCount() > 0 && writer_ && writer_->primaryKeySearchable()) {
      if (auto slot = writer_->findRow(std::string_view(record_).substr(0, family_->keySize())))
        found = rows_->positionOf(*slot);
    } else if (selected_ < 0 && slot_) {
      found = rows_->positionOf(*slot_);
    } else if (selected_ >= 0 && writer_) {
      if (auto entry = writer_->findIndexEntry(selected_, record_)) found = order_->positionOfEntry(*entry);
    }
    position_ = found < 0 ? 0 : found;
    positionKnown_ = true;
    if (found < 0) haveRecord_ = false;
  }
  if (position_ >= order_->size()) {
    position_ = order_->size() - 1;
    haveRecord_ = false;
  }
  return position_;
}

std::string_view ParadoxCursor::currentRecord() {
  if (haveRecord_) return record_;
  const int64_t at = position();
  if (at < 0) throw tableError(family_->tableFileName(), "the table has no rows");
  order_->readRecord(at, record_);
  haveRecord_ = true;
  return record_;
}

RowSlot ParadoxCursor::currentSlot() {
  if (!slot_) {
    const int64_t at = position();
    if (at < 0) throw tableError(family_->tableFileName(), "the table has no rows");
    slot_ = rows_->slotAt(at);
  }
  return *slot_;
}

Value ParadoxCursor::read(int field) {
  const auto& layout = family_->layout();
  if (field < 0 || static_cast<size_t>(field) >= layout.size())
    throw tableError(family_->tableFileName(), "there is no field number " + std::to_string(field));
  if (!editing()) return family_->readField(currentRecord(), field);
  const FieldLayout& f = layout[static_cast<size_t>(field)];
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
  if (writer_ && selected_ < 0 && writer_->primaryKeySearchable()) {
    // Straight down the primary index: no views needed. A Post writes the
    // .DB header before anything else in place, so a search after which it
    // is still as this cursor last saw it met no Post at work (nor missed
    // one); otherwise the search is made again under the read lock.
    const std::string keyBytes = searchKeyBytes(*family_, 0, key);
    std::optional<RowSlot> found;
    std::string record;
    bool valid = false;
    try {
      found = writer_->findFirst(keyBytes, keyBytes.size());
      if (found) record = writer_->readRecord(*found);
      valid = writer_->unchanged();
    } catch (const EngineError&) {
      // Blocks of a Post at work can look damaged; under the lock they are whole.
      if (writer_->unchanged()) throw;
    }
    if (valid && !found) return false;
    if (!valid) {
      auto guard = writer_->lockForReading();
      if (writer_->refresh()) filesChanged();
      found = writer_->findFirst(keyBytes, keyBytes.size());
      if (!found) return false;
      record = writer_->readRecord(*found);
    }
    record_ = std::move(record);
    haveRecord_ = true;
    slot_ = found;
    positionKnown_ = false;
    return true;
  }
  int64_t found = -1;
  bool valid = false;
  if (writer_ && !viewsStale_ && writer_->unchanged()) {
    // The views are of the files as they are, and as above, a search after
    // which the .DB header is still the same met no Post at work.
    writer_->dropRowCaches();
    try {
      found = order_->find(key, &record_);
      valid = writer_->unchanged();
    } catch (const EngineError&) {
      if (writer_->unchanged()) throw;
    }
  }
  if (!valid) {
    const auto guard = refreshUnderReadLock();
    const ReadLocked held(readLocked_, guard != nullptr);
    ensureViews();
    found = order_->find(key, &record_);
  }
  if (found < 0) return false;
  position_ = found;
  positionKnown_ = true;
  haveRecord_ = true;
  slot_.reset();
  return true;
}

void ParadoxCursor::checkWritable() {
  if (!writer_)
    throw tableError(family_->tableFileName(), "the table can only be read (" + family_->readOnlyReason() + ")",
                     ErrorKind::ReadOnly);
  if (const std::string& why = writer_->refusal(); !why.empty())
    throw tableError(family_->tableFileName(), "rows cannot be written: " + why, ErrorKind::Unsupported);
  // Before the first change, and after another writer's: a family whose
  // files disagree is never written.
  const auto guard = refreshUnderReadLock();
  writer_->checkBeforeWriting();
}

void ParadoxCursor::beginEdit() {
  checkWritable();
  if (editing()) return;
  if (!hasRow()) throw tableError(family_->tableFileName(), "there is no row to edit");
  const std::string_view seen = currentRecord();  // record_, which nothing below changes
  const RowSlot where = family_->keyFieldCount() > 0 ? (slot_ ? *slot_ : RowSlot{}) : currentSlot();
  std::string identity = writer_->rowIdentity(seen, where);
  writer_->lockRow(identity);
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
  filesChanged();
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
  if (!pending_->change.rowLock.empty()) writer_->unlockRow(pending_->change.rowLock);
}

}  // namespace quorvane::engine::paradox
