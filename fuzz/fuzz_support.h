// What the fuzz targets and their seed maker share: how one input holds the
// several files of a table, the tables the writing targets start from, and
// the reading every target does of whatever table it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor.h"
#include "engine/open.h"
#include "engine/port/memory_file_system.h"

namespace quorvane::fuzz {

// The files of one input follow each other, each after this mark (the first
// needs none): the mark is in the targets' dictionaries, so that the fuzzer
// can cut an input into files and join files into one.
inline constexpr std::string_view kFileMark = "#QVFILE#";

// The input cut at every mark; at least one part.
std::vector<std::string> splitFiles(std::string_view input);
std::string joinFiles(const std::vector<std::string>& files);

// The password the seed maker encrypts its encrypted tables with, and which
// the targets give when asked.
inline constexpr std::string_view kPassword = "quorvane";
engine::OpenOptions openOptions(engine::port::FileSystem& fs, bool readOnly);

// Everything a reader does with a table: every row in every order, each
// field as text, moves back and forth, a few searches (by `probe` and by the
// values found), the row count, then the whole check. Every failure must be
// an EngineError; it ends the part of the reading it stopped.
void readEverything(const std::string& path, engine::TableType type, engine::port::FileSystem& fs,
                    std::string_view probe);

// A reading target's input: the files of one table (`names`, the table's
// own first, the others only when not empty), then the probe of the
// searches, joined; read with readEverything in memory.
void readFamily(std::string_view input, std::initializer_list<const char*> names, engine::TableType type);

// The notes-shaped family the writing targets start from, made in `fs` as
// NOTE.DB (a Long key, an Alpha name with a case-insensitive index, a Memo
// with a short leader, a Date), with `rows` rows whose memos reach both
// shared and whole blocks of the .MB. 1 KB blocks: a few dozen rows split
// blocks and grow the index trees.
inline constexpr const char* kNotesTable = "NOTE.DB";
void makeNotesFamily(engine::port::MemoryFileSystem& fs, int rows);

// Reads input bytes as small numbers; past the end every read gives 0.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
  // Up to `most` bytes, as they are.
  std::string bytes(size_t most);

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace quorvane::fuzz
