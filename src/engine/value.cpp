/*
 * Holds one tagged value and turns it into text, dump text or a 32-bit integer. The kind decides
 * which storage counts: text_ for Text, Decimal and Bytes, float_ for Float, and int_ for
 * integers, logicals, dates and times. Dates are day numbers with 0001-01-01 as day 1, times are
 * milliseconds, and timestamps are milliseconds on the same day scale. The text forms lead through
 * the free format functions, which rest on civilFromDayNumber(); toInt32() rests on
 * parseIntegerText().
 */
#include "engine/value.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "engine/error.h"

namespace quorvane::engine {

Value Value::text(std::string utf8) {
  Value v;
  v.kind_ = Kind::Text;
  v.text_ = std::move(utf8);
  return v;
}
Value Value::integer(int64_t i) {
  Value v;
  v.kind_ = Kind::Integer;
  v.int_ = i;
  return v;
}
Value Value::floating(double d) {
  Value v;
  v.kind_ = Kind::Float;
  v.float_ = d;
  return v;
}
// The text is stored unchecked and toText() returns it unchanged, so the caller must bring it into
// canonical form.
Value Value::decimal(std::string canonical) {
  Value v;
  v.kind_ = Kind::Decimal;
  v.text_ = std::move(canonical);
  return v;
}
Value Value::date(int32_t dayNumber) {
  Value v;
  v.kind_ = Kind::Date;
  v.int_ = dayNumber;
  return v;
}
Value Value::time(int32_t ms) {
  Value v;
  v.kind_ = Kind::Time;
  v.int_ = ms;
  return v;
}
Value Value::timestamp(int64_t ms) {
  Value v;
  v.kind_ = Kind::Timestamp;
  v.int_ = ms;
  return v;
}
Value Value::logical(bool b) {
  Value v;
  v.kind_ = Kind::Logical;
  v.int_ = b ? 1 : 0;
  return v;
}
Value Value::bytes(std::string raw) {
  Value v;
  v.kind_ = Kind::Bytes;
  v.text_ = std::move(raw);
  return v;
}

// The kind counts as well, so integer(1) equals neither floating(1.0) nor logical(true). Two NaNs
// are taken as equal, which plain floating-point comparison would deny; otherwise such a value
// would differ from its own copy.
bool Value::operator==(const Value& o) const {
  return kind_ == o.kind_ && text_ == o.text_ && int_ == o.int_ &&
         (float_ == o.float_ || (std::isnan(float_) && std::isnan(o.float_)));
}

std::string Value::toText() && {
  // A temporary gives up its string instead of copying it.
  if (kind_ == Kind::Text || kind_ == Kind::Decimal) return std::move(text_);
  return toText();  // *this is an lvalue here: the copying form
}

namespace {
// Milliseconds cut down to a whole second (toward the past).
int64_t wholeSeconds(int64_t ms) { return ms - ((ms % 1000) + 1000) % 1000; }
}  // namespace

std::string Value::toText() const& {
  switch (kind_) {
    case Kind::Null: return {};
    case Kind::Text:
    case Kind::Decimal: return text_;
    case Kind::Integer: return std::to_string(int_);
    case Kind::Float: return formatDouble(float_);
    case Kind::Date: return formatDate(static_cast<int32_t>(int_));
    // The platform's text form of a time shows whole seconds, and cuts the
    // milliseconds off rather than rounding (11:59:59.999 is 11:59:59).
    case Kind::Time: return formatTime(wholeSeconds(int_));
    // Cutting goes toward the past below zero too: -1 ms becomes -1000 ms, which is 23:59:59 of
    // day -1.
    case Kind::Timestamp: return formatTimestamp(wholeSeconds(int_));
    case Kind::Logical: return int_ ? "True" : "False";
    case Kind::Bytes: return hexBytes(text_);
  }
  return {};
}

std::string Value::toDumpText() const {
  switch (kind_) {
    case Kind::Text: return escapeDumpText(text_);
    // What is stored: milliseconds too, when there are any.
    case Kind::Time: return formatTime(int_);
    case Kind::Timestamp: return formatTimestamp(int_);
    // Null and empty text both come out as an empty string, so a dump that must tell them apart
    // has to look at the kind.
    default: return toText();
  }
}

int32_t Value::toInt32(std::string_view subject) const {
  // Returns the error rather than throwing it, so the message is built only on failure and the
  // throw stands in toInt32() itself.
  auto fail = [&](const std::string& what) -> EngineError {
    return tableError(subject, what, ErrorKind::Conversion);
  };
  switch (kind_) {
    case Kind::Null: return 0;
    case Kind::Integer:
    case Kind::Date:
    case Kind::Time:
      if (int_ < std::numeric_limits<int32_t>::min() || int_ > std::numeric_limits<int32_t>::max())
        throw fail(std::to_string(int_) + " is out of the range of a 32-bit integer");
      return static_cast<int32_t>(int_);
    case Kind::Logical: return int_ ? 1 : 0;
    case Kind::Float: {
      // Checked before the cast, since casting a double that does not fit is undefined. NaN needs
      // isfinite(), as both comparisons are false for it. The limits apply before the fraction is
      // cut: 2147483647.9 passes and gives 2147483647, but -2147483648.5 is refused.
      if (!std::isfinite(float_) || float_ < -2147483648.0 || float_ >= 2147483648.0)
        throw fail(formatDouble(float_) + " is out of the range of a 32-bit integer");
      return static_cast<int32_t>(std::trunc(float_));
    }
    case Kind::Text:
    case Kind::Decimal: {
      // Integer notation is tried first for both kinds. Only a Decimal may then carry a fraction,
      // which is cut toward zero: decimal "12.50" gives 12, while the text "12.50" throws.
      if (auto v = parseIntegerText(text_)) return *v;
      if (kind_ == Kind::Decimal) {
        char* end = nullptr;
        double d = std::strtod(text_.c_str(), &end);
        if (end && *end == 0 && d >= -2147483648.0 && d < 2147483648.0) return static_cast<int32_t>(std::trunc(d));
      }
      throw fail("'" + text_ + "' is not a valid integer value");
    }
    // These kinds have no integer reading and leave the switch for the throw at the end.
    case Kind::Timestamp:
    case Kind::Bytes: break;
  }
  throw fail("the value cannot be read as an integer");
}

// Reads a signed decimal or an unsigned hexadecimal number and returns nothing, rather than
// throwing, when the text is not one. Leading spaces are skipped but trailing ones refused, and a
// sign before a hex prefix is refused too ("-$10").
std::optional<int32_t> parseIntegerText(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  if (i == s.size()) return std::nullopt;
  auto hexDigit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  size_t hexStart = std::string_view::npos;
  if (s[i] == '$' || s[i] == 'x' || s[i] == 'X')
    hexStart = i + 1;
  else if (s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X'))
    hexStart = i + 2;
  if (hexStart != std::string_view::npos) {
    // A prefix alone, such as "$" or "0x", is not a number.
    if (hexStart >= s.size()) return std::nullopt;
    uint64_t value = 0;
    int significant = 0;
    for (size_t k = hexStart; k < s.size(); ++k) {
      int d = hexDigit(s[k]);
      if (d < 0) return std::nullopt;
      // Leading zeros do not count toward the eight digits allowed, so "$00000000FF" is 255. The
      // limit keeps the value within 32 bits.
      if (significant > 0 || d != 0) ++significant;
      if (significant > 8) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(d);
    }
    // The digits are taken as a bit pattern, so "$FFFFFFFF" is -1 and "$80000000" the smallest
    // 32-bit integer.
    return static_cast<int32_t>(static_cast<uint32_t>(value));
  }
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') {
    negative = s[i] == '-';
    ++i;
  }
  if (i == s.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    value = value * 10 + (s[i] - '0');
    // Testing at each digit keeps a long text from overflowing the 64-bit sum. 2147483648 itself
    // passes, as it is valid after a minus sign; the check after the loop refuses it without one.
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(value);
}

// Howard Hinnant's days_from_civil, shifted so that 0001-01-01 is day 1.
namespace {
constexpr int64_t kUnixEpochDayNumber = 719163;  // 1970-01-01
}

int32_t dayNumberFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months 10 and 11 of the year before, so a leap day falls at the
  // end of the counted year and shifts no later month.
  y -= m <= 2;
  // Rounds down for negative years as well: -1 gives era -1, where plain division would give 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March: the 153-day rule puts April at (153 + 2) / 5 = 31. For 2024-03-01 this is
  // 0, doe is 24 * 365 + 6 = 8766, unixDays is 19783 and the result 738946.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t unixDays = era * 146097 + static_cast<int64_t>(doe) - 719468;
  return static_cast<int32_t>(unixDays + kUnixEpochDayNumber);
}

void civilFromDayNumber(int32_t dayNumber, int64_t& year, unsigned& month, unsigned& day) {
  // The inverse, counting from 0000-03-01. Day 1 gives z = 306, so yoe is 0, doy 306 and mp 10,
  // which is January 1st; the last line then moves year 0 to 1.
  int64_t z = static_cast<int64_t>(dayNumber) - kUnixEpochDayNumber + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take leap days out before dividing: day 1460, the last of the first four
  // years, gives 1459 / 365 = 3, not 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = y + (month <= 2);
}

std::string formatDate(int32_t dayNumber) {
  int64_t y;
  unsigned m, d;
  civilFromDayNumber(dayNumber, y, m, d);
  char buf[32];
  // The minus sign is written apart because the width of four would count it: year -5 is "-0005",
  // not "-005".
  if (y >= 0)
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  else
    std::snprintf(buf, sizeof buf, "-%04lld-%02u-%02u", static_cast<long long>(-y), m, d);
  return buf;
}

std::string formatTime(int64_t ms) {
  // A negative time prints as 00:00:00.
  if (ms < 0) ms = 0;
  const int64_t totalSeconds = ms / 1000;
  const int millis = static_cast<int>(ms % 1000);
  char buf[48];
  // Hours do not wrap at 24, so 90000000 ms prints as 25:00:00.
  int n = std::snprintf(buf, sizeof buf, "%02lld:%02d:%02d", static_cast<long long>(totalSeconds / 3600),
                        static_cast<int>(totalSeconds / 60 % 60), static_cast<int>(totalSeconds % 60));
  if (millis != 0) std::snprintf(buf + n, sizeof buf - n, ".%03d", millis);
  return buf;
}

std::string formatTimestamp(int64_t ms) {
  int64_t day = ms / 86400000;
  int64_t rest = ms % 86400000;
  // Division cuts toward zero, so an instant before day 0 needs a borrowed day: -1 ms starts as
  // day 0, rest -1, and becomes day -1, 23:59:59.999.
  if (rest < 0) {
    rest += 86400000;
    --day;
  }
  return formatDate(static_cast<int32_t>(day)) + " " + formatTime(rest);
}

std::string formatDouble(double v) {
  char buf[64];
  // Fifteen digits hide binary noise, so 0.1 + 0.2 prints as 0.3; the text therefore need not read
  // back as exactly the same double.
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

std::string hexBytes(std::string_view raw) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(raw.size() * 2);
  // Unsigned, since a negative char would index outside the digits; byte 0xAB gives "ab".
  for (unsigned char c : raw) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string escapeDumpText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    switch (c) {
      // Doubled so that a backslash followed by a t in the data stays distinct from an escaped
      // tab.
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        // Because c is unsigned, the bytes of non-ASCII UTF-8 characters are above this limit and
        // pass unchanged; byte 1 becomes \x01, two digits in every case.
        if (c < 0x20) {
          static const char digits[] = "0123456789abcdef";
          out += "\\x";
          out.push_back(digits[c >> 4]);
          out.push_back(digits[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

}  // namespace quorvane::engine
