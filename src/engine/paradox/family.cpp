#include "engine/paradox/family.h"

#include <algorithm>
#include <cctype>

#include "engine/ascii.h"
#include "engine/coding.h"
#include "engine/error.h"
#include "engine/paradox/crypt.h"
#include "engine/paradox/lock_session.h"
#include "engine/paradox/journal.h"
#include "engine/paradox/transaction.h"
#include "engine/port/memory_file_system.h"

namespace quorvane::engine::paradox {

namespace {

// The blocks of an index tree a family keeps in memory: the upper levels of
// the largest trees, and the whole of most.
constexpr size_t kTreeCacheBytes = 4 << 20;
// A writable table keeps as many of its data blocks as the file holds, up
// to this: a run that searches and then changes rows all over it (an import
// in any order) reads each of them once.
constexpr size_t kDataCacheBytes = 64 << 20;

}  // namespace

std::unique_ptr<Family> Family::open(const std::string& path, const OpenOptions& options) {
  return openFamily(path, options, true);
}

std::unique_ptr<Family> Family::openWithStoredKey(const std::string& path, const OpenOptions& options) {
  return openFamily(path, options, false);
}

std::unique_ptr<port::File> Family::openFile(port::FileSystem& fs, const std::string& path) {
  if (writable_) {
    try {
      return fs.open(path, port::OpenMode::ReadWrite);
    } catch (const EngineError& e) {
      if (e.kind() == ErrorKind::NotFound) throw;
      // Refused for writing after all (a read-only mount): the whole family
      // is then read only; files opened so far keep their mode, unused.
      writable_ = false;
    }
  }
  return fs.open(path, port::OpenMode::ReadOnly);
}

std::unique_ptr<BlockFile> Family::openBlockFile(port::FileSystem& fs, const std::string& path) {
  auto file = std::make_unique<BlockFile>(openFile(fs, path), port::fileNameOf(path));
  file->countReadsIn(&env_->counters(), &fileReads_);
  return file;
}

void Family::releaseOpeningLock() {
  if (!openingLock_) return;
  // Unlocked before the file closes: on a share the close may reach the
  // server after this program has moved on, and the lock with it.
  try {
    openingLock_->unlock(kWriteLockOffset, 1);
  } catch (const EngineError&) {
    // Closing the file drops it in any case.
  }
  openingLock_.reset();
}

bool Family::reload() {
  // A Post writes the .DB header first and always changes it (its change
  // counters step at every Post, the format's own engine's as ours): while
  // it is unchanged, nothing of the family is, and what was read of it
  // stays true. A changed one drops the blocks of the .DB and the .X files,
  // which change with it whatever their own headers say; a tree changes only
  // with its header, and the .MB's length tells of its changes.
  if (!data_->reload(true)) return false;
  for (auto& s : secondaries_) {
    s.data->reload();
    if (s.tree) s.tree->reload(true);
  }
  if (primary_) primary_->reload(true);
  if (blobs_) {
    blobs_->reload();
    blobs_->clearCache();
  }
  return true;
}

namespace {

// The files of the family of `path` (its .DB and the companions beside it,
// whatever their letter case), by path.
std::vector<std::string> familyFiles(port::FileSystem& fs, const std::string& path) {
  const std::string directory = port::directoryOf(path);
  const std::string name = port::fileNameOf(path);
  const size_t dot = name.rfind('.');
  const std::string stem = asciiUpper(dot == std::string::npos ? name : name.substr(0, dot)) + ".";
  std::vector<std::string> files;
  for (const auto& entry : fs.list(directory.empty() ? "." : directory)) {
    const std::string u = asciiUpper(entry);
    if (u.compare(0, stem.size(), stem) != 0) continue;
    const std::string extension = u.substr(stem.size());
    const bool member = extension == "DB" || extension == "PX" || extension == "MB" ||
                        (extension.size() >= 2 && (extension[0] == 'X' || extension[0] == 'Y'));
    if (member) files.push_back(port::joinPath(directory, entry));
  }
  return files;
}

}  // namespace

std::unique_ptr<Family> Family::openSnapshot(const std::string& path, const OpenOptions& options, bool askPassword,
                                             bool leaveDamagedJournal) {
  const Env env = envOf(options);
  port::FileSystem& fs = env.fs;
  recoverInterruptedPost(env, path, leaveDamagedJournal);
  std::unique_ptr<port::MemoryFileSystem> copy;
  std::vector<std::string> partial;  // the names of files copied only so far as their header goes
  // Under the read lock no Post is half done while the files are copied.
  // The .DB header, which every Post changes first, is looked at before and
  // after as well: a lock the share lost (a client that reconnected) must
  // not make a copy of two states pass for one.
  constexpr int kCopyAttempts = 5;
  for (int attempt = 1;; ++attempt) {
    copy = std::make_unique<port::MemoryFileSystem>();
    partial.clear();
    auto db = fs.open(path, port::OpenMode::ReadOnly);
    if (!takeWriteLock(*db, port::LockKind::Shared, env)) throwLocked(port::fileNameOf(path), kWriteLockWait);
    struct Unlock {
      port::File& file;
      ~Unlock() {
        try {
          file.unlock(kWriteLockOffset, 1);
        } catch (...) {
        }
      }
    } unlock{*db};
    // The files the rows need whole; an index's files only so far as its
    // header goes, unless it is the order read (or everything is asked for).
    auto copyOf = [&](const std::string& file, bool whole) {
      auto f = file == path ? nullptr : fs.open(file, port::OpenMode::ReadOnly);
      port::File& from = f ? *f : *db;
      uint64_t size = from.size();
      if (!whole) {
        char head[4] = {};
        const size_t got = from.readAt(0, head, sizeof head);
        const uint64_t headerSize = got == sizeof head ? le16At(std::string_view(head, sizeof head), 2) : 0;
        size = std::min(size, std::max<uint64_t>(headerSize, 0x800));
      }
      char* bytes = copy->addZeroed(file, static_cast<size_t>(size));
      if (from.readAt(0, bytes, static_cast<size_t>(size)) != size)
        throw tableError(port::fileNameOf(file), "the file changed its length while it was read", ErrorKind::Io);
      const std::string name = port::fileNameOf(file);
      partial.erase(std::remove(partial.begin(), partial.end(), name), partial.end());
      if (!whole) partial.push_back(name);
    };
    const bool everything = options.snapshot == OpenOptions::Snapshot::Whole;
    copyOf(path, true);
    const auto headerOf = [](port::File& file) {
      std::string head(offset::kDataHeaderEnd, '\0');
      head.resize(file.readAt(0, head.data(), head.size()));
      return head;
    };
    const std::string headerBefore = headerOf(*copy->open(path, port::OpenMode::ReadOnly));
    for (const std::string& file : familyFiles(fs, path)) {
      if (file == path) continue;
      const std::string extension = asciiUpper(file.substr(file.rfind('.') + 1));
      copyOf(file, everything || extension == "DB" || extension == "PX" || extension == "MB");
    }
    if (!everything && !options.indexName.empty()) {
      // The selected index's files, which its header names, whole.
      OpenOptions probe = options;
      probe.fileSystem = copy.get();
      probe.snapshot = OpenOptions::Snapshot::None;
      probe.readOnly = true;
      probe.clock = &env.clock;
      auto headers = openFamily(path, probe, false, true);
      for (const SecondaryIndex& index : headers->secondaries())
        if (index.def.name == options.indexName) {
          copyOf(port::joinPath(port::directoryOf(path), index.def.fileName), true);
          if (index.tree) copyOf(port::joinPath(port::directoryOf(path), index.tree->fileName()), true);
        }
      headers->releaseOpeningLock();
    }
    if (headerOf(*db) == headerBefore) break;
    if (attempt == kCopyAttempts)
      throw tableError(port::fileNameOf(path), "the table changed while it was being read, though it was locked; try again",
                       ErrorKind::Locked);
  }
  OpenOptions inner = options;
  inner.fileSystem = copy.get();
  inner.snapshot = OpenOptions::Snapshot::None;
  inner.readOnly = true;
  auto family = openFamily(path, inner, askPassword, leaveDamagedJournal);
  for (SecondaryIndex& index : family->secondaries_)
    index.inSnapshot = std::find(partial.begin(), partial.end(), index.def.fileName) == partial.end();
  family->ownFs_ = std::move(copy);
  family->snapshot_ = true;
  return family;
}

namespace {

std::optional<std::string> journalOf(port::FileSystem& fs, const std::string& path) {
  return port::findCaseInsensitive(fs, port::directoryOf(path), port::fileNameOf(journalPathFor(path)));
}

// What the journal holds when no writer is at work: a look without the lock
// can meet a journal being written, which is neither whole nor empty.
JournalState settledJournalState(const Env& env, const std::string& path, const std::string& journalPath) {
  auto journal = env.fs.open(journalPath, port::OpenMode::ReadOnly);
  if (!journalInUse(*journal)) return JournalState::Empty;
  auto db = env.fs.open(path, port::OpenMode::ReadOnly);
  WriteLockGuard lock(*db, port::fileNameOf(path), env, port::LockKind::Shared);
  return inspectJournal(*journal);
}

}  // namespace

std::string damagedJournalProblem(const Env& env, const std::string& path) {
  const auto journalPath = journalOf(env.fs, path);
  if (!journalPath || settledJournalState(env, path, *journalPath) != JournalState::Damaged) return {};
  return damagedJournalMessage(port::fileNameOf(*journalPath), port::fileNameOf(path));
}

std::string discardDamagedJournal(const Env& env, const std::string& path) {
  port::FileSystem& fs = env.fs;
  const auto journalPath = journalOf(fs, path);
  const std::string table = port::fileNameOf(path);
  const std::string name = journalPath ? port::fileNameOf(*journalPath) : port::fileNameOf(journalPathFor(path));
  if (!journalPath) return name + ": there is no journal to discard";
  std::unique_ptr<port::File> db, journal;
  try {
    db = fs.open(path, port::OpenMode::ReadWrite);
    journal = fs.open(*journalPath, port::OpenMode::ReadWrite);
  } catch (const EngineError& e) {
    throw tableError(name, std::string("the journal cannot be discarded without write permission (") + e.what() + ")",
                     ErrorKind::ReadOnly);
  }
  WriteLockGuard lock(*db, table, env);
  JournalRecord record;
  switch (inspectJournal(*journal, &record)) {
    case JournalState::Empty:
      return name + ": the journal is empty; nothing was discarded";
    case JournalState::Complete:
      rollBack(fs, port::directoryOf(path), record, env.durable());
      emptyJournal(*journal);
      journal->sync();
      return name + ": the journal was whole, so the change it guarded was undone (nothing was discarded)";
    case JournalState::Damaged:
      break;
  }
  const uint64_t size = journal->size();
  journal->truncate(0);
  journal->sync();
  return name + ": discarded a damaged journal of " + std::to_string(size) +
         " bytes; whatever change of " + table + " it guarded was not undone";
}

void recoverInterruptedPost(const Env& env, const std::string& path, bool leaveDamagedJournal) {
  port::FileSystem& fs = env.fs;
  const std::string directory = port::directoryOf(path);
  const auto journalPath = journalOf(fs, path);
  if (!journalPath) return;
  const std::string table = port::fileNameOf(path);
  switch (settledJournalState(env, path, *journalPath)) {
    case JournalState::Empty:
      return;
    case JournalState::Damaged:
      // Refused before anything else: nothing rolled back, nothing written.
      if (leaveDamagedJournal) return;
      damagedJournal(port::fileNameOf(*journalPath), table);
    case JournalState::Complete:
      break;
  }
  std::unique_ptr<port::File> db, journal;
  try {
    db = fs.open(path, port::OpenMode::ReadWrite);
    journal = fs.open(*journalPath, port::OpenMode::ReadWrite);
  } catch (const EngineError& e) {
    throw tableError(table,
                     "a write to the table was interrupted and must be undone first, which needs write permission (" +
                         std::string(e.what()) + ")",
                     ErrorKind::ReadOnly);
  }
  WriteLockGuard lock(*db, table, env);
  recoverFromJournal(fs, *journal, directory, env.durable(), table);
}

std::unique_ptr<Family> Family::openBesideDamagedJournal(const std::string& path, const OpenOptions& options) {
  return openFamily(path, options, true, true);
}

std::unique_ptr<Family> Family::openFamily(const std::string& path, const OpenOptions& options, bool askPassword,
                                           bool leaveDamagedJournal) {
  if (options.snapshot != OpenOptions::Snapshot::None) return openSnapshot(path, options, askPassword, leaveDamagedJournal);
  std::unique_ptr<Family> family(new Family());
  family->env_.emplace(envOf(options));
  const Env& env = *family->env_;
  port::FileSystem& fs = env.fs;
  recoverInterruptedPost(env, path, leaveDamagedJournal);
  family->openingLock_ = fs.open(path, port::OpenMode::ReadOnly);
  if (!takeWriteLock(*family->openingLock_, port::LockKind::Shared, env))
    throw tableError(port::fileNameOf(path), "another program is writing to the table and did not finish in time; try again",
                     ErrorKind::Locked);
  family->path_ = path;
  family->readOnlyAsked_ = options.readOnly;
  family->mayWrite_ = family->familyWritable(fs, path);
  family->writable_ = !options.readOnly && family->mayWrite_;
  family->data_ = family->openBlockFile(fs, path);
  const FileHeader& h = family->data_->header();
  if (!h.isDataFile()) family->data_->damaged("not a Paradox table (it is an index file)");
  if (family->writable_)
    family->data_->setCacheBlocks(std::clamp<uint64_t>(family->data_->fileSize(), kTreeCacheBytes, kDataCacheBytes) /
                                  family->data_->blockSize());
  if (h.writeProtected) family->writable_ = false;

  int codePage = options.codePage ? *options.codePage : impliedCodePage(h);
  if (!CodePage::supported(codePage)) {
    if (options.codePage)
      throw tableError(family->tableFileName(), "code page " + std::to_string(codePage) + " is not supported",
                       ErrorKind::Unsupported);
    codePage = 1252;
  }
  family->codePage_ = CodePage(codePage);

  int offset = 0;
  for (const auto& d : h.fields) {
    FieldLayout f;
    std::string letter;
    if (!fieldTypeFromCode(d.type, f.type, letter))
      family->data_->damaged("field \"" + family->codePage_.decode(d.name) + "\" has the unknown type code " +
                             std::to_string(d.type));
    f.size = fieldByteSize(d);
    f.decimals = d.type == 0x17 ? d.size : 0;
    f.offset = offset;
    offset += f.size;
    family->layout_.push_back(f);
  }
  if (h.keyFieldCount < 0 || static_cast<size_t>(h.keyFieldCount) > h.fields.size())
    family->data_->damaged("impossible key field count " + std::to_string(h.keyFieldCount));
  // The file type and the key field count say the same thing twice; rows are
  // ordered, searched and written by the key the count gives.
  if ((h.fileType == FileType::KeyedData) != (h.keyFieldCount > 0))
    family->data_->damaged(h.keyFieldCount > 0 ? "the table is marked unkeyed but declares a key of " +
                                                     std::to_string(h.keyFieldCount) +
                                                     (h.keyFieldCount == 1 ? " field" : " fields")
                                               : std::string("the table is marked keyed but declares no key field"));
  for (int i = 0; i < h.keyFieldCount; ++i) {
    const FieldType type = family->layout_[static_cast<size_t>(i)].type;
    if (isBlobType(type))
      family->data_->damaged("key field " + std::to_string(i + 1) + " \"" +
                             family->codePage_.decode(h.fields[static_cast<size_t>(i)].name) + "\" is " +
                             (type == FieldType::Ole ? "an " : "a ") + fieldTypeName(type) +
                             " field, which cannot be part of a key");
  }
  family->collation_ = Collation::forHeader(h);
  family->primaryOrder_.emplace(
      family->collation_,
      std::vector<FieldLayout>(family->layout_.begin(), family->layout_.begin() + h.keyFieldCount));

  if (h.encryptionKey != 0) {
    if (askPassword) family->unlock(options);
  }
  family->findCompanions(fs, path);
  family->describe(path);
  return family;
}

void Family::unlock(const OpenOptions& options) {
  const uint32_t key = data_->header().encryptionKey;
  if (!options.password)
    throw tableError(tableFileName(), "the table is encrypted; a password is needed", ErrorKind::PasswordRequired);
  constexpr int kMaxAttempts = 100;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    std::optional<std::string> password = options.password(tableFileName(), attempt);
    if (!password) break;
    const bool right = passwordChecksum(codePage_.encode(*password)) == key;
    if (right) return;
  }
  throw tableError(tableFileName(), "the table is encrypted and the right password was not given",
                   ErrorKind::PasswordRequired);
}

