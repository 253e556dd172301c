// The Paradox reader on a family made of the input: the table (.DB), its
// primary index (.PX), its blob file (.MB) and two secondary indexes, a
// numbered one (.X02/.Y02) and a named one (.XG0/.YG0), in that order, each
// after the file mark (fuzz_support.h); an empty or missing part is a file
// that is not there. An eighth part, when given, is the text searched for.
// Every row of every order is read and the family checked; every failure
// must be an EngineError, never a crash, a hang or undefined behaviour.
//
// Run: paradox_table_fuzz -dict=fuzz/paradox.dict fuzz/corpus/paradox_table
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/open.h"
#include "engine/port/memory_file_system.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane;
  static const char* const kNames[] = {"T.DB", "T.PX", "T.MB", "T.X02", "T.Y02", "T.XG0", "T.YG0"};
  const std::vector<std::string> parts = fuzz::splitFiles(std::string_view(reinterpret_cast<const char*>(data), size));
  engine::port::MemoryFileSystem fs;
  fs.setCapacity(16 << 20);
  for (size_t i = 0; i < parts.size() && i < std::size(kNames); ++i)
    if (i == 0 || !parts[i].empty()) fs.add(kNames[i], parts[i]);
  const std::string probe = parts.size() > std::size(kNames) ? parts[std::size(kNames)] : "1";
  fuzz::readEverything("T.DB", engine::TableType::Paradox, fs, probe);
  return 0;
}
