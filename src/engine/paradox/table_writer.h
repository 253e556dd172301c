// Posting rows into a table family: the one place that changes its files.
//
// A Post runs under the family's write lock (family_lock.h). It first rolls
// back a Post that another writer left half done, re-reads every header and
// drops every cached block (another program may have written since), then
// stages all its changes in one Transaction (transaction.h) and commits them:
//  - the row: keyed tables keep their rows in key order (keyed_file.h; a
//    duplicate primary key is refused), an edit that changes the key moves
//    the row; unkeyed tables get rows appended;
//  - blob fields that were set: the new value stored, the old one freed
//    (blob_writer.h);
//  - every maintained secondary index: the row's entry (its indexed fields,
//    upper-cased for a case-insensitive index, then the primary key, then
//    the "Blk Num" hint naming the row's block) replaced when it changed,
//    and the hints of rows that a split or a removal moved set right;
//  - the counters and stamps the family's files agree on (below).
//
// Tables this writer refuses before anything changes (refusal()): text keys
// under a language driver whose order is not plain byte order (only the
// 'ascii' drivers are reproduced), non-maintained or descending secondary
// indexes (they would be left out of date), secondary indexes of unkeyed
// tables, a keyed table without its .PX, a blob field without the .MB, and
// any companion file that could not be read.
//
// Required fields are marked in the table's .VAL file, where the layout of
// that mark is not known; the .VAL is not read, so no Post is refused for a
// required field left blank.
//
// Counters and stamps after every Post, so that the relations seen in every
// family the format's own engine wrote keep holding:
//  - a Post that adds a key or changes one steps .DB 0x2D and .PX 0x2C
//    together (0x2D never below 2: from 255 it steps to 2, and 0x2C by as
//    much), so their difference stays;
//  - every Post steps .DB 0x2E by one; every maintained .X copies it (0x2E)
//    and copies .PX 0x2C (0x2F);
//  - an index whose entries changed steps .X 0x2D and its .Y 0x2C together;
//  - .DB 0x49 is the last autoincrement value handed out; an .X that carried
//    the same value keeps carrying it;
//  - the update time (0x60) of the .DB and of every changed .X: now, in Unix
//    seconds;
//  - the .MB header's modification count: one step per blob written.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/paradox/blob_writer.h"
#include "engine/paradox/chain_order.h"
#include "engine/paradox/family.h"
#include "engine/paradox/family_lock.h"

namespace quorvane::engine::paradox {

class KeyedFile;
class Transaction;

class TableWriter {
 public:
  explicit TableWriter(Family& family);
  ~TableWriter();

  // Why rows of this family cannot be written; empty when they can. (It
  // depends only on what the family's files are, found at its opening.)
  const std::string& refusal();
  // Throws EngineError(Damaged) when the family's files disagree with each
  // other (write_checks.h); looked at before the first change of a row and
  // whenever another writer changed the family. The caller holds the read
  // lock.
  void checkBeforeWriting();

  // The row lock of Edit (waited for as the write lock is while another
  // holder has it, then EngineError(Locked); a wait too when a writer that
  // keeps the write lock holds the edit gate, family_lock.h) and its
  // release at Cancel.
  void lockRow(const std::string& identity);
  void unlockRow(const std::string& identity);
  // What identifies a row for its lock: its primary key, or its place in an
  // unkeyed table.
  std::string rowIdentity(std::string_view record, const RowSlot& slot) const;

  // The shared side of the write lock: held while the caller reads, so that
  // it never sees a Post half done.
  std::unique_ptr<WriteLockGuard> lockForReading();
  // Checks the .DB header (dropping its cached blocks), and re-reads every
  // header when it changed; true when another writer changed the family
  // since this object last looked.
  bool refresh();
  // True when no other writer wrote since this object last looked (one look
  // at the .DB header; nothing dropped).
  bool unchanged();
  // Drops the cached blocks of the .DB and .X files, which another program
  // can change in place without changing a header (nothing is read); kept
  // while this writer keeps the lock with a group of Posts unwritten.
  void dropRowCaches();
  // True when this writer keeps the write lock from its last Post and nobody
  // waits for it: no other writer can change the family meanwhile.
  bool keepsWriteLock() { return lockKept(); }

