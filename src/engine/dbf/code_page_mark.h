// The code page a .DBF declares: the mark in header byte 29, or for dBase 7
// the language driver name in the header.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvane::engine::dbf {

// The code page of a mark; 0 when the mark is 0 (none), unknown, or names a
// code page that has no converter (Kamenický 895, Mazovia 620). 0xF0, which
// some writers put on UTF-8 tables, gives 65001.
int codePageForMark(uint8_t mark);

// The code page of a dBase 7 language driver name such as "DB866RU0" or
// "DBWINUS0"; 0 when the name tells none.
int codePageForDriverName(std::string_view name);

// The code page a table without a usable mark is read with.
inline constexpr int kFallbackCodePage = 1252;

}  // namespace quorvane::engine::dbf
