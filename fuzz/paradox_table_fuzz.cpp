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

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane;
  fuzz::readFamily(std::string_view(reinterpret_cast<const char*>(data), size), {"T.DB", "T.PX", "T.MB", "T.X02", "T.Y02", "T.XG0", "T.YG0"},
                   engine::TableType::Paradox);
  return 0;
}
