// The current UTC time, and any other instant, as RFC 3339 text. Two writers use it: the
// snapshot's load time (whole seconds, "Z") and the exchange files (the shortest exact
// fraction, "+00:00"). Pure apart from reading the clock; any thread.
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

}  // namespace velto
