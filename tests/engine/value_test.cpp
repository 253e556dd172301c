/*
 * Checks how values become text and integers, and how calendar dates become day numbers. Dates and
 * timestamps share one day count: a timestamp is its day number times 86400000 plus the
 * milliseconds into that day. Text comes in two forms, one for display with whole seconds and a
 * dump form that escapes control characters and keeps milliseconds. The tests share no state, so
 * they can run in any order.
 */
#include "engine/value.h"

#include <gtest/gtest.h>

#include "engine/error.h"

namespace quorvane::engine {
namespace {

TEST(Calendar, DayNumbersMatchTheParadoxEpoch) {
  EXPECT_EQ(dayNumberFromCivil(1, 1, 1), 1);
  // 99 years of 365 days and 24 leap days lie before this date: 36135 + 24 + 1 = 36160.
  EXPECT_EQ(dayNumberFromCivil(100, 1, 1), 36160);
  EXPECT_EQ(dayNumberFromCivil(1996, 5, 4), 728783);
  EXPECT_EQ(dayNumberFromCivil(2018, 1, 1), 736695);
  EXPECT_EQ(dayNumberFromCivil(1970, 1, 1), 719163);
  // Days 59 and 60 are 28 February and 1 March of year 1, and 365 and 366 straddle its end, where
  // an off-by-one would show.
  for (int32_t day : {1, 59, 60, 365, 366, 719163, 737456, 3000000}) {
    int64_t y;
    unsigned m, d;
    civilFromDayNumber(day, y, m, d);
    EXPECT_EQ(dayNumberFromCivil(y, m, d), day);
  }
}

TEST(ValueText, EveryKindHasItsDumpForm) {
  EXPECT_EQ(Value::null().toDumpText(), "");
  EXPECT_EQ(Value::text("a\\b\tc\nd\re\x01").toDumpText(), "a\\\\b\\tc\\nd\\re\\x01");
  EXPECT_EQ(Value::integer(-7).toDumpText(), "-7");
  EXPECT_EQ(Value::floating(0.1).toDumpText(), "0.1");
  EXPECT_EQ(Value::floating(1.0 / 3).toDumpText(), "0.333333333333333");
  EXPECT_EQ(Value::date(736695).toDumpText(), "2018-01-01");
  EXPECT_EQ(Value::time(3723000).toDumpText(), "01:02:03");
  EXPECT_EQ(Value::time(3723004).toDumpText(), "01:02:03.004");
  // 737456 whole days, with 3601000 ms left over for 01:00:01.
  EXPECT_EQ(Value::timestamp(63716202001000).toDumpText(), "2020-02-01 01:00:01");
  EXPECT_EQ(Value::logical(true).toDumpText(), "True");
  EXPECT_EQ(Value::logical(false).toDumpText(), "False");
  // The length is given because the leading zero byte would otherwise end the string.
  EXPECT_EQ(Value::bytes(std::string("\x00\xab\x10", 3)).toDumpText(), "00ab10");
}

// AsString follows the platform's text form: whole seconds, the
// milliseconds cut off, never rounded up into the next second (or day).
TEST(ValueText, TimesShowWholeSecondsCutWhileTheDumpKeepsTheMilliseconds) {
  struct Case {
    Value value;
    const char* text;
    const char* dump;
  };
  // The product does not fit in 32 bits, hence the int64_t operand.
  const int64_t day = int64_t{736695} * 86400000;  // 2018-01-01
  const Case cases[] = {
      {Value::time(19709780), "05:28:29", "05:28:29.780"},
      {Value::time(86399999), "23:59:59", "23:59:59.999"},
      {Value::time(19709000), "05:28:29", "05:28:29"},
      {Value::timestamp(day + 19709780), "2018-01-01 05:28:29", "2018-01-01 05:28:29.780"},
      {Value::timestamp(day + 86399999), "2018-01-01 23:59:59", "2018-01-01 23:59:59.999"},
      {Value::timestamp(day + 500), "2018-01-01 00:00:00", "2018-01-01 00:00:00.500"},
      {Value::timestamp(day), "2018-01-01 00:00:00", "2018-01-01 00:00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.toText(), c.text);
    EXPECT_EQ(c.value.toDumpText(), c.dump);
  }
}

TEST(ValueInteger, AsIntegerRules) {
  EXPECT_EQ(Value::null().toInt32(), 0);
  EXPECT_EQ(Value::integer(-5).toInt32(), -5);
  EXPECT_EQ(Value::text(" 12").toInt32(), 12);
  // Cut toward zero; rounding or flooring would give -3.
  EXPECT_EQ(Value::floating(-2.9).toInt32(), -2);
  // The low 32 bits are zero, so a plain narrowing would pass this off as 0.
  EXPECT_THROW(Value::integer(1LL << 32).toInt32(), EngineError);
  EXPECT_THROW(Value::text("12x").toInt32(), EngineError);
  try {
    Value::text("abc").toInt32("NART.Cod");
    FAIL();
  } catch (const EngineError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Conversion);
    EXPECT_NE(std::string(e.what()).find("NART.Cod"), std::string::npos);
  }
}

}  // namespace
}  // namespace quorvane::engine
