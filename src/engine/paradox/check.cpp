/*
 * Compares a table's data file, primary index, secondary indexes and blob file with each other and
 * returns the disagreements as lines of text. The data file's chain comes first, because its rows
 * are the yardstick for the blobs, the trees and the secondary indexes; if it cannot be walked,
 * the rest is skipped. One block-file check serves data and index files alike, and one tree check
 * serves both .PX and .Y. Faults gather in a single shared list, to which the EngineErrors caught
 * on the way are added as lines too.
 */
#include "engine/paradox/check.h"

#include <algorithm>
#include <map>
#include <set>

#include "engine/error.h"
#include "engine/paradox/chain_order.h"
#include "engine/paradox/index_order.h"
#include "engine/paradox/index_tree.h"

namespace quorvane::engine::paradox {

namespace {

// Holds the family under check and the lines found so far; the check methods report by appending
// to problems_, not by returning a result.
class Checker {
 public:
  explicit Checker(Family& family) : family_(family) {}

  // The order matters: `rows` has to exist before the blob, tree and secondary checks, which all
  // take it as their reference.
  std::vector<std::string> run() {
    BlockFile& db = family_.data();
    for (const auto& p : family_.companionProblems()) problems_.push_back(p);
    auto rows = checkBlockFile(db);
    // Without a walkable chain there are no rows to compare with, so only what was found up to
    // here is returned.
    if (!rows) return distinct(problems_);
    if (static_cast<int64_t>(db.header().recordCount) != rows->size())
      problem(db, "the header counts " + std::to_string(db.header().recordCount) + " records but the blocks hold " +
                      std::to_string(rows->size()));
    const size_t keySize = family_.keySize();
    // The order is judged only when it is known: with a text field in the key and no collation for
    // it, a correct file could look unsorted.
    if (family_.keyFieldCount() > 0 && family_.primaryOrder().known(family_.primaryOrder().fields().size()))
      checkOrder(db, *rows, family_.primaryOrder(), true);
    checkBlobs(*rows);
    if (family_.keyFieldCount() > 0) {
      if (!family_.primaryIndex()) {
        problem(db, "the table is keyed but its primary index (.PX) is missing");
      } else {
        checkPrimaryHeader(*family_.primaryIndex());
        checkTree(*family_.primaryIndex(), *rows, keySize);
      }
    }
    // One locator serves all the secondary indexes, since they all look their rows up in the same
    // data file.
    PrimaryKeyLocator locator(family_, *rows);
    for (size_t i = 0; i < family_.secondaries().size(); ++i) checkSecondary(i, *rows, locator);
    checkFamilyHeaders();
    return distinct(problems_);
  }

 private:
  // The same fault met in many rows (a missing blob file) is told once.
  static std::vector<std::string> distinct(const std::vector<std::string>& lines) {
    // The vector keeps the order in which the lines were first met; the set only answers whether a
    // line was seen before.
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& l : lines)
      if (seen.insert(l).second) out.push_back(l);
    return out;
  }

  void problem(const BlockFile& file, const std::string& text) { problems_.push_back(file.fileName() + ": " + text); }

