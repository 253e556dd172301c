#include "engine/paradox/family.h"

#include <algorithm>
#include <cctype>

#include "engine/error.h"
#include "engine/paradox/crypt.h"
#include "engine/paradox/family_lock.h"
#include "engine/paradox/index_order.h"
#include "engine/paradox/journal.h"
#include "engine/paradox/transaction.h"

namespace quorvane::engine::paradox {

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Drivers whose sort order is the plain order of the code-page bytes.
constexpr const char* kByteOrderDrivers[] = {"ascii", "DBWINUS0"};

// The blocks of an index tree a family keeps in memory: the upper levels of
// the largest trees, and the whole of most.
constexpr size_t kTreeCacheBytes = 4 << 20;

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
  return std::make_unique<BlockFile>(openFile(fs, path), port::fileNameOf(path));
}

void recoverInterruptedPost(port::FileSystem& fs, const std::string& path) {
  const std::string directory = port::directoryOf(path);
  const auto journalPath = port::findCaseInsensitive(fs, directory, port::fileNameOf(journalPathFor(path)));
  if (!journalPath) return;
  if (!journalInUse(*fs.open(*journalPath, port::OpenMode::ReadOnly))) return;
  const std::string table = port::fileNameOf(path);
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
  WriteLockGuard lock(*db, table);
  recoverFromJournal(fs, *journal, directory, syncMode() == SyncMode::Durable);
}

std::unique_ptr<Family> Family::openFamily(const std::string& path, const OpenOptions& options, bool askPassword) {
  port::FileSystem& fs = options.fileSystem ? *options.fileSystem : port::defaultFileSystem();
  recoverInterruptedPost(fs, path);
  std::unique_ptr<Family> family(new Family());
  family->openingLock_ = fs.open(path, port::OpenMode::ReadOnly);
  if (!takeWriteLock(*family->openingLock_, port::LockKind::Shared, kWriteLockWait))
    throw tableError(port::fileNameOf(path), "another program is writing to the table and did not finish in time; try again",
                     ErrorKind::Locked);
  family->fs_ = &fs;
  family->path_ = path;
  family->readOnlyAsked_ = options.readOnly;
  family->mayWrite_ = family->familyWritable(fs, path);
  family->writable_ = !options.readOnly && family->mayWrite_;
  family->data_ = family->openBlockFile(fs, path);
  const FileHeader& h = family->data_->header();
  if (!h.isDataFile()) family->data_->damaged("not a Paradox table (it is an index file)");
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
  const std::string stem = upper(dot == std::string::npos ? name : name.substr(0, dot));
  for (const auto& entry : fs.list(directory.empty() ? "." : directory)) {
    const std::string u = upper(entry);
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

bool Family::byteOrderCollation() const {
  const FileHeader& h = data_->header();
  if (h.sortOrderId.empty()) return h.sortOrder == 0;
  for (const char* name : kByteOrderDrivers)
    if (h.sortOrderId == name) return true;
  return false;
}

void Family::findCompanions(port::FileSystem& fs, const std::string& path) {
  const std::string directory = port::directoryOf(path);
  const std::string name = port::fileNameOf(path);
  const size_t dot = name.rfind('.');
  const std::string stem = upper(dot == std::string::npos ? name : name.substr(0, dot));
  std::vector<std::string> entries = fs.list(directory.empty() ? "." : directory);
  std::sort(entries.begin(), entries.end());
  // Exact-case names first, so that the exact match wins over a case variant.
  auto byRole = [&](const std::string& extension) -> std::optional<std::string> {
    std::optional<std::string> found;
    for (const auto& e : entries) {
      if (upper(e) != stem + extension) continue;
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
    } catch (const EngineError& e) {
      companionProblems_.push_back(e.what());
    }
  }
  // Secondary indexes: .Xnn with .Ynn (nn: two hex digits), .XGn with .YGn.
  for (const auto& e : entries) {
    const std::string u = upper(e);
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
