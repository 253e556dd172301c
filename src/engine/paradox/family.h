// A Paradox table family: the .DB file and the companions found beside it
// (whatever their letter case): .PX, .MB, .Xnn/.Ynn and .XGn/.YGn. It owns
// their open files, knows the record layout and the code page, and turns
// record bytes into values. Reading and writing both work through it.
//
// The files are opened for writing when the caller did not ask for reading
// only, the header does not write-protect the table, and every file of the
// family and its directory may be written; otherwise the family can only be
// read. Before anything is read, a Post that a writer left half done (its
// rollback journal, journal.h) is rolled back, and a damaged journal keeps
// the family from opening; then the family is read under the shared side of
// the write lock (lock_session.h), held until the opener releases it, so
// that no Post of another process is seen half done. A snapshot
// (OpenOptions::snapshot) is opened from a copy of the files taken under
// that lock, and never changes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codepage.h"
#include "engine/cursor.h"
#include "engine/paradox/blob_file.h"
#include "engine/paradox/block_file.h"
#include "engine/paradox/collation.h"
#include "engine/paradox/field_codec.h"
#include "engine/paradox/keyed_file.h"
#include "engine/paradox/env.h"
#include "engine/schema.h"

namespace quorvane::engine::paradox {

// A secondary index: its sorted file (.X) and its tree (.Y, may be missing).
struct SecondaryIndex {
  IndexDef def;                       // fields are DB field positions (0-based)
  std::unique_ptr<BlockFile> data;    // .Xnn / .XGn
  std::unique_ptr<BlockFile> tree;    // .Ynn / .YGn
  std::vector<FieldLayout> layout;    // of the X record
  int indexedFields = 0;              // leading X fields taken from the row
  // For each primary-key field of the table: the X field holding its bytes.
  std::vector<int> primaryKeyFromX;
  int hintField = -1;                 // "Blk Num": the data block holding the row
  int rowNumberField = -1;            // unkeyed tables: "Tup No"
  bool unkeyedTable = false;
  bool inSnapshot = true;             // false: only its header was copied (OpenOptions::snapshot)
  // The order of the X records' keys (every field before the hint): the
  // indexed fields, upper-cased text first for a case-insensitive index.
  std::optional<KeyOrder> order;
  // Whether a change of this session found the file in that order
  // (keyed_file.h).
  bool orderConfirmed = false;
};

class Family {
 public:
  // Opens the family of `path` (an existing .DB file) read-only, asking for
  // the password when the table is encrypted. Throws EngineError.
  static std::unique_ptr<Family> open(const std::string& path, const OpenOptions& options);
  // The same, leaving a damaged journal unused (recoverInterruptedPost), for
  // a check of the family that reports the journal itself.
  static std::unique_ptr<Family> openBesideDamagedJournal(const std::string& path, const OpenOptions& options);
  // Opens an encrypted family with the key its header stores, asking for no
  // password: for tools that verify the files, never for the user's tables.
  static std::unique_ptr<Family> openWithStoredKey(const std::string& path, const OpenOptions& options);

  const std::string& tableFileName() const { return data_->fileName(); }
  const std::string& path() const { return path_; }
  // The files, clock and session the family was opened with.
  const Env& env() const { return *env_; }
  port::FileSystem& fileSystem() { return env_->fs; }
  port::Clock& clock() { return env_->clock; }
  // Ends the shared lock taken while opening (the opener has read what it
  // needed to read in one piece).
  void releaseOpeningLock();
  // True when the files were opened for writing; else why not.
  bool openedForWriting() const { return writable_; }
  std::string readOnlyReason() const;
  BlockFile& data() { return *data_; }
  BlockFile* primaryIndex() { return primary_.get(); }
  BlobFile* blobs() { return blobs_.get(); }
  std::vector<SecondaryIndex>& secondaries() { return secondaries_; }
  const TableInfo& info() const { return info_; }
  const CodePage& codePage() const { return codePage_; }
  const std::vector<FieldLayout>& layout() const { return layout_; }
  int keyFieldCount() const { return data_->header().keyFieldCount; }
  size_t keySize() const;  // bytes of the primary key at the start of a record
  // The files of the family that were found, by role, for messages and checks.
  const std::vector<std::string>& companionProblems() const { return companionProblems_; }

  // Looks whether another program wrote since the headers were read (the
  // .DB header tells), and if so re-reads every header and drops the cached
  // blocks that may have changed with them. True when the family changed.
  bool reload();
  // False for a snapshot (OpenOptions::snapshot), which nobody can change.
  bool mayChange() const { return !snapshot_; }
  // Reads that reached the files rather than a cache, so far.
  uint64_t fileReads() const { return fileReads_; }

