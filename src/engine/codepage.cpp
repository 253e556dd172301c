#include "engine/codepage.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/error.h"

namespace quorvane::engine {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

class Iconv {
 public:
  Iconv(const std::string& to, const std::string& from) : handle_(iconv_open(to.c_str(), from.c_str())) {}
  ~Iconv() {
    if (ok()) iconv_close(handle_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return handle_; }
  void reset() const { iconv(handle_, nullptr, nullptr, nullptr, nullptr); }

 private:
  iconv_t handle_;
};

// Converts one whole input; returns false when the input holds a sequence the
// converter rejects (EILSEQ/EINVAL). Output is appended.
bool convertAll(const Iconv& cd, std::string_view in, std::string& out) {
  cd.reset();
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char buffer[1024];
  while (srcLeft > 0) {
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    size_t r = iconv(cd.get(), &src, &srcLeft, &dst, &dstLeft);
    out.append(buffer, dst - buffer);
    if (r == static_cast<size_t>(-1) && errno != E2BIG) return false;
  }
  char* dst = buffer;
  size_t dstLeft = sizeof buffer;
  iconv(cd.get(), nullptr, nullptr, &dst, &dstLeft);
  out.append(buffer, dst - buffer);
  return true;
}

// Length of the UTF-8 sequence starting at s[i] (1 for invalid lead bytes).
size_t utf8Length(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

// Romanian comma-below letters and the cedilla letters that stand in for them
// in code pages without them.
std::string_view cedillaFor(std::string_view ch) {
  if (ch == "\xC8\x98") return "\xC5\x9E";  // Ș -> Ş
  if (ch == "\xC8\x99") return "\xC5\x9F";  // ș -> ş
  if (ch == "\xC8\x9A") return "\xC5\xA2";  // Ț -> Ţ
  if (ch == "\xC8\x9B") return "\xC5\xA3";  // ț -> ţ
  return {};
}

// The bytes of one UTF-8 sequence (at most four) packed into a number, so
// that a character is looked up without building a string. Distinct
// sequences give distinct numbers: only a lone NUL holds a zero byte.
uint32_t packSequence(std::string_view ch) {
  uint32_t packed = 0;
  for (char c : ch) packed = packed << 8 | static_cast<unsigned char>(c);
  return packed;
}

// The length of the run of ASCII bytes at the start of `s`, NUL among them
// or not, looked at eight bytes at a time. Every code page decodes ASCII
// other than NUL to itself, and UTF-8 ASCII encodes to itself.
template <bool kNulIncluded>
size_t asciiRun(std::string_view s) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHighBits = 0x8080808080808080;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    // A zero byte, and only a zero byte, borrows into its own high bit.
    const uint64_t flags = kNulIncluded ? word : word | (word - kOnes);
    if (flags & kHighBits) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80 && (kNulIncluded || s[i] != 0)) ++i;
  return i;
}

}  // namespace

struct CodePage::Impl {
  int number = 0;
  bool singleByte = false;
  std::array<std::string, 256> decodeTable;  // single-byte: UTF-8 of each byte
  // single-byte: packSequence of a UTF-8 character -> its byte, sorted by
  // the packed sequence (every non-ASCII character the code page holds)
  std::vector<std::pair<uint32_t, char>> encodeTable;
  // single-byte: the byte of each two-byte UTF-8 character (U+0080 to
  // U+07FF, where the letters of every such code page lie), as
  // encodeCharacter gives it
  std::array<char, 0x800> twoByteCharacters{};
  std::unique_ptr<Iconv> toUtf8;    // multi-byte
  std::unique_ptr<Iconv> fromUtf8;  // multi-byte
};

std::string CodePage::iconvName(int number) {
  switch (number) {
    case 65001: return "UTF-8";
    case 10000: return "MACINTOSH";
    case 10006: return "MAC-GREEK";  // may be absent; supported() tells
    case 10007: return "MAC-CYRILLIC";
    case 10029: return "MAC-CENTRALEUROPE";
    case 20866: return "KOI8-R";
    case 1051: return "HP-ROMAN8";  // the BLROM800 language driver
    default: return "CP" + std::to_string(number);
  }
}