  // Chain, back links, counts, free list and file size of one block file.
  std::unique_ptr<ChainOrder> checkBlockFile(BlockFile& file) {
    const FileHeader& h = file.header();
    // Widened to 64 bits before multiplying, so that a large block count cannot overflow. A header
    // of 2048 bytes and 3 blocks of 4096 imply 14336 bytes; only a shorter file is reported, not a
    // longer one.
    const uint64_t expectedSize = h.headerSize + uint64_t(h.fileBlocks) * file.blockSize();
    if (file.fileSize() < expectedSize)
      problem(file, "the file is " + std::to_string(file.fileSize()) + " bytes, shorter than the " +
                        std::to_string(expectedSize) + " its header implies");
    std::unique_ptr<ChainOrder> order;
    // The ChainOrder constructor walks the chain, so a broken chain shows up here as an
    // EngineError. The null result tells the caller to leave out every check that needs the chain.
    try {
      order = std::make_unique<ChainOrder>(file);
    } catch (const EngineError& e) {
      problems_.push_back(e.what());
      return nullptr;
    }
    const auto& chain = order->chain();
    if (chain.size() != h.usedBlocks)
      problem(file, "the header counts " + std::to_string(h.usedBlocks) + " used blocks but the chain has " +
                        std::to_string(chain.size()));
    if (!chain.empty() && chain.back().block != h.lastBlock)
      problem(file, "the header names block " + std::to_string(h.lastBlock) + " as the last, but the chain ends at " +
                        std::to_string(chain.back().block));
    // The first block has to link back to 0, and each later one to the block before it: a chain 1,
    // 3, 2 needs the back links 0, 1, 3.
    uint32_t previous = 0;
    for (const auto& link : chain) {
      // Caught per block, so that one unreadable header costs one line and the remaining links are
      // still compared.
      try {
        if (file.blockHeader(link.block).prev != previous)
          problem(file, "block " + std::to_string(link.block) + " links back to block " +
                            std::to_string(file.blockHeader(link.block).prev) + " instead of " +
                            std::to_string(previous));
      } catch (const EngineError& e) {
        problems_.push_back(e.what());
      }
      // An empty block is accepted only when it is the whole chain.
      if (link.records == 0 && chain.size() > 1)
        problem(file, "block " + std::to_string(link.block) + " in the chain is empty");
      // Advances by the chain itself, not by the stored back link, so one wrong link is not
      // reported again at the next block.
      previous = link.block;
    }
    checkFreeList(file, *order);
    return order;
  }

  void checkFreeList(BlockFile& file, const ChainOrder& order) {
    const uint32_t blocks = file.blocksInFile();
    // Every pass either adds a new block number within the file or returns, so the loop ends even
    // when the list is circular.
    std::set<uint32_t> seen;
    uint32_t n = file.header().firstFreeBlock;
    while (n != 0) {
      // Tested before the header is read, since a number beyond the file has no block behind it.
      if (n > blocks) {
        problem(file, "the free list leads to block " + std::to_string(n) + ", outside the file");
        return;
      }
      if (!seen.insert(n).second) {
        problem(file, "the free list loops at block " + std::to_string(n));
        return;
      }
      if (order.contains(n)) problem(file, "block " + std::to_string(n) + " is both in the chain and free");
      // If this header cannot be read, the link to the next free block is lost with it, and the
      // list cannot be followed further.
      try {
        const BlockHeader h = file.blockHeader(n);
        if (h.recordCount(file.recordSize(), file.blockSize()) != 0)
          problem(file, "free block " + std::to_string(n) + " still counts records");
        n = h.next;
      } catch (const EngineError& e) {
        problems_.push_back(e.what());
        return;
      }
    }
    // Each block of the file should be either in the chain or free. With 10 blocks in the header,
    // 7 in the chain and 2 free, 1 is reported as lost. The tally is reached only when the free
    // list was followed to its end, as a partial count would mean nothing.
    const size_t accounted = order.chain().size() + seen.size();
    if (accounted != file.header().fileBlocks)
      problem(file, std::to_string(file.header().fileBlocks - std::min<size_t>(accounted, file.header().fileBlocks)) +
                        " block(s) are neither in the chain nor on the free list");
  }

  // Records in ascending order of their keys along the chain (text in the
  // order of the table's language driver).
  void checkOrder(BlockFile& file, ChainOrder& order, const KeyOrder& keys, bool unique) {
    // The key is taken as the leading bytes of the record, up to the end of the last key field.
    const size_t keySize = keys.length(keys.fields().size());
    // Kept across blocks, so the first record of a block is also compared with the last one of the
    // block before it.
    std::string previous;
    bool first = true;
    for (const auto& link : order.chain()) {
      for (uint32_t i = 0; i < link.records; ++i) {
        // Copied, because the view is valid only until the next block read and the key is still
        // needed for the record after it.
        std::string key(order.record({link.block, i}).substr(0, keySize));
        if (!first) {
          const int c = keys.compare(previous, key);
          // Equal neighbours are a fault only where keys must be unique: the table's own key is
          // checked that way, a secondary index's is not.
          if (c > 0 || (unique && c == 0)) {
            problem(file, "record " + std::to_string(i + 1) + " of block " + std::to_string(link.block) +
                              (c == 0 ? " repeats the key before it" : " is out of key order"));
            // One line per file is enough; after a misplaced record, the comparisons that follow
            // could blame records that are in place.
            return;
          }
        }
        previous = std::move(key);
        first = false;
      }
    }
  }

