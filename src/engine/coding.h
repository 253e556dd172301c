// The byte coding of the table files, read and written byte by byte (never a
// struct cast over file bytes):
//  - little-endian integers: the headers of every Paradox file, dBase tables
//    and .DBT memos, the journal;
//  - big-endian integers: the .FPT memos;
//  - the sortable coding of Paradox fields, index words and dBase 7 binary
//    numbers: big-endian with the sign turned over, so that comparing the
//    bytes without sign orders the values.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace quorvane::engine {

inline uint8_t u8At(std::string_view b, size_t at) { return static_cast<uint8_t>(b[at]); }

// Little-endian.
inline uint64_t leAt(std::string_view b, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = width; i-- > 0;) v = (v << 8) | u8At(b, at + i);
  return v;
}
inline uint16_t le16At(std::string_view b, size_t at) { return static_cast<uint16_t>(u8At(b, at) | (u8At(b, at + 1) << 8)); }
inline uint32_t le32At(std::string_view b, size_t at) {
  return static_cast<uint32_t>(le16At(b, at)) | (static_cast<uint32_t>(le16At(b, at + 2)) << 16);
}
inline uint64_t le64At(std::string_view b, size_t at) {
  return le32At(b, at) | (static_cast<uint64_t>(le32At(b, at + 4)) << 32);
}
// A signed little-endian integer of 1 to 8 bytes.
inline int64_t leSignedAt(std::string_view b, size_t at, size_t width) {
  uint64_t v = leAt(b, at, width);
  if (width < 8 && (v >> (width * 8 - 1)) & 1) v |= ~uint64_t{0} << (width * 8);
  return static_cast<int64_t>(v);
}
inline double leDoubleAt(std::string_view b, size_t at) { return std::bit_cast<double>(leAt(b, at, 8)); }

inline void putU8(std::string& b, size_t at, uint8_t v) { b[at] = static_cast<char>(v); }
inline void putLe16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
inline void putLe32(std::string& b, size_t at, uint32_t v) {
  putLe16(b, at, static_cast<uint16_t>(v & 0xFFFF));
  putLe16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
inline void putLe64(std::string& b, size_t at, uint64_t v) {
  putLe32(b, at, static_cast<uint32_t>(v));
  putLe32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// Big-endian.
inline uint64_t beAt(std::string_view b, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v = (v << 8) | u8At(b, at + i);
  return v;
}
inline uint16_t be16At(std::string_view b, size_t at) { return static_cast<uint16_t>(beAt(b, at, 2)); }
inline uint32_t be32At(std::string_view b, size_t at) { return static_cast<uint32_t>(beAt(b, at, 4)); }
inline double beDoubleAt(std::string_view b, size_t at) { return std::bit_cast<double>(beAt(b, at, 8)); }

// Sortable integers of 1 to 8 bytes. Decoded inline: an index search reads
// the count of every entry it passes over.
inline int64_t decodeSortableInteger(std::string_view b) {
  uint64_t bits = u8At(b, 0) ^ 0x80u;
  for (size_t i = 1; i < b.size(); ++i) bits = (bits << 8) | u8At(b, i);
  const int shift = 64 - static_cast<int>(b.size()) * 8;
  return static_cast<int64_t>(bits << shift) >> shift;  // sign-extend
}
// The same of two bytes at `at`, as an unsigned word (the block numbers and
// counts of index entries).
inline uint16_t sortable16At(std::string_view b, size_t at) {
  return static_cast<uint16_t>(((u8At(b, at) ^ 0x80u) << 8) | u8At(b, at + 1));
}
inline void putSortable16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>((v >> 8) ^ 0x80);
  b[at + 1] = static_cast<char>(v & 0xFF);
}
inline std::string encodeSortableInteger(int64_t value, size_t n) {
  std::string out(n, '\0');
  uint64_t bits = static_cast<uint64_t>(value);
  for (size_t i = n; i-- > 0;) {
    out[i] = static_cast<char>(bits & 0xFF);
    bits >>= 8;
  }
  out[0] = static_cast<char>(u8At(out, 0) ^ 0x80);
  return out;
}

// Sortable doubles: a positive value has its sign bit set, a negative one
// has every bit turned over.
inline double decodeSortableDouble(std::string_view b) {
  uint64_t bits = beAt(b, 0, 8);
  bits = (bits >> 63) ? bits & ~(uint64_t{1} << 63) : ~bits;
  return std::bit_cast<double>(bits);
}
inline std::string encodeSortableDouble(double value) {
  uint64_t bits = std::bit_cast<uint64_t>(value);
  bits = (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i) {
    out[static_cast<size_t>(i)] = static_cast<char>(bits & 0xFF);
    bits >>= 8;
  }
  return out;
}

// "0x1A": how messages and `info` show a byte.
inline std::string hexByte(uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

}  // namespace quorvane::engine
