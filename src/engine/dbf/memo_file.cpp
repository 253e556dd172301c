#include "engine/dbf/memo_file.h"

#include <vector>

#include "engine/ascii.h"
#include "engine/coding.h"
#include "engine/error.h"

namespace quorvane::engine::dbf {

namespace {

constexpr size_t kWindow = 64 * 1024;
constexpr uint64_t kFptHeaderSize = 512;
constexpr int kDbtBlockSize = 512;
constexpr size_t kBlockHeaderSize = 8;
constexpr char kDbase4BlockMark[] = "\xFF\xFF\x08\x00";
constexpr char kDbase3EndMark = '\x1A';

// Names the memo file may have, most likely first. A database container
// (.DBC) keeps its memos in .DCT, the other FoxPro files-as-tables (.SCX,
// .VCX, .FRX, ...) in the same name ending in T.
std::vector<std::string> memoExtensions(const std::string& tableExtension, const DbfHeader& h) {
  std::vector<std::string> names;
  const std::string ext = asciiUpper(tableExtension);
  if (ext == ".DBC") names.push_back(".DCT");
  else if (ext.size() == 4 && ext != ".DBF" && ext[3] == 'X') names.push_back(ext.substr(0, 3) + "T");
  if (h.foxPro) {
    names.push_back(".FPT");
    names.push_back(".DBT");
  } else {
    names.push_back(".DBT");
    names.push_back(".FPT");
  }
  return names;
}

}  // namespace

std::unique_ptr<MemoFile> MemoFile::open(port::FileSystem& fs, const std::string& tablePath, const DbfHeader& header,
                                         std::string& expected) {
  const std::string directory = port::directoryOf(tablePath);
  const std::string name = port::fileNameOf(tablePath);
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  const std::vector<std::string> candidates = memoExtensions(extension, header);
  expected = stem + candidates.front();
  for (const std::string& ext : candidates) {
    if (auto found = port::findCaseInsensitive(fs, directory, stem + ext)) {
      Layout layout = asciiUpper(ext) == ".DBT" ? Layout::Dbt : Layout::Fpt;
      return std::unique_ptr<MemoFile>(new MemoFile(fs.open(*found, port::OpenMode::ReadOnly), layout, header));
    }
  }
  return nullptr;
}

MemoFile::MemoFile(std::unique_ptr<port::File> file, Layout layout, const DbfHeader& header)
    : file_(std::move(file), kWindow), layout_(layout), fileName_(port::fileNameOf(file_.path())) {
  if (layout_ == Layout::Fpt) {
    std::string_view head = file_.read(0, kFptHeaderSize);
    if (head.size() < kFptHeaderSize) {
      damage_ = "it is shorter than its 512-byte header";
      return;
    }
    blockSize_ = be16At(head, 6);
    if (blockSize_ == 0) damage_ = "its header gives a block size of 0";
    return;
  }
  blockSize_ = kDbtBlockSize;
  if (header.dbaseIvMemo) {
    std::string_view head = file_.read(0, 22);
    // The block size sits at bytes 20-21; a value too small to hold a block
    // header is no block size, and 512 is what dBase uses by default.
    if (head.size() >= 22 && le16At(head, 20) >= 64) blockSize_ = le16At(head, 20);
  }
}

std::string_view MemoFile::read(uint64_t pointer, std::string_view tableName, std::string_view fieldName) {
  auto fail = [&](const std::string& what) {
    return tableError(tableName,
                      "field \"" + std::string(fieldName) + "\": " + what, ErrorKind::Damaged);
  };
  // Said only when something is wrong: memos are read once a record.
  auto failAt = [&](const char* what) {
    return fail("memo block " + std::to_string(pointer) + " of " + fileName_ + what);
  };
  if (!damage_.empty()) throw fail("the memo file " + fileName_ + " is damaged: " + damage_);
  const uint64_t offset = pointer * static_cast<uint64_t>(blockSize_);
  if (pointer > file_.size() || offset >= file_.size()) throw failAt(" lies past the end of the file");

  if (layout_ == Layout::Fpt) {
    if (offset < kFptHeaderSize) throw failAt(" lies inside the file's header");
    std::string_view head = file_.read(offset, kBlockHeaderSize);
    if (head.size() < kBlockHeaderSize) throw failAt(" is cut off by the end of the file");
    const uint64_t length = be32At(head, 4);
    if (offset + kBlockHeaderSize + length > file_.size()) throw failAt(" runs past the end of the file");
    return file_.read(offset + kBlockHeaderSize, static_cast<size_t>(length));
  }

  std::string_view head = file_.read(offset, kBlockHeaderSize);
  if (head.size() == kBlockHeaderSize && head.substr(0, 4) == std::string_view(kDbase4BlockMark, 4)) {
    // dBase IV and later: the length counts the 8-byte block header too.
    const uint64_t length = le32At(head, 4);
    if (length < kBlockHeaderSize) return {};
    if (offset + length > file_.size()) throw failAt(" runs past the end of the file");
    return file_.read(offset + kBlockHeaderSize, static_cast<size_t>(length - kBlockHeaderSize));
  }
  return readDbase3Text(offset);
}

// dBase III: the text runs to the first end mark (0x1A; dBase writes two),
// across blocks, or to the end of the file.
std::string_view MemoFile::readDbase3Text(uint64_t offset) {
  std::string& text = dbase3Text_;
  text.clear();
  while (offset < file_.size()) {
    std::string_view chunk = file_.readOn(offset);
    if (chunk.empty()) break;
    const size_t end = chunk.find(kDbase3EndMark);
    if (end != std::string_view::npos) {
      text.append(chunk.substr(0, end));
      break;
    }
    text.append(chunk);
    offset += chunk.size();
  }
  return text;
}

std::string removeSoftLineBreaks(std::string text) {
  size_t out = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x8D' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    text[out++] = text[i];
  }
  text.resize(out);
  return text;
}

}  // namespace quorvane::engine::dbf
