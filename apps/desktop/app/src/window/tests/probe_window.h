// The probe program (the window and bridge of `app` with a way in for the test, built as
// VELTO_EVENT_PROBE) on a display of its own, driven through its FIFO. Not thread-safe.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display_server.h"
#include "velto_testing/testing.h"

namespace velto_window_testing {

using velto_testing::occurrences;

struct ProbeWindow {
  Sandbox box;
  Env env = box.env();
  XServer display;
  fs::path fifo = box.root() / "probe.fifo";
  fs::path log = box.root() / "probe.err";
  fs::path out = box.root() / "probe.out";
  // What the probe runs under instead of the test's own Xvfb (a display and a session bus of
  // their own, as a start without a display does); empty: the test's own Xvfb.
  std::vector<std::string> launcher;
  std::optional<Child> probe;
  int writer = -1;
  size_t lines_read = 0;

  ~ProbeWindow() {
    if (writer >= 0) ::close(writer);
  }
  std::string log_text() const { return velto_testing::read_file(log); }
  size_t loads() const { return occurrences(log_text(), "bridge: load_conversations"); }

  // Started (with the launch's own arguments) once the page has made its first load.
  ::testing::AssertionResult start(const std::vector<std::string>& args = {}) {
    if (::mkfifo(fifo.c_str(), 0600) != 0) return ::testing::AssertionFailure() << "mkfifo";
    if (launcher.empty()) {
      if (!display.start(box.root())) return ::testing::AssertionFailure() << "no display";
      env.emplace_back("DISPLAY", display.name);
    }
    env.emplace_back("VELTO_PROBE_FIFO", fifo.string());
    env.emplace_back("VELTO_PROBE_OUT", out.string());
    std::vector<std::string> argv = launcher;
    argv.push_back(VELTO_EVENT_PROBE);
    argv.insert(argv.end(), args.begin(), args.end());
    probe.emplace(argv, env, box.root() / "probe.stdout", log);
    if (!wait_until([&] { return loads() >= 1 || !probe->running(); }, 120s) || !probe->running())
      return ::testing::AssertionFailure() << log_text();
    writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // read-write: never blocks on open
    return writer >= 0 ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "fifo";
  }
  void send(const std::string& line) { ASSERT_EQ(::write(writer, (line + "\n").data(), line.size() + 1), ssize_t(line.size() + 1)); }

  // The awaited result of an async function body run in the page, as JSON text.
  std::string run(const std::string& body) {
    send(body);
    std::string line;
    wait_until([&] {
      auto text = velto_testing::read_file(out);
      size_t at = 0;
      for (size_t n = 0; n < lines_read && at != std::string::npos; ++n) at = text.find('\n', at) + 1;
      auto end = text.find('\n', at);
      if (end == std::string::npos) return false;
      line = text.substr(at, end - at);
      ++lines_read;
      return true;
    }, 60s);
    return line;
  }
};

}  // namespace velto_window_testing
