#include "engine/dbf/code_page_mark.h"

#include <array>

namespace quorvane::engine::dbf {

namespace {

struct MarkEntry {
  uint8_t mark;
  int codePage;
};

// Microsoft's Visual FoxPro list, and below 0x60 the dBase language drivers.
// Where older documents swap 0x65 and 0x66, Microsoft's order is followed.
constexpr std::array kMarks = {
    MarkEntry{0x01, 437},   MarkEntry{0x02, 850},   MarkEntry{0x03, 1252},  MarkEntry{0x04, 10000},
    MarkEntry{0x08, 865},   MarkEntry{0x09, 437},   MarkEntry{0x0A, 850},   MarkEntry{0x0B, 437},
    MarkEntry{0x0D, 437},   MarkEntry{0x0E, 850},   MarkEntry{0x0F, 437},   MarkEntry{0x10, 850},
    MarkEntry{0x11, 437},   MarkEntry{0x12, 850},   MarkEntry{0x13, 932},   MarkEntry{0x14, 850},
    MarkEntry{0x15, 437},   MarkEntry{0x16, 850},   MarkEntry{0x17, 865},   MarkEntry{0x18, 437},
    MarkEntry{0x19, 437},   MarkEntry{0x1A, 850},   MarkEntry{0x1B, 437},   MarkEntry{0x1C, 863},
    MarkEntry{0x1D, 850},   MarkEntry{0x1F, 852},   MarkEntry{0x22, 852},   MarkEntry{0x23, 852},
    MarkEntry{0x24, 860},   MarkEntry{0x25, 850},   MarkEntry{0x26, 866},   MarkEntry{0x37, 850},
    MarkEntry{0x40, 852},   MarkEntry{0x4D, 936},   MarkEntry{0x4E, 949},   MarkEntry{0x4F, 950},
    MarkEntry{0x50, 874},   MarkEntry{0x57, 1252},  MarkEntry{0x58, 1252},  MarkEntry{0x59, 1252},
    MarkEntry{0x64, 852},   MarkEntry{0x65, 866},   MarkEntry{0x66, 865},   MarkEntry{0x67, 861},
    MarkEntry{0x6A, 737},   MarkEntry{0x6B, 857},   MarkEntry{0x78, 950},   MarkEntry{0x79, 949},
    MarkEntry{0x7A, 936},   MarkEntry{0x7B, 932},   MarkEntry{0x7C, 874},   MarkEntry{0x7D, 1255},
    MarkEntry{0x7E, 1256},  MarkEntry{0x96, 10007}, MarkEntry{0x97, 10029}, MarkEntry{0x98, 10006},
    MarkEntry{0xC8, 1250},  MarkEntry{0xC9, 1251},  MarkEntry{0xCA, 1254},  MarkEntry{0xCB, 1253},
    MarkEntry{0xF0, 65001},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int codePageForMark(uint8_t mark) {
  for (const MarkEntry& e : kMarks)
    if (e.mark == mark) return e.codePage;
  return 0;
}

int codePageForDriverName(std::string_view name) {
  // BDE driver names: "DB" + code page digits or "WIN" (the ANSI code page)
  // + a language code, e.g. DB437US0, DB866RU0, DBWINUS0, DBWINWE0.
  if (name.size() < 3 || name[0] != 'D' || name[1] != 'B') return 0;
  if (name.substr(2, 3) == "WIN") return 1252;
  int codePage = 0;
  for (size_t i = 2; i < name.size() && isDigit(name[i]) && codePage < 100000; ++i)
    codePage = codePage * 10 + (name[i] - '0');
  return codePage >= 437 ? codePage : 0;
}

}  // namespace quorvane::engine::dbf
