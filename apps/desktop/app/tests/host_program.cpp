// The native-messaging host as `app --native-messaging` runs it, without the window's code,
// so process-level tests start real hosts in every build tree (the sanitizer one included).
#include "native_messaging/host.h"
#include "shell/startup.h"

int main() {
  velto_app::install_log_sink_from_env();
  velto_app::native_messaging::run_host();
  return 0;
}
