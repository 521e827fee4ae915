// Test helper: a pipe whose write end feeds a FrameWriter (or the host) and whose read end
// yields frames with a bounded wait.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>

#include "native_messaging/framing.h"
#include "velto/json.h"

namespace nm_testing {

struct Pipe {
  int read_fd = -1, write_fd = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    read_fd = fds[0];
    write_fd = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read_fd >= 0) ::close(read_fd);
    read_fd = -1;
  }
  void close_write() {
    if (write_fd >= 0) ::close(write_fd);
    write_fd = -1;
  }
};

// The next frame within the wait, parsed; nullopt when none came (or the stream ended).
inline std::optional<velto::Json> next_frame(int fd, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
  auto body = velto_app::native_messaging::read_frame(fd);
  if (!body) return std::nullopt;
  auto parsed = velto::parse_json(*body);
  if (!parsed) return std::nullopt;
  return *parsed;
}

inline std::string frame_bytes(std::string_view body) {
  uint32_t n = static_cast<uint32_t>(body.size());
  std::string out(reinterpret_cast<const char*>(&n), 4);
  out.append(body);
  return out;
}

}  // namespace nm_testing
