// A table of a given type opened from its path: the one place that knows
// which formats exist.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor.h"

namespace quorvane::engine {

enum class TableType {
  Default,  // decided by the extension: ".DB" Paradox, ".DBF" FoxPro
  Paradox,
  FoxPro,   // every dBase/FoxPro/Clipper .DBF file
};

// The type a file's extension names: ".DB" Paradox, ".DBF" FoxPro, in any
// letter case; nothing for any other extension or none (the extension is the
// file name's text from its last dot, so a dot in a folder's name is none).
// A Default table of any other name opens as Paradox.
std::optional<TableType> tableTypeForPath(const std::string& path);

// Opens `path` (its name matched without regard to letter case when the exact
// name does not exist) as a table of `type`. Throws EngineError.
std::unique_ptr<Cursor> openCursor(const std::string& path, TableType type, const OpenOptions& options);

// Checks the whole table family against the format's invariants; returns one
// line per problem (empty when sound). Throws EngineError when the table
// cannot be read at all.
std::vector<std::string> checkTable(const std::string& path, TableType type, const OpenOptions& options);

// Creates a new table of `type` at `path` from `spec`: a Paradox family,
// empty, whose rows are then added through a cursor; or a dBase/FoxPro file
// (and its memo file), which this engine only reads, holding `rows` (one
// value per field, each written as its text, replacing a file of that
// name). The files written are synced. Throws EngineError, leaving nothing
// behind, for a spec that is not a valid table, or a Paradox family that
// exists already.
void createTable(const std::string& path, TableType type, const TableSpec& spec,
                 const std::vector<std::vector<Value>>& rows = {}, const OpenOptions& options = {});

// The code page of the text of a Paradox language driver whose order of
// text the engine keeps (its sort-order ID in any letter case: "ANSISLOV"
// 1250, "ANSIINTL" 1252, "czech" 852, "ascii" 437...); 0 for any other. A
// new table made with the driver declares that code page.
int languageDriverCodePage(const std::string& sortOrderId);

// Deals with the journal that a writer keeps beside a table, when the user
// decides to: a damaged one (which keeps the table from opening) is
// discarded, a whole one rolled back. Returns what was done. Tables without
// a journal (FoxPro) have nothing to discard.
std::string discardJournal(const std::string& path, TableType type, const OpenOptions& options);

}  // namespace quorvane::engine
