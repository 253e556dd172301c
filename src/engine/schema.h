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

}  // namespace quorvane::engine
