// Interruptible sleeping for background threads: a wait that ends as soon as its thread is
// asked to stop, instead of a bare sleep that would hold shutdown up. Any thread.
#pragma once

#include <chrono>
#include <stop_token>

namespace velto {

// Sleeps up to the duration; false when a stop was requested (at once or meanwhile).
bool wait_or_stop(std::stop_token stop, std::chrono::milliseconds duration);

}  // namespace velto
