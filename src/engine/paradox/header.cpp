/*
 * Turns the header bytes of a Paradox file into a FileHeader and back. Decoding reads the fields
 * at fixed offsets, walks the variable part with a running position, checks field sizes against
 * the record size, and keeps the raw bytes. Encoding starts from those raw bytes and overwrites
 * the fixed fields, so whatever is not modelled survives; a header without raw bytes is laid out
 * from scratch. Both directions choose the sections by file type and version, so a change to the
 * layout has to be made in both.
 */
#include "engine/paradox/header.h"

#include <algorithm>

#include "engine/codepage.h"
#include "engine/error.h"
#include "engine/coding.h"

namespace quorvane::engine::paradox {

namespace {

// Both lengths include the closing NUL: layoutHeader cuts a name to 78 or 260 bytes.
constexpr size_t kTableNameLength = 79;
constexpr size_t kLongTableNameLength = 261;  // level 7

// Decoding and layout both take the slot's width from here; if they differed, the field names
// after it would be read from the wrong place.
size_t tableNameLength(uint8_t version) { return version >= 12 ? kLongTableNameLength : kTableNameLength; }

// Bounds-checked reading of the variable part.
class HeaderReader {
 public:
  // Keeps a view and a reference, so the bytes and the file name must outlive the reader.
  HeaderReader(std::string_view bytes, const std::string& fileName) : bytes_(bytes), fileName_(fileName) {}

  // Subtracting instead of adding keeps a huge n from wrapping around. Of 100 bytes, 2 at position
  // 98 pass, while 3 throw because 3 > 100 - 98.
  void need(size_t at, size_t n) const {
    if (at > bytes_.size() || n > bytes_.size() - at)
      throw tableError(fileName_, "the file header is truncated or damaged", ErrorKind::Damaged);
  }
  // The limit is a position in the bytes, not a length, and the NUL must lie before it. The result
  // leaves the NUL out, so callers step on by size() + 1; an empty name is valid and takes one
  // byte.
  std::string cString(size_t at, size_t limit) const {
    need(at, 1);
    const size_t end = std::min(bytes_.size(), limit);
    size_t n = at;
    while (n < end && bytes_[n] != '\0') ++n;
    if (n >= end) throw tableError(fileName_, "a name in the file header is not terminated", ErrorKind::Damaged);
    return std::string(bytes_.substr(at, n - at));
  }

