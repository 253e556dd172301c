/*
 * Turns the raw bytes of one record into engine values, field by field. FieldDecoder::decode first
 * checks the field's NULL bit, then sends memo pointers to the memo file, and only then picks a
 * decoder by type code. The helpers share one policy: blank or impossible content becomes null,
 * while a binary field of unexpected width is delivered as its raw bytes. fieldDefFor maps the
 * same type codes to schema types, so a change to one switch usually needs a matching change in
 * the other.
 */
#include "engine/dbf/field_decoder.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "engine/coding.h"
#include "engine/error.h"

namespace quorvane::engine::dbf {

namespace {

constexpr int64_t kMillisPerDay = 86'400'000;
// Julian day number of 0001-01-01, the engine's day 1.
constexpr int64_t kJulianDayOfDayOne = 1'721'426;
constexpr uint8_t kAutoincrementFlags = 0x0C;

bool isPad(char c) { return c == ' ' || c == '\0'; }

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && isPad(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim(std::string_view s, char also = ' ') {
  auto drop = [&](char c) { return isPad(c) || c == also; };
  while (!s.empty() && drop(s.front())) s.remove_prefix(1);
  while (!s.empty() && drop(s.back())) s.remove_suffix(1);
  return s;
}

// True for an empty view, unlike allDigits, which rejects one.
bool allBytes(std::string_view s, std::string_view set) {
  for (char c : s)
    if (set.find(c) == std::string_view::npos) return false;
  return true;
}

bool allDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

int32_t lastDay() {
  static const int32_t day = dayNumberFromCivil(9999, 12, 31);
  return day;
}

// An N or F field: ASCII digits, right-aligned. F is a floating-point type,
// so its integral values are doubles too.
Value decodeNumber(std::string_view raw, bool floating, const CodePage& codePage) {
  std::string_view s = trim(trim(raw), '*');  // some writers fill an overflow with '*'
  if (s.empty() || s == "." || s == "-" || s == "+") return Value::null();
  // Commas are replaced in a copy, so that s still holds the original bytes for the text fallback
  // at the end.
  std::string text(s);
  for (char& c : text)
    if (c == ',') c = '.';  // a decimal comma, seen in the wild
  std::string_view digits = text;
  // std::from_chars accepts a leading minus but no plus.
  if (digits.front() == '+') digits.remove_prefix(1);
  std::string_view unsignedPart = !digits.empty() && digits.front() == '-' ? digits.substr(1) : digits;
  if (!floating && allDigits(unsignedPart)) {
    int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc() && end == digits.data() + digits.size()) return Value::integer(value);
    // Too long for 64 bits: kept exactly, as its digits.
    size_t firstSignificant = unsignedPart.find_first_not_of('0');
    // Only a value out of range gets here, so it has a non-zero digit and firstSignificant is a
    // valid index. For example, "00012345678901234567890" is kept as "12345678901234567890".
    std::string canonical = digits.front() == '-' ? "-" : "";
    canonical += unsignedPart.substr(firstSignificant);
    return Value::decimal(canonical);
  }
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be consumed: "1.234,56" has become "1.234.56", parsing stops at the second
  // point, and the field is delivered as the text "1.234,56".
  if (ec == std::errc() && end == digits.data() + digits.size()) return Value::floating(value);
  return Value::text(codePage.decode(s));
}

// Digits with blanks around them, as an integer; -1 when not.
int parsePart(std::string_view s) {
  s = trim(s);
  if (!allDigits(s)) return -1;
  // Cannot overflow, as the callers pass at most four digits.
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

Value decodeDate(std::string_view raw) {
  // The explicit length 3 keeps the NUL in the set; built from the literal alone, the view would
  // end before it.
  if (raw.size() != 8 || allBytes(raw, std::string_view(" 0\0", 3))) return Value::null();
  const int year = parsePart(raw.substr(0, 4));
  const int month = parsePart(raw.substr(4, 2));
  const int day = parsePart(raw.substr(6, 2));
  // The lower bounds also catch the -1 that parsePart returns for a part that is no number.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31) return Value::null();
  const int32_t number = dayNumberFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The range test above lets 30 February through. Converting the day number back shows it,
  // because the result then falls in another month.
  int64_t y;
  unsigned m, d;
  civilFromDayNumber(number, y, m, d);
  if (m != static_cast<unsigned>(month)) return Value::null();  // e.g. 31 April
  return Value::date(number);
}

Value decodeLogical(std::string_view raw) {
  if (raw.size() != 1) return Value::null();
  switch (raw[0]) {
    case 'T': case 't': case 'Y': case 'y': return Value::logical(true);
    case 'F': case 'f': case 'N': case 'n': return Value::logical(false);
    default: return Value::null();
  }
}

// A Julian day number and milliseconds since midnight, both little-endian.
Value decodeJulianTimestamp(std::string_view raw) {
  if (allBytes(raw, std::string_view(" \0", 2))) return Value::null();
  const int64_t julian = le32At(raw, 0);
  const int64_t millis = le32At(raw, 4);
  // Shifts to the engine's count, where 0001-01-01 is day 1: Julian day 2451545 (2000-01-01) gives
  // 2451545 - 1721426 + 1 = 730120.
  const int64_t day = julian - kJulianDayOfDayOne + 1;
  if (julian == 0 || day < 1 || day > lastDay()) return Value::null();
  return Value::timestamp(day * kMillisPerDay + millis);
}

// dBase 7: a big-endian double counting milliseconds from the start of day 0.
Value decodeDbase7Timestamp(std::string_view raw) {
  if (allBytes(raw, std::string_view("\0", 1))) return Value::null();
  const double ms = beDoubleAt(raw, 0);
  // Accepts the start of day 1 up to, but not including, the end of the last day. The stored count
  // already starts at day 0, as the engine's timestamps do, so no shift is needed.
  if (!std::isfinite(ms) || ms < kMillisPerDay || ms >= (lastDay() + 1.0) * kMillisPerDay) return Value::null();
  return Value::timestamp(std::llround(ms));
}

// Currency: a 64-bit integer of ten-thousandths.
Value decodeCurrency(std::string_view raw) {
  const int64_t v = leSignedAt(raw, 0, 8);
  // Negated as unsigned, because the lowest 64-bit value has no positive signed counterpart.
  const uint64_t magnitude = v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::string text = (v < 0 ? "-" : "") + std::to_string(magnitude / 10000);
  uint64_t fraction = magnitude % 10000;
  // A stored -12345000 splits into 1234 and 5000 and becomes "-1234.5". The fraction is not zero
  // here, so the loop that strips zeros stops at a digit before it reaches the point.
  if (fraction != 0) {
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%04u", static_cast<unsigned>(fraction));
    std::string digits = buf;
    while (digits.back() == '0') digits.pop_back();
    text += digits;
  }
  return Value::decimal(text);
}

Value decodeInteger(std::string_view raw, bool dbase7) {
  if (dbase7 && raw.size() == 4) {
    // Four NUL bytes can mean blank because the sign bit is stored turned: a real zero has its top
    // bit set.
    if (allBytes(raw, std::string_view("\0", 1))) return Value::null();
    return Value::integer(decodeSortableInteger(raw));  // dBase 7: sortable, as Paradox numbers are
  }
  switch (raw.size()) {
    case 1: case 2: case 3: case 4: case 8: return Value::integer(leSignedAt(raw, 0, raw.size()));
    default: return Value::bytes(std::string(raw));
  }
}

Value decodeDouble(std::string_view raw, bool dbase7) {
  if (raw.size() != 8) return Value::bytes(std::string(raw));
  if (dbase7) {
    // Blank only in the dBase 7 form; in a plain little-endian double, eight NUL bytes are the
    // number 0.
    if (allBytes(raw, std::string_view("\0", 1))) return Value::null();
    return Value::floating(decodeSortableDouble(raw));
  }
  return Value::floating(leDoubleAt(raw, 0));
}

std::string typeCodeText(char type) {
  const auto c = static_cast<unsigned char>(type);
  return c > 0x20 && c < 0x7F ? std::string(1, type) : hexByte(c);
}

}  // namespace

// Keeps a reference to the header and a bare pointer to the memo file, so both must outlive the
// decoder.
FieldDecoder::FieldDecoder(const DbfHeader& header, CodePage codePage, MemoFile* memo, std::string tableName,
                           std::string missingMemo)
    : header_(header),
      codePage_(std::move(codePage)),
      memo_(memo),
      tableName_(std::move(tableName)),
      missingMemo_(std::move(missingMemo)) {
  fieldNames_.reserve(header_.fields.size());
  for (const DbfField& f : header_.fields) fieldNames_.push_back(codePage_.decode(f.rawName));
}

// Also used for the variable-length bits, which share the same hidden field. Bit 10 is bit 2 of
// its second byte; a negative bit number, a table without that field or a byte past the record's
// end counts as not set.
bool FieldDecoder::nullBitSet(int bit, std::string_view record) const {
  if (bit < 0 || header_.nullFlagsField < 0) return false;
  const DbfField& flags = header_.fields[static_cast<size_t>(header_.nullFlagsField)];
  const size_t at = static_cast<size_t>(flags.offset) + static_cast<size_t>(bit / 8);
  return at < record.size() && (static_cast<uint8_t>(record[at]) >> (bit % 8)) & 1;
}

Value FieldDecoder::decodeText(std::string_view raw) const {
  std::string_view text = trimRight(raw);
  return text.empty() ? Value::null() : Value::text(codePage_.decode(text));
}

uint64_t FieldDecoder::memoPointer(size_t index, std::string_view record) const {
  const DbfField& f = header_.fields[index];
  std::string_view raw = record.substr(static_cast<size_t>(f.offset), static_cast<size_t>(f.width));
  // A 4-byte pointer is a binary number; other widths hold it as digits padded with blanks.
  if (raw.size() == 4) return le32At(raw, 0);
  std::string_view digits = trim(raw);
  if (digits.empty()) return 0;
  // Up to 19 digits fit in 64 unsigned bits, so the loop below cannot overflow.
  if (!allDigits(digits) || digits.size() > 19)
    throw tableError(tableName_, "field \"" + fieldName(index) + "\" holds no memo block number (\"" +
                                     codePage_.decode(digits) + "\")",
                     ErrorKind::Damaged);
  uint64_t v = 0;
  for (char c : digits) v = v * 10 + static_cast<uint64_t>(c - '0');
  return v;
}

Value FieldDecoder::decodeMemo(size_t index, const DbfField& f, std::string_view record) const {
  const uint64_t pointer = memoPointer(index, record);
  // Tested before memo_, so that rows without a memo can still be read when the memo file is
  // missing.
  if (pointer == 0) return Value::null();
  if (!memo_)
    throw tableError(tableName_, "field \"" + fieldName(index) + "\" cannot be read: " + missingMemo_,
                     ErrorKind::NotFound);
  // The view may point into a buffer that the next read reuses, so the value is built from it at
  // once.
  const std::string_view bytes = memo_->read(pointer, tableName_, fieldName(index));
  if (bytes.empty()) return Value::null();
  if (f.type != 'M') return Value::bytes(std::string(bytes));
  if (memo_->layout() == MemoFile::Layout::Dbt)
    return Value::text(codePage_.decode(removeSoftLineBreaks(std::string(bytes))));
  return Value::text(codePage_.decode(bytes));
}

Value FieldDecoder::decode(size_t index, std::string_view record) const {
  const DbfField& f = header_.fields[index];
  if (nullBitSet(f.nullBit, record)) return Value::null();
  // Must come before the switch: a B field can be a memo pointer or an 8-byte double, and the B
  // case handles only the double.
  if (isMemoPointer(f)) return decodeMemo(index, f, record);
  std::string_view raw = record.substr(static_cast<size_t>(f.offset), static_cast<size_t>(f.width));
  switch (f.type) {
    case 'C': return decodeText(raw);
    case 'V':
    case 'Q': {
      if (f.varLengthBit < 0 && f.type == 'V') return decodeText(raw);
      // A set bit means that the last byte holds the length: "abc" in a 10-byte field ends with a
      // byte of 3. The length is capped at width - 1, so the length byte is not delivered as data.
      // With the bit clear, the value fills the whole field.
      if (nullBitSet(f.varLengthBit, record) && !raw.empty())
        raw = raw.substr(0, std::min<size_t>(static_cast<uint8_t>(raw.back()), raw.size() - 1));
      if (raw.empty()) return Value::null();
      return f.type == 'V' ? Value::text(codePage_.decode(raw)) : Value::bytes(std::string(raw));
    }
    case 'N':
    case 'F': return decodeNumber(raw, f.type == 'F', codePage_);
    case 'D': return raw.size() == 8 ? decodeDate(raw) : Value::bytes(std::string(raw));
    case 'L': return decodeLogical(raw);
    case 'I':
    case '+': return decodeInteger(raw, header_.dbase7);
    case 'Y': return raw.size() == 8 ? decodeCurrency(raw) : Value::bytes(std::string(raw));
    case 'B': return decodeDouble(raw, false);
    case 'O': return decodeDouble(raw, true);  // a dBase 7 type, stored its way in any table
    case 'T':
    case '@':
      if (raw.size() != 8) return Value::bytes(std::string(raw));
      if (f.type == '@' && header_.dbase7) return decodeDbase7Timestamp(raw);
      return decodeJulianTimestamp(raw);
    default: return Value::bytes(std::string(raw));
  }
}

// Number covers what decodeNumber may deliver as an integer, an exact decimal, a double or even
// text, so the schema type does not fix the kind of each value.
FieldDef fieldDefFor(const DbfField& f, const CodePage& codePage) {
  FieldDef def;
  def.name = codePage.decode(f.rawName);
  def.size = f.width;
  def.decimals = f.decimals;
  def.typeCode = typeCodeText(f.type);
  switch (f.type) {
    case 'C':
    case 'V': def.type = FieldType::Alpha; break;
    case 'N':
    case 'F':
    case 'O': def.type = FieldType::Number; break;
    case 'B': def.type = isMemoPointer(f) ? FieldType::Binary : FieldType::Number; break;
    case 'I':
      def.type = (f.flags & kAutoincrementFlags) == kAutoincrementFlags ? FieldType::Autoinc : FieldType::Long;
      break;
    case '+': def.type = FieldType::Autoinc; break;
    case 'Y': def.type = FieldType::Money; break;
    case 'T':
    case '@': def.type = FieldType::Timestamp; break;
    case 'D': def.type = FieldType::Date; break;
    case 'L': def.type = FieldType::Logical; break;
    case 'M': def.type = FieldType::Memo; break;
    case 'G': def.type = FieldType::Ole; break;
    case 'P': def.type = FieldType::Graphic; break;
    case 'W': def.type = FieldType::Binary; break;
    default: def.type = FieldType::Bytes; break;
  }
  return def;
}

}  // namespace quorvane::engine::dbf
