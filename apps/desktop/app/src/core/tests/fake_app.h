// Application handles for tests that watch no window: one that does nothing, and one that
// keeps every event it is sent (emit is safe from any thread).
#pragma once

#include <mutex>
#include <vector>

#include "core/app_state.h"

namespace shell_testing {

class FakeApp : public velto_app::AppHandle {
 public:
  void emit(std::string_view, const velto::Json&) override {}
  void show_main_window() override {}
  void restart() override {}
  void exit(int) override {}
};

class RecordingApp : public FakeApp {
 public:
  void emit(std::string_view event, const velto::Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({{"event", event}, {"payload", payload}});
  }
  // {"event": name, "payload": value} in the order sent.
  std::vector<velto::Json> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<velto::Json> events_;
};

}  // namespace shell_testing
