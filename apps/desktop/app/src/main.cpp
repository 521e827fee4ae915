// `app`: the browser's native-messaging host with the argument "--native-messaging", else
// the desktop application. The host is started by the browser for every port, so this
// program links no window toolkit: the desktop lives in its own program beside this one,
// which this process becomes (same process id, same arguments) in desktop mode.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <system_error>

#include "native_messaging/host.h"
#include "core/startup.h"
#include "velto/heap.h"

namespace velto_app {

namespace {

int become_desktop(char** argv) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "velto: cannot find the desktop program: %s\n", ec.message().c_str());
    return 1;
  }
  const std::filesystem::path desktop = self.parent_path() / kDesktopProgram;
  ::execv(desktop.c_str(), argv);
  std::fprintf(stderr, "velto: cannot start the desktop program %s: %s\n", desktop.c_str(), std::strerror(errno));
  return 1;
}

}  // namespace

int run(int argc, char** argv) {
  install_log_sink_from_env();
  if (wants_native_messaging(std::span<char* const>(argv, static_cast<std::size_t>(argc)))) {
    velto::pad_heap_top();
    native_messaging::run_host();
    return 0;
  }
  return become_desktop(argv);
}

}  // namespace velto_app

int main(int argc, char** argv) { return velto_app::run(argc, argv); }
