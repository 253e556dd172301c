// The dBase/FoxPro reader on a table made of the input: the .DBF, then its
// memo file as an .FPT and as a .DBT, each after the file mark
// (fuzz_support.h); an empty or missing part is a file that is not there,
// and the reader picks the memo file its table's version asks for. A fourth
// part, when given, is the text searched for. Every row is read and the
// table checked; every failure must be an EngineError, never a crash, a
// hang or undefined behaviour.
//
// Run: dbf_table_fuzz -dict=fuzz/dbf.dict fuzz/corpus/dbf_table
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/open.h"
#include "engine/port/memory_file_system.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane;
  static const char* const kNames[] = {"T.DBF", "T.FPT", "T.DBT"};
  const std::vector<std::string> parts = fuzz::splitFiles(std::string_view(reinterpret_cast<const char*>(data), size));
  engine::port::MemoryFileSystem fs;
  fs.setCapacity(16 << 20);
  for (size_t i = 0; i < parts.size() && i < std::size(kNames); ++i)
    if (i == 0 || !parts[i].empty()) fs.add(kNames[i], parts[i]);
  const std::string probe = parts.size() > std::size(kNames) ? parts[std::size(kNames)] : "1";
  fuzz::readEverything("T.DBF", engine::TableType::FoxPro, fs, probe);
  return 0;
}