  void checkBlobs(ChainOrder& rows) {
    const auto& layout = family_.layout();
    std::vector<int> blobFields;
    for (size_t f = 0; f < layout.size(); ++f)
      if (isBlobType(layout[f].type)) blobFields.push_back(static_cast<int>(f));
    if (blobFields.empty()) return;
    // Caps the messages about single records at 10 for the whole table. It is raised only when a
    // fault is found, because it stands last in each condition.
    int reported = 0;
    BlobFile* mb = family_.blobs();
    if (mb) {
      try {
        // With a bad header neither the block walk nor the records' references are looked at.
        if (const std::string header = mb->headerProblem(); !header.empty()) {
          problems_.push_back(mb->fileName() + ": " + header);
          return;
        }
      } catch (const EngineError& e) {
        problems_.push_back(e.what());
        return;
      }
    }
    uint16_t modificationCount = 0;
    std::map<uint64_t, BlobBlockHeader> starts;  // the blocks of the .MB, by first unit
    if (mb) {
      try {
        modificationCount = mb->modificationCount();
        const uint64_t units = mb->size() / kBlobUnit;
        // Starts at unit 1 and jumps from block to block: a block of 4 units at unit 1 puts the
        // next one at unit 5. The loop has no step of its own, since the length comes from the
        // block header.
        for (uint64_t u = 1; u < units;) {
          const BlobBlockHeader h = decodeBlobBlockHeader(mb->readUnits(u, 1));
          const bool known = h.type == BlobBlockType::Single || h.type == BlobBlockType::Shared || h.type == BlobBlockType::Free;
          // A length of 0 would keep the walk on the same unit for ever, and one beyond the units
          // left would run past the end. `units - u` cannot wrap, as u is below units here.
          if (!known || h.units == 0 || h.units > units - u) {
            problems_.push_back(mb->fileName() + ": unit " + std::to_string(u) + " does not begin a valid block");
            // Where the next block begins is unknown from here on. The blocks found so far stay in
            // the map, and a blob that refers to a later one will be reported as not fitting.
            break;
          }
          starts[u] = h;
          u += h.units;
        }
      } catch (const EngineError& e) {
        problems_.push_back(e.what());
        return;
      }
    }
    // The pair is the identity of a blob: blobs in one shared block have the same unit and differ
    // in the index.
    std::set<std::pair<uint64_t, uint8_t>> referenced;
    for (const auto& link : rows.chain())
      for (uint32_t i = 0; i < link.records; ++i) {
        // Copied, so that the bytes stay valid whatever is read while its blob fields are checked.
        const std::string record(rows.record({link.block, i}));
        for (int f : blobFields) {
          try {
            // The value itself is dropped; the call is made for the EngineError it raises when the
            // field cannot be read, which is caught below.
            family_.readField(record, f);
            const FieldLayout& l = layout[static_cast<size_t>(f)];
            const BlobRef ref = decodeBlobRef(std::string_view(record).substr(static_cast<size_t>(l.offset),
                                                                              static_cast<size_t>(l.size)));
            // These cases have no block in the blob file to compare with.
            if (!mb || ref.blank() || (ref.inLeader() && ref.offset == 0)) continue;
            // The reference holds a byte offset while the map is keyed by unit, so the offset is
            // rounded down to its unit.
            const uint64_t unit = ref.offset / kBlobUnit;
            const auto start = starts.find(unit);
            // The block must start exactly at that unit and be of the kind the index calls for:
            // 0xFF goes with a single-blob block, any other index with a shared one.
            const bool kindFits = start != starts.end() &&
                                  start->second.type == (ref.index == 0xFF ? BlobBlockType::Single : BlobBlockType::Shared);
            // The insert runs only for a reference that fits, so a bad one does not claim a place.
            // It fails when an earlier field or row already claimed the same unit and index.
            if ((!kindFits || !referenced.insert({unit, ref.index}).second) && reported++ < 10)
              problem(family_.data(), "record " + std::to_string(i + 1) + " of block " + std::to_string(link.block) +
                                          ": its blob in field \"" + family_.info().fields[static_cast<size_t>(f)].name +
                                          "\" lies inside another block of the blob file, or another row's blob is there too");
            // The number the record carries is the blob's own, and no blob
            // has a number the file has not handed out yet.
            uint16_t stored = 0;
            mb->read(ref, family_.info().fields[static_cast<size_t>(f)].name, &stored);
            if (stored != ref.modNr && reported++ < 10)
              problem(family_.data(), "record " + std::to_string(i + 1) + " of block " + std::to_string(link.block) +
                                          ": the modification number of its blob in field \"" +
                                          family_.info().fields[static_cast<size_t>(f)].name +
                                          "\" differs from the blob file's");
            if (ref.modNr > modificationCount && reported++ < 10)
              problems_.push_back(mb->fileName() + ": a blob carries modification number " +
                                  std::to_string(ref.modNr) + ", above the file's count " +
                                  std::to_string(modificationCount));
          } catch (const EngineError& e) {
            if (reported++ < 10) problems_.push_back(e.what());
          }
        }
      }
  }

