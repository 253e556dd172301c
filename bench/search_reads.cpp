// What a search through a case-insensitive text index costs in block reads:
// the article table's "Denumire" index (a make-demo company: its language
// driver is the table's own), searched for names in another letter case.
// Prints the reads of the first search after opening (the tree's depth, read
// cold) and the average over many random searches after it, with how many
// were found.
//
//   search_reads NART.DB [SEARCHES]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/codepage.h"
#include "engine/error.h"
#include "engine/session.h"
#include "engine/table.h"

using namespace quorvane::engine;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: search_reads NART.DB [SEARCHES]\n");
    return 2;
  }
  const int searches = argc > 2 ? std::atoi(argv[2]) : 2000;
  try {
    // The names to look for: a sample of the table's own, read before the
    // count starts.
    std::vector<std::string> names;
    {
      Table scan("scan");
      scan.setTableName(argv[1]);
      scan.setReadOnly(true);
      scan.open();
      const int rows = scan.recordCount();
      const int step = std::max(1, rows / searches);
      for (int row = 0; row < rows; row += step) {
        scan.moveTo(row);
        names.push_back(scan.fieldByName("Denumire").asString());
      }
    }
    std::mt19937 random(7);
    Session session(Session::defaultSession().configPath());
    Table table("NART");
    table.setSession(&session);
    table.setTableName(argv[1]);
    table.setReadOnly(true);
    table.setIndexName("Denumire");
    IoCounters& io = session.ioCounters();
    table.open();
    const uint64_t atOpen = io.blockReads;
    int found = table.findKey(Key(foldCase(names[random() % names.size()])));
    const uint64_t first = io.blockReads - atOpen;
    const uint64_t before = io.blockReads;
    for (int i = 1; i < searches; ++i) {
      std::string name = names[random() % names.size()];
      if (i % 2) name = foldCase(name);
      found += table.findKey(Key(name));
    }
    std::printf("rows %d, index Denumire, reads at opening %llu, first search %llu, "
                "then %.2f a search; found %d of %d\n",
                table.recordCount(), static_cast<unsigned long long>(atOpen),
                static_cast<unsigned long long>(first),
                static_cast<double>(io.blockReads - before) / (searches - 1), found, searches);
  } catch (const EngineError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  return 0;
}
