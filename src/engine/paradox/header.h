// The header shared by every file of a table family (.DB, .PX, .Xnn/.Ynn,
// .XGn/.YGn): decoded into FileHeader and encoded back.
//
// A decoded header keeps the bytes it came from, so that encoding a header
// read from disk changes only the fields a writer touched and keeps every
// byte whose meaning is unknown. A header built from nothing (table
// creation) is laid out in full by encodeHeader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/schema.h"

namespace quorvane::engine::paradox {

enum class FileType : uint8_t {
  KeyedData = 0,
  PrimaryIndex = 1,
  UnkeyedData = 2,
  SecondaryData = 3,             // .Xnn, not maintained
  SecondaryTree = 4,             // .Ynn
  MaintainedSecondaryData = 5,   // .Xnn
  NamedSecondaryData = 6,        // .XGn, not maintained
  NamedSecondaryTree = 7,        // .YGn
  MaintainedNamedSecondaryData = 8,  // .XGn
};

// A field as the header declares it: the format's type code and its size
// byte (for BCD the number of decimal places; the record holds 17 bytes).
struct FieldDescriptor {
  uint8_t type = 0;
  uint8_t size = 0;
  std::string name;  // bytes in the table's code page ("" in .PX/.Y files)
  uint16_t number = 0;  // the field-number array entry (level 4 and later)
};

// Offsets of the header fields a reader or writer uses.
namespace offset {
constexpr size_t kRecordSize = 0x00, kHeaderSize = 0x02, kFileType = 0x04, kBlockSizeKb = 0x05,
                 kRecordCount = 0x06, kUsedBlocks = 0x0A, kFileBlocks = 0x0C, kFirstBlock = 0x0E,
                 kLastBlock = 0x10, kModifiedFlags1 = 0x14, kIndexFieldNumber = 0x15, kIndexRoot = 0x1E,
                 kIndexLevels = 0x20, kFieldCount = 0x21, kKeyFieldCount = 0x23, kEncryption1 = 0x25,
                 kSortOrder = 0x29, kModifiedFlags2 = 0x2A, kIndexChangeCount = 0x2C, kChangeCount1 = 0x2D,
                 kChangeCount2 = 0x2E, kPrimaryChangeCopy = 0x2F, kWriteProtected = 0x38, kVersion = 0x39,
                 kMaxBlocks = 0x3A, kAuxPasswords = 0x3D, kAutoInc = 0x49, kFirstFreeBlock = 0x4D,
                 kIndexUpdateRequired = 0x4F, kRealHeaderSize = 0x51, kIndexFlags = 0x55, kEncryption2 = 0x5C,
                 kFileUpdateTime = 0x60, kFieldNumbersOffset = 0x66, kIndexNameOffset = 0x68, kCodePage = 0x6A,
                 kSortOrderIdOffset = 0x6E;
constexpr size_t kCommonHeaderEnd = 0x58;
constexpr size_t kDataHeaderEnd = 0x78;
}  // namespace offset

// The counts, links and stamps of a header: all a Post changes, so that a
// copy for a Post can be made of these alone when the rest is known to be
// the same (BlockFile::copyOfHeader).
struct HeaderCounts {
  uint16_t recordSize = 0;
  uint16_t headerSize = 0;
  FileType fileType = FileType::KeyedData;
  uint8_t blockSizeKb = 2;
  uint32_t recordCount = 0;
  uint16_t usedBlocks = 0;
  uint16_t fileBlocks = 0;
  uint16_t firstBlock = 0;
  uint16_t lastBlock = 0;
  uint8_t modifiedFlags1 = 0;
  uint8_t indexFieldNumber = 0;
  uint16_t indexRoot = 0;
  uint8_t indexLevels = 0;
  int16_t keyFieldCount = 0;
  uint32_t encryptionKey = 0;  // from 0x25, or 0x5C in level 4+ data and X files
  uint8_t sortOrder = 0;
  uint8_t modifiedFlags2 = 0;
  uint8_t indexChangeCount = 0;
  uint8_t changeCount1 = 0;
  uint8_t changeCount2 = 0;
  uint8_t primaryChangeCopy = 0;
  uint8_t writeProtected = 0;
  uint8_t version = 12;  // byte 0x39: 3 = 3.0, 4 = 3.5, 5-9 = 4.x, 10-11 = 5.x, 12 = 7.x
  uint16_t maxBlocks = 0;  // equals fileBlocks in every file seen
  uint8_t auxPasswords = 0;
  uint32_t autoInc = 0;
  uint16_t firstFreeBlock = 0;
  uint8_t indexUpdateRequired = 0;
  uint8_t indexFlags = 0;  // X files: 0x01 case-insensitive, 0x10 descending, 0x20 unique
  uint16_t codePage = 0;   // level 4+ data and X files; 0 otherwise
  uint32_t fileUpdateTime = 0;
};

struct FileHeader : HeaderCounts {
  std::vector<FieldDescriptor> fields;
  std::string tableName;    // as stored at creation; not significant
  std::string sortOrderId;  // language driver id, e.g. "ascii", "ANSIINTL" ("" when absent)
  std::string indexName;    // .XGn only

  std::string raw;  // the bytes decoded (empty for a header built in memory)

  size_t blockSize() const { return static_cast<size_t>(blockSizeKb) * 1024; }
  bool isDataFile() const;       // .DB
  bool isSecondaryData() const;  // .Xnn / .XGn
  bool isTree() const;           // .PX / .Ynn / .YGn
  bool hasDataHeader() const { return (isDataFile() || isSecondaryData()) && version >= 5; }
  bool hasFieldNames() const { return isDataFile() || isSecondaryData(); }
};

// Decodes a header from the start of a file (at least headerSize bytes, or
// the whole file when it is shorter). Throws EngineError(Damaged) naming
// `fileName` when the bytes cannot be a header of this format.
FileHeader decodeHeader(std::string_view bytes, const std::string& fileName);

// Encodes a header: over `raw` when the header came from a file (patching the
// fixed fields), laid out in full otherwise. The result is headerSize bytes.
std::string encodeHeader(const FileHeader& header);

// The fixed part of a header read from a file (its first 0x78 bytes at
// most, where every count, counter and stamp lies), with the fields patched:
// what a writer compares and writes; the names after it never change.
std::string encodeHeaderFixedPart(const FileHeader& header);

// Bytes a field of this descriptor takes in a record (BCD: 17).
int fieldByteSize(const FieldDescriptor& field);
// The engine's type for a Paradox type code; false for an unknown code.
bool fieldTypeFromCode(uint8_t code, FieldType& type, std::string& letter);
// The "Paradox 7.x"-style name of a version byte.
std::string formatName(uint8_t version);

// The code page a header implies: its own (level 4 and later), else the one
// of its language driver, else 1252.
int impliedCodePage(const FileHeader& header);
// The language driver a header names ("" when unknown).
std::string languageDriverName(const FileHeader& header);

}  // namespace quorvane::engine::paradox
