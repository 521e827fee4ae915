/*
 * Formats UTC times as RFC 3339 text. rfc3339_text lets the caller choose the fraction and the UTC
 * mark, and rfc3339_now passes it the current time; rfc3339_millis always writes three decimals
 * and Z.
 */
#include "velto/time.h"

#include <cstdint>
#include <ctime>

#include <fmt/format.h>

namespace velto {

std::string rfc3339_text(std::chrono::system_clock::time_point t, Subseconds fraction, UtcMark mark) {
  using namespace std::chrono;
  // A 64-bit count of nanoseconds only reaches from the year 1677 to 2262.
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  // Before 1970 the fraction still counts forward from the whole second below.
  if (frac < 0) {
    // One nanosecond before 1970 gives secs 0 and frac -1, which become -1 and 999999999:
    // 23:59:59.999999999 on 1969-12-31.
    frac += 1'000'000'000;
    secs -= 1;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // The fraction has 3, 6 or 9 digits, the fewest that lose nothing: half a second is .500, and a
  // whole second gets none.
  if (fraction == Subseconds::shortest && frac != 0) {
    if (frac % 1'000'000 == 0) out += fmt::format(".{:03}", frac / 1'000'000);
    else if (frac % 1'000 == 0) out += fmt::format(".{:06}", frac / 1'000);
    else out += fmt::format(".{:09}", frac);
  }
  out += mark == UtcMark::z ? "Z" : "+00:00";
  return out;
}

std::string rfc3339_millis(std::chrono::sys_time<std::chrono::milliseconds> t) {
  using namespace std::chrono;
  // floor goes to the earlier day even before 1970, so t - day is never negative.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), hms.subseconds().count());
}

std::string rfc3339_now(Subseconds fraction, UtcMark mark) {
  return rfc3339_text(std::chrono::system_clock::now(), fraction, mark);
}

}  // namespace velto
