// Chrome native-messaging frames: a 32-bit length in native byte order, then that many
// bytes of UTF-8 JSON. The writer is shared by the host's threads; each frame is written
// and flushed whole under its mutex, so frames never interleave. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge_files/bridge_files.h"
#include "velto/json.h"

namespace velto_app::native_messaging {

// Incoming frames are accepted from 1 byte to 64 MiB.
inline constexpr uint32_t kMaxIncomingFrame = bridge_files::kMaxHostFrame;
inline constexpr size_t kMaxOutgoingFrame = bridge_files::kMaxBrowserMessage;

// A copyable handle on one output stream (standard output in the host).
class FrameWriter {
 public:
  explicit FrameWriter(int fd);
  // Writes one frame; false when the text is above the outgoing limit (nothing written) or
  // the write failed.
  bool write_text(std::string_view json) const;

 private:
  struct Shared {
    std::mutex mutex;
    int fd;
  };
  std::shared_ptr<Shared> shared_;
};

// Serialises the value compactly and writes it as one frame.
bool write_framed(const FrameWriter& writer, const velto::Json& value);

// One incoming frame's body; nullopt at end of input, on a read error, or on a length of
// 0 or above the limit (nothing more is read then). The buffer is allocated only after the
// length passed the check.
std::optional<std::string> read_frame(int fd, uint32_t max_length = kMaxIncomingFrame);

}  // namespace velto_app::native_messaging
