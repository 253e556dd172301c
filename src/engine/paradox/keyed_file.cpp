#include "engine/paradox/keyed_file.h"

#include <algorithm>
#include <cstring>

#include "engine/error.h"

namespace quorvane::engine::paradox {

int blockRecordCount(const std::string& block, size_t recordSize, StagedBlocks& file, uint32_t n) {
  const int count = decodeBlockHeader(block).recordCount(recordSize, block.size());
  if (count < 0) file.damaged("block " + std::to_string(n) + " has an impossible record count");
  return count;
}

KeyedFile::KeyedFile(StagedBlocks& data, StagedBlocks& tree, size_t keyLength, const KeyOrder& order,
                     bool* orderConfirmed)
    : data_(data), tree_(tree), keyLength_(keyLength), order_(order), orderConfirmed_(orderConfirmed) {
  if (tree_.recordSize() != keyLength_ + kIndexEntryTrailer)
    tree_.damaged("its record size does not fit the key of " + data_.fileName());
  if (order_.length(order_.fields().size()) > keyLength_ || data_.recordSize() < keyLength_)
    data_.damaged("its records do not hold the fields of its key");
}

void KeyedFile::notInOrder(StagedBlocks& file, uint32_t block, int first, const char* what) const {
  const Collation* c = order_.collation();
  throw tableError(file.fileName(),
                   std::string(what) + " " + std::to_string(first) + " and " + std::to_string(first + 1) + " of block " +
                       std::to_string(block) + " are not in the order of its language driver ('" +
                       (c ? c->id() : std::string("?")) +
                       "') as this program keeps it: the table was written under a variant of the driver that this "
                       "program does not reproduce (or the file is damaged), so it is not written",
                   ErrorKind::Unsupported);
}

size_t KeyedFile::maxEntries() const { return std::max<size_t>(2, tree_.capacity() - 1); }

std::vector<std::string> KeyedFile::records(uint32_t block) {
  const std::string& bytes = data_.read(block);
  const size_t size = data_.recordSize();
  const int count = blockRecordCount(bytes, size, data_, block);
  std::vector<std::string> list;
  list.reserve(static_cast<size_t>(count) + 1);
  for (int i = 0; i < count; ++i) list.push_back(bytes.substr(BlockHeader::kSize + static_cast<size_t>(i) * size, size));
  return list;
}

namespace {

// Lays `list` out as the records of `block`, its count set and the rest of
// the block cleared.
void layRecords(StagedBlocks& file, uint32_t block, const std::vector<std::string>& list) {
  std::string& bytes = file.write(block);
  BlockHeader h = decodeBlockHeader(bytes);
  h.lastRecordOffset = BlockHeader::offsetForCount(static_cast<int>(list.size()), file.recordSize());
  encodeBlockHeader(h, bytes);
  size_t at = BlockHeader::kSize;
  for (const auto& r : list) {
    bytes.replace(at, r.size(), r);
    at += r.size();
  }
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), '\0');
}

// As layRecords, from `count` records that lie one after the other.
void layRecordBytes(StagedBlocks& file, uint32_t block, std::string_view records, size_t count) {
  std::string& bytes = file.write(block);
  BlockHeader h = decodeBlockHeader(bytes);
  h.lastRecordOffset = BlockHeader::offsetForCount(static_cast<int>(count), file.recordSize());
  encodeBlockHeader(h, bytes);
  std::memcpy(bytes.data() + BlockHeader::kSize, records.data(), records.size());
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(BlockHeader::kSize + records.size()), bytes.end(), '\0');
}

}  // namespace

void KeyedFile::putRecords(uint32_t block, const std::vector<std::string>& list) { layRecords(data_, block, list); }

std::vector<IndexEntry> KeyedFile::entries(uint32_t indexBlock) { return indexEntries(tree_, indexBlock); }

void KeyedFile::putEntries(uint32_t indexBlock, const std::vector<IndexEntry>& list) {
  std::vector<std::string> encoded;
  encoded.reserve(list.size());
  for (const auto& e : list) encoded.push_back(encodeIndexEntry(e));
  layRecords(tree_, indexBlock, encoded);
}

