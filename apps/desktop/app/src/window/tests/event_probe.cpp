// The desktop program for the window's bridge and event tests: the same window, page and
// bridge as `app`, plus one way in for the test. Each line written to the FIFO named by
// VELTO_PROBE_FIFO is "emit", which emits "conversations-updated" with an empty payload from
// this reader thread (as the background passes do), "restart", "tray ID", which chooses
// the tray menu item ID, or the body of an async
// function run in the page, whose awaited result is written to standard output as a line.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "window/desktop.h"
#include "core/startup.h"

int main(int argc, char** argv) {
  velto_app::install_log_sink_from_env();
  velto_app::window::DesktopOptions options;
  options.after_setup = [](velto_app::AppHandle& app, velto_app::window::PageRunner run,
                           velto_app::window::TrayChooser tray) {
    const char* fifo = std::getenv("VELTO_PROBE_FIFO");
    if (!fifo) return;
    std::thread([path = std::string(fifo), &app, run, tray] {
      std::ifstream in(path);
      for (std::string line; std::getline(in, line);) {
        if (line == "restart") {
          app.restart();
          continue;
        }
        if (line.starts_with("tray ")) {
          tray(line.substr(5));
          continue;
        }
        if (line == "emit") {
          app.emit("conversations-updated", velto::Json(""));
          continue;
        }
        run(line, [](std::string result) {
          std::printf("%s\n", result.c_str());
          std::fflush(stdout);
        });
      }
    }).detach();
  };
  return velto_app::window::run_desktop(argc, argv, std::move(options));
}