size_t Family::keySize() const {
  size_t n = 0;
  for (int i = 0; i < keyFieldCount(); ++i) n += static_cast<size_t>(layout_[static_cast<size_t>(i)].size);
  return n;
}

bool Family::familyWritable(port::FileSystem& fs, const std::string& path) {
  const std::string directory = port::directoryOf(path);
  if (!fs.writableFile(directory.empty() ? "." : directory)) return false;
  const std::string name = port::fileNameOf(path);
  const size_t dot = name.rfind('.');
  const std::string stem = asciiUpper(dot == std::string::npos ? name : name.substr(0, dot));
  for (const auto& entry : fs.list(directory.empty() ? "." : directory)) {
    const std::string u = asciiUpper(entry);
    if (u.size() <= stem.size() || u.compare(0, stem.size() + 1, stem + ".") != 0) continue;
    const std::string extension = u.substr(stem.size());
    const bool member = extension == ".DB" || extension == ".PX" || extension == ".MB" ||
                        (extension.size() >= 3 && (extension[1] == 'X' || extension[1] == 'Y'));
    if (member && !fs.writableFile(port::joinPath(directory, entry))) return false;
  }
  return true;
}

std::string Family::readOnlyReason() const {
  if (writable_) return {};
  if (readOnlyAsked_) return "it was opened for reading only";
  if (data_ && data_->header().writeProtected) return "it is write-protected";
  if (!mayWrite_) return "this user may not write all of its files";
  return "its files cannot be opened for writing";
}