IndexEntry KeyedFile::entryForData(uint32_t block) {
  const std::string& bytes = data_.read(block);
  const int count = blockRecordCount(bytes, data_.recordSize(), data_, block);
  IndexEntry e;
  e.key = count > 0 ? bytes.substr(BlockHeader::kSize, keyLength_) : std::string(keyLength_, '\0');
  e.child = static_cast<uint16_t>(block);
  e.count = static_cast<uint32_t>(count);
  return e;
}

IndexEntry KeyedFile::entryForIndex(uint32_t block) {
  const std::string& bytes = tree_.read(block);
  const size_t size = tree_.recordSize();
  const int count = blockRecordCount(bytes, size, tree_, block);
  IndexEntry e;
  e.key = count > 0 ? bytes.substr(BlockHeader::kSize, keyLength_) : std::string(keyLength_, '\0');
  e.child = static_cast<uint16_t>(block);
  uint32_t sum = 0;
  for (int i = 0; i < count; ++i)
    sum += sortable16At(bytes, BlockHeader::kSize + static_cast<size_t>(i) * size + keyLength_ + 2);
  e.count = sum & 0xFFFF;
  return e;
}

std::vector<TreeStep> KeyedFile::descend(std::string_view key, size_t fields, bool strict) {
  std::vector<TreeStep> path;
  descendTree(tree_, data_.header().fileBlocks, order_, key, fields, strict, &path);
  return path;
}

uint32_t KeyedFile::leafFor(std::string_view key, size_t fields, bool strict) {
  return descendTree(tree_, data_.header().fileBlocks, order_, key, fields, strict);
}

std::vector<TreeStep> KeyedFile::descendToChange(std::string_view key) {
  std::vector<TreeStep> path = descend(key, order_.fields().size(), false);
  if (!orderConfirmed_ || *orderConfirmed_) return path;
  if (order_.dictionaryText()) {
    const size_t size = tree_.recordSize();
    for (const TreeStep& step : path) {
      const std::string& bytes = tree_.read(step.block);
      const int count = blockRecordCount(bytes, size, tree_, step.block);
      auto entryKey = [&](int i) {
        return std::string_view(bytes).substr(BlockHeader::kSize + static_cast<size_t>(i) * size, keyLength_);
      };
      for (int i = 1; i < count; ++i)
        if (compareKeys(entryKey(i - 1), entryKey(i)) >= 0) notInOrder(tree_, step.block, i, "entries");
    }
  }
  *orderConfirmed_ = true;
  return path;
}

std::vector<TreeStep> KeyedFile::pathToFirst() {
  std::vector<TreeStep> path;
  const FileHeader& h = tree_.header();
  if (h.indexLevels == 0 || h.indexRoot == 0 || h.recordCount == 0) return path;
  uint32_t block = h.indexRoot;
  for (int level = h.indexLevels; level >= 1 && level <= kMaxTreeLevels; --level) {
    const std::vector<IndexEntry> list = entries(block);
    if (list.empty()) tree_.damaged("index block " + std::to_string(block) + " is empty");
    path.push_back({block, 0, list.size() == 1});
    block = list.front().child;
    if (block == 0 || block > (level > 1 ? tree_ : data_).header().fileBlocks)
      tree_.damaged("index block " + std::to_string(path.back().block) + " points outside the file");
  }
  return path;
}

uint32_t KeyedFile::leafChild(const std::vector<TreeStep>& path) {
  const std::string& bytes = tree_.read(path.back().block);
  const size_t at = BlockHeader::kSize + path.back().slot * tree_.recordSize() + keyLength_;
  return sortable16At(bytes, at);
}

