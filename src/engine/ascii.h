// ASCII letter case, for names the program matches without regard to it:
// file extensions, alias names, language driver names. Bytes outside ASCII
// stay as they are (no locale is asked).
#pragma once

#include <string>

namespace quorvane::engine {

inline std::string asciiUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace quorvane::engine
