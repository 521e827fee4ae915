// The desktop program, which `app` becomes in desktop mode; the host never loads it.
#include "platform/desktop.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
  velto_app::install_log_sink_from_env();
  return velto_app::platform::run_desktop(argc, argv);
}
