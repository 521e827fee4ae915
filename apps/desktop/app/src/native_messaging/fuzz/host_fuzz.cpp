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
#include <string>

#include "local_state/open.h"
#include "native_messaging/host.h"
#include "velto/fd.h"
#include "velto_testing/fuzz_home.h"

namespace {

namespace nm = velto_app::native_messaging;

// /dev/null, opened once.
int null_fd() {
  static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)velto_testing::fuzz_home("host-fuzz", local_state::open_store);
  int in = ::memfd_create("host-fuzz-input", MFD_CLOEXEC);
  if (in < 0) std::abort();
  if (!velto::write_all(in, std::string_view(reinterpret_cast<const char*>(data), size)) ||
      ::lseek(in, 0, SEEK_SET) != 0)
    std::abort();
  nm::HostOptions options;
  options.keepalive_interval = std::chrono::hours(24);
  nm::run_host_on(in, null_fd(), options);
  ::close(in);
  return 0;
}
