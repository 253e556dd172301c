// What a table is made of: its fields, its indexes and its file-level facts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::engine {

// One type set for every format. Paradox types map one to one; dBase/FoxPro
// types map onto the nearest (C -> Alpha, N/F/B(double)/O -> Number,
// I -> Long, Y -> Money, T/@ -> Timestamp, G -> Ole, P -> Graphic,
// W/Q -> Binary/Bytes, V -> Alpha, unknown -> Bytes); FieldDef::typeCode keeps
// the format's own code for display.
enum class FieldType {
  Alpha,
  Date,
  Short,
  Long,
  Money,
  Number,
  Logical,
  Memo,
  Binary,
  FormattedMemo,
  Ole,
  Graphic,
  Time,
  Timestamp,
  Autoinc,
  Bcd,
  Bytes,
};

const char* fieldTypeName(FieldType type);  // "Alpha", "Date", ...
bool isIntegerType(FieldType type);          // Short, Long, Autoinc
bool isTextType(FieldType type);             // Alpha, Memo, FormattedMemo
bool isBlobType(FieldType type);             // Memo, Binary, FormattedMemo, Ole, Graphic

struct FieldDef {
  std::string name;      // UTF-8
  FieldType type = FieldType::Alpha;
  int size = 0;          // bytes in the record; BCD: number of decimal places
  int decimals = 0;      // dBase/FoxPro numeric decimals
  std::string typeCode;  // the format's own type code: "A", "M", "+", "C", "N", ...
  bool required = false;
};

struct IndexDef {
  std::string name;         // "" for the primary index
  std::vector<int> fields;  // 0-based positions of the indexed fields, leading first
  bool primary = false;
  bool caseInsensitive = false;
  bool descending = false;
  bool maintained = true;
  bool unique = false;
  std::string fileName;     // e.g. "NART.PX", "NART.X02", "NART.XG0"
};

struct TableInfo {
  std::string path;             // the table file as opened
  std::string format;           // e.g. "Paradox 7.x", "FoxPro 2.x", "dBase III"
  int blockSize = 0;            // bytes; 0 where the format has no blocks
  int64_t headerRecordCount = 0;
  int codePage = 1252;          // the code page used to decode text
  std::string languageDriver;   // sort-order id / language driver, "" if none
  int keyFieldCount = 0;        // leading fields forming the primary key
  bool encrypted = false;
  bool writeProtected = false;
  std::vector<FieldDef> fields;
  std::vector<IndexDef> indexes;  // primary first, when there is one
  std::vector<std::string> notes; // further facts for `quorvane-cli info`, one per line
};

// What a new table is made of (createTable, open.h).
struct FieldSpec {
  std::string name;  // UTF-8, 1-25 characters, unique without regard to case
  FieldType type = FieldType::Alpha;
  // Alpha, Bytes: bytes in the record (1-255). Memo, Binary: bytes in the
  // record, i.e. the leader plus 10 (Memo 11-250, Binary 10-250). BCD: the
  // number of decimal places (0-32). Every other type has a fixed size and
  // ignores this.
  int size = 0;
};

struct IndexSpec {
  std::string name;
  std::vector<std::string> fields;  // field names, leading field first
  bool caseInsensitive = false;
};

struct TableSpec {
  std::vector<FieldSpec> fields;
  int keyFieldCount = 0;  // the leading fields that form the primary key; 0: unkeyed
  std::vector<IndexSpec> indexes;  // maintained secondary indexes (keyed tables only)
  int codePage = 1250;
  std::string languageDriver = "DBWINUS0";  // a Paradox table's (create.h)
  int blockSizeKb = 4;  // a Paradox table's .DB and .X files: 1, 2, 3, 4, or (level 5 and 7) up to 32
  int level = 7;        // a Paradox table's: 4, 5 or 7
};

}  // namespace quorvane::engine
