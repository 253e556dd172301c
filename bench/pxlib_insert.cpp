// The yardstick of the writing benchmark: pxlib inserting rows like those of
// write_bench into a copy of its table (appended where pxlib appends; pxlib
// keeps no key order and no index, so it does less).
//
// usage: pxlib_insert TABLE OPS
extern "C" {
#include <paradox.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pxlib_insert TABLE OPS\n");
    return 2;
  }
  const long ops = std::atol(argv[2]);
  pxdoc_t* px = PX_new();
  if (PX_open_file(px, argv[1]) < 0) return 1;
  const long rows = PX_get_num_records(px);
  std::string record(static_cast<size_t>(PX_get_recordsize(px)), '\0');
  std::mt19937 random(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < ops; ++i) {
    const int key = static_cast<int>(2 * (1 + random() % static_cast<unsigned>(rows)) - 1);
    std::fill(record.begin(), record.end(), '\0');
    PX_put_data_long(px, record.data(), 4, key);
    const std::string note = "Nota " + std::to_string(random()) + " pentru articol";
    // The note in the memo's leader, with its length, as a short memo is stored.
    char* memo = record.data() + 4;
    note.copy(memo, note.size());
    const uint32_t length = static_cast<uint32_t>(note.size());
    for (int b = 0; b < 4; ++b) memo[50 + 4 + b] = static_cast<char>((length >> (8 * b)) & 0xFF);
    if (PX_put_record(px, record.data()) < 0) return 1;
  }
  PX_close(px);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("rows=%ld ops=%ld seconds=%.3f us/op=%.1f\n", rows, ops, seconds, seconds * 1e6 / double(ops));
  return 0;
}
