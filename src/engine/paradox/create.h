// Creating a new Paradox table family: the .DB, for a keyed table its .PX,
// for blob fields its .MB, and one maintained secondary index (.Xnn/.Ynn or
// .XGn/.YGn) per IndexSpec. The files come out empty, laid out as the
// format's own engine lays out a new table, and pass `check`; rows are then
// added through a cursor (openCursor, Table::append).
//
// Example (the notes table of the demo database):
//   TableSpec spec;
//   spec.fields = {{"Cod", FieldType::Long}, {"Descriere", FieldType::Memo, 60}};
//   spec.keyFieldCount = 1;
//   createTable(dir + "/NARTPIC.DB", spec);
//
// Index files are named as the format names them: a single-field,
// case-sensitive index named like its field becomes .Xnn (nn: the field's
// number in two hex digits) and is known by the field's name; every other
// index (case-insensitive, composite, or named otherwise) becomes .XGn, n
// counting from 0, with its name stored in the file.
//
// Language drivers: TableSpec::languageDriver names any driver whose order
// of text the engine reproduces (collation.h), by its sort-order ID in any
// letter case ("ANSISLOV", "ansii850", "ascii"), with the code page of its
// text in TableSpec::codePage: the driver's own (1250 for the Central
// European ANSI drivers, 1252 for the Western ones, 852 for the DOS Central
// European ones...). The 'ascii' drivers ("ascii", "DBWINUS0") order text by
// its bytes and take any code page. The header carries the driver's ID as
// the format's own engine writes it, with its sort-order byte.
#pragma once

#include <string>
#include <vector>

#include "engine/port/file.h"
#include "engine/schema.h"

namespace quorvane::engine::paradox {

using engine::FieldSpec;
using engine::IndexSpec;
using engine::TableSpec;

// Creates the family of `path` (ending in ".DB"). Throws EngineError when the
// TableSpec is not a valid table (naming the field or index), or when a file of
// the family exists already; then nothing is left behind.
void createTable(const std::string& path, const TableSpec& spec, port::FileSystem* fs = nullptr);

}  // namespace quorvane::engine::paradox
