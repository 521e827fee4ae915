// The application handle without a window, for the command harness: events are written to
// an output stream as lines {"event":…,"payload":…}, under one lock shared with the answers.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "core/app_state.h"

namespace velto_app {

class HeadlessApp : public AppHandle {
 public:
  explicit HeadlessApp(std::FILE* out) : out_(out) {}
  void emit(std::string_view event, const velto::Json& payload) override;
  void show_main_window() override {}
  void restart() override;
  void exit(int code) override;
  // Writes one line and flushes it.
  void write_line(const std::string& line);

 private:
  std::FILE* out_;
  std::mutex mutex_;
};

// One harness input line ({"cmd": name, "args": {...}} with "bytes": true for a raw
// payload) answered as one output line: {"ok": value} or {"error": text}.
std::string answer_line(const class Dispatcher& dispatcher, AppHandle& app, std::string_view line);

}  // namespace velto_app