void KeyedFile::updatePath(const std::vector<TreeStep>& path, std::vector<IndexEntry> replacement) {
  FileHeader& h = tree_.mutableHeader();
  long delta = 0;
  // Whether every step above level i took its block's last entry.
  auto rightmost = [&](size_t i) {
    return std::all_of(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(i), [](const TreeStep& s) { return s.last; });
  };
  for (size_t i = path.size(); i-- > 0;) {
    const TreeStep& step = path[i];
    if (replacement.size() == 1) {
      // The usual case, a count or a first key that changed: the entry is
      // rewritten where it stands.
      const size_t size = tree_.recordSize();
      const int count = blockRecordCount(tree_.read(step.block), size, tree_, step.block);
      if (step.slot >= static_cast<size_t>(count)) tree_.damaged("index block " + std::to_string(step.block) + " changed under the writer");
      const size_t at = BlockHeader::kSize + step.slot * size;
      std::string& bytes = tree_.change(step.block, at, at + size);
      const uint16_t countBefore = sortable16At(bytes, at + keyLength_ + 2);
      IndexEntry& entry = replacement.front();
      encodeIndexEntryAt(entry, bytes, at);
      if (i == 0) continue;
      // The entry above for this block: its count moves by as much as this
      // entry's did, its key is the block's first. (Summing the block's
      // counts anew would decode every entry of it, at every Post.)
      const TreeStep& above = path[i - 1];
      const std::string& upper = tree_.read(above.block);
      if (static_cast<size_t>(blockRecordCount(upper, size, tree_, above.block)) <= above.slot)
        tree_.damaged("index block " + std::to_string(above.block) + " changed under the writer");
      const uint16_t countAbove = sortable16At(upper, BlockHeader::kSize + above.slot * size + keyLength_ + 2);
      entry.count = static_cast<uint16_t>(countAbove + static_cast<uint16_t>(entry.count) - countBefore);
      entry.key.assign(bytes, BlockHeader::kSize, keyLength_);
      entry.child = static_cast<uint16_t>(step.block);
      entry.third = 0;
      continue;
    }
    if (replacement.size() == 2 &&
        static_cast<size_t>(blockRecordCount(tree_.read(step.block), tree_.recordSize(), tree_, step.block)) + 1 <=
            maxEntries()) {
      // A child that split, in a block with room: its entry is rewritten
      // and the new child's put after it, the entries after them moving up
      // by one, as a whole new list of entries would lay them.
      std::string& bytes = tree_.write(step.block);
      const size_t size = tree_.recordSize();
      const int count = blockRecordCount(bytes, size, tree_, step.block);
      if (step.slot >= static_cast<size_t>(count)) tree_.damaged("index block " + std::to_string(step.block) + " changed under the writer");
      const size_t at = BlockHeader::kSize + step.slot * size;
      const size_t end = BlockHeader::kSize + static_cast<size_t>(count) * size;
      std::memmove(bytes.data() + at + size, bytes.data() + at, end - at);
      for (size_t k = 0; k < 2; ++k) encodeIndexEntryAt(replacement[k], bytes, at + k * size);
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(end + size), bytes.end(), '\0');
      BlockHeader bh = decodeBlockHeader(bytes);
      bh.lastRecordOffset = BlockHeader::offsetForCount(count + 1, size);
      encodeBlockHeader(bh, bytes);
      ++delta;
      if (i > 0) replacement = {entryForIndex(step.block)};
      continue;
    }
    std::vector<IndexEntry> list = entries(step.block);
    if (step.slot >= list.size()) tree_.damaged("index block " + std::to_string(step.block) + " changed under the writer");
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(step.slot));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(step.slot), replacement.begin(), replacement.end());
    delta += static_cast<long>(replacement.size()) - 1;
    const bool root = i == 0;
    if (list.empty()) {
      tree_.unlink(step.block);
      tree_.release(step.block);
      if (root) {
        // The table is empty again: an empty tree, as a new table has.
        h.indexRoot = 1;
        h.indexLevels = 0;
        break;
      }
      replacement.clear();
      continue;
    }
    if (list.size() > maxEntries()) {
      const bool appending = rightmost(i) && step.slot + replacement.size() == list.size();
      const size_t left = appending ? maxEntries() : (list.size() + 1) / 2;
      const uint32_t added = tree_.allocate();
      tree_.linkAfter(step.block, added);
      putEntries(step.block, std::vector<IndexEntry>(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(left)));
      putEntries(added, std::vector<IndexEntry>(list.begin() + static_cast<std::ptrdiff_t>(left), list.end()));
      replacement = {entryForIndex(step.block), entryForIndex(added)};
    } else {
      putEntries(step.block, list);
      replacement = {entryForIndex(step.block)};
    }
    if (root && replacement.size() == 2) {
      const uint32_t newRoot = tree_.allocate();
      tree_.linkAtEnd(newRoot);
      putEntries(newRoot, replacement);
      h.indexRoot = static_cast<uint16_t>(newRoot);
      ++h.indexLevels;
      delta += 2;
    }
  }
  h.recordCount = static_cast<uint32_t>(static_cast<long>(h.recordCount) + delta);
}

