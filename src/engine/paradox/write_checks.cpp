/*
 * Decides whether a table may be written, and stops a writer whose files contradict each other.
 * One check returns a reason in words when the table has a shape that cannot be maintained; the
 * others throw through damaged() or tableError when counts, lengths or change counters disagree.
 * The header checks compare the .DB file with its primary index, its maintained secondary indexes
 * and the .MB file, and walk the whole block chain only when the primary index fails its check.
 */
#include "engine/paradox/write_checks.h"

#include <string>

#include "engine/error.h"
#include "engine/paradox/chain_order.h"
#include "engine/paradox/index_tree.h"

namespace quorvane::engine::paradox {

namespace {

std::string number(uint64_t n) { return std::to_string(n); }

void checkLength(BlockFile& file) {
  const FileHeader& h = file.header();
  // Widened to 64 bits before multiplying, so a large block count cannot wrap. A 2048-byte header
  // and 3 blocks of 4096 imply 14336 bytes; a longer file passes.
  const uint64_t implied = h.headerSize + uint64_t(h.fileBlocks) * file.blockSize();
  if (file.fileSize() < implied)
    file.damaged("the file is " + number(file.fileSize()) + " bytes, shorter than the " + number(implied) +
                 " its header implies (its last block is cut short), so it is not written");
  if (h.usedBlocks > h.fileBlocks || h.firstBlock > h.fileBlocks || h.lastBlock > h.fileBlocks)
    file.damaged("its header names more blocks than the file holds");
}

// The records below the root of a tree, summed as the entries store them
// (16-bit counts that wrap).
uint32_t recordsBelowRoot(BlockFile& tree) {
  const FileHeader& h = tree.header();
  if (h.indexRoot == 0 || h.indexRoot > h.fileBlocks)
    tree.damaged("its root block " + number(h.indexRoot) + " lies outside the file");
  uint32_t sum = 0;
  for (const IndexEntry& e : indexEntries(tree, h.indexRoot)) sum += e.count;
  // Two entries counting 40000 and 30000 sum to 70000, which gives 4464; the caller must reduce
  // its own record count the same way before comparing.
  return sum & 0xFFFF;
}

// A tree (.PX or .Y) against the number of records of its sorted file.
void checkTreeCount(BlockFile& tree, uint64_t records, const std::string& of) {
  // An empty table needs no root, so its tree passes whatever levels the header states.
  if (records == 0) return;
  if (tree.header().indexLevels == 0)
    tree.damaged("index out of date: it has no entries for the " + number(records) + " records of " + of);
  const uint32_t below = recordsBelowRoot(tree);
  if (below != (records & 0xFFFF))
    tree.damaged("index out of date: its entries count " + number(below) + " records, " + of + " holds " +
                 number(records));
}

// The length comes first, because counting reads the root block, which must lie inside the file.
void checkTreeHeader(BlockFile& tree, uint64_t records, const std::string& of) {
  checkLength(tree);
  checkTreeCount(tree, records, of);
}

bool anyAlpha(const std::vector<FieldLayout>& layout, size_t count) {
  for (size_t i = 0; i < count && i < layout.size(); ++i)
    if (layout[i].type == FieldType::Alpha) return true;
  return false;
}

}  // namespace

// Returns the first reason found, or an empty string when nothing forbids writing. It judges only
// the table's structure and compares no counts, so a table that passes may still fail the checks
// below.
std::string writeRefusal(Family& f) {
  if (!f.companionProblems().empty()) return "a file of the table cannot be used: " + f.companionProblems().front();
  const bool keyed = f.keyFieldCount() > 0;
  const std::string driver = f.info().languageDriver.empty() ? "unknown" : f.info().languageDriver;
  const std::string collation = "its language driver ('" + driver +
                                "') orders text in a way this program does not reproduce, so it cannot keep the "
                                "order of ";
  if (keyed && !f.primaryIndex()) return "the table is keyed but its primary index (.PX) is missing";
  // Without a collation only text keys are refused; a key with no Alpha field can still be kept in
  // order.
  if (keyed && !f.collation() && anyAlpha(f.layout(), static_cast<size_t>(f.keyFieldCount())))
    return collation + "its text key";
  for (const auto& s : f.secondaries()) {
    const std::string name = "\"" + s.def.name + "\" (" + s.def.fileName + ")";
    if (!keyed || s.unkeyedTable) return "its index " + name + " is not maintained and would be left out of date";
    if (!s.def.maintained) return "its index " + name + " is not maintained and would be left out of date";
    if (s.def.descending) return "its index " + name + " is descending, which this program does not maintain";
    if (!s.tree) return "the tree file of its index " + name + " is missing";
    // The hint must be the last field of the index's records; any other position is refused.
    if (s.hintField != static_cast<int>(s.layout.size()) - 1) return "its index " + name + " has an unexpected layout";
    if (!f.collation() && anyAlpha(s.layout, s.layout.size())) return collation + "its index " + name;
  }
  for (const auto& l : f.layout())
    if (isBlobType(l.type) && !f.blobs()) return "its blob file (.MB) is missing";
  return {};
}

// Takes the row count from the caller instead of the .DB header, and does nothing for a table
// without a key or a primary index.
void checkPrimaryIndexCount(Family& family, uint64_t rows) {
  BlockFile* px = family.primaryIndex();
  if (px && family.keyFieldCount() > 0) checkTreeCount(*px, rows, family.data().fileName());
}

// The .DB header is checked first, since its record count is the measure for every index after it.
// Throws at the first disagreement and changes nothing.
void checkHeadersBeforeWriting(Family& family) {
  BlockFile& db = family.data();
  const FileHeader& d = db.header();
  checkLength(db);
  if (d.recordCount > uint64_t(d.usedBlocks) * db.capacity())
    db.damaged("the header counts " + number(d.recordCount) + " records, more than its " + number(d.usedBlocks) +
               " blocks can hold");
  BlockFile* px = family.primaryIndex();
  if (px && family.keyFieldCount() > 0) {
    try {
      checkTreeHeader(*px, d.recordCount, db.fileName());
    } catch (const EngineError&) {
      // The index or the table's header: the blocks tell which is wrong.
      checkChainBeforeWriting(family);
      // Reached only when the chain agrees with the .DB header; otherwise the walk has already
      // thrown its own error, which blames the table and not the index.
      throw;
    }
  }
  for (SecondaryIndex& index : family.secondaries()) {
    if (!index.def.maintained) continue;  // left out of date by every writer, rebuilt when used
    BlockFile& x = *index.data;
    checkLength(x);
    if (x.header().recordCount != d.recordCount)
      x.damaged("index out of date: it has " + number(x.header().recordCount) + " entries for " +
                number(d.recordCount) + " rows");
    // Equal record counts do not prove an index current, since a change may leave the number of
    // rows as it was; the copied change count must match too.
    if (px && x.header().primaryChangeCopy != px->header().indexChangeCount)
      x.damaged("index out of date: its copy of the change count of " + px->fileName() + " is " +
                number(x.header().primaryChangeCopy) + ", the index's own " +
                number(px->header().indexChangeCount));
    if (index.tree) checkTreeHeader(*index.tree, x.header().recordCount, x.fileName());
  }
  if (BlobFile* mb = family.blobs())
    if (const std::string problem = mb->headerProblem(); !problem.empty())
      throw tableError(mb->fileName(), problem, ErrorKind::Damaged);
}

// Walks the chain and holds the .DB header to it: the records, the blocks in use and the last
// block must all agree. An empty chain has no last block, so that comparison is skipped.
void checkChainBeforeWriting(Family& family) {
  BlockFile& db = family.data();
  const ChainOrder chain(db);  // its walk refuses loops, blocks outside the file, impossible counts
  const FileHeader& d = db.header();
  if (static_cast<int64_t>(d.recordCount) != chain.size())
    db.damaged("the header counts " + number(d.recordCount) + " records but the blocks hold " + number(chain.size()));
  if (chain.chain().size() != d.usedBlocks)
    db.damaged("the header counts " + number(d.usedBlocks) + " blocks in use but the chain has " +
               number(chain.chain().size()));
  if (!chain.chain().empty() && chain.chain().back().block != d.lastBlock)
    db.damaged("the header names block " + number(d.lastBlock) + " as the last, but the chain ends at block " +
               number(chain.chain().back().block));
}

}  // namespace quorvane::engine::paradox
