// What a language driver's order costs a search: comparisons of stored
// article names (A40, code page 1250) under a dictionary driver, against
// plain byte comparison of the same keys (the 'ascii' drivers), in one run.
//
//   collation_bench [DRIVER [CODEPAGE]]     (default ANCZECH 1250)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/codepage.h"
#include "engine/paradox/collation.h"

using quorvane::engine::CodePage;
using quorvane::engine::paradox::Collation;

int main(int argc, char** argv) {
  const char* id = argc > 1 ? argv[1] : "ANCZECH";
  // The same number picks the driver and encodes the keys, so both sides work in one code page. An
  // argument that is not a number gives 0 here.
  const int codePage = argc > 2 ? std::atoi(argv[2]) : 1250;
  const Collation* c = Collation::find(id, codePage);
  if (!c) {
    std::fprintf(stderr, "unknown driver %s (code page %d)\n", id, codePage);
    return 1;
  }
  const CodePage page(codePage);
  const std::vector<std::string> words = {"ŞURUB", "şaibă", "Cheie", "cablu", "ţeavă", "Robinet", "racord", "ȘTIFT",
                                          "dop", "Garnitură", "mâner", "Ăncoră", "bucșă", "Colier", "lanț", "1/2\""};
  // The fixed seed gives the same keys on every run, so the figures of two runs can be compared.
  std::mt19937 rnd(1);
  std::vector<std::string> keys;
  for (int i = 0; i < 4096; ++i) {
    std::string name;
    while (name.size() < 30) name += words[rnd() % words.size()] + " ";
    std::string k = page.encode(name);
    // Every key gets exactly 40 bytes, since the memcmp below reads 40 whatever the string holds;
    // shorter names end in NULs.
    k.resize(40, '\0');
    keys.push_back(k);
  }
  const int rounds = 400;
  // Being volatile, it forces each result to be used; otherwise the optimizer could drop the
  // comparisons being timed.
  volatile long sink = 0;
  // Runs compare over neighbouring keys and returns nanoseconds per call: 4096 keys make 4095
  // pairs, times 400 rounds is 1,638,000 calls.
  auto time = [&](auto compare) {
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
      for (size_t i = 0; i + 1 < keys.size(); ++i) sink = sink + compare(keys[i], keys[i + 1]);
    const std::chrono::duration<double, std::nano> d = std::chrono::steady_clock::now() - start;
    return d.count() / (rounds * (keys.size() - 1.0));
  };
  const double bytes = time([](const std::string& a, const std::string& b) { return std::memcmp(a.data(), b.data(), 40); });
  const double driver = time([&](const std::string& a, const std::string& b) { return c->compare(a, b); });
  const double folded = time([&](const std::string& a, const std::string& b) { return c->compareFolded(a, b); });
  std::string key;
  // Builds one key per call and ignores the second string. The buffer is shared between calls, so
  // it must be cleared before appendSortKey adds to it.
  const double sortKey = time([&](const std::string& a, const std::string&) {
    key.clear();
    c->appendSortKey(key, a);
    return static_cast<int>(key.size());
  });
  std::printf("%s: byte order %.1f ns, driver %.1f ns (%.1fx), case-insensitive %.1f ns (%.1fx), sort key %.1f ns "
              "per key\n",
              c->id().c_str(), bytes, driver, driver / bytes, folded, folded / bytes, sortKey);
  return 0;
}