  // The table's key fields are its leading ones, so field i of the index is held against field i
  // of the table. The sizes are compared first, and the loop stops at the first difference.
  void checkPrimaryHeader(BlockFile& px) {
    const auto& dbFields = family_.data().header().fields;
    const auto& pxFields = px.header().fields;
    bool same = pxFields.size() == static_cast<size_t>(family_.keyFieldCount());
    for (size_t i = 0; same && i < pxFields.size(); ++i)
      same = pxFields[i].type == dbFields[i].type && pxFields[i].size == dbFields[i].size;
    if (!same) problem(px, "its key fields differ from the table's key fields");
  }

  // A tree (.PX or .Y) against its data file's chain: one level-1 entry per
  // data block in chain order with that block's first key and count; each
  // higher entry with its child's first key and the sum of its counts.
  void checkTree(BlockFile& treeFile, ChainOrder& data, size_t keySize) {
    // An entry is the key followed by a fixed trailer; with another record size, keys and trailers
    // would be cut at the wrong places.
    if (treeFile.recordSize() != keySize + kIndexEntryTrailer) {
      problem(treeFile, "its record size does not fit the key");
      return;
    }
    auto treeChain = checkBlockFile(treeFile);
    if (!treeChain) return;
    const FileHeader& h = treeFile.header();
    // An empty table needs no root, so this case is settled before the root is asked for.
    if (data.size() == 0) {
      if (h.recordCount != 0) problem(treeFile, "the table is empty but the index has entries");
      return;
    }
    if (h.indexLevels == 0 || h.indexRoot == 0) {
      problem(treeFile, "the index has no root");
      return;
    }
    std::vector<IndexEntry> leaves;
    uint32_t entries = 0;
    std::set<uint32_t> visited;
    // When the walk breaks off, `leaves` is incomplete and comparing it with the chain would only
    // produce false differences.
    try {
      walk(treeFile, h.indexRoot, h.indexLevels, leaves, entries, visited);
    } catch (const EngineError& e) {
      problems_.push_back(e.what());
      return;
    }
    // The header's count covers the entries of all levels, not only the leaves.
    if (entries != h.recordCount)
      problem(treeFile, "the header counts " + std::to_string(h.recordCount) + " entries but the tree holds " +
                            std::to_string(entries));
    // The walk visits each block once, so its count must match the tree file's own chain; a
    // difference means blocks the root does not lead to.
    if (visited.size() != treeChain->chain().size())
      problem(treeFile, "the tree uses " + std::to_string(visited.size()) + " blocks but the chain has " +
                            std::to_string(treeChain->chain().size()));
    const auto& chain = data.chain();
    // Equal lengths also make the shared index of the loop below valid for both lists.
    if (leaves.size() != chain.size()) {
      problem(treeFile, "the index has " + std::to_string(leaves.size()) + " leaf entries for " +
                            std::to_string(chain.size()) + " data blocks");
      return;
    }
    for (size_t i = 0; i < chain.size(); ++i) {
      const IndexEntry& leaf = leaves[i];
      const std::string where = "leaf entry " + std::to_string(i + 1);
      // Gives up at the first wrong pointer, because a single shifted entry would make all the
      // entries after it look wrong.
      if (leaf.child != chain[i].block) {
        problem(treeFile, where + " points at block " + std::to_string(leaf.child) + " where the chain has block " +
                              std::to_string(chain[i].block));
        return;
      }
      if (leaf.count != chain[i].records)
        problem(treeFile, where + " counts " + std::to_string(leaf.count) + " records, block " +
                              std::to_string(chain[i].block) + " holds " + std::to_string(chain[i].records));
      // An empty block has no first key to compare. The keys are compared as bytes, since the
      // index should hold an exact copy.
      if (chain[i].records > 0 && data.record({chain[i].block, 0}).substr(0, keySize) != leaf.key)
        problem(treeFile, where + " does not carry the first key of block " + std::to_string(chain[i].block));
    }
  }

