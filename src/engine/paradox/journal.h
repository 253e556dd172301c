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
// The record is written with its first byte zero, and that byte is set to
// the magic's first only once the rest is in place (and, for a durable Post,
// synced): a single byte, which no crash can leave half written. So a
// journal whose first byte is zero is empty whatever follows it (a writer
// that died while writing it had written nothing in place yet), and a journal
// that claims a record it does not hold whole was damaged by something other
// than a crash: it is kept as it is, and the family is not opened until
// somebody decides what to do (discardDamagedJournal).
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

// Writes an encoded record (encodeJournal) so that it counts only once it is
// whole, as described above; syncs it when `durable`.
void writeJournal(port::File& journal, std::string_view encoded, bool durable);

enum class JournalState { Empty, Complete, Damaged };
// What the journal holds; `record` receives a complete one.
JournalState inspectJournal(port::File& journal, JournalRecord* record = nullptr);

// If `journal` holds a complete record, rolls it back and empties the
// journal; the caller holds the family's write lock. Returns true when
// something was rolled back. A damaged journal is left as it is and
// damagedJournal() thrown for the table named `table`.
bool recoverFromJournal(port::FileSystem& fs, port::File& journal, const std::string& directory, bool durable,
                        const std::string& table);
// The error of a family whose journal is damaged: names the journal and the
// table, and says what to do.
[[noreturn]] void damagedJournal(const std::string& journalName, const std::string& table);
std::string damagedJournalMessage(const std::string& journalName, const std::string& table);

// True when the journal may hold a record (its first byte is set).
bool journalInUse(port::File& journal);
// Empties a journal: its magic overwritten.
void emptyJournal(port::File& journal);

uint64_t journalChecksum(std::string_view bytes);

}  // namespace quorvane::engine::paradox
