// The desktop program for the window's event test: the same window, page and bridge as
// `app`, plus one way in for the test: each line written to the FIFO named by
// VELTO_EVENT_FIFO emits "conversations-updated" with an empty payload from a thread of
// its own, as the background passes do.
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "desktop.h"
#include "startup.h"

int main(int argc, char** argv) {
  velto_app::install_log_sink_from_env();
  velto_app::platform::DesktopOptions options;
  options.after_setup = [](velto_app::AppHandle& app) {
    const char* fifo = std::getenv("VELTO_EVENT_FIFO");
    if (!fifo) return;
    std::thread([path = std::string(fifo), &app] {
      std::ifstream in(path);
      for (std::string line; std::getline(in, line);) app.emit("conversations-updated", velto::Json(""));
    }).detach();
  };
  return velto_app::platform::run_desktop(argc, argv, std::move(options));
}
