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
// Language drivers: text keys stay in the order the table's own engine
// expects only when that order is the plain order of the bytes, which holds
// for the 'ascii' drivers: "ascii" (Paradox 'ascii', DOS code pages) and
// "DBWINUS0" ('ascii' ANSI, Windows code pages). createTable accepts these
// two. A table in code page 1250 (Central European Windows, Romanian text)
// therefore gets DBWINUS0 with code page 1250 declared in its header: the
// Paradox drivers made for 1250 (anczech, anhundc, anpolish, ansislov) sort by
// language rules this program does not reproduce, so their tables could not
// be written to; an 'ascii' ANSI driver converts nothing between the table
// and Windows, so the text stays in code page 1250, and it orders keys by
// their bytes, which is exactly what this program does.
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
