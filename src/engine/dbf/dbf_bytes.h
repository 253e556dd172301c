// Explicit decoding of the integers and doubles of .DBF, .FPT and .DBT files.
// The table and .DBT integers are little-endian, the .FPT ones big-endian,
// and dBase 7 stores its binary numbers big-endian with the sign bit turned
// over so that the bytes sort like the values.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace quorvane::engine::dbf {

inline uint8_t byteAt(std::string_view b, size_t i) { return static_cast<uint8_t>(b[i]); }

inline uint64_t readLittle(std::string_view b, size_t offset, size_t width) {
  uint64_t v = 0;
  for (size_t i = width; i-- > 0;) v = (v << 8) | byteAt(b, offset + i);
  return v;
}

inline uint64_t readBig(std::string_view b, size_t offset, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v = (v << 8) | byteAt(b, offset + i);
  return v;
}

inline uint16_t le16(std::string_view b, size_t offset) { return static_cast<uint16_t>(readLittle(b, offset, 2)); }
inline uint32_t le32(std::string_view b, size_t offset) { return static_cast<uint32_t>(readLittle(b, offset, 4)); }
inline uint16_t be16(std::string_view b, size_t offset) { return static_cast<uint16_t>(readBig(b, offset, 2)); }
inline uint32_t be32(std::string_view b, size_t offset) { return static_cast<uint32_t>(readBig(b, offset, 4)); }

// A signed little-endian integer of 1 to 8 bytes.
inline int64_t leSigned(std::string_view b, size_t offset, size_t width) {
  uint64_t v = readLittle(b, offset, width);
  if (width < 8 && (v >> (width * 8 - 1)) & 1) v |= ~uint64_t{0} << (width * 8);
  return static_cast<int64_t>(v);
}

inline double leDouble(std::string_view b, size_t offset) { return std::bit_cast<double>(readLittle(b, offset, 8)); }

inline double beDouble(std::string_view b, size_t offset) { return std::bit_cast<double>(readBig(b, offset, 8)); }

// dBase 7 integers: big-endian, sign bit inverted.
inline int32_t dbase7Int32(std::string_view b, size_t offset) {
  return static_cast<int32_t>(be32(b, offset) ^ 0x80000000u);
}

// dBase 7 doubles: big-endian; a positive value has its sign bit set, a
// negative one has every bit inverted.
inline double dbase7Double(std::string_view b, size_t offset) {
  uint64_t v = readBig(b, offset, 8);
  v = (v >> 63) ? (v & ~(uint64_t{1} << 63)) : ~v;
  return std::bit_cast<double>(v);
}

// "0x1A": how messages and `info` show a byte.
inline std::string hexByte(uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

}  // namespace quorvane::engine::dbf
