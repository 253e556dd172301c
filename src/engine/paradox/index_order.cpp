#include "engine/paradox/index_order.h"

#include <algorithm>
#include <cstring>

#include "engine/error.h"

namespace quorvane::engine::paradox {

namespace {

size_t utf8SequenceLength(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// A row's place, as the position a KeyTable keeps.
int64_t packSlot(const RowSlot& slot) { return (static_cast<int64_t>(slot.block) << 32) | slot.index; }
RowSlot unpackSlot(int64_t packed) {
  return {static_cast<uint32_t>(packed >> 32), static_cast<uint32_t>(packed & 0xFFFFFFFF)};
}

}  // namespace

std::optional<RowSlot> PrimaryKeyLocator::scanFrom(uint32_t block, std::string_view keyBytes, size_t maxBlocks) {
  if (keyBytes.size() > rows_.file().recordSize()) return std::nullopt;
  for (size_t hop = 0; block != 0 && hop < maxBlocks; ++hop) {
    if (auto index = rows_.findInBlock(block, keyBytes)) return RowSlot{block, *index};
    block = rows_.nextBlock(block);
  }
  return std::nullopt;
}

std::optional<RowSlot> PrimaryKeyLocator::find(std::string_view keyBytes, uint32_t hintBlock) {
  if (hintBlock != 0 && rows_.recordsIn(hintBlock) > 0)
    if (auto found = scanFrom(hintBlock, keyBytes, 1)) return found;
  // A stale hint: the row moved. Search the whole key once through a table
  // built in one pass, which is right whatever the key's collation.
  if (!all_) {
    const size_t keySize = family_.keySize();
    all_ = std::make_unique<KeyTable>(static_cast<size_t>(rows_.size()), static_cast<size_t>(rows_.size()) * keySize);
    const size_t recordSize = rows_.file().recordSize();
    for (const auto& link : rows_.chain()) {
      const std::string_view records = rows_.recordsOf(link.block);
      for (uint32_t i = 0; i < link.records; ++i)
        all_->add(records.substr(i * recordSize, keySize), packSlot({link.block, i}));
    }
  }
  const int64_t found = all_->find(keyBytes);
  if (found < 0) return std::nullopt;
  return unpackSlot(found);
}

CaseFolder::CaseFolder(const CodePage& codePage) : codePage_(codePage) {
  if (!codePage.singleByte()) return;
  std::array<std::string, 256> folded;
  for (int b = 1; b < 256; ++b) {
    std::string& letter = folded[static_cast<size_t>(b)];
    letter = foldCase(codePage.decode(std::string(1, static_cast<char>(b))));
    // Byte by byte only where each byte is one character (so that equal
    // texts mean equal bytes); a code page that makes more of one byte is
    // folded through the whole conversion.
    if (letter.empty() || letter.size() != utf8SequenceLength(static_cast<unsigned char>(letter[0]))) return;
    int same = 1;
    while (folded[static_cast<size_t>(same)] != letter) ++same;
    sameFolding_[static_cast<size_t>(b)] = static_cast<char>(same);
  }
  byByte_ = true;
}

void CaseFolder::append(std::string& out, std::string_view fieldBytes) const {
  const std::string_view text = fieldBytes.substr(0, fieldBytes.find('\0'));
  if (!byByte_) {
    out += foldCase(codePage_.decode(text));
    return;
  }
  const size_t at = out.size();
  out.resize(at + text.size());
  std::transform(text.begin(), text.end(), out.begin() + static_cast<std::ptrdiff_t>(at),
                 [this](char c) { return sameFolding_[static_cast<unsigned char>(c)]; });
}

IndexOrder::IndexOrder(Family& family, ChainOrder& rows, PrimaryKeyLocator& locator, int secondary)
    : family_(family), rows_(rows), locator_(locator) {
  if (secondary < 0) {
    order_ = &rows_;
    tree_ = family.primaryIndex();
    leadingField_ = 0;
    return;
  }
  secondary_ = &family.secondaries()[static_cast<size_t>(secondary)];
  ownOrder_ = std::make_unique<ChainOrder>(*secondary_->data);
  order_ = ownOrder_.get();
  tree_ = secondary_->tree.get();
  leadingField_ = secondary_->def.fields[0];
  referenceFields_.push_back(secondary_->hintField);
  if (secondary_->unkeyedTable) referenceFields_.push_back(secondary_->rowNumberField);
  else referenceFields_.insert(referenceFields_.end(), secondary_->primaryKeyFromX.begin(), secondary_->primaryKeyFromX.end());
  for (int field : referenceFields_) referenceSize_ += static_cast<size_t>(secondary_->layout[static_cast<size_t>(field)].size);
  if (secondary_->def.caseInsensitive && family_.layout()[static_cast<size_t>(leadingField_)].type == FieldType::Alpha &&
      !family_.collation())
    folder_ = std::make_unique<CaseFolder>(family_.codePage());
  if (family_.collation()) {
    std::vector<FieldLayout> indexed;
    for (int field : secondary_->def.fields) indexed.push_back(family_.layout()[static_cast<size_t>(field)]);
    const size_t count = indexed.size();
    tableOrder_.emplace(family_.collation(), std::move(indexed), secondary_->def.caseInsensitive ? count : 0);
  }
  const bool countsAgree = order_->size() == rows_.size();
  if (!secondary_->def.maintained) {
    if (!countsAgree) rebuildFromTable();
    return;
  }
  BlockFile* px = family_.primaryIndex();
  if (!countsAgree)
    outOfDate_ = "it has " + std::to_string(order_->size()) + " entries for " + std::to_string(rows_.size()) + " rows";
  else if (px && !secondary_->unkeyedTable &&
           secondary_->data->header().primaryChangeCopy != px->header().indexChangeCount)
    outOfDate_ = "its copy of the change count of " + px->fileName() + " is " +
                 std::to_string(secondary_->data->header().primaryChangeCopy) + ", the index's own " +
                 std::to_string(px->header().indexChangeCount);
}

void IndexOrder::outOfDate(const std::string& why) const {
  throw tableError(secondary_->def.fileName, "index out of date: " + why, ErrorKind::Damaged);
}

void IndexOrder::refuseIfOutOfDate() const {
  if (!outOfDate_.empty()) outOfDate(outOfDate_);
}

void IndexOrder::sortKeyInto(std::string& out, std::string_view record, int fields) const {
  out.clear();
  if (tableOrder_) return tableOrder_->appendSortKey(out, record, static_cast<size_t>(fields));
  for (int i = 0; i < fields; ++i) {
    const int field = secondary_->def.fields[static_cast<size_t>(i)];
    const FieldLayout& f = family_.layout()[static_cast<size_t>(field)];
    const std::string_view bytes = record.substr(static_cast<size_t>(f.offset), static_cast<size_t>(f.size));
    if (f.type == FieldType::Alpha) {
      // Text up to its end, then a NUL: a shorter text sorts before a longer
      // one that begins with it, as NUL padding makes it.
      const std::string_view text = bytes.substr(0, bytes.find('\0'));
      if (folder_) folder_->append(out, text);
      else out.append(text);
      out += '\0';
    } else {
      out.append(bytes);
    }
  }
}

void IndexOrder::rebuildFromTable() {
  auto rebuilt = std::make_unique<std::vector<std::pair<std::string, RowSlot>>>();
  rebuilt->reserve(static_cast<size_t>(rows_.size()));
  const size_t recordSize = rows_.file().recordSize();
  const int fields = static_cast<int>(secondary_->def.fields.size());
  for (const auto& link : rows_.chain()) {
    const std::string_view records = rows_.recordsOf(link.block);
    for (uint32_t i = 0; i < link.records; ++i) {
      rebuilt->emplace_back(std::string(), RowSlot{link.block, i});
      sortKeyInto(rebuilt->back().first, records.substr(i * recordSize, recordSize), fields);
    }
  }
  // Rows with equal keys stay in the table's own order.
  std::stable_sort(rebuilt->begin(), rebuilt->end(),
                   [descending = secondary_->def.descending](const auto& a, const auto& b) {
                     return descending ? b.first < a.first : a.first < b.first;
                   });
  rebuilt_ = std::move(rebuilt);
  table_.reset();
}

int64_t IndexOrder::findInRebuilt(const std::string& keyBytes) {
  // The leading field's part of a sort key, for the key searched.
  std::string record(rows_.file().recordSize(), '\0');
  const FieldLayout& f = family_.layout()[static_cast<size_t>(leadingField_)];
  record.replace(static_cast<size_t>(f.offset), keyBytes.size(), keyBytes);
  std::string wanted;
  sortKeyInto(wanted, record, 1);
  auto begins = [&](const std::pair<std::string, RowSlot>& row) { return row.first.compare(0, wanted.size(), wanted) == 0; };
  if (secondary_->def.descending) {
    const auto at = std::find_if(rebuilt_->begin(), rebuilt_->end(), begins);
    return at == rebuilt_->end() ? -1 : at - rebuilt_->begin();
  }
  const auto at = std::lower_bound(rebuilt_->begin(), rebuilt_->end(), wanted,
                                   [](const auto& row, const std::string& key) { return row.first < key; });
  return at != rebuilt_->end() && begins(*at) ? at - rebuilt_->begin() : -1;
}

void IndexOrder::rowReferenceInto(std::string& out, std::string_view x) const {
  for (int field : referenceFields_) {
    const FieldLayout& f = secondary_->layout[static_cast<size_t>(field)];
    out.append(x.substr(static_cast<size_t>(f.offset), static_cast<size_t>(f.size)));
  }
}

RowSlot IndexOrder::rowOf(std::string_view reference) {
  const size_t hintSize = static_cast<size_t>(secondary_->layout[static_cast<size_t>(secondary_->hintField)].size);
  const int64_t hint = decodeSortableInteger(reference.substr(0, hintSize));
  const uint32_t hintBlock = hint > 0 && hint <= 0xFFFF ? static_cast<uint32_t>(hint) : 0;
  const std::string_view rest = reference.substr(hintSize);
  if (secondary_->unkeyedTable) {
    const int64_t rowNumber = decodeSortableInteger(rest);
    if (rowNumber >= 0 && rowNumber < rows_.size()) return rows_.slotAt(rowNumber);
    throw tableError(secondary_->def.fileName, "an index entry names a row that is not in the table",
                     ErrorKind::Damaged);
  }
  if (auto slot = locator_.find(rest, hintBlock)) return *slot;
  throw tableError(secondary_->def.fileName, "an index entry names a row that is not in the table",
                   ErrorKind::Damaged);
}

void IndexOrder::readRecord(int64_t position, std::string& out) {
  if (!secondary_) return rows_.readRecord(rows_.slotAt(position), out);
  refuseIfOutOfDate();
  if (rebuilt_) return rows_.readRecord((*rebuilt_)[static_cast<size_t>(position)].second, out);
  if (table_)
    return rows_.readRecord(
        rowOf(std::string_view(references_).substr(static_cast<size_t>(position) * referenceSize_, referenceSize_)),
        out);
  scratch_.clear();
  rowReferenceInto(scratch_, order_->record(order_->slotAt(position)));
  rows_.readRecord(rowOf(scratch_), out);
}

std::string_view IndexOrder::record(int64_t position) {
  if (!secondary_) return rows_.record(rows_.slotAt(position));
  refuseIfOutOfDate();
  if (rebuilt_) return rows_.record((*rebuilt_)[static_cast<size_t>(position)].second);
  if (table_)
    return rows_.record(rowOf(std::string_view(references_).substr(static_cast<size_t>(position) * referenceSize_,
                                                                   referenceSize_)));
  scratch_.clear();
  rowReferenceInto(scratch_, order_->record(order_->slotAt(position)));
  return rows_.record(rowOf(scratch_));
}

const KeyOrder& IndexOrder::keyOrder() const { return secondary_ ? *secondary_->order : family_.primaryOrder(); }

bool IndexOrder::searchesByTree() const {
  if (!tree_) return false;
  if (secondary_ && secondary_->def.descending) return false;
  return keyOrder().known(1);
}

void IndexOrder::normalizeInto(std::string& out, std::string_view leading) const {
  out.clear();
  const Collation* collation = family_.collation();
  if (collation && family_.layout()[static_cast<size_t>(leadingField_)].type == FieldType::Alpha) {
    // Equal exactly where the driver counts the texts equal.
    collation->appendSortKey(out, leading, secondary_ && secondary_->def.caseInsensitive);
    return;
  }
  if (folder_) folder_->append(out, leading);
  else out.assign(leading);
}

std::string searchKeyBytes(Family& family, int field, const Key& key) {
  // Text for an Alpha field, the search of every import record, is encoded
  // as it is, without a Value made of a copy of it.
  const FieldLayout& layout = family.layout()[static_cast<size_t>(field)];
  if (layout.type == FieldType::Alpha && std::holds_alternative<std::string>(key))
    return encodeAlpha(std::get<std::string>(key), static_cast<size_t>(layout.size), family.codePage());
  const Value value = std::holds_alternative<std::string>(key) ? Value::text(std::get<std::string>(key))
                                                               : Value::integer(std::get<int32_t>(key));
  return encodeField(family.layout()[static_cast<size_t>(field)], value, family.codePage(), family.subject(field));
}

int64_t IndexOrder::find(const Key& key, std::string* record) {
  const FieldLayout& field = family_.layout()[static_cast<size_t>(leadingField_)];
  const std::string keyBytes = searchKeyBytes(family_, leadingField_, key);
  const size_t length = static_cast<size_t>(field.size);
  if (secondary_) refuseIfOutOfDate();
  if (rebuilt_) {
    const int64_t found = findInRebuilt(keyBytes);
    if (found >= 0 && record) readRecord(found, *record);
    return found;
  }
  int64_t found;
  if (searchesByTree() && !table_ && !tableNowCheaper(length)) {
    const Collation* collation = family_.collation();
    if (secondary_ && secondary_->def.caseInsensitive && collation && collation->foldsOnce() &&
        field.type == FieldType::Alpha) {
      // The index holds its texts upper-cased: a key upper-cased alike
      // shares its first letters with them byte for byte, which a
      // comparison passes eight at a time.
      std::string& folded = foldedKey_;
      folded = keyBytes;
      collation->foldCase(folded);
      found = findInTree(folded);
    } else {
      found = findInTree(keyBytes);
    }
  } else {
    found = findInTable(keyBytes, length);
  }
  if (found < 0 || (!secondary_ && !record)) return found;
  std::string own;
  std::string& row = record ? *record : own;
  readRecord(found, row);
  if (!secondary_) return found;
  // The row the entry leads to must carry the key: an index put back from
  // before the row changed would lead to another article.
  std::string& fromRow = rowKey_;
  std::string& fromKey = searchedKey_;
  std::string_view rowBytes = std::string_view(row).substr(static_cast<size_t>(field.offset), length);
  std::string_view keyView = keyBytes;
  if (field.type == FieldType::Alpha) {  // what follows the text's end means nothing
    rowBytes = rowBytes.substr(0, rowBytes.find('\0'));
    keyView = keyView.substr(0, keyView.find('\0'));
  }
  const Collation* collation = family_.collation();
  if (collation && field.type == FieldType::Alpha) {
    // Equal exactly where the driver counts the texts equal.
    const bool folded = secondary_->def.caseInsensitive;
    if ((folded ? collation->compareFolded(rowBytes, keyView) : collation->compare(rowBytes, keyView)) == 0)
      return found;
  } else {
    normalizeInto(fromRow, rowBytes);
    normalizeInto(fromKey, keyView);
    if (fromRow == fromKey) return found;
  }
  if (!secondary_->def.maintained) {
    rebuildFromTable();
    return find(key, record);
  }
  outOfDate("its entry for the key searched leads to a row whose field \"" +
            family_.info().fields[static_cast<size_t>(leadingField_)].name + "\" differs from it");
}

int64_t IndexOrder::findInTree(const std::string& keyBytes) {
  const KeyOrder& order = keyOrder();
  // Keys searched in their order (an import table sorted as the articles
  // are) mostly fall in the leaf block where the searches before them ended:
  // a key after that block's first record and not after its last can only
  // be found there, and the tree is left alone. Searches in any order seldom
  // end twice in one block, and do not look there first; one key out of
  // order among keys in order (or a run reaching the next block) does not
  // make the searches after it go down the tree.
  uint32_t block = 0;
  ++treeSearches_;
  if (fingerTrust_ > 0 && order_->contains(finger_)) {
    const uint32_t records = order_->recordsIn(finger_);
    // Most often the key is the record after the one found there last (the
    // next name of the articles): a key after that record and not after the
    // next can only be the next one.
    const uint32_t at = fingerIndex_;
    if (at + 1 < records && order.compare(order_->record({finger_, at}), keyBytes, 1) < 0) {
      const int next = order.compare(order_->record({finger_, at + 1}), keyBytes, 1);
      if (next >= 0) {
        fingerTrust_ = 2;
        lastLeaf_ = finger_;
        if (next > 0) return -1;
        fingerIndex_ = at + 1;
        return order_->positionOf({finger_, at + 1});
      }
    }
    if (records > 0 && order.compare(order_->record({finger_, 0}), keyBytes, 1) < 0 &&
        order.compare(order_->record({finger_, records - 1}), keyBytes, 1) >= 0)
      block = finger_;
  }
  if (block == 0) {
    if (TreeSortKeys::worthFor(order)) {
      treeSortKeys_.startSearch(order, keyBytes, searchSortKey_);
      block = descendTree(*tree_, order_->file().header().fileBlocks, order, keyBytes, 1, true, nullptr,
                          &treeSortKeys_, searchSortKey_);
    } else {
      block = descendTree(*tree_, order_->file().header().fileBlocks, order, keyBytes, 1, true);
    }
    ++descents_;
    if (block == 0) return -1;
    if (!order_->contains(block))
      tree_->damaged("the index points at block " + std::to_string(block) + ", which is not in the table's chain");
    if (fingerTrust_ > 0) --fingerTrust_;
  }
  if (block == lastLeaf_ || block == finger_) {
    finger_ = block;
    fingerTrust_ = 2;
  }
  lastLeaf_ = block;
  for (size_t hop = 0; block != 0 && hop < order_->chain().size(); ++hop) {
    // The block's first record not before the key, by bisection; when all
    // are before it, the key can only open the next block. The comparison
    // that last moved `high` was with that record.
    uint32_t low = 0, high = order_->recordsIn(block);
    int atHigh = 1;
    while (low < high) {
      const uint32_t middle = low + (high - low) / 2;
      const int c = order.compare(order_->record({block, middle}), keyBytes, 1);
      if (c < 0) {
        low = middle + 1;
      } else {
        high = middle;
        atHigh = c;
      }
    }
    if (low < order_->recordsIn(block)) {
      if (block == finger_) fingerIndex_ = low;
      if (atHigh != 0) return -1;
      return order_->positionOf({block, low});
    }
    block = order_->nextBlock(block);
  }
  return -1;
}

bool IndexOrder::tableNowCheaper(size_t keyLength) const {
  // Searches for keys in no order (an import table sorted otherwise than
  // the index) each go down the tree to a leaf block of their own, read
  // cold from a file larger than the processor's caches: a few times what
  // one entry of a pass over the index costs, or a lookup in a table of the
  // keys. Once they have gone down as many times as an eighth of the
  // entries, the table of every key, made in one pass, costs less than the
  // descents still to come, and never more than twice what the descents
  // alone would have cost. Keys searched in order mostly stay in the leaf
  // of the search before, at less than a lookup costs: while most searches
  // do, the tree stays.
  const auto entries = static_cast<uint64_t>(order_->size());
  return descents_ * kDescentsPerEntry >= entries && descents_ * 2 > treeSearches_ &&
         entries * (keyLength + kTableBytesPerEntry) <= kTableBudget;
}

int64_t IndexOrder::findInTable(const std::string& keyBytes, size_t length) {
  if (!table_) {
    // At most the field's bytes a key, folded byte by byte or not at all; a
    // reservation the keys do not fill costs no memory.
    const size_t keys = static_cast<size_t>(order_->size());
    auto table = std::make_unique<KeyTable>(keys, keys * length);
    std::string references;
    if (secondary_) references.reserve(static_cast<size_t>(order_->size()) * referenceSize_);
    // Each key goes in a few keys after it was read, so that the slots of
    // those read meanwhile are on their way from memory (a table of a large
    // index fits no cache, and each of its slots would be waited for alone).
    constexpr size_t kAhead = 16;
    struct Upcoming {
      std::string key;
      uint64_t hash = 0;
    };
    std::array<Upcoming, kAhead> upcoming;
    const size_t recordSize = order_->file().recordSize();
    int64_t position = 0;
    for (const auto& link : order_->chain()) {
      const std::string_view records = order_->recordsOf(link.block);
      for (uint32_t i = 0; i < link.records; ++i, ++position) {
        const std::string_view entry = records.substr(i * recordSize, recordSize);
        Upcoming& next = upcoming[static_cast<size_t>(position) % kAhead];
        if (position >= static_cast<int64_t>(kAhead)) table->add(next.key, position - kAhead, next.hash);
        normalizeInto(next.key, entry.substr(0, length));
        next.hash = KeyTable::hashOf(next.key);
        table->prefetch(next.hash);
        if (secondary_) rowReferenceInto(references, entry);
      }
    }
    for (int64_t p = std::max<int64_t>(0, position - static_cast<int64_t>(kAhead)); p < position; ++p) {
      const Upcoming& last = upcoming[static_cast<size_t>(p) % kAhead];
      table->add(last.key, p, last.hash);
    }
    references_ = std::move(references);
    table_ = std::move(table);
  }
  normalizeInto(scratch_, keyBytes);
  return table_->find(scratch_);
}

}  // namespace quorvane::engine::paradox