  // Collects the level-1 entries in order and counts every entry, checking
  // each higher entry against the block below it.
  void walk(BlockFile& tree, uint32_t block, int level, std::vector<IndexEntry>& leaves, uint32_t& entries,
            std::set<uint32_t>& visited) {
    // Guards the recursion: in a tree whose pointers form a circle, the walk would otherwise not
    // come to an end.
    if (!visited.insert(block).second) tree.damaged("the index tree reaches block " + std::to_string(block) + " twice");
    const std::vector<IndexEntry> list = indexEntries(tree, block);
    entries += static_cast<uint32_t>(list.size());
    // Levels count down to 1 at the leaves, and the children are taken left to right, so `leaves`
    // ends up in key order.
    if (level == 1) {
      leaves.insert(leaves.end(), list.begin(), list.end());
      return;
    }
    for (const auto& e : list) {
      // Checked before the child is read; block numbers start at 1, and 0 means none.
      if (e.child == 0 || e.child > tree.blocksInFile())
        tree.damaged("index block " + std::to_string(block) + " points outside the file");
      std::vector<IndexEntry> childEntries = indexEntries(tree, e.child);
      if (!childEntries.empty() && childEntries.front().key != e.key)
        problem(tree, "index block " + std::to_string(block) + " does not carry the first key of block " +
                                 std::to_string(e.child));
      uint32_t childSum = 0;
      for (const auto& c : childEntries) childSum += c.count;
      // Only the low 16 bits are compared, so a sum beyond 65535 still matches a wrapped count:
      // 70000 records agree with a stored 4464.
      if ((childSum & 0xFFFF) != (e.count & 0xFFFF))
        problem(tree, "index block " + std::to_string(block) + " counts " + std::to_string(e.count) +
                                 " records below block " + std::to_string(e.child) + ", which holds " +
                                 std::to_string(childSum));
      // The child is read again inside the call, which counts its entries and descends further;
      // the reading above served only the comparison with its parent entry.
      walk(tree, e.child, level - 1, leaves, entries, visited);
    }
  }

