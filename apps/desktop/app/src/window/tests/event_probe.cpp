// The desktop program for the window's bridge and event tests: the same window, page and
// bridge as `app`, plus one way in for the test. Each line written to the FIFO named by
// VELTO_PROBE_FIFO is "emit", which emits "conversations-updated" with an empty payload from
// this reader thread (as the background passes do), "restart", "tray ID", which chooses
// the tray menu item ID, "pid", which writes {"pid":…,"ppid":…} of this process as a line,
// or the body of an async function run in the page, whose awaited result is written as a
// line. The lines go to the file VELTO_PROBE_OUT names (appended to, so a restart goes on
// after them) or else to standard output, which programs started beside the probe (a
// session bus's services) may write to as well.
#include <unistd.h>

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
    const char* answers = std::getenv("VELTO_PROBE_OUT");
    FILE* out = answers ? std::fopen(answers, "a") : stdout;
    if (!out) return;
    std::thread([path = std::string(fifo), &app, run, tray, out] {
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
        if (line == "pid") {
          std::fprintf(out, "{\"pid\":%d,\"ppid\":%d}\n", int(::getpid()), int(::getppid()));
          std::fflush(out);
          continue;
        }
        if (line == "emit") {
          app.emit("conversations-updated", velto::Json(""));
          continue;
        }
        run(line, [out](std::string result) {
          std::fprintf(out, "%s\n", result.c_str());
          std::fflush(out);
        });
      }
    }).detach();
  };
  return velto_app::window::run_desktop(argc, argv, std::move(options));
}
