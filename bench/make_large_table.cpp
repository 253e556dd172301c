// Writes a large unkeyed Paradox table through pxlib, for the reading
// benchmark (generated at bench time, never committed).
//
// usage: make_large_table PATH ROWS
extern "C" {
#include <paradox.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_large_table PATH ROWS\n");
    return 2;
  }
  // Text that is not a number counts as 0 and leaves a table without rows.
  const long rows = std::atol(argv[2]);
  pxdoc_t* px = PX_new();
  char names[5][16] = {"Cod", "Denumire", "Pret", "Data", "Stoc"};
  pxfield_t fields[5] = {{names[0], pxfLong, 4, 0},
                         {names[1], pxfAlpha, 40, 0},
                         {names[2], pxfNumber, 8, 0},
                         {names[3], pxfDate, 4, 0},
                         {names[4], pxfShort, 2, 0}};
  if (PX_create_file(px, fields, 5, argv[1], pxfFileTypNonIndexDB) < 0) return 1;
  PX_set_parameter(px, "codepage", "1252");
  // One buffer of 58 bytes serves every row. The fields start at 0, 4, 44, 52 and 56, the running
  // sums of the lengths declared above; changing a length means moving every later offset.
  std::string record(4 + 40 + 8 + 4 + 2, '\0');
  char text[64];
  for (long i = 0; i < rows; ++i) {
    char* at = record.data();
    PX_put_data_long(px, at, 4, static_cast<int>(i + 1));
    // The multiplier scatters the article numbers, so names do not rise with the row: row 1 gets
    // 7919, row 127 gets 5710. The longest text has 31 characters and fits the field's 40.
    std::snprintf(text, sizeof text, "Articol %ld, ambalaj %ld buc", i * 7919 % 1000003, i % 50 + 1);
    PX_put_data_alpha(px, at + 4, 40, text);
    PX_put_data_double(px, at + 44, 8, (i % 100000) / 100.0);
    PX_put_data_long(px, at + 52, 4, 730000 + static_cast<int>(i % 3000));
    PX_put_data_short(px, at + 56, 2, static_cast<short>(i % 1000));
    if (PX_put_record(px, record.data()) < 0) return 1;
  }
  PX_close(px);
  return 0;
}