const std::string& Family::upperCaseBytes() {
  if (upperCase_.empty() && collation_) {
    const auto& upper = collation_->upperTable();
    upperCase_.assign(upper.begin(), upper.end());
  }
  if (upperCase_.empty()) {
    upperCase_.resize(256);
    for (int b = 0; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      upperCase_[static_cast<size_t>(b)] = static_cast<char>(b);
      if (b == 0) continue;
      const std::string decoded = codePage_.decode(byte);
      const std::string upperText = foldCase(decoded);
      if (upperText == decoded) continue;
      const std::string back = codePage_.encode(upperText);
      if (back.size() == 1 && codePage_.decode(back) == upperText) upperCase_[static_cast<size_t>(b)] = back[0];
    }
  }
  return upperCase_;
}

void Family::findCompanions(port::FileSystem& fs, const std::string& path) {
  const std::string directory = port::directoryOf(path);
  const std::string name = port::fileNameOf(path);
  const size_t dot = name.rfind('.');
  const std::string stem = asciiUpper(dot == std::string::npos ? name : name.substr(0, dot));
  std::vector<std::string> entries = fs.list(directory.empty() ? "." : directory);
  std::sort(entries.begin(), entries.end());
  // Exact-case names first, so that the exact match wins over a case variant.
  auto byRole = [&](const std::string& extension) -> std::optional<std::string> {
    std::optional<std::string> found;
    for (const auto& e : entries) {
      if (asciiUpper(e) != stem + extension) continue;
      if (!found || e == port::fileNameOf(path).substr(0, dot) + extension) found = e;
    }
    if (!found) return std::nullopt;
    return port::joinPath(directory, *found);
  };

  if (auto px = byRole(".PX")) {
    try {
      primary_ = openBlockFile(fs, *px);
      if (primary_->header().fileType != FileType::PrimaryIndex) primary_->damaged("not a primary index file");
      // Its entries are searched with the table's key.
      const auto& keyFields = primary_->header().fields;
      bool same = keyFields.size() == static_cast<size_t>(keyFieldCount());
      for (size_t i = 0; same && i < keyFields.size(); ++i)
        same = keyFields[i].type == data_->header().fields[i].type && keyFields[i].size == data_->header().fields[i].size;
      if (!same) primary_->damaged("its key fields differ from the table's key fields");
      primary_->setCacheBlocks(kTreeCacheBytes / primary_->blockSize());
    } catch (const EngineError& e) {
      companionProblems_.push_back(e.what());
      primary_.reset();
    }
  }
  if (auto mb = byRole(".MB")) {
    blobPath_ = *mb;
    try {
      blobs_ = std::make_unique<BlobFile>(openFile(fs, *mb), port::fileNameOf(*mb),
                                          data_->header().encryptionKey);
      blobs_->countReadsIn(&env_->counters(), &fileReads_);
    } catch (const EngineError& e) {
      companionProblems_.push_back(e.what());
    }
  }
  // Secondary indexes: .Xnn with .Ynn (nn: two hex digits), .XGn with .YGn.
  for (const auto& e : entries) {
    const std::string u = asciiUpper(e);
    if (u.size() <= stem.size() + 2 || u.compare(0, stem.size() + 2, stem + ".X") != 0) continue;
    const std::string suffix = u.substr(stem.size() + 2);
    const bool named = suffix.size() >= 2 && suffix[0] == 'G' &&
                       std::all_of(suffix.begin() + 1, suffix.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    const bool numbered = suffix.size() == 2 && std::all_of(suffix.begin(), suffix.end(), [](char c) {
                            return std::isxdigit(static_cast<unsigned char>(c));
                          });
    if (!named && !numbered) continue;
    const std::string yName = ".Y" + suffix;
    auto y = byRole(yName);
    addSecondary(fs, port::joinPath(directory, e), y ? *y : std::string());
  }
}

void Family::addSecondary(port::FileSystem& fs, const std::string& xPath, const std::string& yPath) {
  SecondaryIndex index;
  try {
    index.data = openBlockFile(fs, xPath);
    const FileHeader& x = index.data->header();
    if (!x.isSecondaryData()) index.data->damaged("not a secondary index file");
    if (!yPath.empty()) {
      index.tree = openBlockFile(fs, yPath);
      if (!index.tree->header().isTree()) index.tree->damaged("not an index tree file");
      index.tree->setCacheBlocks(kTreeCacheBytes / index.tree->blockSize());
    }
    const FileHeader& db = data_->header();
    const int n = static_cast<int>(x.fields.size());
    const int keyFields = db.keyFieldCount;
    index.unkeyedTable = keyFields == 0;
    auto fieldNumber = [&](int i) { return static_cast<int>(x.fields[static_cast<size_t>(i)].number & 0x7FFF); };
    int m = -1;
    if (index.unkeyedTable) {
      m = n - 3;
    } else {
      for (int candidate = 1; candidate < n && m < 0; ++candidate) {
        int missing = 0;
        for (int j = 1; j <= keyFields; ++j) {
          bool indexed = false;
          for (int i = 0; i < candidate; ++i) indexed |= fieldNumber(i) == j;
          missing += indexed ? 0 : 1;
        }
        if (candidate + missing + 1 == n) m = candidate;
      }
    }
    if (m < 1) index.data->damaged("the index's fields do not match the table's key");
    index.indexedFields = m;
    int offset = 0;
    for (const auto& d : x.fields) {
      FieldLayout f;
      std::string letter;
      if (!fieldTypeFromCode(d.type, f.type, letter)) index.data->damaged("an index field has an unknown type");
      f.size = fieldByteSize(d);
      f.decimals = d.type == 0x17 ? d.size : 0;
      f.offset = offset;
      offset += f.size;
      index.layout.push_back(f);
    }
    for (int i = 0; i < m; ++i) {
      const int dbField = fieldNumber(i) - 1;
      if (dbField < 0 || dbField >= static_cast<int>(layout_.size()) ||
          layout_[static_cast<size_t>(dbField)].type != index.layout[static_cast<size_t>(i)].type ||
          layout_[static_cast<size_t>(dbField)].size != index.layout[static_cast<size_t>(i)].size)
        index.data->damaged("the index's fields do not match the table's fields");
      index.def.fields.push_back(dbField);
      if (x.fields[static_cast<size_t>(i)].number & 0x8000) index.def.descending = true;
    }
    if (index.unkeyedTable) {
      index.rowNumberField = m;
      index.hintField = m + 1;
    } else {
      int next = m;
      for (int j = 1; j <= keyFields; ++j) {
        int from = -1;
        for (int i = 0; i < m; ++i)
          if (fieldNumber(i) == j) from = i;
        if (from < 0) from = next++;
        index.primaryKeyFromX.push_back(from);
      }
      index.hintField = n - 1;
    }
    // An entry names its row by the data block it lies in (a Short), and by
    // the row's primary key (the table's key fields, as the table holds
    // them) or, in an unkeyed table, by its number.
    if (index.layout[static_cast<size_t>(index.hintField)].type != FieldType::Short)
      index.data->damaged("the index's block-number field is no Short");
    if (index.unkeyedTable && !isIntegerType(index.layout[static_cast<size_t>(index.rowNumberField)].type))
      index.data->damaged("the index's row-number field is no integer");
    for (size_t j = 0; j < index.primaryKeyFromX.size(); ++j) {
      const FieldLayout& f = index.layout[static_cast<size_t>(index.primaryKeyFromX[j])];
      if (f.type != layout_[j].type || f.size != layout_[j].size)
        index.data->damaged("the index's fields do not match the table's key");
    }
    for (int i = 0; i < m; ++i)
      if (isBlobType(index.layout[static_cast<size_t>(i)].type)) index.data->damaged("the index holds a blob field");
    const bool namedIndex = x.fileType == FileType::NamedSecondaryData ||
                            x.fileType == FileType::MaintainedNamedSecondaryData;
    index.def.name = namedIndex ? codePage_.decode(x.indexName)
                                : codePage_.decode(data_->header().fields[static_cast<size_t>(index.def.fields[0])].name);
    index.def.caseInsensitive = namedIndex && (x.indexFlags & 0x01);
    index.def.descending = index.def.descending || (x.indexFlags & 0x10);
    index.def.unique = (x.indexFlags & 0x20) != 0;
    index.def.maintained = x.fileType == FileType::MaintainedSecondaryData ||
                           x.fileType == FileType::MaintainedNamedSecondaryData;
    index.def.fileName = port::fileNameOf(xPath);
    // The key of an entry: every field before the hint (an unkeyed table's
    // end with its row number).
    const size_t keyEnd = static_cast<size_t>(index.unkeyedTable ? index.rowNumberField + 1 : index.hintField);
    index.order.emplace(collation_,
                        std::vector<FieldLayout>(index.layout.begin(),
                                                 index.layout.begin() + static_cast<std::ptrdiff_t>(keyEnd)),
                        index.def.caseInsensitive ? static_cast<size_t>(index.indexedFields) : 0);
    secondaries_.push_back(std::move(index));
  } catch (const EngineError& e) {
    companionProblems_.push_back(e.what());
  }
}

void Family::describe(const std::string& path) {
  const FileHeader& h = data_->header();
  info_.path = path;
  info_.format = formatName(h.version);
  info_.blockSize = static_cast<int>(h.blockSize());
  info_.headerRecordCount = h.recordCount;
  info_.codePage = codePage_.number();
  info_.languageDriver = languageDriverName(h);
  info_.keyFieldCount = h.keyFieldCount;
  info_.encrypted = h.encryptionKey != 0;
  info_.writeProtected = h.writeProtected != 0;
  for (size_t i = 0; i < h.fields.size(); ++i) {
    FieldDef def;
    def.name = codePage_.decode(h.fields[i].name);
    fieldTypeFromCode(h.fields[i].type, def.type, def.typeCode);
    def.size = h.fields[i].size;
    subjects_.push_back(tableFileName() + ": field \"" + def.name + "\"");
    info_.fields.push_back(def);
  }
  if (h.keyFieldCount > 0) {
    IndexDef primary;
    primary.primary = true;
    primary.unique = true;
    for (int i = 0; i < h.keyFieldCount; ++i) primary.fields.push_back(i);
    primary.fileName = primary_ ? primary_->fileName() : std::string();
    info_.indexes.push_back(primary);
  }
  for (const auto& s : secondaries_) info_.indexes.push_back(s.def);
  info_.notes.push_back(std::string("table type: ") + (h.keyFieldCount > 0 ? "keyed" : "unkeyed"));
  info_.notes.push_back("blocks: " + std::to_string(h.usedBlocks) + " used, " + std::to_string(h.fileBlocks) +
                        " in the file, first " + std::to_string(h.firstBlock) + ", last " +
                        std::to_string(h.lastBlock) + ", first free " + std::to_string(h.firstFreeBlock));
  if (primary_)
    info_.notes.push_back("primary index: " + std::to_string(primary_->header().indexLevels) + " level(s), " +
                          std::to_string(primary_->header().recordCount) + " entries");
  if (!blobPath_.empty()) info_.notes.push_back("blob file: " + port::fileNameOf(blobPath_));
  if (h.autoInc) info_.notes.push_back("last autoincrement value: " + std::to_string(h.autoInc));
  for (const auto& p : companionProblems_) info_.notes.push_back("unusable companion: " + p);
}

Value Family::readField(std::string_view record, int field) {
  const FieldLayout& f = layout_[static_cast<size_t>(field)];
  const std::string_view bytes = record.substr(static_cast<size_t>(f.offset), static_cast<size_t>(f.size));
  if (!isBlobType(f.type)) return decodeField(f, bytes, codePage_);
  const BlobRef ref = decodeBlobRef(bytes);
  if (ref.blank()) return Value::null();
  std::string blob;
  if (ref.inLeader() && ref.offset == 0) {
    blob = ref.leader.substr(0, ref.length);
  } else {
    if (!blobs_)
      throw tableError(subject(field), "the blob file (.MB) of the table is missing", ErrorKind::NotFound);
    blob = blobs_->read(ref, "field \"" + info_.fields[static_cast<size_t>(field)].name + "\"");
  }
  switch (f.type) {
    case FieldType::Memo: return Value::text(codePage_.decode(blob));
    case FieldType::FormattedMemo: return Value::text(codePage_.decode(formattedMemoText(blob, subject(field))));
    case FieldType::Graphic: return Value::bytes(std::string(withoutObjectPrefix(blob)));
    default: return Value::bytes(std::move(blob));
  }
}

}  // namespace quorvane::engine::paradox