namespace {

bool isSingleByte(int number) {
  switch (number) {
    case 932: case 936: case 949: case 950: case 65001: return false;
    default: return true;
  }
}

std::shared_ptr<const CodePage::Impl> buildImpl(int number);

std::shared_ptr<const CodePage::Impl> cachedImpl(int number) {
  static std::mutex mutex;
  static std::map<int, std::shared_ptr<const CodePage::Impl>> cache;
  std::lock_guard lock(mutex);
  auto it = cache.find(number);
  if (it != cache.end()) return it->second;
  auto impl = buildImpl(number);
  if (impl->singleByte) cache.emplace(number, impl);  // multi-byte ones hold iconv state
  return impl;
}

// One UTF-8 character (a whole sequence) appended to `out` in the code page:
// its own bytes, else those of the cedilla letter that stands in for it,
// else '?'.
void encodeCharacter(const CodePage::Impl& impl, std::string_view ch, std::string& out) {
  auto tryOne = [&](std::string_view c) -> bool {
    if (impl.singleByte) {
      const auto& table = impl.encodeTable;
      const uint32_t packed = packSequence(c);
      auto it = std::lower_bound(table.begin(), table.end(), packed,
                                 [](const auto& entry, uint32_t key) { return entry.first < key; });
      if (it == table.end() || it->first != packed) return false;
      out.push_back(it->second);
      return true;
    }
    std::string piece;
    if (!convertAll(*impl.fromUtf8, c, piece)) return false;
    out += piece;
    return true;
  };
  if (tryOne(ch)) return;
  std::string_view cedilla = cedillaFor(ch);
  if (!cedilla.empty() && tryOne(cedilla)) return;
  out.push_back('?');
}

std::shared_ptr<const CodePage::Impl> buildImpl(int number) {
  auto impl = std::make_shared<CodePage::Impl>();
  impl->number = number;
  const std::string name = CodePage::iconvName(number);
  auto to = std::make_unique<Iconv>("UTF-8", name);
  auto from = std::make_unique<Iconv>(name, "UTF-8");
  if (!to->ok() || !from->ok())
    throw EngineError("code page " + std::to_string(number) + " is not supported", ErrorKind::Unsupported);
  impl->singleByte = isSingleByte(number);
  if (impl->singleByte) {
    for (int b = 0; b < 256; ++b) {
      char byte = static_cast<char>(b);
      std::string out;
      if (!convertAll(*to, std::string_view(&byte, 1), out) || out.empty()) out = kReplacement;
      impl->decodeTable[b] = out;
      // The ASCII range always maps to itself for encoding, whatever iconv
      // says about control characters; out of it, the first byte giving a
      // character is the one that encodes it.
      const bool ascii = out.size() == 1 && static_cast<unsigned char>(out[0]) < 0x80;
      if (out != kReplacement && !ascii && out.size() <= 4) impl->encodeTable.emplace_back(packSequence(out), byte);
    }
    std::stable_sort(impl->encodeTable.begin(), impl->encodeTable.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    impl->encodeTable.erase(std::unique(impl->encodeTable.begin(), impl->encodeTable.end(),
                                        [](const auto& a, const auto& b) { return a.first == b.first; }),
                            impl->encodeTable.end());
    for (uint32_t c = 0x80; c < 0x800; ++c) {
      const char sequence[2] = {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
      std::string one;
      encodeCharacter(*impl, std::string_view(sequence, 2), one);
      impl->twoByteCharacters[c] = one.size() == 1 ? one[0] : '?';
    }
  } else {
    impl->toUtf8 = std::move(to);
    impl->fromUtf8 = std::move(from);
  }
  return impl;
}

}  // namespace

CodePage::CodePage(int number) : number_(number), impl_(cachedImpl(number)) {}

bool CodePage::singleByte() const { return impl_->singleByte; }

bool CodePage::supported(int number) {
  try {
    cachedImpl(number);
    return true;
  } catch (const EngineError&) {
    return false;
  }
}

std::string CodePage::decode(std::string_view bytes) const {
  std::string out;
  if (impl_->singleByte) {
    // Runs of ASCII are copied whole; the text is sized once.
    const auto& table = impl_->decodeTable;
    size_t length = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
      const size_t run = asciiRun<false>(bytes.substr(i));
      length += run;
      i += run;
      if (i < bytes.size()) length += table[static_cast<unsigned char>(bytes[i])].size();
    }
    out.reserve(length);
    for (size_t i = 0; i < bytes.size(); ++i) {
      const size_t run = asciiRun<false>(bytes.substr(i));
      out.append(bytes.substr(i, run));
      i += run;
      if (i < bytes.size()) out += table[static_cast<unsigned char>(bytes[i])];
    }
    return out;
  }
  out.reserve(bytes.size());
  // Multi-byte: iconv stops at a sequence it rejects; replace one byte there
  // and go on.
  const Iconv& cd = *impl_->toUtf8;
  cd.reset();
  char* src = const_cast<char*>(bytes.data());
  size_t srcLeft = bytes.size();
  char buffer[1024];
  while (srcLeft > 0) {
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    size_t r = iconv(cd.get(), &src, &srcLeft, &dst, &dstLeft);
    out.append(buffer, dst - buffer);
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      out += kReplacement;
      ++src;
      --srcLeft;
      cd.reset();
    }
  }
  return out;
}

std::string CodePage::encode(std::string_view utf8) const {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const size_t run = asciiRun<true>(utf8.substr(i));
    out.append(utf8.substr(i, run));
    i += run;
    if (i == utf8.size()) break;
    if (impl_->singleByte && i + 1 < utf8.size()) {
      const auto lead = static_cast<unsigned char>(utf8[i]), next = static_cast<unsigned char>(utf8[i + 1]);
      if (lead >= 0xC2 && lead <= 0xDF && (next & 0xC0) == 0x80) {
        out.push_back(impl_->twoByteCharacters[(lead & 0x1Fu) << 6 | (next & 0x3Fu)]);
        i += 2;
        continue;
      }
    }
    const size_t n = utf8Length(utf8, i);
    encodeCharacter(*impl_, utf8.substr(i, n), out);
    i += n;
  }
  return out;
}

namespace {

locale_t utf8Locale() {
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string foldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  locale_t locale = utf8Locale();
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t code = c;
    size_t n = 1;
    if (c >= 0xC0 && c < 0xE0 && i + 1 < s.size()) {
      code = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3F);
      n = 2;
    } else if (c >= 0xE0 && c < 0xF0 && i + 2 < s.size()) {
      code = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3F);
      n = 3;
    } else if (c >= 0xF0 && i + 3 < s.size()) {
      code = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3F);
      n = 4;
    }
    if (locale) code = static_cast<uint32_t>(towupper_l(static_cast<wint_t>(code), locale));
    else if (code < 0x80) code = static_cast<uint32_t>(towupper(static_cast<wint_t>(code)));
    appendUtf8(out, code);
    i += n;
  }
  return out;
}

}  // namespace quorvane::engine
