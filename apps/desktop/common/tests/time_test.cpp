/*
 * Checks the RFC 3339 writers against fixed instants: rfc3339_text with its choice of fraction and
 * UTC mark, rfc3339_millis with its fixed three digits, and rfc3339_now against the clock. The
 * tables include instants before 1970, where rounding toward zero would give the wrong second.
 */
#include "velto/time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>

namespace {

using velto::Subseconds;
using velto::UtcMark;

// The cast to the clock's own tick drops what a coarser clock cannot hold, so the case with 7 ns
// needs a clock that counts nanoseconds.
std::chrono::system_clock::time_point at_ns(int64_t ns) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ns)));
}

TEST(Rfc3339, WritesEachStyle) {
  struct Case {
    int64_t ns;
    Subseconds fraction;
    UtcMark mark;
    std::string text;
  };
  // The shortest form writes no fraction for zero, otherwise three, six or nine digits: 120 ms
  // gives .120, 123 µs gives .000123 and 7 ns gives .000000007. Half a second before 1970 lies in
  // second -1, which leaves .500 after 23:59:59.
  const Case cases[] = {
      {0, Subseconds::shortest, UtcMark::offset, "1970-01-01T00:00:00+00:00"},
      {0, Subseconds::none, UtcMark::z, "1970-01-01T00:00:00Z"},
      {1'700'000'000'120'000'000, Subseconds::shortest, UtcMark::offset, "2023-11-14T22:13:20.120+00:00"},
      {1'700'000'000'120'000'000, Subseconds::shortest, UtcMark::z, "2023-11-14T22:13:20.120Z"},
      {1'700'000'000'000'123'000, Subseconds::shortest, UtcMark::offset, "2023-11-14T22:13:20.000123+00:00"},
      {1'700'000'000'000'000'007, Subseconds::shortest, UtcMark::offset, "2023-11-14T22:13:20.000000007+00:00"},
      // Whole seconds cut the fraction off rather than rounding it up.
      {1'700'000'000'999'999'000, Subseconds::none, UtcMark::z, "2023-11-14T22:13:20Z"},
      {1'700'000'000'999'999'000, Subseconds::none, UtcMark::offset, "2023-11-14T22:13:20+00:00"},
      // Before 1970 the fraction counts up from the second below.
      {-500'000'000, Subseconds::shortest, UtcMark::z, "1969-12-31T23:59:59.500Z"},
      {-500'000'000, Subseconds::none, UtcMark::z, "1969-12-31T23:59:59Z"},
      {951'782'400'000'000'000, Subseconds::none, UtcMark::z, "2000-02-29T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(velto::rfc3339_text(at_ns(c.ns), c.fraction, c.mark), c.text) << c.ns;
}

TEST(Rfc3339, MillisecondsAlwaysThreeDigits) {
  struct Case {
    int64_t ms;
    std::string text;
  };
  // For -1500 ms the second below is -2, that is 23:59:58, and 500 ms remain. 951'782'399'999 is
  // the last millisecond before the leap day of 2000.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1'740'821'400'000, "2025-03-01T09:30:00.000Z"},
      {1'740'821'400'007, "2025-03-01T09:30:00.007Z"},
      {1'740'821'400'120, "2025-03-01T09:30:00.120Z"},
      {951'782'399'999, "2000-02-28T23:59:59.999Z"},
      // Before 1970 the milliseconds count up from the second below.
      {-1, "1969-12-31T23:59:59.999Z"},
      {-1'500, "1969-12-31T23:59:58.500Z"},
      // The first and last instants of the years RFC 3339 writes.
      {-62'167'219'200'000, "0000-01-01T00:00:00.000Z"},
      {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
  };
  using Ms = std::chrono::sys_time<std::chrono::milliseconds>;
  for (const auto& c : cases) EXPECT_EQ(velto::rfc3339_millis(Ms{std::chrono::milliseconds{c.ms}}), c.text) << c.ms;
}

TEST(Rfc3339, NowIsTheCurrentSecond) {
  // Clock readings on both sides let the test pass even when the second changes in between.
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string now = velto::rfc3339_now(Subseconds::none, UtcMark::z);
  const auto after = std::chrono::system_clock::now();
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << now;
  // Comparing the texts compares the times, because they have equal width, run from year to second
  // and carry the same mark.
  EXPECT_GE(now, velto::rfc3339_text(before, Subseconds::none, UtcMark::z));
  EXPECT_LE(now, velto::rfc3339_text(after, Subseconds::none, UtcMark::z));
}

}  // namespace
