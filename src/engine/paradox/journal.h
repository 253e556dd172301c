// The rollback journal of a table family.
//
// A Post changes several files (.DB, .PX, .MB, .Xnn/.Ynn, .XGn/.YGn) in
// place. Before the first byte is overwritten, the bytes about to be
// overwritten and the length of every file the Post touches are written to
// the journal beside the table ("<stem>.QJL") and made durable. The Post then
// writes in place and empties the journal. Whoever takes the family's write
// lock next and finds a complete journal (the writer died between the two)
// writes the recorded bytes back and cuts the files to their recorded
// lengths: every file is then exactly as it was before that Post.
//
// A journal that is not complete (the writer died while writing it) means
// nothing was written in place yet; it is simply emptied.
//
// Layout (integers little-endian):
//   "QVJRNL01"                       magic
//   u32 length of what follows, up to the checksum
//   u32 file count, u32 entry count
//   per file:  u16 name length, name (a file of the table's directory),
//              u64 length before the Post
//   per entry: u16 file index, u64 offset, u32 length, the bytes before
//   u64 checksum of everything above (journalChecksum)
// Bytes after the checksum are left over from an earlier, longer record and
// mean nothing. A journal is emptied by overwriting its magic.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/port/file.h"

namespace quorvane::engine::paradox {

struct JournalFile {
  std::string name;
  uint64_t sizeBefore = 0;
};

struct JournalEntry {
  uint16_t file = 0;
  uint64_t offset = 0;
  std::string before;
};

struct JournalRecord {
  std::vector<JournalFile> files;
  std::vector<JournalEntry> entries;
};

std::string encodeJournal(const JournalRecord& record);
// nullopt when the bytes are not a complete journal.
std::optional<JournalRecord> decodeJournal(std::string_view bytes);

// "DIR/NOTES.DB" -> "DIR/NOTES.QJL".
std::string journalPathFor(const std::string& tablePath);

// Writes the recorded bytes back and cuts every file to its recorded length,
// opening the files by name in `directory`; syncs them when `durable`.
// Throws EngineError when a file cannot be written.
void rollBack(port::FileSystem& fs, const std::string& directory, const JournalRecord& record, bool durable);

// If `journal` holds a complete record, rolls it back; in every case leaves
// the journal empty. The caller holds the family's write lock. Returns true
// when something was rolled back.
bool recoverFromJournal(port::FileSystem& fs, port::File& journal, const std::string& directory, bool durable);

// True when the journal may hold a record (it begins with the magic).
bool journalInUse(port::File& journal);
// Empties a journal: its magic overwritten.
void emptyJournal(port::File& journal);

uint64_t journalChecksum(std::string_view bytes);

}  // namespace quorvane::engine::paradox