 private:
  std::string_view bytes_;
  const std::string& fileName_;
};

bool validFileType(uint8_t t) { return t <= 8; }

// Language drivers of level 3 tables, which store only the sort-order byte.
struct DriverByte {
  uint8_t code;
  const char* name;
  int codePage;
};
constexpr DriverByte kLevel3Drivers[] = {
    {0x00, "ascii", 437}, {0xB7, "intl", 437},   {0x54, "intl850", 850}, {0xC0, "cyrr", 866},
    {0xB1, "hun852dc", 852}, {0x0D, "czech", 852}, {0xFC, "slovene", 852}, {0xF0, "swedfin", 437},
    {0x82, "nordan", 865}, {0xE6, "nordan40", 865},
};

// HP Roman-8, which the BLROM800 driver uses and which has no Windows code
// page number of its own (IBM calls it 1051).
constexpr int kRoman8 = 1051;

}  // namespace

bool FileHeader::isDataFile() const {
  return fileType == FileType::KeyedData || fileType == FileType::UnkeyedData;
}
bool FileHeader::isSecondaryData() const {
  return fileType == FileType::SecondaryData || fileType == FileType::MaintainedSecondaryData ||
         fileType == FileType::NamedSecondaryData || fileType == FileType::MaintainedNamedSecondaryData;
}
// Records of these files are six bytes longer than their fields together, which decodeHeader
// checks separately.
bool FileHeader::isTree() const {
  return fileType == FileType::PrimaryIndex || fileType == FileType::SecondaryTree ||
         fileType == FileType::NamedSecondaryTree;
}

// On an unknown code both outputs stay as they were, so they mean something only after true. A
// code added here needs an entry in kSizeRules too, because checkFieldDescriptors uses the rule it
// finds without testing for a missing one.
bool fieldTypeFromCode(uint8_t code, FieldType& type, std::string& letter) {
  struct Entry {
    uint8_t code;
    FieldType type;
    const char* letter;
  };
  static constexpr Entry kTypes[] = {
      {0x01, FieldType::Alpha, "A"},     {0x02, FieldType::Date, "D"},          {0x03, FieldType::Short, "S"},
      {0x04, FieldType::Long, "I"},      {0x05, FieldType::Money, "$"},         {0x06, FieldType::Number, "N"},
      {0x09, FieldType::Logical, "L"},   {0x0C, FieldType::Memo, "M"},          {0x0D, FieldType::Binary, "B"},
      {0x0E, FieldType::FormattedMemo, "F"}, {0x0F, FieldType::Ole, "O"},       {0x10, FieldType::Graphic, "G"},
      {0x14, FieldType::Time, "T"},      {0x15, FieldType::Timestamp, "@"},     {0x16, FieldType::Autoinc, "+"},
      {0x17, FieldType::Bcd, "#"},       {0x18, FieldType::Bytes, "Y"},
  };
  for (const auto& e : kTypes)
    if (e.code == code) {
      type = e.type;
      letter = e.letter;
      return true;
    }
  return false;
}

// For BCD the descriptor's size byte holds the decimal places instead of a length: a size of 4
// means four decimals in 17 bytes.
int fieldByteSize(const FieldDescriptor& field) { return field.type == 0x17 ? 17 : field.size; }

namespace {

// The sizes a descriptor may give each type: a fixed size, or a range (for
// BCD the range of its decimal places). A reader takes a field's bytes at
// the size its descriptor gives, so a size its type cannot have would have
// the values read from the wrong bytes, or past their end.
struct SizeRule {
  uint8_t code;
  int least, most;
};
constexpr SizeRule kSizeRules[] = {
    {0x01, 1, 255},  // Alpha
    {0x02, 4, 4},    // Date
    {0x03, 2, 2},    // Short
    {0x04, 4, 4},    // Long
    {0x05, 8, 8},    // Money
    {0x06, 8, 8},    // Number
    {0x09, 1, 1},    // Logical
    {0x0C, 11, 250}, // Memo: a leader of at least one byte and the 10-byte reference
    {0x0D, 10, 250}, // Binary: the leader may be empty
    {0x0E, 10, 250}, // Formatted memo
    {0x0F, 10, 250}, // OLE
    {0x10, 10, 250}, // Graphic
    {0x14, 4, 4},    // Time
    {0x15, 8, 8},    // Timestamp
    {0x16, 4, 4},    // Autoincrement
    {0x17, 0, 32},   // BCD: decimal places; the value takes 17 bytes
    {0x18, 1, 255},  // Bytes
};

// "field 2 \"Datum\"" (files without names: "field 2").
std::string fieldSubject(const FileHeader& h, size_t i) {
  std::string subject = "field " + std::to_string(i + 1);
  const std::string& name = h.fields[i].name;
  if (name.empty()) return subject;
  int codePage = impliedCodePage(h);
  // An unsupported code page falls back to 1252, so the message about a damaged field can still
  // show its name.
  if (!CodePage::supported(codePage)) codePage = 1252;
  return subject + " \"" + CodePage(codePage).decode(name) + "\"";
}

// Stops at the first bad field with an error naming it. The code page, sort order and field names
// must be decoded already, since the message needs them.
void checkFieldDescriptors(const FileHeader& h, const std::string& fileName) {
  for (size_t i = 0; i < h.fields.size(); ++i) {
    const FieldDescriptor& f = h.fields[i];
    FieldType type;
    std::string letter;
    if (!fieldTypeFromCode(f.type, type, letter))
      throw tableError(fileName, fieldSubject(h, i) + " has the unknown type code " + std::to_string(f.type),
                       ErrorKind::Damaged);
    const SizeRule* rule = std::find_if(std::begin(kSizeRules), std::end(kSizeRules),
                                        [&](const SizeRule& r) { return r.code == f.type; });
    // Both bounds are allowed sizes: 10 passes for type 0x0D, whose range starts there, but not
    // for 0x0C, which starts at 11.
    if (f.size >= rule->least && f.size <= rule->most) continue;
    const std::string typeName = fieldTypeName(type);
    const std::string article = std::string("AEIOU").find(typeName[0]) == std::string::npos ? "a " : "an ";
    std::string problem;
    if (f.type == 0x17)
      problem = " (BCD) has " + std::to_string(f.size) + " decimal places, but a BCD field has 0 to 32";
    else if (rule->least == rule->most)
      problem = " (" + typeName + ") has the size " + std::to_string(f.size) + ", but " + article + typeName +
                " field takes " + std::to_string(rule->least) + (rule->least == 1 ? " byte" : " bytes");
    else
      problem = " (" + typeName + ") has the size " + std::to_string(f.size) + ", but " + article + typeName +
                " field takes " + std::to_string(rule->least) + " to " + std::to_string(rule->most) + " bytes";
    throw tableError(fileName, fieldSubject(h, i) + problem, ErrorKind::Damaged);
  }
}

}  // namespace

// The ranges follow the version byte: 5 to 9 share one name, as do 10 and 11. Of the versions
// decodeHeader accepts, just 12 reaches the last line.
std::string formatName(uint8_t version) {
  if (version <= 3) return "Paradox 3.0";
  if (version == 4) return "Paradox 3.5";
  if (version <= 9) return "Paradox 4.x";
  if (version <= 11) return "Paradox 5.x";
  return "Paradox 7.x";
}

// The first source that answers wins: the stored code page, then the driver name, then the
// sort-order byte for versions below 5. With no code page or driver name, byte 0xC0 gives 866 in
// version 4 but 1252 in version 5, where the byte is not consulted.
int impliedCodePage(const FileHeader& h) {
  if (h.codePage != 0) return h.codePage;
  if (h.sortOrderId == "BLROM800") return kRoman8;
  if (h.version < 5)
    for (const auto& d : kLevel3Drivers)
      if (d.code == h.sortOrder) return d.codePage;
  return 1252;
}

// A stored driver name goes before the table. An empty result means that neither the name nor,
// below version 5, the sort-order byte identifies a driver.
std::string languageDriverName(const FileHeader& h) {
  if (!h.sortOrderId.empty()) return h.sortOrderId;
  if (h.version < 5)
    for (const auto& d : kLevel3Drivers)
      if (d.code == h.sortOrder) return d.name;
  return {};
}

// Takes the file's first bytes, at least the whole header; bytes beyond headerSize are ignored.
// Throws a Damaged error when a check fails, so a returned header has between 1 and 255 fields,
// with known types and sizes that add up to the record size.
FileHeader decodeHeader(std::string_view bytes, const std::string& fileName) {
  HeaderReader in(bytes, fileName);
  // This single check covers the reads at fixed offsets that follow, up to the end of the common
  // part.
  in.need(0, offset::kCommonHeaderEnd);
  FileHeader h;
  h.recordSize = le16At(bytes, offset::kRecordSize);
  h.headerSize = le16At(bytes, offset::kHeaderSize);
  const uint8_t type = u8At(bytes, offset::kFileType);
  if (!validFileType(type))
    throw tableError(fileName, "not a Paradox file (unknown file type " + std::to_string(type) + ")",
                     ErrorKind::Damaged);
  h.fileType = static_cast<FileType>(type);
  h.blockSizeKb = u8At(bytes, offset::kBlockSizeKb);
  h.recordCount = le32At(bytes, offset::kRecordCount);
  h.usedBlocks = le16At(bytes, offset::kUsedBlocks);
  h.fileBlocks = le16At(bytes, offset::kFileBlocks);
  h.firstBlock = le16At(bytes, offset::kFirstBlock);
  h.lastBlock = le16At(bytes, offset::kLastBlock);
  h.modifiedFlags1 = u8At(bytes, offset::kModifiedFlags1);
  h.indexFieldNumber = u8At(bytes, offset::kIndexFieldNumber);
  h.indexRoot = le16At(bytes, offset::kIndexRoot);
  h.indexLevels = u8At(bytes, offset::kIndexLevels);
  // Read as signed, so 0xFFFF becomes -1 and the range check below refuses it.
  const int fieldCount = static_cast<int16_t>(le16At(bytes, offset::kFieldCount));
  h.keyFieldCount = static_cast<int16_t>(le16At(bytes, offset::kKeyFieldCount));
  h.sortOrder = u8At(bytes, offset::kSortOrder);
  h.modifiedFlags2 = u8At(bytes, offset::kModifiedFlags2);
  h.indexChangeCount = u8At(bytes, offset::kIndexChangeCount);
  h.changeCount1 = u8At(bytes, offset::kChangeCount1);
  h.changeCount2 = u8At(bytes, offset::kChangeCount2);
  h.primaryChangeCopy = u8At(bytes, offset::kPrimaryChangeCopy);
  h.writeProtected = u8At(bytes, offset::kWriteProtected);
  h.version = u8At(bytes, offset::kVersion);
  h.maxBlocks = le16At(bytes, offset::kMaxBlocks);
  h.auxPasswords = u8At(bytes, offset::kAuxPasswords);
  h.autoInc = le32At(bytes, offset::kAutoInc);
  h.firstFreeBlock = le16At(bytes, offset::kFirstFreeBlock);
  h.indexUpdateRequired = u8At(bytes, offset::kIndexUpdateRequired);
  h.indexFlags = u8At(bytes, offset::kIndexFlags);
  // Provisional for files with a data header, where the key is read again from its second place
  // below.
  h.encryptionKey = le32At(bytes, offset::kEncryption1);

  if (h.version < 3 || h.version > 12)
    throw tableError(fileName, "not a Paradox file (unknown version " + std::to_string(h.version) + ")",
                     ErrorKind::Damaged);
  const uint32_t blockSize = h.blockSizeKb * 1024u;
  if (h.blockSizeKb == 0 || h.blockSizeKb > 32)
    throw tableError(fileName, "impossible block size " + std::to_string(blockSize), ErrorKind::Damaged);
  if (fieldCount <= 0 || fieldCount > 255)
    throw tableError(fileName, "impossible field count " + std::to_string(fieldCount), ErrorKind::Damaged);
  // A record has to fit into one block together with six more bytes: a 1 KB block takes records of
  // up to 1018 bytes.
  if (h.recordSize == 0 || h.recordSize + 6u > blockSize)
    throw tableError(fileName, "impossible record size " + std::to_string(h.recordSize), ErrorKind::Damaged);
  if (h.headerSize < offset::kCommonHeaderEnd)
    throw tableError(fileName, "impossible header size " + std::to_string(h.headerSize), ErrorKind::Damaged);
  // Only the header itself is decoded; what follows belongs to the blocks.
  const std::string_view header = bytes.substr(0, std::min<size_t>(bytes.size(), h.headerSize));
  HeaderReader hin(header, fileName);

  size_t at = offset::kCommonHeaderEnd;
  if (h.hasDataHeader()) {
    // Needed on its own because headerSize has so far been checked against the shorter common
    // part.
    hin.need(0, offset::kDataHeaderEnd);
    h.encryptionKey = le32At(bytes, offset::kEncryption2);
    h.fileUpdateTime = le32At(bytes, offset::kFileUpdateTime);
    h.codePage = le16At(bytes, offset::kCodePage);
    at = offset::kDataHeaderEnd;
  }
  const size_t n = static_cast<size_t>(fieldCount);
  hin.need(at, n * 2);
  h.fields.resize(n);
  for (size_t i = 0; i < n; ++i) {
    h.fields[i].type = u8At(bytes, at + 2 * i);
    h.fields[i].size = u8At(bytes, at + 2 * i + 1);
  }
  // The pointers are skipped, not followed, since the names are found by position. With 3 fields
  // this moves on 6 + 4 bytes, and 12 more when there are field names.
  at += n * 2 + 4;  // descriptors, table-name pointer
  if (h.hasFieldNames()) at += n * 4;  // field-name pointers
  const size_t nameLength = tableNameLength(h.version);
  hin.need(at, nameLength);
  {
    std::string_view name = header.substr(at, nameLength);
    // Without a NUL, find gives npos and the whole slot becomes the name, so an unterminated table
    // name is accepted where a field name would throw.
    h.tableName = std::string(name.substr(0, std::min(name.size(), name.find('\0'))));
  }
  at += nameLength;
  if (h.hasFieldNames()) {
    for (auto& f : h.fields) {
      // Names lie back to back, so a position depends on the lengths before it: "No" moves on 3
      // bytes and "Name" 5.
      f.name = hin.cString(at, header.size());
      at += f.name.size() + 1;
    }
  }
  if (h.hasDataHeader()) {
    const size_t numbersOffset = le16At(bytes, offset::kFieldNumbersOffset);
    // A stored offset counts from the end of the common header. Zero means none was given, and the
    // numbers are then taken to follow the field names directly.
    size_t numbersAt = numbersOffset ? numbersOffset + offset::kCommonHeaderEnd : at;
    hin.need(numbersAt, n * 2);
    for (size_t i = 0; i < n; ++i) h.fields[i].number = le16At(bytes, numbersAt + 2 * i);
    at = numbersAt + n * 2;
    const size_t sortOffset = le16At(bytes, offset::kSortOrderIdOffset);
    // The same rule as for the numbers: without an offset, the driver name is expected right
    // behind them.
    const size_t sortAt = sortOffset ? sortOffset + offset::kCommonHeaderEnd : at;
    h.sortOrderId = hin.cString(sortAt, header.size());
    at = sortAt + h.sortOrderId.size() + 1;
    const size_t indexNameOffset = le16At(bytes, offset::kIndexNameOffset);
    // Unlike the two parts before, the index name has no default place: a zero offset means there
    // is none.
    if (indexNameOffset) h.indexName = hin.cString(indexNameOffset + offset::kCommonHeaderEnd, header.size());
  }

  // Runs after the variable part is read, since its messages quote field names in the header's
  // code page.
  checkFieldDescriptors(h, fileName);
  int recordBytes = 0;
  // Summed by bytes taken, not by descriptor size. Fields of 20 and 4 bytes and a BCD field make
  // 41, so the record size must be 41, or 47 in a tree file.
  for (const auto& f : h.fields) recordBytes += fieldByteSize(f);
  if (recordBytes != h.recordSize && !h.isTree())
    throw tableError(fileName,
                     "the fields take " + std::to_string(recordBytes) + " bytes but the record size is " +
                         std::to_string(h.recordSize),
                     ErrorKind::Damaged);
  if (h.isTree() && recordBytes + 6 != h.recordSize)
    throw tableError(fileName, "the index record size does not match its key fields", ErrorKind::Damaged);
  // Kept without the blocks behind it; encodeHeader later writes the changed fields into a copy.
  h.raw = std::string(header);
  return h;
}

namespace {

uint16_t versionId(uint8_t version) {
  if (version >= 12) return 0x010C;
  if (version >= 10) return 0x010B;
  return 0x0109;
}

// The counterpart of decodeHeader's fixed reads: a field added to one belongs in the other. It
// leaves the descriptors and names alone, so out must already hold them and reach past the last
// offset written.
void putFixedFields(const FileHeader& h, std::string& out) {
  putLe16(out, offset::kRecordSize, h.recordSize);
  putLe16(out, offset::kHeaderSize, h.headerSize);
  putU8(out, offset::kFileType, static_cast<uint8_t>(h.fileType));
  putU8(out, offset::kBlockSizeKb, h.blockSizeKb);
  putLe32(out, offset::kRecordCount, h.recordCount);
  putLe16(out, offset::kUsedBlocks, h.usedBlocks);
  putLe16(out, offset::kFileBlocks, h.fileBlocks);
  putLe16(out, offset::kFirstBlock, h.firstBlock);
  putLe16(out, offset::kLastBlock, h.lastBlock);
  putU8(out, offset::kModifiedFlags1, h.modifiedFlags1);
  putU8(out, offset::kIndexFieldNumber, h.indexFieldNumber);
  putLe16(out, offset::kIndexRoot, h.indexRoot);
  putU8(out, offset::kIndexLevels, h.indexLevels);
  putLe16(out, offset::kFieldCount, static_cast<uint16_t>(h.fields.size()));
  putLe16(out, offset::kKeyFieldCount, static_cast<uint16_t>(h.keyFieldCount));
  putU8(out, offset::kSortOrder, h.sortOrder);
  putU8(out, offset::kModifiedFlags2, h.modifiedFlags2);
  putU8(out, offset::kIndexChangeCount, h.indexChangeCount);
  putU8(out, offset::kChangeCount1, h.changeCount1);
  putU8(out, offset::kChangeCount2, h.changeCount2);
  putU8(out, offset::kPrimaryChangeCopy, h.primaryChangeCopy);
  putU8(out, offset::kWriteProtected, h.writeProtected);
  putU8(out, offset::kVersion, h.version);
  putLe16(out, offset::kMaxBlocks, h.maxBlocks);
  putU8(out, offset::kAuxPasswords, h.auxPasswords);
  putLe32(out, offset::kAutoInc, h.autoInc);
  putLe16(out, offset::kFirstFreeBlock, h.firstFreeBlock);
  putU8(out, offset::kIndexUpdateRequired, h.indexUpdateRequired);
  putU8(out, offset::kIndexFlags, h.indexFlags);
  if (h.hasDataHeader()) {
    putLe32(out, offset::kEncryption1, 0xFF00FF00u);  // the key lives at 0x5C from level 4 on
    putLe32(out, offset::kEncryption2, h.encryptionKey);
    putLe32(out, offset::kFileUpdateTime, h.fileUpdateTime);
    putLe16(out, offset::kCodePage, h.codePage);
  } else {
    // Without a data header the key has just this place, the one decodeHeader reads first.
    putLe32(out, offset::kEncryption1, h.encryptionKey);
  }
}

// The full layout of a header that was not read from a file.
std::string layoutHeader(const FileHeader& h) {
  const size_t n = h.fields.size();
  // The fixed part stays zero here apart from the values set at the end; encodeHeader fills in the
  // rest through putFixedFields.
  std::string out(h.hasDataHeader() ? offset::kDataHeaderEnd : offset::kCommonHeaderEnd, '\0');
  for (const auto& f : h.fields) {
    out += static_cast<char>(f.type);
    out += static_cast<char>(f.size);
  }
  // The pointers to the table name and the field names are left zero, and decodeHeader steps over
  // them.
  out.append(4, '\0');
  if (h.hasFieldNames()) out.append(n * 4, '\0');
  // Cutting one byte short of the slot before padding leaves room for at least one NUL.
  std::string tableName = h.tableName.substr(0, tableNameLength(h.version) - 1);
  tableName.resize(tableNameLength(h.version), '\0');
  out += tableName;
  if (h.hasFieldNames())
    for (const auto& f : h.fields) out += f.name + '\0';
  size_t numbersAt = 0, sortAt = 0, indexNameAt = 0;
  if (h.hasDataHeader()) {
    // Numbers, driver name and index name follow in the order decodeHeader assumes when an offset
    // is missing.
    numbersAt = out.size();
    for (const auto& f : h.fields) {
      // Low byte first, as le16At reads it back: 258 is stored as 02 01.
      out += static_cast<char>(f.number & 0xFF);
      out += static_cast<char>(f.number >> 8);
    }
    sortAt = out.size();
    out += h.sortOrderId + '\0';
    if (!h.indexName.empty()) {
      indexNameAt = out.size();
      out += h.indexName + '\0';
    }
  }
  // Measured before the padding, because kRealHeaderSize records the bytes in use and not the
  // padded size.
  const size_t used = out.size();
  if (out.size() < h.headerSize) out.resize(h.headerSize, '\0');
  if (h.hasFieldNames()) {
    putLe16(out, 0x3E, 0x0F1F);
    putU8(out, 0x56, 0x20);
  }
  if (h.hasDataHeader()) {
    putLe16(out, 0x58, versionId(h.version));
    putLe16(out, 0x5A, versionId(h.version));
    if (h.isDataFile()) putLe16(out, 0x64, static_cast<uint16_t>(n + 1));
    // Stored relative to the end of the common header, which decodeHeader adds again.
    putLe16(out, offset::kFieldNumbersOffset, static_cast<uint16_t>(numbersAt - offset::kCommonHeaderEnd));
    // Zero can stand for no index name, since a real one lies behind the fixed part and has a
    // position above zero.
    if (indexNameAt) putLe16(out, offset::kIndexNameOffset, static_cast<uint16_t>(indexNameAt - offset::kCommonHeaderEnd));
    putU8(out, 0x6C, 1);
    putU8(out, 0x6D, 1);
    putLe16(out, offset::kSortOrderIdOffset, static_cast<uint16_t>(sortAt - offset::kCommonHeaderEnd));
    putLe16(out, offset::kRealHeaderSize, static_cast<uint16_t>(used));
  }
  return out;
}

}  // namespace

// With raw bytes present, descriptors and names come from them, so changes to those members of the
// FileHeader do not show in the result. Clearing raw has the whole header laid out anew.
std::string encodeHeader(const FileHeader& header) {
  std::string out = header.raw.empty() ? layoutHeader(header) : header.raw;
  // Raw bytes can be shorter than headerSize, for example after headerSize was raised; the gap is
  // filled with zeros.
  if (out.size() < header.headerSize) out.resize(header.headerSize, '\0');
  putFixedFields(header, out);
  return out;
}

// Gives the header's start up to kDataHeaderEnd, enough for a commit that changes counts and
// flags. In a file without a data header, the bytes past the common part are the raw ones,
// unchanged. Without raw bytes the whole header is returned.
std::string encodeHeaderFixedPart(const FileHeader& header) {
  if (header.raw.empty()) return encodeHeader(header);
  std::string out = header.raw.substr(0, std::min<size_t>(header.raw.size(), offset::kDataHeaderEnd));
  putFixedFields(header, out);
  return out;
}

}  // namespace quorvane::engine::paradox
