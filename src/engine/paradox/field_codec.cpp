/*
 * Turns the fixed-size bytes of a record's field into a Value and back, with the field's layout
 * choosing the format. Decoding treats a field of zero bytes as null, and encoding writes null as
 * zero bytes, so the two directions depend on each other's conventions. Text that does not parse,
 * or an integer too large for its field, raises a conversion error carrying the caller's subject.
 * Blob fields have a separate pair of functions, which split and rebuild the reference stored in
 * the record. The functions share no state; each works from its arguments alone.
 */
#include "engine/paradox/field_codec.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <optional>
#include <limits>

#include "engine/error.h"
#include "engine/coding.h"

namespace quorvane::engine::paradox {

namespace {

// Two digits to a byte make 16 bytes, which follow one head byte: 17 bytes in all.
constexpr int kBcdDigits = 32;

// Being noreturn, it lets callers use a parsed result right after the check that calls it.
[[noreturn]] void conversionError(std::string_view subject, const std::string& what) {
  throw tableError(subject, what, ErrorKind::Conversion);
}

// The limit is applied to both signs, so a two-byte field takes -32767 to 32767 and refuses
// -32768.
int64_t fieldIntegerLimit(const FieldLayout& field) { return field.size == 2 ? 32767 : 2147483647; }

// "YYYY-MM-DD" (a leading '-' for years before 1) -> day number.
std::optional<int64_t> parseDateText(std::string_view s) {
  int year = 0;
  unsigned month = 0, day = 0;
  int used = 0;
  const std::string text(s);
  // %n stores how many characters were read and is not counted in the result of 3. Comparing it
  // with the length refuses trailing text, as in "2024-01-05x".
  if (std::sscanf(text.c_str(), "%d-%u-%u%n", &year, &month, &day, &used) != 3 || used != static_cast<int>(text.size()))
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  const int32_t number = dayNumberFromCivil(year, month, day);
  // The day number is turned back into a date, because the check above lets day 31 through for
  // every month; a day the month lacks comes back as a different date.
  int64_t y;
  unsigned m, d;
  civilFromDayNumber(number, y, m, d);
  if (m != month || d != day) return std::nullopt;  // 31 April and the like
  return number;
}

// "HH:MM:SS" or "HH:MM:SS.mmm" -> milliseconds since midnight.
std::optional<int64_t> parseTimeText(std::string_view s) {
  unsigned h = 0, m = 0, sec = 0, ms = 0;
  int used = 0;
  const std::string text(s);
  if (std::sscanf(text.c_str(), "%u:%u:%u%n", &h, &m, &sec, &used) != 3) return std::nullopt;
  // Whatever follows the seconds must be a point and at most three digits reaching the end. For
  // "12:30:15.250" used is 8 and more is 4, which together make the 12 characters; a fourth digit
  // would leave the sum short.
  if (used != static_cast<int>(text.size())) {
    int more = 0;
    if (text[static_cast<size_t>(used)] != '.' ||
        std::sscanf(text.c_str() + used, ".%3u%n", &ms, &more) != 1 || used + more != static_cast<int>(text.size()))
      return std::nullopt;
  }
  if (h > 23 || m > 59 || sec > 59) return std::nullopt;
  // 12:30:15.250 gives 45015 seconds, hence 45015250. The LL carries the product in 64 bits.
  return ((h * 60 + m) * 60 + sec) * 1000LL + ms;
}

}  // namespace

// True for an empty view as well.
bool allZero(std::string_view bytes) {
  for (char c : bytes)
    if (c != 0) return false;
  return true;
}

// Needs all 17 bytes. In the head byte, 0x40 marks a value as present and 0x80 marks it as not
// negative. The position of the point comes from the caller's decimals; the count in the head's
// low bits is not read.
std::string decodeBcd(std::string_view b, int decimals, bool& blank) {
  const uint8_t head = static_cast<uint8_t>(b[0]);
  blank = (head & 0x40) == 0;
  if (blank) return {};
  const bool negative = (head & 0x80) == 0;
  std::string digits;
  for (int i = 0; i < kBcdDigits; ++i) {
    uint8_t byte = static_cast<uint8_t>(b[1 + i / 2]);
    // Negative numbers are stored with every digit bit inverted, so 0xED becomes 0x12, the digits
    // 1 and 2.
    if (negative) byte = static_cast<uint8_t>(~byte);
    const int nibble = (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
    // Paradox converts through doubles, so far digits may hold values above 9;
    // they are kept as the nearest decimal digit rather than breaking the text.
    digits += static_cast<char>('0' + (nibble > 9 ? 9 : nibble));
  }
  decimals = std::min(std::max(decimals, 0), kBcdDigits);
  std::string whole = digits.substr(0, kBcdDigits - decimals);
  const std::string fraction = digits.substr(kBcdDigits - decimals);
  // Leading zeros go, but one digit stays before the point: "0.50", not ".50". With 32 decimals
  // the whole part is empty and becomes "0" too.
  const size_t firstNonZero = whole.find_first_not_of('0');
  whole = firstNonZero == std::string::npos ? "0" : whole.substr(firstNonZero);
  std::string text = (negative ? "-" : "") + whole;
  if (!fraction.empty()) text += "." + fraction;
  return text;
}

// Expects plain decimal text with an optional sign. With two decimals, "-12.5" becomes the digits
// 1250 behind 28 zeros: head 0x42, fourteen bytes 0xFF, then 0xED 0xAF. For "12.5" the head is
// 0xC2 and the last bytes are 0x12 0x50.
std::string encodeBcd(std::string_view text, int decimals) {
  decimals = std::min(std::max(decimals, 0), kBcdDigits);
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const size_t dot = text.find('.');
  std::string whole(text.substr(0, dot));
  std::string fraction = dot == std::string_view::npos ? std::string() : std::string(text.substr(dot + 1));
  // Pads or cuts without rounding: at two decimals "1.239" keeps "23".
  fraction.resize(static_cast<size_t>(decimals), '0');
  std::string digits = whole + fraction;
  if (digits.size() > kBcdDigits) digits = digits.substr(digits.size() - kBcdDigits);
  digits.insert(0, kBcdDigits - digits.size(), '0');
  std::string out(17, '\0');
  // Limiting decimals to 32 above keeps the count clear of the two flag bits.
  out[0] = static_cast<char>((negative ? 0x00 : 0x80) | 0x40 | decimals);
  for (int i = 0; i < kBcdDigits; ++i) {
    uint8_t nibble = static_cast<uint8_t>(digits[static_cast<size_t>(i)] - '0');
    if (negative) nibble = static_cast<uint8_t>(15 - nibble);
    auto& byte = out[static_cast<size_t>(1 + i / 2)];
    byte = static_cast<char>(static_cast<uint8_t>(byte) | (i % 2 == 0 ? nibble << 4 : nibble));
  }
  return out;
}

// Alpha, Bytes and Bcd settle their own nulls in the first switch; the remaining types share the
// zero test between the two switches.
Value decodeField(const FieldLayout& field, std::string_view b, const CodePage& codePage) {
  switch (field.type) {
    case FieldType::Alpha: {
      // The terminator is absent when the text fills the field. Empty text reads as null, so the
      // two cannot be told apart once stored.
      const size_t end = b.find('\0');
      const std::string_view text = b.substr(0, end == std::string_view::npos ? b.size() : end);
      if (text.empty()) return Value::null();
      return Value::text(codePage.decode(text));
    }
    case FieldType::Bytes:
      return allZero(b) ? Value::null() : Value::bytes(std::string(b));
    case FieldType::Bcd: {
      bool blank = false;
      std::string text = decodeBcd(b, field.decimals, blank);
      if (blank) return Value::null();
      // A double cannot hold all 32 digits, so long values lose their last ones here.
      return Value::floating(std::strtod(text.c_str(), nullptr));
    }
    default:
      break;
  }
  if (allZero(b)) return Value::null();
  switch (field.type) {
    case FieldType::Short:
    case FieldType::Long:
    case FieldType::Autoinc: return Value::integer(decodeSortableInteger(b));
    case FieldType::Date: return Value::date(static_cast<int32_t>(decodeSortableInteger(b)));
    case FieldType::Time: return Value::time(static_cast<int32_t>(decodeSortableInteger(b)));
    case FieldType::Number:
    case FieldType::Money: return Value::floating(decodeSortableDouble(b));
    case FieldType::Timestamp: {
      const double ms = decodeSortableDouble(b);
      // llround has no defined result for infinities, NaN or values beyond 64 bits, so these are
      // handed on as plain numbers; encodeField accepts them back in that form.
      if (!std::isfinite(ms) || std::fabs(ms) > 9.2e18) return Value::floating(ms);
      return Value::timestamp(static_cast<int64_t>(std::llround(ms)));
    }
    // The top bit only keeps a stored False (0x80) from looking like null; the lower bits hold the
    // truth value.
    case FieldType::Logical: return Value::logical((static_cast<uint8_t>(b[0]) & 0x7F) != 0);
    default: return Value::bytes(std::string(b));
  }
}

// The size limit counts bytes in the code page, not in UTF-8, so the cut comes after the
// conversion.
std::string encodeAlpha(std::string_view utf8, size_t size, const CodePage& codePage) {
  std::string bytes = codePage.encode(utf8);
  if (bytes.size() > size) bytes.resize(size);
  bytes.resize(size, '\0');
  return bytes;
}

std::string encodeField(const FieldLayout& field, const Value& value, const CodePage& codePage,
                        std::string_view subject) {
  const size_t size = static_cast<size_t>(field.size);
  // This reads back as null for Bcd as well, since a zero head byte lacks the 0x40 flag.
  if (value.isNull()) return std::string(size, '\0');
  switch (field.type) {
    case FieldType::Alpha:
      if (value.kind() == Value::Kind::Text) return encodeAlpha(value.str(), size, codePage);
      return encodeAlpha(value.toText(), size, codePage);
    case FieldType::Short:
    case FieldType::Long:
    case FieldType::Autoinc: {
      int64_t v = 0;
      if (value.kind() == Value::Kind::Text) {
        if (value.str().empty()) return std::string(size, '\0');
        auto parsed = parseIntegerText(value.str());
        if (!parsed) conversionError(subject, "'" + value.str() + "' is not a valid integer value");
        v = *parsed;
      } else if (value.kind() == Value::Kind::Integer) {
        v = value.int64();
      } else if (value.kind() == Value::Kind::Float) {
        v = static_cast<int64_t>(value.number());
      } else {
        conversionError(subject, "the value cannot be stored in an integer field");
      }
      const int64_t limit = fieldIntegerLimit(field);
      if (v > limit || v < -limit) conversionError(subject, std::to_string(v) + " is out of range for the field");
      return encodeSortableInteger(v, size);
    }
    case FieldType::Date:
    case FieldType::Time: {
      if (value.kind() != Value::Kind::Text) return encodeSortableInteger(value.int64(), size);
      if (value.str().empty()) return std::string(size, '\0');
      const auto parsed = field.type == FieldType::Date ? parseDateText(value.str()) : parseTimeText(value.str());
      if (!parsed) conversionError(subject, "'" + value.str() + "' is not a valid " +
                                                (field.type == FieldType::Date ? "date" : "time"));
      return encodeSortableInteger(*parsed, size);
    }
    case FieldType::Timestamp:
      if (value.kind() == Value::Kind::Text) {
        const std::string& s = value.str();
        if (s.empty()) return std::string(size, '\0');
        const size_t blank = s.find(' ');
        const auto day = parseDateText(s.substr(0, blank));
        // A date without a time means midnight.
        const auto ms = blank == std::string::npos ? std::optional<int64_t>(0) : parseTimeText(s.substr(blank + 1));
        if (!day || !ms) conversionError(subject, "'" + s + "' is not a valid date and time");
        return encodeSortableDouble(static_cast<double>(*day * 86400000LL + *ms));
      }
      if (value.kind() == Value::Kind::Timestamp) return encodeSortableDouble(static_cast<double>(value.int64()));
      // Other kinds are stored as a number of milliseconds, which takes back the floats
      // decodeField returns for timestamps out of range.
      [[fallthrough]];
    case FieldType::Number:
    case FieldType::Money: {
      double d = 0;
      if (value.kind() == Value::Kind::Float) {
        d = value.number();
      } else if (value.kind() == Value::Kind::Text) {
        const std::string& s = value.str();
        char* end = nullptr;
        d = std::strtod(s.c_str(), &end);
        // Empty text needs its own test, since strtod then stops at the end of the string and
        // would pass as 0. Unlike integer and date fields, a number field does not take empty text
        // as null.
        if (s.empty() || end != s.c_str() + s.size()) conversionError(subject, "'" + s + "' is not a valid number");
      } else {
        d = static_cast<double>(value.int64());
      }
      return encodeSortableDouble(d);
    }
    case FieldType::Logical: {
      if (value.kind() == Value::Kind::Text) {
        const std::string& s = value.str();
        if (s == "True" || s == "TRUE" || s == "true") return std::string(1, '\x81');
        if (s == "False" || s == "FALSE" || s == "false") return std::string(1, '\x80');
        conversionError(subject, "'" + s + "' is not a valid boolean value");
      }
      return std::string(1, value.int64() ? '\x81' : '\x80');
    }
    case FieldType::Bcd: return encodeBcd(value.toText(), field.decimals);
    case FieldType::Bytes: {
      std::string bytes = value.str();
      // Shorter values are padded with zeros and longer ones cut; a value of zeros only reads back
      // as null.
      bytes.resize(size, '\0');
      return bytes;
    }
    default: conversionError(subject, "a blob field cannot take a value here");
  }
}

// The last ten bytes are the reference: four for offset and index, four for the length, two for
// modNr. Anything before them is the leader. The view must hold at least ten bytes, as the
// subtraction is unsigned.
BlobRef decodeBlobRef(std::string_view b) {
  BlobRef ref;
  const size_t leader = b.size() - 10;
  ref.leader = std::string(b.substr(0, leader));
  const uint32_t where = le32At(b, leader);
  // Offset and index share one word, so offsets are multiples of 256: 0x00012305 is index 5 at
  // offset 0x12300.
  ref.index = static_cast<uint8_t>(where & 0xFF);
  ref.offset = where & 0xFFFFFF00u;
  ref.length = le32At(b, leader + 4);
  ref.modNr = le16At(b, leader + 8);
  return ref;
}

std::string encodeBlobRef(const BlobRef& ref, size_t fieldSize) {
  std::string out(fieldSize, '\0');
  encodeBlobRefAt(ref, out, 0, fieldSize);
  return out;
}

// Overwrites the field in place, so the record must already reach at + fieldSize, and fieldSize
// must be at least 10. A leader too long for its room is cut, and a shorter one is padded so that
// no old bytes remain.
void encodeBlobRefAt(const BlobRef& ref, std::string& record, size_t at, size_t fieldSize) {
  const size_t leader = fieldSize - 10;
  const size_t copied = std::min(ref.leader.size(), leader);
  std::copy_n(ref.leader.data(), copied, record.data() + at);
  std::fill_n(record.data() + at + copied, leader - copied, '\0');
  // The low byte of offset must be zero, or it would mix with the index.
  putLe32(record, at + leader, ref.offset | ref.index);
  putLe32(record, at + leader + 4, ref.length);
  putLe16(record, at + leader + 8, ref.modNr);
}

}  // namespace quorvane::engine::paradox