  void checkSecondary(size_t which, ChainOrder& rows, PrimaryKeyLocator& locator) {
    SecondaryIndex& index = family_.secondaries()[which];
    BlockFile& x = *index.data;
    auto order = checkBlockFile(x);
    if (!order) return;
    if (x.header().recordCount != order->size())
      problem(x, "the header counts " + std::to_string(x.header().recordCount) + " entries but the blocks hold " +
                     std::to_string(order->size()));
    if (!index.def.maintained) return;  // rebuilt by its engine when used; may be out of date
    // A maintained index has one entry per row. Together with the test for distinct rows below,
    // equal numbers mean that no row is left out.
    if (order->size() != rows.size()) {
      problem(x, "the index has " + std::to_string(order->size()) + " entries for " + std::to_string(rows.size()) +
                     " rows");
      return;
    }
    // The width of the index's own key, the sum of its key field sizes; the tree check at the end
    // needs it.
    size_t xKeySize = 0;
    for (int f = 0; f < x.header().keyFieldCount && f < static_cast<int>(index.layout.size()); ++f)
      xKeySize += static_cast<size_t>(index.layout[static_cast<size_t>(f)].size);
    // checkOrder expects ascending keys, so a descending index is left out, as is one whose text
    // order is unknown.
    if (!index.def.descending && index.order->known(static_cast<size_t>(index.indexedFields)))
      checkOrder(x, *order, *index.order, false);
    // Every entry names a distinct row and carries that row's values.
    std::set<std::pair<uint32_t, uint32_t>> named;
    // Shared by all the entry checks of this index, so a badly outdated index gives at most 10
    // such lines.
    int reported = 0;
    for (const auto& link : order->chain()) {
      for (uint32_t i = 0; i < link.records; ++i) {
        const std::string entry(order->record({link.block, i}));
        std::optional<RowSlot> slot;
        try {
          slot = locateRow(index, entry, rows, locator);
        } catch (const EngineError& e) {
          if (reported++ < 10) problems_.push_back(e.what());
          continue;
        }
        if (!slot) {
          if (reported++ < 10) problem(x, "entry " + std::to_string(i + 1) + " of block " + std::to_string(link.block) + " names a row that is not in the table");
          continue;
        }
        // Slots are unique per record, so a failed insert means that an earlier entry already led
        // to this row.
        if (!named.insert({slot->block, slot->index}).second && reported++ < 10)
          problem(x, "two entries name the same row");
        const std::string row(rows.record(*slot));
        for (int f = 0; f < index.indexedFields; ++f) {
          const FieldLayout& xf = index.layout[static_cast<size_t>(f)];
          // def.fields translates the place in the index into the table's field number; offsets
          // may differ between the two files.
          const FieldLayout& df = family_.layout()[static_cast<size_t>(index.def.fields[static_cast<size_t>(f)])];
          std::string_view got = std::string_view(entry).substr(static_cast<size_t>(xf.offset), static_cast<size_t>(xf.size));
          std::string_view want = std::string_view(row).substr(static_cast<size_t>(df.offset), static_cast<size_t>(df.size));
          // Equal bytes settle it at once. Folding is tried only for text in a case-insensitive
          // index, where the stored value may differ from the row in case alone.
          bool same = got == want;
          if (!same && index.def.caseInsensitive && xf.type == FieldType::Alpha) {
            // Only the row's value is folded, since the index is expected to hold the folded form
            // already.
            if (const Collation* c = family_.collation()) {
              // Upper-cased by the driver's own table.
              std::string folded(want);
              c->foldCase(folded);
              same = got == std::string_view(folded);
            } else {
              // With no driver table, both sides are cut at the first NUL, so padding does not
              // count, then decoded and folded as text.
              same = foldCase(family_.codePage().decode(got.substr(0, got.find('\0')))) ==
                     foldCase(family_.codePage().decode(want.substr(0, want.find('\0'))));
            }
          }
          if (!same && reported++ < 10)
            problem(x, "entry " + std::to_string(i + 1) + " of block " + std::to_string(link.block) +
                           " differs from its row in field \"" + index.def.name + "\"");
        }
      }
    }
    // The tree is held against the chain of the index's own data file, not against the table's
    // rows.
    if (index.tree) {
      const FileHeader& y = index.tree->header();
      if (y.recordSize != xKeySize + kIndexEntryTrailer) problem(*index.tree, "its record size does not fit the index key");
      else checkTree(*index.tree, *order, xKeySize);
    } else {
      problem(x, "its tree file (.Y) is missing");
    }
  }

