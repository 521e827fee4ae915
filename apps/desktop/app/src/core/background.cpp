/*
 * Starts background threads, with the periodic kind built as a loop on top of the general one.
 */
#include "core/background.h"

#include <system_error>

#include "velto/log.h"
#include "velto/wait.h"

namespace velto_app {

velto::Result<std::jthread> start_loop(std::function<void(std::stop_token)> loop) {
  try {
    return std::jthread([loop = std::move(loop)](std::stop_token stop) { loop(stop); });
  } catch (const std::system_error&) {
    // Creating a thread throws when the system refuses it; callers get an error result instead.
    return velto::fail("failed to spawn thread");
  }
}

velto::Result<std::jthread> start_periodic(PeriodicThread spec) {
  return start_loop([spec = std::move(spec)](std::stop_token stop) {
    auto wait = spec.first_wait;
    while (velto::wait_or_stop(stop, wait)) {
      // Caught inside the loop, a failed pass is logged and the next wait still follows.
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
