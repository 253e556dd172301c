// Posting rows into a table family: the coordinator of a writer's Posts.
//
// A Post takes the family's write lock (lock_session.h: for the Post, or
// kept from the one before), reads the family anew when another writer may
// have written (rolling back a Post that one left half done, journal.h, and
// checking that the files agree, write_checks.h), applies the change to the
// staged files (post.h), and commits it (transaction.h) or, while the lock is
// kept, adds it to its group (group_commit.h). Tables this writer refuses
// before anything changes: write_checks.h.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/paradox/blob_writer.h"
#include "engine/paradox/chain_order.h"
#include "engine/paradox/family.h"
#include "engine/paradox/group_commit.h"
#include "engine/paradox/lock_session.h"
#include "engine/paradox/post.h"
#include "engine/paradox/transaction.h"

namespace quorvane::engine::paradox {

class TableWriter {
 public:
  explicit TableWriter(Family& family);
  ~TableWriter();
  TableWriter(const TableWriter&) = delete;
  TableWriter& operator=(const TableWriter&) = delete;

  // Why rows of this family cannot be written (write_checks.h); empty when
  // they can.
  const std::string& refusal();
  // Throws EngineError(Damaged) when the family's files disagree with each
  // other (write_checks.h); looked at before the first change of a row and
  // whenever another writer changed the family. The caller holds the read
  // lock.
  void checkBeforeWriting();

  LockSession& locks() { return locks_; }
  // What identifies a row for its lock: its primary key, or its place in an
  // unkeyed table.
  std::string rowIdentity(std::string_view record, const RowSlot& slot) const;

  // Checks the .DB header (dropping its cached blocks), and re-reads every
  // header when it changed; true when another writer changed the family
  // since this object last looked.
  bool refresh();
  // True when no other writer wrote since this object last looked (one look
  // at the .DB header; nothing dropped).
  bool unchanged();
  // Drops the cached blocks of the .DB and .X files, which another program
  // can change in place without changing a header (nothing is read); kept
  // while this writer keeps the lock with a group of Posts pending.
  void dropRowCaches();

  using Change = RowChange;
  using Posted = PostedRow;
  // Writes the change; throws EngineError (KeyViolation, Locked, Damaged,
  // Io, ...) with every file as it was. A group whose write fails is lost
  // as a whole; the error, naming how many rows it held, ends the Post that
  // wrote it, or the next Post or flush() when the lock went to a waiter.
  Posted post(const Change& change);
  // While `keep`, the write lock stays held from one Post to the next, so
  // that a run of Posts does not take it and read the headers anew for every
  // row, and (unless every Post is synced, SyncMode::Durable) Posts reach the
  // files in groups (group_commit.h); false writes the group and lets the
  // lock go.
  void keepWriteLock(bool keep);
  // Writes the group, then makes every Post of this writer durable (a sync
  // of each file it wrote, then of the journal); nothing to sync when each
  // Post was synced already.
  void flush();

 private:
  bool reloadAll();
  // Under a newly taken write lock: reads the family anew and rolls back a
  // Post another writer left half done; true when anything had changed.
  bool lockedAnew();
  void openJournal();
  // Writes the group (GroupCommit::write), then lets go the row locks its
  // Posts held back.
  void writeGroup();
  void rethrowLostGroup();
  void unsynced(const std::vector<port::File*>& files);

  Family& family_;
  std::string directory_;  // the table's
  TransactionScratch scratch_;
  std::unique_ptr<port::File> journal_;
  BlobSpace blobSpace_;
  bool journalChecked_ = false;
  bool headersChecked_ = false;
  bool chainChecked_ = false;
  std::optional<std::string> refusal_;
  std::vector<port::File*> unsynced_;  // written since the last flush, not synced
  std::exception_ptr lostGroup_;       // a group's write that failed while the lock went to a waiter
  GroupCommit group_;
  LockSession locks_;
};

}  // namespace quorvane::engine::paradox
