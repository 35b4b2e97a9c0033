/*
 * Checks the reading and printing of RFC 3339 time stamps with one table of accepted texts and one
 * of refused texts. An accepted text is compared by its instant, its nanosecond and its printed
 * form, so an offset has to shift the instant and still be printed back. A refused text must give
 * the exact error, which also pins the component at which reading stops.
 */
#include "common/rfc3339.h"

#include <gtest/gtest.h>

namespace parvell {
namespace {

TEST(Rfc3339, ParsesValidTimeStamps) {
  struct Case {
    const char* text;
    std::int64_t unix_seconds;
    std::uint32_t nanosecond;
    const char* printed;
  };
  // The offset is subtracted to get the instant: 12:00 at +02:00 and 05:30 at -04:30 are both
  // 10:00 UTC, 1714557600. Digits after the ninth in a fraction are cut off, and lower-case t and
  // z are accepted but printed in upper case. In the last row 00:59:60 at +01:00 is 23:59:60 UTC,
  // so it counts as a leap second too.
  const Case cases[] = {
      {"2024-05-01T10:00:00Z", 1714557600, 0, "2024-05-01T10:00:00Z"},
      {"2024-05-01t10:00:00z", 1714557600, 0, "2024-05-01T10:00:00Z"},
      {"2024-05-01T12:00:00+02:00", 1714557600, 0, "2024-05-01T12:00:00+02:00"},
      {"2024-05-01T05:30:00-04:30", 1714557600, 0, "2024-05-01T05:30:00-04:30"},
      {"2024-05-01T10:00:00.5Z", 1714557600, 500000000, "2024-05-01T10:00:00.5Z"},
      {"2024-05-01T10:00:00.123456789123Z", 1714557600, 123456789,
       "2024-05-01T10:00:00.123456789Z"},
      {"1970-01-01T00:00:00Z", 0, 0, "1970-01-01T00:00:00Z"},
      {"1969-12-31T23:59:59Z", -1, 0, "1969-12-31T23:59:59Z"},
      {"2000-02-29T00:00:00Z", 951782400, 0, "2000-02-29T00:00:00Z"},
      // A leap second is kept as the last instant of the minute before it.
      {"2016-12-31T23:59:60Z", 1483228799, 999999999, "2016-12-31T23:59:59.999999999Z"},
      {"2017-01-01T00:59:60+01:00", 1483228799, 999999999, "2017-01-01T00:59:59.999999999+01:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = Rfc3339::parse(c.text);
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(t->unix_seconds(), c.unix_seconds);
    EXPECT_EQ(t->nanosecond, c.nanosecond);
    EXPECT_EQ(t->to_string(), c.printed);
  }
  // Equality compares the instant and ignores the offset, although the two values print
  // differently.
  EXPECT_EQ(*Rfc3339::parse("2024-05-01T12:00:00+02:00"), *Rfc3339::parse("2024-05-01T10:00:00Z"));
}

TEST(Rfc3339, RefusesOtherForms) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Second 60 is refused at 10:00 UTC, though the table above accepts it at 23:59 UTC. The year
  // 1900 has no 29 February because it divides by 100 but not by 400, while 2000 above does have
  // one.
  const Case cases[] = {
      {"2024-05-01", "a character literal was not valid"},
      {"2024-05-01T10:00:00", "the 'offset hour' component could not be parsed"},
      {"2024-05-01 10:00:00Z", "a character literal was not valid"},
      {"24-05-01T10:00:00Z", "the 'year' component could not be parsed"},
      {"2024-5-01T10:00:00Z", "the 'month' component could not be parsed"},
      {"2024-13-01T10:00:00Z", "the 'month' component is out of range"},
      {"2023-02-29T10:00:00Z", "the 'day' component is out of range"},
      {"1900-02-29T10:00:00Z", "the 'day' component is out of range"},
      {"2024-04-31T10:00:00Z", "the 'day' component is out of range"},
      {"2024-05-01T24:00:00Z", "the 'hour' component is out of range"},
      {"2024-05-01T10:60:00Z", "the 'minute' component is out of range"},
      {"2024-05-01T10:00:61Z", "the 'second' component is out of range"},
      {"2024-05-01T10:00:60Z", "the 'second' component is out of range"},
      {"2024-05-01T10:00:00.Z", "the 'subsecond' component could not be parsed"},
      {"2024-05-01T10:00:00+0200", "a character literal was not valid"},
      {"2024-05-01T10:00:00+24:00", "the 'offset hour' component is out of range"},
      {"2024-05-01T10:00:00+02:60", "the 'offset minute' component is out of range"},
      {"2024-05-01T10:00:00Zjunk", "unexpected trailing characters; the end of input was expected"},
      {"", "the 'year' component could not be parsed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = Rfc3339::parse(c.text);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error(), c.error);
  }
}

}  // namespace
}  // namespace parvell