void KeyedFile::verifyLeaf(const TreeStep* leaf, uint32_t block, std::string_view bytes, int count) {
  const size_t size = data_.recordSize();
  auto key = [&](int i) { return bytes.substr(BlockHeader::kSize + static_cast<size_t>(i) * size, keyLength_); };
  if (!data_.file().orderChecked(block)) {
    for (int i = 1; i < count; ++i)
      if (compareKeys(key(i - 1), key(i)) >= 0) {
        if (order_.dictionaryText()) notInOrder(data_, block, i, "records");
        data_.damaged("records " + std::to_string(i) + " and " + std::to_string(i + 1) + " of block " +
                      std::to_string(block) + " are out of key order, so the table is not written");
      }
    data_.file().markOrderChecked(block);
  }
  if (!leaf) return;
  const std::string& index = tree_.read(leaf->block);
  const size_t at = BlockHeader::kSize + leaf->slot * tree_.recordSize();
  const uint16_t entryCount = sortable16At(index, at + keyLength_ + 2);
  if (entryCount != static_cast<uint16_t>(count) ||
      (count > 0 && std::string_view(index).substr(at, keyLength_) != key(0)))
    tree_.damaged("index out of date: its entry for block " + std::to_string(block) + " of " + data_.fileName() +
                  " does not describe that block, so the table is not written");
}

std::optional<RowSlot> KeyedFile::find(std::string_view key) {
  const uint32_t block = leafFor(key, order_.fields().size(), false);
  if (block == 0) return std::nullopt;
  const std::string& bytes = data_.read(block);
  const size_t size = data_.recordSize();
  int lo = 0, hi = blockRecordCount(bytes, size, data_, block);
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    const int c = compareKeys(std::string_view(bytes).substr(BlockHeader::kSize + static_cast<size_t>(mid) * size, size), key);
    if (c == 0) return RowSlot{block, static_cast<uint32_t>(mid)};
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return std::nullopt;
}

std::optional<RowSlot> KeyedFile::findPrefix(std::string_view prefix, size_t fields, LeafHint* hint) {
  const size_t size = data_.recordSize();
  // A key after the first record of the hinted block and not after its last
  // can only be in it. The block must still be one of the file's live
  // blocks: a released one holds no records, and after another program's
  // write the hint is not trusted at all.
  uint32_t block = 0;
  const uint64_t epoch = data_.file().blockEpoch();
  if (hint && hint->block != 0 && hint->epoch == epoch && hint->block <= data_.header().fileBlocks) {
    const std::string& bytes = data_.read(hint->block);
    const int count = blockRecordCount(bytes, size, data_, hint->block);
    auto recordAt = [&](int i) {
      return std::string_view(bytes).substr(BlockHeader::kSize + static_cast<size_t>(i) * size, size);
    };
    if (count > 0 && order_.compare(recordAt(0), prefix, fields) < 0 &&
        order_.compare(recordAt(count - 1), prefix, fields) >= 0)
      block = hint->block;
  }
  if (block == 0) block = leafFor(prefix, fields, true);
  if (hint) *hint = {block, epoch};
  // The first match may begin in a later block; the chain is bounded by the
  // file's block count, so a damaged chain cannot loop forever.
  for (uint32_t hop = 0; block != 0 && hop <= data_.header().fileBlocks; ++hop) {
    const std::string& bytes = data_.read(block);
    const int count = blockRecordCount(bytes, size, data_, block);
    // The records are in key order: the first one not below the prefix.
    int lo = 0, hi = count;
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      if (order_.compare(std::string_view(bytes).substr(BlockHeader::kSize + static_cast<size_t>(mid) * size, size), prefix,
                         fields) < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo < count) {
      if (order_.compare(std::string_view(bytes).substr(BlockHeader::kSize + static_cast<size_t>(lo) * size, size), prefix,
                         fields) != 0)
        return std::nullopt;
      return RowSlot{block, static_cast<uint32_t>(lo)};
    }
    block = decodeBlockHeader(bytes).next;
  }
  return std::nullopt;
}

