// The desktop program, which `app` becomes in desktop mode. Asked for the host (a launcher
// written by an older build names this program), it hands over to `app` beside it, which
// does not load the window toolkit's work; without it, the host runs here.
#include <unistd.h>

#include <filesystem>
#include <span>
#include <system_error>

#include "native_messaging/host.h"
#include "native_messaging/install.h"
#include "window/desktop.h"
#include "core/startup.h"

int main(int argc, char** argv) {
  velto_app::install_log_sink_from_env();
  if (velto_app::wants_native_messaging(std::span<char* const>(argv, static_cast<std::size_t>(argc)))) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
    if (!ec) {
      const std::filesystem::path host = self.parent_path() / velto_app::native_messaging::kHostProgram;
      ::execv(host.c_str(), argv);
    }
    velto_app::native_messaging::run_host();
    return 0;
  }
  return velto_app::window::run_desktop(argc, argv);
}
