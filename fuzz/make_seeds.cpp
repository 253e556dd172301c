// Makes the seed corpora of the fuzz targets (fuzz/corpus/<target>/):
//   make_seeds FIXTURES_DIR CORPUS_DIR [TARGET...]
// FIXTURES_DIR is tests/fixtures; TARGETs (paradox_table, dbf_table,
// journal_recovery, write_path) limit it to their seeds. The seeds are the small families among
// the fixtures, joined into one input each as the targets read them, and
// tables this engine makes: every field type it writes, an encrypted copy,
// journals that writers killed in the middle of a Post left behind, and
// change sequences for the write path. Run it again after changing it (or
// the fixtures), and commit what changed; the tables it makes differ from
// run to run only in the times stamped into their headers.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/error.h"
#include "engine/coding.h"
#include "engine/paradox/create.h"
#include "engine/paradox/crypt.h"
#include "engine/paradox/header.h"
#include "engine/port/fault_injection.h"
#include "engine/port/memory_file_system.h"
#include "engine/table.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
namespace px = engine::paradox;

// A seed longer than this slows every mutation of it down.
constexpr size_t kLargestSeed = 64 * 1024;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class Corpus {
 public:
  Corpus(fs::path root, const std::string& target) : dir_(std::move(root) / target) { fs::create_directories(dir_); }
  void add(const std::string& name, const std::string& bytes) {
    if (bytes.size() > kLargestSeed) return;
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    ++count_;
  }
  int count() const { return count_; }

 private:
  fs::path dir_;
  int count_ = 0;
};

// The files of the family of `table` by upper-cased extension.
std::map<std::string, std::string> familyOf(const fs::path& table) {
  std::map<std::string, std::string> files;
  const std::string stem = upper(table.stem().string());
  for (const auto& entry : fs::directory_iterator(table.parent_path())) {
    const fs::path p = entry.path();
    if (upper(p.stem().string()) == stem && p.has_extension()) files[upper(p.extension().string())] = readFile(p);
  }
  return files;
}