std::string_view KeyedFile::record(const RowSlot& slot) {
  const std::string& bytes = data_.read(slot.block);
  return std::string_view(bytes).substr(BlockHeader::kSize + slot.index * data_.recordSize(), data_.recordSize());
}

RowSlot KeyedFile::insert(std::string_view record, std::vector<Moved>* moved) {
  const std::string_view key = record.substr(0, keyLength_);
  // Down to the block that holds the key if the file has it, which is the
  // block the key goes to otherwise: one descent finds a duplicate too.
  std::vector<TreeStep> path = descendToChange(key);
  FileHeader& dh = data_.mutableHeader();
  if (path.empty()) {
    // An empty table: its first block (kept when the table emptied, else new)
    // and a tree of one entry.
    uint32_t block = dh.firstBlock;
    if (block == 0) {
      block = data_.allocate();
      data_.linkAtEnd(block);
    }
    putRecords(block, {std::string(record)});
    dh.recordCount = 1;
    FileHeader& th = tree_.mutableHeader();
    if (th.indexLevels == 0 || th.recordCount == 0) {
      const uint32_t root = tree_.allocate();
      tree_.linkAtEnd(root);
      putEntries(root, {entryForData(block)});
      th.indexRoot = static_cast<uint16_t>(root);
      th.indexLevels = 1;
      th.recordCount = 1;
    }
    return {block, 0};
  }
  uint32_t block = leafChild(path);
  const size_t size = data_.recordSize();
  const std::string* current = &data_.read(block);
  int count = blockRecordCount(*current, size, data_, block);
  verifyLeaf(&path.back(), block, *current, count);
  size_t position = 0;
  for (size_t hi = static_cast<size_t>(count); position < hi;) {
    const size_t mid = (position + hi) / 2;
    if (compareKeys(std::string_view(*current).substr(BlockHeader::kSize + mid * size, size), key) < 0)
      position = mid + 1;
    else
      hi = mid;
  }
  if (position < static_cast<size_t>(count) &&
      compareKeys(std::string_view(*current).substr(BlockHeader::kSize + position * size, size), key) == 0)
    throw tableError(data_.fileName(), "a row with this key already exists", ErrorKind::KeyViolation);
  bool opensNext = false;
  if (static_cast<size_t>(count) == data_.capacity() && position == static_cast<size_t>(count) && !path.back().last) {
    // A key past the end of a full block may as well open the next block,
    // whose first key is above it. Keys arriving in order then fill blocks
    // instead of leaving each split block half empty. Only when the next
    // block's entry stands in the same index block: there its first key
    // changes in place, and no entry above it does.
    TreeStep& leaf = path.back();
    const uint32_t next = sortable16At(tree_.read(leaf.block), BlockHeader::kSize + (leaf.slot + 1) * tree_.recordSize() + keyLength_);
    if (next != 0 && next == decodeBlockHeader(*current).next) {
      ++leaf.slot;
      leaf.last = leaf.slot + 1 == static_cast<size_t>(blockRecordCount(tree_.read(leaf.block), tree_.recordSize(), tree_, leaf.block));
      block = next;
      current = &data_.read(block);
      count = blockRecordCount(*current, size, data_, block);
      verifyLeaf(&leaf, block, *current, count);
      position = 0;
      opensNext = true;
    }
  }
  ++dh.recordCount;
  if (static_cast<size_t>(count) < data_.capacity()) {
    // Room in the block: the records after it move up by one, within the
    // block's own bytes (what lies past the last record means nothing).
    const size_t at = BlockHeader::kSize + position * size;
    const size_t end = BlockHeader::kSize + static_cast<size_t>(count) * size;
    std::string& bytes = data_.change(block, at, end + size);
    std::memmove(bytes.data() + at + size, bytes.data() + at, end - at);
    std::memcpy(bytes.data() + at, record.data(), record.size());
    BlockHeader h = decodeBlockHeader(data_.change(block, 0, BlockHeader::kSize));
    h.lastRecordOffset = BlockHeader::offsetForCount(count + 1, size);
    encodeBlockHeader(h, bytes);
    updatePath(path, {entryForData(block)});
    return {block, static_cast<uint32_t>(position)};
  }
  // The block's records with the new one among them, laid out as one piece
  // and cut in two.
  std::string all;
  all.reserve((static_cast<size_t>(count) + 1) * size);
  all.append(*current, BlockHeader::kSize, position * size);
  all.append(record);
  all.append(*current, BlockHeader::kSize + position * size, (static_cast<size_t>(count) - position) * size);
  const size_t total = static_cast<size_t>(count) + 1;
  // The last block continues in a new one rather than splitting, as the
  // format's own engine does, except under a key that opens it: that key
  // comes in order among the table's keys, not after them.
  const bool continues = block == dh.lastBlock && !opensNext;
  const size_t left = continues ? data_.capacity() : (total + 1) / 2;
  const uint32_t added = data_.allocate();
  data_.linkAfter(block, added);
  layRecordBytes(data_, block, std::string_view(all).substr(0, left * size), left);
  layRecordBytes(data_, added, std::string_view(all).substr(left * size), total - left);
  if (moved)
    for (size_t i = left; i < total; ++i)
      if (i != position) moved->push_back({all.substr(i * size, size), added});
  updatePath(path, {entryForData(block), entryForData(added)});
  if (position < left) return {block, static_cast<uint32_t>(position)};
  return {added, static_cast<uint32_t>(position - left)};
}

