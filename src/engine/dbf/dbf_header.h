// The header of a .DBF file: version, counts, and the field descriptors laid
// out as the records hold them.
//
// The header is believed only as far as the file bears it out: the record
// length is checked against the fields (a known off-by-one and the FoxPro
// width high byte of character fields are resolved against the file size),
// and a missing descriptor terminator is tolerated. What was tolerated is
// listed in `deviations` for `check` and `info`. A record length that neither
// the fields nor the file bear out, and a field whose width (or decimal
// count) its type cannot have, are damage: the values would be read from the
// wrong bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::engine::dbf {

// Bit of the VFP field flags: the field can hold NULL.
inline constexpr uint8_t kNullableFlag = 0x02;

struct DbfField {
  std::string rawName;  // undecoded bytes of the name
  char type = 'C';      // the type letter as stored
  int width = 0;        // bytes in the record
  int decimals = 0;
  uint8_t flags = 0;    // Visual FoxPro field flags (0 elsewhere)
  int offset = 0;       // of the first byte in the record (the deletion flag is byte 0)
  int nullBit = -1;     // bit of the hidden _NullFlags field telling NULL
  int varLengthBit = -1;  // bit telling that a V/Q value is shorter than the field
  bool hidden = false;  // the _NullFlags field itself
};

struct DbfHeader {
  uint8_t version = 0;
  std::string format;        // "dBase III with memo", "Visual FoxPro", ...
  bool dbase7 = false;       // 48-byte descriptors, big-endian binary numbers
  bool foxPro = false;       // FoxBASE/FoxPro/Visual FoxPro: the memo file is an .FPT
  bool dbaseIvMemo = false;  // a .DBT in the dBase IV layout (block size in its header)
  uint32_t recordCount = 0;  // as the header says (deleted rows included)
  uint32_t headerLength = 0;
  uint32_t recordLength = 0;  // as the header says
  uint32_t stride = 0;        // bytes per record as the records are read
  uint8_t codePageMark = 0;
  std::string driverName;     // dBase 7 language driver, "" elsewhere
  std::vector<DbfField> fields;  // every field, the hidden one included
  int nullFlagsField = -1;
  std::vector<std::string> deviations;

  bool hasMemoFields() const;
};

// True for the types whose field holds a pointer into the memo file.
bool isMemoPointer(const DbfField& field);

// Parses the first `headerLength` bytes of the file (or as many as the file
// has). Throws EngineError naming `tableName`: Damaged when the bytes are no
// dBase header or a field cannot be as its descriptor says (the error names
// the field), Unsupported for dBase II and encrypted tables.
DbfHeader parseDbfHeader(std::string_view bytes, uint64_t fileSize, std::string_view tableName);

// How many header bytes parseDbfHeader needs, from the first 32 bytes.
uint32_t headerLengthOf(std::string_view first32);

}  // namespace quorvane::engine::dbf