// One input of paradox_table_fuzz: .DB, .PX, .MB, a numbered index, a
// named one.
std::string paradoxInput(const std::map<std::string, std::string>& family) {
  std::vector<std::string> parts(7);
  auto take = [&](const std::string& ext) { auto it = family.find(ext); return it == family.end() ? std::string() : it->second; };
  parts[0] = take(".DB");
  parts[1] = take(".PX");
  parts[2] = take(".MB");
  for (const auto& [ext, bytes] : family) {
    if (ext.size() == 4 && ext[1] == 'X' && ext[2] != 'G' && parts[3].empty()) {
      parts[3] = bytes;
      parts[4] = take(".Y" + ext.substr(2));
    }
    if (ext.size() == 4 && ext.compare(0, 3, ".XG") == 0 && parts[5].empty()) {
      parts[5] = bytes;
      parts[6] = take(".YG" + ext.substr(3));
    }
  }
  while (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return fuzz::joinFiles(parts);
}

std::string seedName(const fs::path& fixtures, const fs::path& table) {
  std::string name = fs::relative(table, fixtures).replace_extension().string();
  for (char& c : name)
    if (c == '/' || c == ' ') c = '-';
  return "fixture-" + name;
}

// The family of `table` in `fs`, by upper-cased extension.
std::map<std::string, std::string> memoryFamily(engine::port::MemoryFileSystem& fs, const std::string& stem) {
  std::map<std::string, std::string> files;
  for (const auto& [path, bytes] : fs.files()) {
    const size_t dot = path.rfind('.');
    if (upper(path.substr(0, dot)) == upper(stem)) files[upper(path.substr(dot))] = bytes;
  }
  return files;
}

void addMadeTables(Corpus& corpus) {
  // Every type this engine writes, in a keyed table with a composite index,
  // at level 7 and level 4.
  for (int level : {7, 4}) {
    engine::port::MemoryFileSystem fs;
    px::TableSpec spec;
    spec.level = level;
    spec.blockSizeKb = level == 7 ? 2 : 1;
    spec.fields = {{"Cod", engine::FieldType::Short}, {"Nume", engine::FieldType::Alpha, 10},
                   {"Data", engine::FieldType::Date},  {"Suma", engine::FieldType::Money},
                   {"Nr", engine::FieldType::Number},  {"Text", engine::FieldType::Memo, 12},
                   {"Bin", engine::FieldType::Binary, 10}};
    if (level == 7) {
      spec.fields.insert(spec.fields.end(), {{"Lung", engine::FieldType::Long},      {"Da", engine::FieldType::Logical},
                                             {"Ora", engine::FieldType::Time},       {"Moment", engine::FieldType::Timestamp},
                                             {"Id", engine::FieldType::Autoinc},     {"Bcd", engine::FieldType::Bcd, 2},
                                             {"Octeti", engine::FieldType::Bytes, 4}});
    }
    spec.keyFieldCount = 1;
    spec.indexes = {{"Nume", {"Nume"}, false}, {"NumeData", {"Nume", "Data"}, true}};
    px::createTable("T.DB", spec, &fs);
    engine::Table t("T");
    t.setFileSystem(&fs);
    t.setTableName("T.DB");
    t.open();
    for (int i = 0; i < 12; ++i) {
      t.append();
      t.fields(0).setAsInteger(i * 3 - 5);
      t.fields(1).setAsString(i % 4 ? "Nume " + std::to_string(i % 5) : std::string());
      t.fields(2).setValue(engine::Value::date(700000 + i * 1000));
      t.fields(3).setValue(engine::Value::floating(i * 1.25 - 3));
      t.fields(4).setValue(engine::Value::floating(-i * 1e10));
      t.fields(5).setAsString(std::string(static_cast<size_t>(i * i * 11), 'm'));
      t.fields(6).setValue(engine::Value::bytes(std::string(static_cast<size_t>(i * 5), '\x01')));
      if (level == 7) {
        t.fields(7).setAsInteger(-i * 100000);
        t.fields(8).setValue(engine::Value::logical(i % 2));
        t.fields(9).setValue(engine::Value::time(i * 3600000));
        t.fields(10).setValue(engine::Value::timestamp(int64_t{730000} * 86400000 + i));
        t.fields(12).setAsString(std::to_string(i * 7) + ".25");
        t.fields(13).setValue(engine::Value::bytes("ab" + std::to_string(i)));
      }
      t.post();
    }
    t.close();
    const auto family = memoryFamily(fs, "T");
    corpus.add("made-every-type-level" + std::to_string(level), paradoxInput(family));

    // The same table encrypted (its .DB blocks and its .MB; the indexes
    // stay plain, as they often are).
    std::map<std::string, std::string> encrypted = family;
    const uint32_t key = px::passwordChecksum(fuzz::kPassword);
    std::string& db = encrypted[".DB"];
    const px::FileHeader h = px::decodeHeader(db, "T.DB");
    engine::putLe32(db, h.version >= 5 ? px::offset::kEncryption2 : px::offset::kEncryption1, key);
    for (uint32_t n = 1; h.headerSize + uint64_t(n) * h.blockSize() <= db.size(); ++n)
      px::encryptBlock(reinterpret_cast<unsigned char*>(db.data()) + h.headerSize + (n - 1) * h.blockSize(),
                       h.blockSize(), key, n);
    std::string& mb = encrypted[".MB"];
    px::encryptBlobData(reinterpret_cast<unsigned char*>(mb.data()), mb.size(), key);
    corpus.add("made-encrypted-level" + std::to_string(level), paradoxInput(encrypted));
  }
  // The notes family the writing targets start from.
  engine::port::MemoryFileSystem fs;
  fuzz::makeNotesFamily(fs, 24);
  corpus.add("made-notes", paradoxInput(memoryFamily(fs, "NOTE")));
}

// The journal a writer of the notes table leaves when killed at write step
// `step`: `work` changes a copy of `start` through the table and calls its
// `arm` where the kill may come. Nothing when the work was done first.
std::optional<std::string> journalOfKill(const engine::port::MemoryFileSystem& start, long step,
                                         const std::function<void(engine::Table&, const std::function<void()>&)>& work) {
  engine::port::MemoryFileSystem fs;
  for (const auto& [path, bytes] : start.files()) fs.add(path, bytes);
  engine::port::FaultInjectingFileSystem faults(fs);
  try {
    engine::Table t("NOTE");
    t.setFileSystem(&faults);
    t.setTableName(fuzz::kNotesTable);
    t.open();
    work(t, [&] { faults.arm(engine::port::FaultInjectingFileSystem::Fault::Crash, step); });
    return std::nullopt;
  } catch (const engine::port::SimulatedCrash&) {
  }
  return fs.bytesOf("NOTE.QJL");
}

// Journals left by writers killed at each write step of a few kinds of Post
// on the family journal_recovery_fuzz starts from.
void addJournals(Corpus& corpus) {
  engine::port::MemoryFileSystem start;
  fuzz::makeNotesFamily(start, 40);
  struct Change {
    const char* name;
    int32_t key;
    size_t memo;
  };
  const Change changes[] = {{"edit", 14, 30}, {"edit-long-memo", 21, 9000}, {"append", 500, 200}, {"append-split", -3, 40}};
  for (const Change& change : changes) {
    std::set<std::string> seen;
    for (long step = 1; step <= 40; ++step) {
      const auto journal = journalOfKill(start, step, [&](engine::Table& t, const std::function<void()>& arm) {
        if (t.findKey(engine::Key(change.key))) {
          t.edit();
        } else {
          t.append();
          t.fields(0).setAsInteger(change.key);
        }
        t.fields(1).setAsString("Schimbat");
        t.fields(2).setAsString(std::string(change.memo, 'j'));
        arm();
        t.post();
      });
      if (!journal) break;  // the Post is done before the step: every step was seen
      if (journal->empty() || !seen.insert(*journal).second) continue;
      corpus.add(std::string("crash-") + change.name + "-step" + std::to_string(step), *journal);
    }
  }
  // A writer that keeps the write lock writes its Posts in groups: one
  // journal holds the blocks of many Posts.
  std::set<std::string> seen;
  for (long step = 1; step <= 12; ++step) {
    const auto journal = journalOfKill(start, step, [](engine::Table& t, const std::function<void()>& arm) {
      t.keepWriteLock(true);
      for (int32_t key = 200; key < 230; ++key) {
        t.append();
        t.fields(0).setAsInteger(key);
        t.fields(1).setAsString("Grup " + std::to_string(key % 7));
        t.fields(2).setAsString(std::string(static_cast<size_t>(key % 9 * 700), 'g'));
        t.post();
      }
      arm();
      t.keepWriteLock(false);
    });
    if (journal && !journal->empty() && seen.insert(*journal).second)
      corpus.add("crash-group-step" + std::to_string(step), *journal);
  }
  corpus.add("empty", "");
  corpus.add("emptied", std::string(8, '\0') + "left over");
}

// Change sequences: each kind of step, and runs of random ones.
void addChangeSequences(Corpus& corpus) {
  const std::vector<std::pair<const char*, std::string>> handMade = {
      {"upserts", std::string("\x00\x00\x05\x03\x04" "ab" "\x01\x10\x01\x0F\x07" "\x02\x30\x07\x02\x62\x63\x02\x40\x00", 19)},
      {"kept-lock-upserts", std::string("\x01\x00\x05\x03\x04" "ab" "\x01\x10\x01\x0F\x07" "\x02\x30\x07\x02\x62\x63\x02\x40\x00", 19)},
      {"edits-and-cancel", std::string("\x00\x03\x02\x01\x05\x61\x62\x63\x64\x65\x03\x85\x02\x01\x00", 15)},
      {"key-changes", std::string("\x00\x04\x01\x07\x04\x02\x03\x05\x00\x03", 10)},
      {"io-errors", std::string("\x00\x06\x01\x11\x07\x06\x05\x11\x03\x06\x09\x12\x02\x03\x40\x00", 16)},
      {"crashes", std::string("\x00\x07\x01\x11\x07\x07\x05\x11\x03\x07\x09\x12\x02\x03\x40\x00", 16)},
  };
  for (const auto& [name, bytes] : handMade) corpus.add(name, bytes);
  std::mt19937 random(22);
  for (int i = 0; i < 8; ++i) {
    std::string bytes(static_cast<size_t>(64 + i * 32), '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    corpus.add("random-" + std::to_string(i), bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_seeds FIXTURES_DIR CORPUS_DIR [TARGET...]\n");
    return 2;
  }
  const fs::path fixtures = argv[1];
  // Only the targets named (all when none is): the seeds of the others stay
  // as they are.
  const std::vector<std::string> only(argv + 3, argv + argc);
  const fs::path out = argv[2], scratch = fs::temp_directory_path() / ("make_seeds-" + std::to_string(getpid()));
  auto folder = [&](const std::string& target) {
    return only.empty() || std::find(only.begin(), only.end(), target) != only.end() ? out : scratch;
  };
  try {
    Corpus paradox(folder("paradox_table"), "paradox_table"), dbf(folder("dbf_table"), "dbf_table"),
        journals(folder("journal_recovery"), "journal_recovery"), changes(folder("write_path"), "write_path");
    std::vector<fs::path> tables;
    for (const auto& entry : fs::recursive_directory_iterator(fixtures))
      if (entry.is_regular_file()) tables.push_back(entry.path());
    std::sort(tables.begin(), tables.end());
    for (const fs::path& table : tables) {
      const std::string ext = upper(table.extension().string());
      if (ext == ".DB") {
        paradox.add(seedName(fixtures, table), paradoxInput(familyOf(table)));
      } else if (ext == ".DBF") {
        const auto family = familyOf(table);
        auto take = [&](const std::string& e) { auto it = family.find(e); return it == family.end() ? std::string() : it->second; };
        std::vector<std::string> parts = {take(".DBF"), take(".FPT"), take(".DBT")};
        while (parts.size() > 1 && parts.back().empty()) parts.pop_back();
        dbf.add(seedName(fixtures, table), fuzz::joinFiles(parts));
      }
    }
    addMadeTables(paradox);
    addJournals(journals);
    addChangeSequences(changes);
    std::printf("seeds: %d paradox_table, %d dbf_table, %d journal_recovery, %d write_path\n", paradox.count(),
                dbf.count(), journals.count(), changes.count());
    fs::remove_all(scratch);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
