// `app`: the desktop application, or with the argument "--native-messaging" the browser's
// native-messaging host, which needs no display and starts nothing of the desktop.
#include <span>

#include "shell/startup.h"
#include "native_messaging/host.h"
#include "platform/desktop.h"

namespace velto_app {

int run(int argc, char** argv) {
  install_log_sink_from_env();
  if (wants_native_messaging(std::span<char* const>(argv, static_cast<std::size_t>(argc)))) {
    native_messaging::run_host();
    return 0;
  }
  return platform::run_desktop(argc, argv);
}

}  // namespace velto_app

int main(int argc, char** argv) { return velto_app::run(argc, argv); }