  struct Change {
    bool insert = false;
    std::string original;      // an edit: the row as Edit read it
    RowSlot originalSlot;      // an edit: where it was (of an unkeyed table: where it is)
    std::string record;        // the new values of the fields set
    std::vector<bool> touched; // an edit: which fields were set
    // Blob fields set, in field order (code-page bytes; nullopt: blank). A
    // row has few of them: a search of a short vector beats a tree's nodes.
    std::vector<std::pair<int, std::optional<std::string>>> blobs;
    std::string rowLock;       // an edit: the identity of its row lock, which a Post that succeeds ends
  };
  struct Posted {
    std::string record;
    RowSlot slot;
  };
  // Writes the change; throws EngineError (KeyViolation, Locked, Damaged,
  // Io, ...) with every file as it was.
  Posted post(const Change& change);
  // While `keep`, the write lock stays held from one Post to the next
  // (family_lock.h, KeptWriteLock), so that a run of Posts does not take it
  // and read the headers anew for every row; false lets it go.
  //
  // Unless every Post is synced (SyncMode::Durable), Posts under the kept
  // lock also reach the files in groups: each Post is whole in memory, where
  // this writer's readers see it at once, and a group of them (up to
  // kPostsPerWrite or kBlocksPerWrite, or what kUnwrittenAge of posting
  // gathers) is written as
  // one journaled, all-or-nothing write. A group is written before the lock
  // goes to anyone, so other readers and writers of the lock's protocol never
  // miss a row; a process killed meanwhile loses at most the rows of its
  // group, and every file stays whole. A group whose write fails is lost as
  // a whole (the files as before it); the error, naming how many rows it
  // held, ends the Post that wrote it, or the next Post or flush() when the
  // lock went to a waiter.
  void keepWriteLock(bool keep);
  static constexpr int kPostsPerWrite = 64;
  // Posts that change blocks all over the table gain nothing from a group,
  // whose journal only grows: a group is also written once it holds this
  // many changed blocks.
  static constexpr size_t kBlocksPerWrite = 16;
  static constexpr std::chrono::milliseconds kUnwrittenAge{20};

  // Writes what is unwritten, then makes every Post of this writer durable
  // (a sync of each file it wrote, then of the journal); nothing to sync when
  // each Post was synced already.
  void flush();

 private:
  static std::string refusalOf(Family& family);
  bool reloadAll();
  // Under a newly taken write lock: reads the family anew and rolls back a
  // Post another writer left half done; true when anything had changed.
  bool lockedAnew();
  // True when this writer holds the write lock kept from its last Post and
  // nobody waits for it: nothing else can have changed the family.
  bool lockKept() { return kept_ && kept_->current(); }
  Posted postUnderLock(const Change& change, bool familyChanged);
  void openJournal();
  void stamp(Transaction& tx, bool keysChanged, const std::vector<bool>& indexChanged, uint32_t autoIncBefore);
  // Writes the Posts kept unwritten (see keepWriteLock).
  void writeUnwritten();
  void rethrowLostGroup();
  size_t unwrittenBlocks();
  // The family's block files (data, primary index, secondary indexes and
  // their trees), fixed at its opening.
  const std::vector<BlockFile*>& blockFiles();
  // The row locks of Edits whose Posts were unwritten are held until their
  // group is written, then let go in one call (all but an Edit's under way).
  void releaseDeferredRowLocks() noexcept;
  // The end of an Edit's row lock at its Post (with the write lock of
  // `guard`, when the Post took one of its own).
  void endEditRowLock(WriteLockGuard* guard) noexcept;

  // The edit gate (family_lock.h). Exclusive while the kept write lock is
  // held, when nobody else holds a row lock; otherwise held shared while
  // this writer holds row locks (and while it keeps the write lock, so that
  // a run of Edits takes it once).
  enum class Gate { None, Shared, Exclusive };
  void enterGateExclusively() noexcept;
  // As the kept write lock goes: an Edit under way takes its row lock for
  // real, and the gate turns shared, and goes when no row lock needs it.
  void leaveExclusiveGate() noexcept;
  void leaveGateIfIdle() noexcept;

  Family& family_;
  std::string directory_;  // the table's
  TransactionScratch scratch_;
  std::unique_ptr<port::File> journal_;
  BlobSpace blobSpace_;
  bool journalChecked_ = false;
  bool headersChecked_ = false;
  bool chainChecked_ = false;
  std::optional<std::string> refusal_;
  bool keepLock_ = false;
  std::unique_ptr<KeptWriteLock> kept_;
  std::vector<port::File*> unsynced_;  // written since the last flush, not synced
  int unwrittenPosts_ = 0;
  std::chrono::nanoseconds unwrittenSince_{0};
  std::exception_ptr lostGroup_;
  bool rowLocksDeferred_ = false;
  std::string editRowLock_;  // the row lock of an Edit under way
  bool editRowLockTaken_ = false;  // ...held as its own lock, not only through the gate
  Gate gate_ = Gate::None;
  std::vector<BlockFile*> blockFiles_;  // a group's write that failed while the lock went to a waiter
};

}  // namespace quorvane::engine::paradox
