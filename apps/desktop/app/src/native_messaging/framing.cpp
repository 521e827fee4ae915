/*
 * Moves length-prefixed JSON text over raw descriptors. Outgoing text is checked for size, then
 * prefix and body are written under a lock that copies of one writer share. Incoming frames are
 * gathered by read_exact in two steps, the length and then the body. Neither direction checks that
 * the text is JSON.
 */
#include "native_messaging/framing.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "velto/fd.h"

namespace velto_app::native_messaging {

namespace {

// false at end of input or on an error before `size` bytes arrived.
bool read_exact(int fd, char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::read(fd, data, size);
    if (n < 0) {
      // A signal arrived before any byte did: retry with data and size unchanged.
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    // One read may return less than asked: a prefix arriving as 1 and then 3 bytes takes size from
    // 4 to 3 to 0.
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

FrameWriter::FrameWriter(int fd) : shared_(std::make_shared<Shared>()) { shared_->fd = fd; }

bool FrameWriter::write_text(std::string_view json) const {
  if (json.size() > kMaxOutgoingFrame) return false;
  const auto length = static_cast<uint32_t>(json.size());
  char prefix[4];
  std::memcpy(prefix, &length, sizeof prefix);
  std::lock_guard lock(shared_->mutex);
  // The fd is unbuffered: a frame written whole is flushed.
  return velto::write_all(shared_->fd, std::string_view(prefix, sizeof prefix)) &&
         velto::write_all(shared_->fd, json);
}

bool write_framed(const FrameWriter& writer, const velto::Json& value) {
  return writer.write_text(velto::json_text(value));
}

std::optional<std::string> read_frame(int fd, uint32_t max_length) {
  char prefix[4];
  if (!read_exact(fd, prefix, sizeof prefix)) return std::nullopt;
  uint32_t length;
  std::memcpy(&length, prefix, sizeof length);
  if (length == 0 || length > max_length) return std::nullopt;
  std::string body(length, '\0');
  if (!read_exact(fd, body.data(), body.size())) return std::nullopt;
  return body;
}

}  // namespace velto_app::native_messaging
