// The memo file beside a table: .FPT (FoxPro, big-endian, typed blocks of any
// size, also .DCT beside a database container) or .DBT (dBase III: text up to
// an end mark in 512-byte blocks; dBase IV and later: blocks with a header
// giving the length).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/dbf/buffered_file.h"
#include "engine/dbf/dbf_header.h"
#include "engine/port/file.h"

namespace quorvane::engine::dbf {

class MemoFile {
 public:
  enum class Layout { Fpt, Dbt };

  // The companion memo file of `tablePath`, whatever the letter case of its
  // name; nullptr when there is none. `expected` receives the name looked
  // for first, for messages.
  static std::unique_ptr<MemoFile> open(port::FileSystem& fs, const std::string& tablePath,
                                        const DbfHeader& header, std::string& expected);

  Layout layout() const { return layout_; }
  const std::string& fileName() const { return fileName_; }
  int blockSize() const { return blockSize_; }

  // The stored bytes of the memo that `pointer` (> 0) names, valid until the
  // next read. Throws EngineError(Damaged), naming the table and the field,
  // when the memo file is damaged or the memo lies outside it.
  std::string_view read(uint64_t pointer, std::string_view tableName, std::string_view fieldName);

 private:
  MemoFile(std::unique_ptr<port::File> file, Layout layout, const DbfHeader& header);
  std::string_view readDbase3Text(uint64_t offset);

  BufferedFile file_;
  Layout layout_;
  std::string fileName_;
  int blockSize_ = 512;
  std::string damage_;  // why the whole file cannot be read; "" when sound
  std::string dbase3Text_;  // a dBase III memo gathered across windows
};

// Drops the soft line breaks (0x8D 0x0A) that dBase's memo editor puts where
// it wraps a line; they are no part of the text.
std::string removeSoftLineBreaks(std::string text);

}  // namespace quorvane::engine::dbf
