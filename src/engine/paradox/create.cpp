/*
 * Creates the files of a new, empty Paradox table from a TableSpec: the table itself, its primary
 * index, two files for each secondary index, and a blob file when a field needs one. The checks
 * and the building of every file's bytes run first, in memory, so a refused specification leaves
 * nothing on disk. The table's header is filled in before the others, because the index headers
 * copy its version, driver, change counts and field descriptors. Only then are the files written,
 * under temporary names, and renamed into place.
 */
#include "engine/paradox/create.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <set>

#include "engine/ascii.h"
#include "engine/codepage.h"
#include "engine/error.h"
#include "engine/paradox/blob_file.h"
#include "engine/paradox/collation.h"
#include "engine/coding.h"
#include "engine/paradox/header.h"

namespace quorvane::engine::paradox {

namespace {

// What createTable needs to know of a field type: the code stored in the descriptor, the byte size
// if the type fixes one, and the lowest table level that may hold it.
struct TypeInfo {
  FieldType type;
  uint8_t code;
  int fixedSize;  // 0: sized by the FieldSpec
  int minLevel;
};
// A type without a row here is refused by createTable. Where the third value is 0, the size comes
// from the FieldSpec and is range-checked there; otherwise the FieldSpec's size is ignored.
constexpr TypeInfo kTypes[] = {
    {FieldType::Alpha, 0x01, 0, 4},   {FieldType::Date, 0x02, 4, 4},     {FieldType::Short, 0x03, 2, 4},
    {FieldType::Long, 0x04, 4, 5},    {FieldType::Money, 0x05, 8, 4},    {FieldType::Number, 0x06, 8, 4},
    {FieldType::Logical, 0x09, 1, 5}, {FieldType::Memo, 0x0C, 0, 4},     {FieldType::Binary, 0x0D, 0, 4},
    {FieldType::Time, 0x14, 4, 5},    {FieldType::Timestamp, 0x15, 8, 5}, {FieldType::Autoinc, 0x16, 4, 5},
    {FieldType::Bcd, 0x17, 0, 5},     {FieldType::Bytes, 0x18, 0, 5},
};

// Level 7 gives 12, level 5 gives 11 and level 4 gives 9; createTable refuses other levels before
// a table header takes this byte.
uint8_t versionByte(int level) { return level >= 7 ? 12 : level >= 5 ? 11 : 9; }

// Marked noreturn because callers go straight on to use what they have just tested, such as the
// type pointer after its null check.
[[noreturn]] void invalid(const std::string& table, const std::string& problem) {
  throw tableError(table, problem, ErrorKind::General);
}

// The header size a layout needs, rounded up to whole 2 KB as the format's
// own engine sizes its headers.
void sizeHeader(FileHeader& h) {
  // The header is encoded once with no size set, only to measure it. An encoding of 2048 bytes
  // keeps 2048, one of 2049 becomes 4096. Call this after the fields and names are in place, since
  // a later addition would not be counted.
  h.headerSize = 0;
  h.raw.clear();
  const size_t needed = encodeHeader(h).size();
  h.headerSize = static_cast<uint16_t>((needed + 0x7FF) / 0x800 * 0x800);
}

struct NewFile {
  std::string name;
  std::string bytes;
};

// The secondary index files of one IndexSpec.
struct IndexPlan {
  // The first entry also names the file of an unnamed index and goes into the index header as its
  // field number.
  std::vector<int> fields;  // DB field positions, leading first
  bool named = false;
  std::string xName, yName;
};

// Builds the first unit of an empty blob file. The unit starts zero-filled, so every offset not
// set below stays zero.
std::string blobHeaderUnit() {
  std::string unit(kBlobUnit, '\0');
  putLe16(unit, 1, 1);  // the header unit spans one unit
  putLe16(unit, 3, 1);  // modification count
  const uint8_t constants[] = {0x82, 0x73, 0x02, 0x00, 0x29};
  for (size_t i = 0; i < sizeof constants; ++i) putU8(unit, 5 + i, constants[i]);
  putLe16(unit, 0x0B, 0x1000);
  putLe16(unit, 0x0D, 0x1000);
  putU8(unit, 0x10, 0x10);
  putLe16(unit, 0x11, 0x0040);
  putLe16(unit, 0x13, 0x0800);
  putLe16(unit, 0x29, 0x02A1);
  return unit;
}

}  // namespace

void createTable(const std::string& path, const TableSpec& spec, port::FileSystem* fileSystem) {
  // A null file system means the default one.
  port::FileSystem& fs = fileSystem ? *fileSystem : port::defaultFileSystem();
  const std::string table = port::fileNameOf(path);
  const size_t dot = table.rfind('.');
  if (dot == std::string::npos || asciiUpper(table.substr(dot)) != ".DB") invalid(table, "a Paradox table's name must end in .DB");
  // The stem is everything before the last dot, and every companion file is named from it:
  // "ORDERS.DB" leads to "ORDERS.PX", "ORDERS.MB" and so on.
  const std::string stem = table.substr(0, dot);
  const std::string directory = port::directoryOf(path);

  // The table asked for: its language driver, fields and indexes.
  const Collation* driver = Collation::find(spec.languageDriver, spec.codePage);
  // A nonzero code page here means the driver's ID is known but not together with the code page
  // asked for. An unknown ID skips this block and ends in the Unsupported error below.
  if (!driver && Collation::codePageOf(spec.languageDriver) != 0) {
    FileHeader probe;
    probe.version = versionByte(7);
    probe.sortOrderId = spec.languageDriver;
    probe.codePage = static_cast<uint16_t>(spec.codePage);
    driver = Collation::forHeader(probe);  // an 'ascii' driver takes any code page
    if (!driver)
      invalid(table, "language driver \"" + spec.languageDriver + "\" orders text of code page " +
                         std::to_string(Collation::codePageOf(spec.languageDriver)) + ", not of code page " +
                         std::to_string(spec.codePage));
  }
  if (!driver)
    throw tableError(table, "language driver \"" + spec.languageDriver + "\" is not one whose order this program keeps",
                     ErrorKind::Unsupported);
  if (spec.level != 4 && spec.level != 5 && spec.level != 7) invalid(table, "the table level must be 4, 5 or 7");
  // Level 4 allows 1 to 4 KB. Levels 5 and 7 allow up to 32 KB, but above 4 KB only even sizes, so
  // 5 is refused and 6 accepted.
  const int maxKb = spec.level >= 5 ? 32 : 4;
  if (spec.blockSizeKb < 1 || spec.blockSizeKb > maxKb || (spec.blockSizeKb > 4 && spec.blockSizeKb % 2))
    invalid(table, "a block size of " + std::to_string(spec.blockSizeKb) + " KB is not allowed at this level");
  if (!CodePage::supported(spec.codePage)) invalid(table, "code page " + std::to_string(spec.codePage) + " is not supported");
  const CodePage codePage(spec.codePage);
  if (spec.fields.empty() || spec.fields.size() > 255) invalid(table, "a table has 1 to 255 fields");
  if (spec.keyFieldCount < 0 || spec.keyFieldCount > 16 || spec.keyFieldCount > static_cast<int>(spec.fields.size()))
    invalid(table, "a primary key has 0 to 16 fields, the leading ones");

  FileHeader db;
  db.version = versionByte(spec.level);
  db.fileType = spec.keyFieldCount > 0 ? FileType::KeyedData : FileType::UnkeyedData;
  db.blockSizeKb = static_cast<uint8_t>(spec.blockSizeKb);
  db.keyFieldCount = static_cast<int16_t>(spec.keyFieldCount);
  db.sortOrder = driver->sortOrderByte();
  db.sortOrderId = driver->headerId();
  db.codePage = static_cast<uint16_t>(spec.codePage);
  db.changeCount1 = 2;  // a table with a primary index needs at least 2 here
  db.changeCount2 = 1;
  db.fileUpdateTime = static_cast<uint32_t>(std::time(nullptr));
  db.tableName = table;
  std::set<std::string> names;
  int recordSize = 0;
  for (size_t i = 0; i < spec.fields.size(); ++i) {
    const FieldSpec& f = spec.fields[i];
    const std::string subject = table + ": field \"" + f.name + "\"";
    // The length limit applies to the name as encoded in the table's code page, which is also the
    // form stored in the descriptor.
    const std::string encodedName = codePage.encode(f.name);
    if (f.name.empty() || encodedName.size() > 25) invalid(subject, "a field name has 1 to 25 characters");
    // Names are compared without regard to letter case, so "City" and "CITY" clash. The index code
    // below relies on this when it looks fields up by name.
    if (!names.insert(asciiUpper(f.name)).second) invalid(subject, "two fields have this name");
    const TypeInfo* type = nullptr;
    for (const auto& t : kTypes)
      if (t.type == f.type) type = &t;
    if (!type) invalid(subject, std::string("fields of type ") + fieldTypeName(f.type) + " cannot be created");
    if (spec.level < type->minLevel) invalid(subject, std::string(fieldTypeName(f.type)) + " fields need a level 5 or 7 table");
    int size = type->fixedSize;
    if (size == 0) {
      size = f.size;
      // The ranges differ by type: a size of 10 is accepted for Binary but refused for Memo. No
      // range goes beyond 255, so the size fits the descriptor's single byte.
      const bool ok = f.type == FieldType::Alpha || f.type == FieldType::Bytes ? size >= 1 && size <= 255
                      : f.type == FieldType::Memo                           ? size >= 11 && size <= 250
                      : f.type == FieldType::Binary                         ? size >= 10 && size <= 250
                                                                            : size >= 0 && size <= 32;  // BCD
      if (!ok) invalid(subject, "the size " + std::to_string(size) + " is not allowed for its type");
    }
    // The primary key is always the leading fields, so the position alone tells whether a field
    // belongs to it.
    if (static_cast<int>(i) < spec.keyFieldCount && (isBlobType(f.type) || f.type == FieldType::Logical))
      invalid(subject, "a key field cannot be of this type");
    FieldDescriptor d;
    d.type = type->code;
    d.size = static_cast<uint8_t>(size);
    d.name = encodedName;
    d.number = static_cast<uint16_t>(i + 1);
    db.fields.push_back(d);
    recordSize += fieldByteSize(d);
  }
  // Two limits apply, and the smaller one decides. A keyed level 5 table may have records of 10800
  // bytes, but with 4 KB blocks the second test stops at 4096 - 6 = 4090.
  const int recordLimit = spec.keyFieldCount > 0 ? (spec.level >= 5 ? 10800 : 1350) : (spec.level >= 5 ? 32750 : 4000);
  if (recordSize > recordLimit || recordSize + 6 > spec.blockSizeKb * 1024)
    invalid(table, "the record (" + std::to_string(recordSize) + " bytes) is too long for the table's level and block size");
  db.recordSize = static_cast<uint16_t>(recordSize);
  sizeHeader(db);

  std::vector<NewFile> files;
  uint16_t handle = 3;  // the small per-file numbers the format's own engine leaves at 0x12
  // The number is patched into the encoded bytes, not set in the header struct. It rises with each
  // call: the .DB gets 3, the .PX 4, the first index's two files 5 and 6. The blob file does not
  // pass through here and gets none.
  auto add = [&](const std::string& name, const FileHeader& h) {
    std::string bytes = encodeHeader(h);
    putLe16(bytes, 0x12, handle++);
    files.push_back({name, std::move(bytes)});
  };
  // The table must be added first: the renaming at the end runs backwards through the list, which
  // puts entry 0 last.
  add(table, db);

  // Copies the type and size of the given table fields but drops their names and numbers, for use
  // in a tree file's header.
  auto keyDescriptors = [&](const std::vector<int>& positions) {
    std::vector<FieldDescriptor> list;
    for (int p : positions) {
      FieldDescriptor d = db.fields[static_cast<size_t>(p)];
      d.name.clear();
      d.number = 0;
      list.push_back(d);
    }
    return list;
  };
  // The header shared by the primary index and the secondary trees. An entry is the key's bytes
  // plus six more, so a key of one 4-byte Long gives records of 10 bytes. Blocks are 2 KB here,
  // whatever the table's own block size.
  auto treeHeader = [&](FileType type, const std::vector<FieldDescriptor>& keyFields, const std::string& name) {
    FileHeader t;
    t.version = db.version;
    t.fileType = type;
    t.blockSizeKb = 2;
    t.sortOrder = db.sortOrder;
    t.fields = keyFields;
    int keyBytes = 0;
    for (const auto& f : keyFields) keyBytes += fieldByteSize(f);
    t.recordSize = static_cast<uint16_t>(keyBytes + 6);
    t.indexRoot = 1;  // an empty tree, as a new table has
    t.indexLevels = 0;
    t.changeCount1 = 0;
    t.indexChangeCount = db.changeCount1;  // the same step as the table's count from the start
    t.autoInc = 1;
    t.tableName = name;
    sizeHeader(t);
    return t;
  };

  std::vector<int> keyPositions;
  for (int i = 0; i < spec.keyFieldCount; ++i) keyPositions.push_back(i);
  if (spec.keyFieldCount > 0) {
    FileHeader px = treeHeader(FileType::PrimaryIndex, keyDescriptors(keyPositions), stem + ".PX");
    add(stem + ".PX", px);
  } else if (!spec.indexes.empty()) {
    invalid(table, "secondary indexes are maintained only on keyed tables");
  }

  // Secondary indexes.
  std::set<std::string> indexNames, fileNames;
  int namedCount = 0;
  for (const IndexSpec& index : spec.indexes) {
    const std::string subject = table + ": index \"" + index.name + "\"";
    if (index.name.empty() || !indexNames.insert(asciiUpper(index.name)).second) invalid(subject, "every index needs a name of its own");
    if (index.fields.empty() || index.fields.size() > 16) invalid(subject, "an index has 1 to 16 fields");
    IndexPlan plan;
    for (const auto& name : index.fields) {
      int position = -1;
      for (size_t i = 0; i < spec.fields.size(); ++i)
        if (asciiUpper(spec.fields[i].name) == asciiUpper(name)) position = static_cast<int>(i);
      if (position < 0) invalid(subject, "there is no field \"" + name + "\"");
      if (isBlobType(spec.fields[static_cast<size_t>(position)].type)) invalid(subject, "a blob field cannot be indexed");
      plan.fields.push_back(position);
    }
    // An index stays unnamed only if it is case-sensitive, has a single field and bears that
    // field's name. This choice decides the file names, the file types and whether the name is
    // stored in the header.
    plan.named = index.caseInsensitive || plan.fields.size() > 1 ||
                 asciiUpper(spec.fields[static_cast<size_t>(plan.fields[0])].name) != asciiUpper(index.name);
    if (plan.named) {
      // Named indexes are numbered among themselves, from .XG0 and .YG0 on. G is not a hexadecimal
      // digit, so these names never meet those of unnamed indexes.
      plan.xName = stem + ".XG" + std::to_string(namedCount);
      plan.yName = stem + ".YG" + std::to_string(namedCount);
      ++namedCount;
    } else {
      char suffix[8];
      // The suffix is the field's number, counted from 1, in two hexadecimal digits: the 26th
      // field gives .X1A and .Y1A. With at most 255 fields it never needs a third digit.
      std::snprintf(suffix, sizeof suffix, "%02X", plan.fields[0] + 1);
      plan.xName = stem + ".X" + suffix;
      plan.yName = stem + ".Y" + suffix;
    }
    if (!fileNames.insert(asciiUpper(plan.xName)).second) invalid(subject, "two indexes of the same field would share a file");

    // The index's record: its fields, the primary key's other fields, the hint.
    FileHeader x;
    x.version = db.version;
    x.fileType = plan.named ? FileType::MaintainedNamedSecondaryData : FileType::MaintainedSecondaryData;
    x.blockSizeKb = db.blockSizeKb;
    x.sortOrder = db.sortOrder;
    x.sortOrderId = db.sortOrderId;
    x.codePage = db.codePage;
    x.indexFieldNumber = static_cast<uint8_t>(plan.fields[0] + 1);
    x.indexFlags = plan.named && index.caseInsensitive ? 0x01 : 0x00;
    x.indexChangeCount = 0xFF;
    x.changeCount1 = db.changeCount1;
    x.changeCount2 = db.changeCount2;
    x.primaryChangeCopy = db.changeCount1;
    x.fileUpdateTime = db.fileUpdateTime;
    x.tableName = plan.xName;
    if (plan.named) x.indexName = codePage.encode(index.name);
    // Appending the primary key's remaining fields makes entries with equal indexed values
    // distinct and leads each one back to its record. Key fields that are already indexed are not
    // repeated.
    std::vector<int> xFields = plan.fields;
    for (int k : keyPositions)
      if (std::find(plan.fields.begin(), plan.fields.end(), k) == plan.fields.end()) xFields.push_back(k);
    int xSize = 0;
    for (size_t i = 0; i < xFields.size(); ++i) {
      FieldDescriptor d = db.fields[static_cast<size_t>(xFields[i])];
      // Indexed fields keep their number in the table, while the added key fields are numbered by
      // their place in this record. With a key of fields 1 and 2 and an index on field 4, the
      // numbers are 4, 2, 3, and the hint gets 4.
      d.number = i < plan.fields.size() ? static_cast<uint16_t>(plan.fields[i] + 1) : static_cast<uint16_t>(i + 1);
      x.fields.push_back(d);
      xSize += fieldByteSize(d);
    }
    FieldDescriptor hint;
    hint.type = 0x03;
    hint.size = 2;
    hint.name = "Blk Num";
    hint.number = static_cast<uint16_t>(xFields.size() + 1);
    x.fields.push_back(hint);
    x.recordSize = static_cast<uint16_t>(xSize + 2);
    // The hint is left out of the count, so it is stored in each entry but is not part of the key.
    x.keyFieldCount = static_cast<int16_t>(xFields.size());
    if (x.recordSize + 6u > x.blockSize()) invalid(subject, "its entries are too long for the block size");
    sizeHeader(x);
    add(plan.xName, x);
    // The tree's key is the index file's whole key; the last descriptor, the hint, is cut off.
    std::vector<FieldDescriptor> yFields(x.fields.begin(), x.fields.end() - 1);
    for (auto& d : yFields) {
      d.name.clear();
      d.number = 0;
    }
    FileHeader y = treeHeader(plan.named ? FileType::NamedSecondaryTree : FileType::SecondaryTree, yFields, plan.yName);
    // The tree's count is tied to its own index file instead of the table; both start from the
    // same value.
    y.indexChangeCount = x.changeCount1;
    y.autoInc = 2;
    add(plan.yName, y);
  }
  bool blobs = false;
  for (const auto& f : spec.fields) blobs |= isBlobType(f.type);
  // One blob file serves all blob fields of the table, however many there are.
  if (blobs) files.push_back({stem + ".MB", blobHeaderUnit()});

  // Nothing may exist yet; then every file is written under a temporary name
  // and renamed, the .DB last, so that a half-made family is never a table.
  for (const auto& f : files)
    if (port::findCaseInsensitive(fs, directory, f.name))
      throw tableError(table, "a file of the table exists already (" + f.name + ")", ErrorKind::General);
  // Runs parallel to files: entry i is the temporary name of file i, or empty once that file has
  // been renamed.
  std::vector<std::string> written;
  try {
    for (const auto& f : files) {
      const std::string temporary = port::joinPath(directory, f.name + ".new");
      written.push_back(temporary);
      auto out = fs.open(temporary, port::OpenMode::CreateNew);
      out->writeAt(0, f.bytes.data(), f.bytes.size());
      // The contents are synced before any rename, so that a final name does not appear ahead of
      // its data.
      out->sync();
    }
    // Counts down to 0 inclusive; the decrement sits in the condition because an unsigned index
    // could not go below zero to end the loop.
    for (size_t i = files.size(); i-- > 0;) {
      fs.rename(written[i], port::joinPath(directory, files[i].name));
      written[i].clear();
    }
    // Makes the renames themselves durable. A path without a directory part means the current
    // directory.
    fs.syncDirectory(directory.empty() ? "." : directory);
  } catch (...) {
    // Removes only what still has its temporary name, then passes the original error on to the
    // caller.
    for (const auto& w : written)
      if (!w.empty()) fs.remove(w);
    throw;
  }
}

}  // namespace quorvane::engine::paradox
