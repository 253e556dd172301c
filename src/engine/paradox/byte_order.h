// Little-endian integers of the file headers and block headers, read and
// written byte by byte (never a struct cast over file bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::engine::paradox {

inline uint8_t u8At(std::string_view b, size_t at) { return static_cast<uint8_t>(b[at]); }
inline uint16_t le16At(std::string_view b, size_t at) {
  return static_cast<uint16_t>(u8At(b, at) | (u8At(b, at + 1) << 8));
}
inline uint32_t le32At(std::string_view b, size_t at) {
  return static_cast<uint32_t>(le16At(b, at)) | (static_cast<uint32_t>(le16At(b, at + 2)) << 16);
}
inline void putU8(std::string& b, size_t at, uint8_t v) { b[at] = static_cast<char>(v); }
inline void putLe16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
inline void putLe32(std::string& b, size_t at, uint32_t v) {
  putLe16(b, at, static_cast<uint16_t>(v & 0xFFFF));
  putLe16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace quorvane::engine::paradox
