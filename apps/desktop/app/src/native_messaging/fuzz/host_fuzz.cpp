// The native-messaging host as the browser drives it: the bytes are its standard input
// (frames and all), read from a memory file so no pipe limit applies, its output goes to
// /dev/null. VELTO_HOME names a folder made once per process, where the host opens its
// store and writes its exchange files. The keepalive never fires within a run. The fuzzer
// holds a connection of its own, as the running desktop does, so the host's openings do not
// rebuild the WAL files each time.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "local_state/open.h"
#include "native_messaging/host.h"
#include "velto/fd.h"

namespace {

namespace fs = std::filesystem;
namespace nm = velto_app::native_messaging;

struct Setup {
  fs::path home;
  int null_fd;
};

// Made once and never destroyed, so the exit handler that removes the folder can still read it.
const Setup& setup() {
  static const Setup* s = [] {
    // Under TMPDIR, which scripts/fuzz points into its own folder.
    std::string dir = (fs::temp_directory_path() / "velto-host-fuzz-XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    ::setenv("VELTO_HOME", dir.c_str(), 1);
    ::setenv("HOME", dir.c_str(), 1);
    static velto::Result<velto::Db> held = local_state::init();
    if (!held) {
      std::fprintf(stderr, "store: %s\n", held.error().c_str());
      std::abort();
    }
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(setup().home, ignored);
    });
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) std::abort();
    return new Setup{dir, null_fd};
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Setup& s = setup();
  int in = ::memfd_create("host-fuzz-input", MFD_CLOEXEC);
  if (in < 0) std::abort();
  if (!velto::write_all(in, std::string_view(reinterpret_cast<const char*>(data), size)) ||
      ::lseek(in, 0, SEEK_SET) != 0)
    std::abort();
  nm::HostOptions options;
  options.keepalive_interval = std::chrono::hours(24);
  nm::run_host_on(in, s.null_fd, options);
  ::close(in);
  return 0;
}
