/*
 * Sleeps for the given time unless a stop request ends it early; true means it passed without a
 * stop.
 */
#include "velto/wait.h"

#include <condition_variable>
#include <mutex>

namespace velto {

bool wait_or_stop(std::stop_token stop, std::chrono::milliseconds duration) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return !cv.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

}  // namespace velto
