#include "engine/paradox/paradox_cursor.h"

#include "engine/error.h"

namespace quorvane::engine::paradox {

ParadoxCursor::ParadoxCursor(std::unique_ptr<Family> family, const std::string& indexName)
    : family_(std::move(family)) {
  rows_ = std::make_unique<ChainOrder>(family_->data());
  const uint32_t declared = family_->data().header().recordCount;
  if (static_cast<int64_t>(declared) != rows_->size())
    family_->data().damaged("the header counts " + std::to_string(declared) + " records but the blocks hold " +
                            std::to_string(rows_->size()));
  locator_ = std::make_unique<PrimaryKeyLocator>(*family_, *rows_);
  order_ = std::make_unique<IndexOrder>(*family_, *rows_, *locator_, -1);
  if (!indexName.empty()) selectIndex(indexName);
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
  auto order = std::make_unique<IndexOrder>(*family_, *rows_, *locator_, chosen);
  order_ = std::move(order);
  indexName_ = name;
  primarySelected_ = chosen < 0;
  position_ = 0;
  recordPosition_ = -1;
}

bool ParadoxCursor::first() { return seek(0); }

bool ParadoxCursor::next() { return seek(position_ + 1); }

bool ParadoxCursor::prior() { return position_ > 0 && seek(position_ - 1); }

bool ParadoxCursor::seek(int64_t position) {
  if (position < 0 || position >= order_->size()) return false;
  position_ = position;
  return true;
}

std::string_view ParadoxCursor::currentRecord() {
  if (order_->size() == 0) throw tableError(family_->tableFileName(), "the table has no rows");
  if (recordPosition_ != position_) {
    record_ = std::string(order_->record(position_));
    recordPosition_ = position_;
  }
  return record_;
}

Value ParadoxCursor::read(int field) {
  if (field < 0 || static_cast<size_t>(field) >= family_->layout().size())
    throw tableError(family_->tableFileName(), "there is no field number " + std::to_string(field));
  return family_->readField(currentRecord(), field);
}

bool ParadoxCursor::findKey(const Key& key) {
  if (primarySelected_ && family_->keyFieldCount() == 0)
    throw tableError(family_->tableFileName(), "the table has no index to search (it has no primary key)");
  const int64_t found = order_->find(key);
  if (found < 0) return false;
  position_ = found;
  return true;
}

}  // namespace quorvane::engine::paradox
