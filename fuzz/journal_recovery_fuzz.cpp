// Opening a table beside a damaged journal: the input is the journal
// (NOTE.QJL) found beside a sound notes family (fuzz_support.h), as a
// writer that died in the middle of a Post, or something else entirely,
// left it. Opening, reading every row, checking the family and one Post
// afterwards may each fail, but only with an EngineError: never a crash, a
// hang or undefined behaviour, whatever the journal says.
//
// Run: journal_recovery_fuzz -dict=fuzz/journal.dict fuzz/corpus/journal_recovery
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "engine/error.h"
#include "engine/open.h"
#include "engine/port/memory_file_system.h"
#include "engine/table.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace quorvane;

const std::map<std::string, std::string>& soundFamily() {
  static const std::map<std::string, std::string> files = [] {
    engine::port::MemoryFileSystem fs;
    fuzz::makeNotesFamily(fs, 40);
    return fs.files();
  }();
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  engine::port::MemoryFileSystem fs;
  fs.setCapacity(16 << 20);
  for (const auto& [path, bytes] : soundFamily()) fs.add(path, bytes);
  fs.add("NOTE.QJL", std::string(reinterpret_cast<const char*>(data), size));

  fuzz::readEverything(fuzz::kNotesTable, engine::TableType::Paradox, fs, "Nota 3");
  try {
    engine::Table table("NOTE");
    table.setFileSystem(&fs);
    table.setTableName(fuzz::kNotesTable);
    table.open();
    if (table.findKey(engine::Key(int32_t{14})))
      table.edit();
    else
      table.append();
    table.fields(0).setAsInteger(14);
    table.fields(1).setAsString("Dupa jurnal");
    table.post();
  } catch (const engine::EngineError&) {
  }
  return 0;
}