  std::optional<RowSlot> locateRow(SecondaryIndex& index, std::string_view entry, ChainOrder& rows,
                                   PrimaryKeyLocator& locator) {
    auto fieldBytes = [&](int i) {
      const FieldLayout& f = index.layout[static_cast<size_t>(i)];
      return entry.substr(static_cast<size_t>(f.offset), static_cast<size_t>(f.size));
    };
    // For a table without a key the entry holds the row's position. It is bounds-checked first
    // because slotAt relies on a position inside the table.
    if (index.unkeyedTable) {
      const int64_t n = decodeSortableInteger(fieldBytes(index.rowNumberField));
      if (n < 0 || n >= rows.size()) return std::nullopt;
      return rows.slotAt(n);
    }
    // The key fields may lie anywhere in the entry; primaryKeyFromX lists them in the order in
    // which they are joined to the key looked up.
    std::string key;
    for (int from : index.primaryKeyFromX) key += fieldBytes(from);
    // The hint is a block number, so a value outside 1..65535 is passed on as 0: 12 stays 12,
    // 70000 becomes 0. It is not compared with the block found, so a stale one gives no line here.
    const int64_t hint = decodeSortableInteger(fieldBytes(index.hintField));
    return locator.find(key, hint > 0 && hint <= 0xFFFF ? static_cast<uint32_t>(hint) : 0);
  }

  void checkFamilyHeaders() {
    BlockFile& db = family_.data();
    const FileHeader& d = db.header();
    // Used for the primary index and for both files of each secondary index, each time against the
    // data file's header.
    auto sameVersion = [&](BlockFile& f) {
      if (f.header().version != d.version)
        problem(f, "its version byte " + std::to_string(f.header().version) + " differs from the table's " +
                       std::to_string(d.version));
      if (f.header().sortOrder != d.sortOrder) problem(f, "its sort-order byte differs from the table's");
      // A companion file with key 0 is accepted beside an encrypted table; any other key has to be
      // the table's own.
      if (f.header().encryptionKey != 0 && f.header().encryptionKey != d.encryptionKey)
        problem(f, "it is encrypted with another key than the table");
    };
    BlockFile* px = family_.primaryIndex();
    if (px) sameVersion(*px);
    // The format's own engine calls an index out of date when the table's
    // change count is below 2.
    if (px && d.changeCount1 < 2)
      problem(db, "its change count (" + std::to_string(d.changeCount1) + ") is below 2 although it has a primary index");
    // The header carries the block count twice, and the two must agree in every file of the
    // family.
    auto blockCounts = [&](BlockFile& f) {
      if (f.header().maxBlocks != f.header().fileBlocks)
        problem(f, "its block counts differ (" + std::to_string(f.header().fileBlocks) + " in the file, " +
                       std::to_string(f.header().maxBlocks) + " at 0x3A)");
    };
    blockCounts(db);
    if (px) blockCounts(*px);
    for (auto& s : family_.secondaries()) {
      blockCounts(*s.data);
      if (s.tree) blockCounts(*s.tree);
    }
    for (auto& s : family_.secondaries()) {
      sameVersion(*s.data);
      if (s.tree) sameVersion(*s.tree);
      if (s.data->header().codePage != d.codePage) problem(*s.data, "its code page differs from the table's");
      // The copy shows whether the secondary index has kept up with the primary one, so it is
      // asked only of maintained indexes and only when there is a .PX to compare with.
      if (px && s.def.maintained && s.data->header().primaryChangeCopy != px->header().indexChangeCount)
        problem(*s.data, "its copy of the primary index's change count (" +
                             std::to_string(s.data->header().primaryChangeCopy) + ") differs from " +
                             px->fileName() + " (" + std::to_string(px->header().indexChangeCount) + ")");
    }
  }

  // Held by reference: the family must outlive the checker.
  Family& family_;
  std::vector<std::string> problems_;
};

}  // namespace

// Each call starts with a new Checker, so no lines carry over from an earlier check.
std::vector<std::string> checkFamily(Family& family) { return Checker(family).run(); }

}  // namespace quorvane::engine::paradox