void KeyedFile::remove(std::string_view key, std::vector<Moved>* moved) {
  std::vector<TreeStep> path = descendToChange(key);
  if (path.empty()) data_.damaged("the row to remove is not in the table");
  const uint32_t block = leafChild(path);
  {
    const std::string& bytes = data_.read(block);
    verifyLeaf(&path.back(), block, bytes, blockRecordCount(bytes, data_.recordSize(), data_, block));
  }
  std::vector<std::string> list = records(block);
  auto it = std::find_if(list.begin(), list.end(), [&](const std::string& r) { return compareKeys(r, key) == 0; });
  if (it == list.end()) data_.damaged("the index does not lead to the row to remove");
  list.erase(it);
  FileHeader& dh = data_.mutableHeader();
  --dh.recordCount;
  if (!list.empty()) {
    putRecords(block, list);
    updatePath(path, {entryForData(block)});
    return;
  }
  if (block != dh.firstBlock) {
    data_.unlink(block);
    data_.release(block);
    updatePath(path, {});
    return;
  }
  const uint32_t next = decodeBlockHeader(data_.read(block)).next;
  if (next == 0) {
    // The last row of the table: the first block stays, empty, and so does
    // the tree's single entry for it.
    putRecords(block, {});
    updatePath(path, {entryForData(block)});
    return;
  }
  // The first block is never freed: it takes over the records of the block
  // after it, which goes to the free list.
  const std::vector<std::string> pulled = records(next);
  if (pulled.empty()) data_.damaged("block " + std::to_string(next) + " in the chain is empty");
  const std::vector<TreeStep> nextPath = descend(pulled.front().substr(0, keyLength_), order_.fields().size(), false);
  if (nextPath.empty() || leafChild(nextPath) != next) tree_.damaged("the index does not lead to block " + std::to_string(next));
  updatePath(nextPath, {});
  data_.unlink(next);
  data_.release(next);
  putRecords(block, pulled);
  if (moved)
    for (const auto& r : pulled) moved->push_back({r, block});
  const std::vector<TreeStep> firstPath = pathToFirst();
  if (firstPath.empty() || leafChild(firstPath) != block) tree_.damaged("the index does not begin with the first block");
  updatePath(firstPath, {entryForData(block)});
}

void KeyedFile::overwrite(const RowSlot& slot, std::string_view record) {
  {
    const std::string& bytes = data_.read(slot.block);
    verifyLeaf(nullptr, slot.block, bytes, blockRecordCount(bytes, data_.recordSize(), data_, slot.block));
  }
  const size_t at = BlockHeader::kSize + slot.index * data_.recordSize();
  std::string& bytes = data_.change(slot.block, at, at + record.size());
  bytes.replace(at, record.size(), record);
}

}  // namespace quorvane::engine::paradox
