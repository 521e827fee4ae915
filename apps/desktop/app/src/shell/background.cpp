/*
 * Runs work on stoppable threads. A periodic thread waits before its first pass, asks for the next
 * wait after each one, and ends when a wait reports a stop.
 */
#include "shell/background.h"

#include <condition_variable>
#include <mutex>
#include <system_error>

#include "velto/log.h"

namespace velto_app {

bool wait_or_stop(std::stop_token stop, std::chrono::milliseconds duration) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The predicate is constantly false, so spurious wakes go on waiting and wait_for returns false
  // on time-out and stop alike; the token then tells them apart.
  return !cv.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

velto::Result<std::jthread> start_loop(std::function<void(std::stop_token)> loop) {
  try {
    return std::jthread([loop = std::move(loop)](std::stop_token stop) { loop(stop); });
  } catch (const std::system_error&) {
    return velto::fail("failed to spawn thread");
  }
}

velto::Result<std::jthread> start_periodic(PeriodicThread spec) {
  return start_loop([spec = std::move(spec)](std::stop_token stop) {
    auto wait = spec.first_wait;
    while (wait_or_stop(stop, wait)) {
      try {
        spec.pass();
      } catch (const std::exception& e) {
        velto::log::error("background", "{} pass failed: {}", spec.name, e.what());
      }
      wait = spec.next_wait();
    }
  });
}

}  // namespace velto_app
