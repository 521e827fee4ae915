// For tests of what reaches the window: an application handle that records the events it
// is asked to emit and the times the window is shown, a store of the test's home registered
// as its AppState, and the warnings logged meanwhile. Not thread-safe.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "local_state/open.h"
#include "core/app_state.h"
#include "velto/log.h"

namespace bridge_testing {

class RecordingApp : public velto_app::AppHandle {
 public:
  void emit(std::string_view event, const velto::Json& payload) override {
    events.push_back(std::string(event) + " " + payload.dump());
  }
  void show_main_window() override { ++shown; }
  void restart() override {}
  void exit(int) override {}

  // Registers AppState with a new connection to the home's store.
  void manage_store() {
    auto db = local_state::init();
    ASSERT_TRUE(db) << db.error();
    states().manage(std::make_unique<velto_app::AppState>(std::move(*db)));
  }

  std::vector<std::string> events;
  int shown = 0;
};

// Collects warnings and errors while it lives.
class LogCapture {
 public:
  LogCapture() {
    velto::log::set_sink([this](velto::log::Level level, std::string_view, std::string_view message) {
      if (level == velto::log::Level::Warn || level == velto::log::Level::Error) lines.emplace_back(message);
    });
  }
  ~LogCapture() { velto::log::set_sink({}); }
  std::vector<std::string> lines;
};

}  // namespace bridge_testing