  // The table's language driver: the order of its text keys and the case
  // folding of its case-insensitive indexes. Null for a driver whose order
  // the engine does not reproduce: its text keys are then searched through
  // a table of the whole index, and never written.
  const Collation* collation() const { return collation_; }
  // True when the order of text keys is the plain order of their bytes (the
  // 'ascii' drivers).
  bool byteOrderCollation() const { return collation_ && collation_->byteOrder(); }
  // The order of the primary key's fields (the leading fields of a record).
  const KeyOrder& primaryOrder() const { return *primaryOrder_; }
  // Whether a change of this session found the .DB and .PX in that order.
  bool& primaryOrderConfirmed() { return primaryOrderConfirmed_; }
  // Where the last search by the primary key ended (KeyedFile::findPrefix).
  KeyedFile::LeafHint& primaryLeafHint() { return primaryLeafHint_; }
  // The upper case of every byte, as a case-insensitive index stores its
  // text: the driver's own, or for an unknown driver the code page's (a
  // byte whose upper case the code page cannot hold as one byte stays).
  const std::string& upperCaseBytes();

  // The value of field `field` of a record of the data file.
  Value readField(std::string_view record, int field);
  // "T.DB: field \"Name\"", made once at open: searches and writes hand it
  // on for the message of an error that seldom comes.
  const std::string& subject(int field) const { return subjects_[static_cast<size_t>(field)]; }

 private:
  Family() = default;
  static std::unique_ptr<Family> openFamily(const std::string& path, const OpenOptions& options, bool askPassword,
                                            bool leaveDamagedJournal = false);
  void findCompanions(port::FileSystem& fs, const std::string& path);
  static bool familyWritable(port::FileSystem& fs, const std::string& path);
  void unlock(const OpenOptions& options);
  void describe(const std::string& path);
  void addSecondary(port::FileSystem& fs, const std::string& xPath, const std::string& yPath);
  std::unique_ptr<BlockFile> openBlockFile(port::FileSystem& fs, const std::string& path);
  std::unique_ptr<port::File> openFile(port::FileSystem& fs, const std::string& path);

  static std::unique_ptr<Family> openSnapshot(const std::string& path, const OpenOptions& options, bool askPassword,
                                              bool leaveDamagedJournal);

  std::optional<Env> env_;
  std::unique_ptr<port::FileSystem> ownFs_;  // a snapshot's copy of the files
  bool snapshot_ = false;
  uint64_t fileReads_ = 0;
  std::unique_ptr<port::File> openingLock_;
  std::string path_;
  bool writable_ = false;
  bool readOnlyAsked_ = false;
  bool mayWrite_ = false;
  std::string upperCase_;
  const Collation* collation_ = nullptr;
  std::optional<KeyOrder> primaryOrder_;
  bool primaryOrderConfirmed_ = false;
  KeyedFile::LeafHint primaryLeafHint_;
  std::unique_ptr<BlockFile> data_;
  std::unique_ptr<BlockFile> primary_;
  std::unique_ptr<BlobFile> blobs_;
  std::string blobPath_;
  std::vector<SecondaryIndex> secondaries_;
  std::vector<FieldLayout> layout_;
  std::vector<std::string> companionProblems_;
  CodePage codePage_;
  TableInfo info_;
  std::vector<std::string> subjects_;  // subject() of each field
};

// Rolls back a Post that a writer of the family at `path` left half done,
// under the family's write lock (waiting for a writer at work). Nothing
// happens when the family's journal is empty or missing. Throws
// EngineError when a journal must be rolled back but the files cannot be
// written.
//
// A damaged journal (journal.h) is refused: damagedJournal() is thrown,
// unless `leaveDamagedJournal`, for a reader that only reports on the family
// (check), which then goes on without rolling anything back.
void recoverInterruptedPost(const Env& env, const std::string& path, bool leaveDamagedJournal = false);

// The error message of the family's damaged journal; empty when its journal
// is sound, empty or missing.
std::string damagedJournalProblem(const Env& env, const std::string& path);
// Deals with the journal of the family at `path` when a user decides to: a
// damaged one is emptied, a complete one rolled back as any opener would, an
// empty one left alone. Returns what was done, for the user. Throws
// EngineError when the files cannot be written.
std::string discardDamagedJournal(const Env& env, const std::string& path);

}  // namespace quorvane::engine::paradox
