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

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane;
  fuzz::readFamily(std::string_view(reinterpret_cast<const char*>(data), size), {"T.DBF", "T.FPT", "T.DBT"},
                   engine::TableType::FoxPro);
  return 0;
}
