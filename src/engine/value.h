// A field value as the engine delivers it, and its text forms.
//
// Every format decodes its bytes into a Value; callers read it as text
// (toText, what AsString gives), as a 32-bit integer (toInt32, what AsInteger
// gives) or in the dump format of the command line (toDumpText).
//
// Calendar values use the Paradox day numbering: 0001-01-01 (proleptic
// Gregorian) is day 1. Times are milliseconds since midnight; a timestamp is
// day * 86'400'000 + milliseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::engine {

class Value {
 public:
  enum class Kind {
    Null,       // a blank field
    Text,       // UTF-8 text (Alpha, Character, Memo, formatted memo's plain text)
    Integer,    // Short, Long, Autoinc, dBase/FoxPro integers
    Float,      // Number, Money, BCD, Double, Float
    Decimal,    // an exact decimal kept as its canonical text (e.g. FoxPro Currency)
    Date,       // day number
    Time,       // milliseconds since midnight
    Timestamp,  // day * 86'400'000 + milliseconds
    Logical,
    Bytes,      // raw bytes (Binary, Graphic, OLE, Bytes, unknown field types)
  };

  Value() = default;
  static Value null() { return Value(); }
  static Value text(std::string utf8);
  static Value integer(int64_t v);
  static Value floating(double v);
  static Value decimal(std::string canonical);
  static Value date(int32_t dayNumber);
  static Value time(int32_t milliseconds);
  static Value timestamp(int64_t milliseconds);
  static Value logical(bool v);
  static Value bytes(std::string raw);

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }

  // Raw accessors; valid for the kinds that store them.
  const std::string& str() const { return text_; }  // Text, Decimal, Bytes
  int64_t int64() const { return int_; }            // Integer, Date, Time, Timestamp
  double number() const { return float_; }          // Float
  bool boolean() const { return int_ != 0; }        // Logical

  // AsString: the value as text; blank gives "". Times and timestamps show
  // whole seconds, milliseconds cut off (never rounded). A value about to go
  // gives up its text instead of having it copied.
  std::string toText() const&;
  std::string toText() &&;
  // AsInteger: blank gives 0; integers are range-checked; text must read as an
  // integer (parseIntegerText); floats are truncated toward zero. Throws
  // EngineError(Conversion) naming `subject` otherwise.
  int32_t toInt32(std::string_view subject = "value") const;
  // The command line's dump form: text escaped (\\ \t \n \r, other characters
  // below 0x20 as \xhh), times and timestamps with their milliseconds when
  // not zero, bytes as lowercase hex, the rest as toText.
  std::string toDumpText() const;

  bool operator==(const Value& other) const;

 private:
  Kind kind_ = Kind::Null;
  std::string text_;
  int64_t int_ = 0;
  double float_ = 0;
};

// The integer conversion of the platform, shared by the table layer (text keys
// and text written to integer fields) and the import's integer test: leading
// blanks (code 32 only), then either [+-]digits within the signed 32-bit
// range, or a hex prefix ($, x, X, 0x, 0X) and at most eight significant hex
// digits taken as a 32-bit pattern; nothing may follow.
std::optional<int32_t> parseIntegerText(std::string_view text);

// Calendar helpers (proleptic Gregorian, day 1 = 0001-01-01).
int32_t dayNumberFromCivil(int64_t year, unsigned month, unsigned day);
void civilFromDayNumber(int32_t dayNumber, int64_t& year, unsigned& month, unsigned& day);

std::string formatDate(int32_t dayNumber);        // YYYY-MM-DD
std::string formatTime(int64_t milliseconds);     // HH:MM:SS[.mmm]
std::string formatTimestamp(int64_t milliseconds);  // YYYY-MM-DD HH:MM:SS[.mmm]
std::string formatDouble(double v);               // C's %.15g
std::string hexBytes(std::string_view raw);       // lowercase hex
std::string escapeDumpText(std::string_view utf8);

}  // namespace quorvane::engine
