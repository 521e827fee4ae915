// The current UTC time, and any other instant, as RFC 3339 text. Its writers: the snapshot's
// load time (whole seconds, "Z"), the exchange files (the shortest exact fraction, "+00:00")
// and the stored message times (always three digits of milliseconds, "Z"). Pure apart from
// reading the clock; any thread.
#pragma once

#include <chrono>
#include <string>

namespace velto {

enum class Subseconds {
  none,      // whole seconds, the fraction cut off
  shortest,  // none, 3, 6 or 9 digits: the fewest that are exact
};

enum class UtcMark {
  z,       // "Z"
  offset,  // "+00:00"
};

std::string rfc3339_text(std::chrono::system_clock::time_point t, Subseconds fraction, UtcMark mark);
std::string rfc3339_now(Subseconds fraction, UtcMark mark);

// "2025-03-01T09:30:00.000Z": three digits even when they are zero. For years 0000 to 9999;
// an instant before 1970 counts its milliseconds forward from the second below it.
std::string rfc3339_millis(std::chrono::sys_time<std::chrono::milliseconds> t);

}  // namespace velto
