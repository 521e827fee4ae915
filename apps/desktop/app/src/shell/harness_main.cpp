// The headless command harness (a test program, not installed): runs the setup step against
// a base directory without a window, then answers one command invocation per input line
// through the real dispatcher. Events the commands emit appear as lines of their own.
// --executable names the program the native-messaging launcher runs (default: the built
// `app`); only an explicit setup_native_messaging writes the launcher and the browsers'
// manifests, so a start leaves the user's browser set-up alone. --gog-reads sets how many gog
// reads of a sync run at once (1: one after another), for the bench's side-by-side figure.
//   velto_command_harness [--base DIR] [--executable PATH] [--threads] [--gog-reads N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "connectors/gog.h"
#include "native_messaging/install.h"
#include "shell/command_table.h"
#include "core/headless.h"
#include "shell/setup.h"
#include "core/startup.h"

int main(int argc, char** argv) {
  bool threads = false;
  // An explicit setup_native_messaging names the built `app`, never one beside the harness.
  velto_app::native_messaging::set_host_executable(VELTO_BUILT_APP);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--base") == 0 && i + 1 < argc) {
      ::setenv("VELTO_HOME", argv[++i], 1);
    } else if (std::strcmp(argv[i], "--executable") == 0 && i + 1 < argc) {
      velto_app::native_messaging::set_host_executable(argv[++i]);
    } else if (std::strcmp(argv[i], "--threads") == 0) {
      threads = true;
    } else if (std::strcmp(argv[i], "--gog-reads") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      connectors::set_gog_reads_at_once(static_cast<size_t>(std::atoi(argv[++i])));
    } else {
      std::fprintf(stderr, "usage: %s [--base DIR] [--executable PATH] [--threads] [--gog-reads N]\n", argv[0]);
      return 2;
    }
  }
  velto_app::install_log_sink_from_env();
  velto_app::HeadlessApp app(stdout);
  velto_app::SetupHooks hooks;
  hooks.start_threads = threads;
  hooks.register_browser_host = false;
  auto running = velto_app::run_setup(app, hooks);
  if (!running) {
    std::fprintf(stderr, "%s\n", running.error().c_str());
    return 1;
  }
  velto_app::Dispatcher dispatcher(velto_app::command_table());
  app.write_line(R"({"ready":true})");
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    app.write_line(velto_app::answer_line(dispatcher, app, line));
  }
  // The end of input is the harness's end of the event loop: no thread restarts a program
  // once it has been stopped.
  for (auto& t : running->threads) t.request_stop();
  velto_app::kill_resident_programs(app.states());
  return 0;
}
