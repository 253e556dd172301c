/*
 * Gives the Paradox tests their fixtures, a common text form for table contents, outside checks
 * and a file system that counts. Rows are rendered as one header line and one line a row, cells
 * parted by tabs, so the engine's reading can be compared with pxlib's as plain strings. The
 * outside programs likewise report through returned text, failures included. The counting file
 * system wraps each file it opens, and the wrappers write into counters it owns, so it must
 * outlive them.
 */
#include "tests/engine/paradox/paradox_test_support.h"

#include <algorithm>
#include <filesystem>

#include "engine/paradox/blob_file.h"
#include "engine/coding.h"
#include "engine/paradox/create.h"
#include "engine/paradox/header.h"
#include "engine/codepage.h"
#include "engine/value.h"
#include "tests/support/test_support.h"

namespace quorvane::test {

std::vector<std::string> paradoxFixtureTables() {
  namespace fs = std::filesystem;
  std::vector<std::string> tables;
  const fs::path root = fixturePath("");
  for (const auto& entry : fs::recursive_directory_iterator(fixturePath("paradox"))) {
    std::string ext = entry.path().extension().string();
    // The extension is compared in capitals, so "customer.db" is found as well. The lambda takes
    // an unsigned char because toupper is undefined for negative values.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::toupper(c); });
    if (entry.is_regular_file() && ext == ".DB") tables.push_back(fs::relative(entry.path(), root).string());
  }
  // Directory iteration has no set order; sorting gives the tests the same sequence on every run.
  std::sort(tables.begin(), tables.end());
  return tables;
}

std::string dumpRows(engine::Cursor& cursor) {
  std::string out;
  const auto& fields = cursor.info().fields;
  for (size_t i = 0; i < fields.size(); ++i) out += (i ? "\t" : "") + engine::escapeDumpText(fields[i].name);
  out += "\n";
  // first() returns false for an empty table, which leaves just the header line.
  for (bool more = cursor.first(); more; more = cursor.next()) {
    for (size_t i = 0; i < fields.size(); ++i) out += (i ? "\t" : "") + cursor.read(static_cast<int>(i)).toDumpText();
    out += "\n";
  }
  return out;
}

engine::OpenOptions withPassword(const std::string& password) {
  engine::OpenOptions options;
  // The password is captured by copy, since the callback outlives this call. From the second
  // attempt on it gives no answer, so a wrong password is not offered again and again.
  options.password = [password](const std::string&, int attempt) -> std::optional<std::string> {
    if (attempt > 1) return std::nullopt;
    return password;
  };
  return options;
}

void editOrAppend(engine::Table& table, int32_t key) {
  if (table.findKey(engine::Key(key))) {
    table.edit();
    return;
  }
  table.append();
  // Only a new row needs its key set; a found row already has it. Field 0 must be the key field.
  table.fields(0).setAsInteger(key);
}

std::string makeNotes(const std::string& dir) {
  const std::string path = dir + "/NOTE.DB";
  engine::paradox::TableSpec spec;
  // The Memo's size of 40 leaves a leader of 30 bytes in the record, so longer notes go to the
  // blob file.
  spec.fields = {{"Cod", engine::FieldType::Long},
                 {"Nume", engine::FieldType::Alpha, 20},
                 {"Descriere", engine::FieldType::Memo, 40}};
  spec.keyFieldCount = 1;
  spec.indexes = {{"Nume", {"Nume"}, true}};
  // A record takes 4 + 20 + 40 = 64 bytes, so at most 15 fit in a 1 KB block beside its header,
  // and a short test already needs several blocks.
  spec.blockSizeKb = 1;
  engine::paradox::createTable(path, spec);
  return path;
}

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string independentCheck(const std::string& table, bool hints) {
  std::vector<std::string> argv = {"/usr/bin/python3", QUORVANE_PXCHECK_PATH};
  if (hints) argv.push_back("--hints");
  argv.push_back(table);
  RunResult r = runProgram(argv);
  // The exit code is not looked at: a script that breaks off leaves its error text here, which
  // differs from "ok\n".
  return r.out + r.err;
}

std::string pxlibDump(const std::string& table, int codePage) {
  RunResult r = runProgram({QUORVANE_PXLIB_DUMP_PATH, table, engine::CodePage::iconvName(codePage)});
  return r.exitCode == 0 ? r.out : "pxlib failed: " + r.err;
}

std::map<std::string, std::string> familyBytes(const std::string& directory, const std::string& stem) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  // The dot keeps the stem NOTE from also taking in NOTES.DB.
  std::string prefix = stem + ".";
  std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](unsigned char c) { return std::toupper(c); });
  for (const auto& entry : fs::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // Names are matched in capitals but stored as they are on disk. The QJL file is left out, so
    // its coming or going does not count as a change.
    if (upper.compare(0, prefix.size(), prefix) == 0 && upper != prefix + "QJL") files[name] = readFile(entry.path().string());
  }
  return files;
}

namespace {
class CountingFile : public engine::port::File {
 public:
  CountingFile(std::unique_ptr<engine::port::File> inner, CountingFileSystem& owner)
      : inner_(std::move(inner)), owner_(owner) {}
  size_t readAt(uint64_t offset, void* buffer, size_t n) override {
    // Counts calls, not bytes: one large read and one small read weigh the same.
    ++owner_.reads;
    return inner_->readAt(offset, buffer, n);
  }
  void writeAt(uint64_t offset, const void* buffer, size_t n) override { inner_->writeAt(offset, buffer, n); }
  uint64_t size() override { return inner_->size(); }
  void truncate(uint64_t size) override { inner_->truncate(size); }
  void sync() override {
    // Noted before the real sync runs, so a sync that throws is in the list as well.
    owner_.syncs.push_back(engine::port::fileNameOf(inner_->path()));
    inner_->sync();
  }
  bool tryLock(uint64_t o, uint64_t l, engine::port::LockKind k) override { return inner_->tryLock(o, l, k); }
  void unlock(uint64_t o, uint64_t l) override { inner_->unlock(o, l); }
  bool lockedByOther(uint64_t o, uint64_t l, engine::port::LockKind k) override {
    return inner_->lockedByOther(o, l, k);
  }
  const std::string& path() const override { return inner_->path(); }
  bool writable() const override { return inner_->writable(); }

 private:
  std::unique_ptr<engine::port::File> inner_;
  CountingFileSystem& owner_;
};
}  // namespace

std::unique_ptr<engine::port::File> CountingFileSystem::open(const std::string& path, engine::port::OpenMode mode) {
  return std::make_unique<CountingFile>(real().open(path, mode), *this);
}

}  // namespace quorvane::test
