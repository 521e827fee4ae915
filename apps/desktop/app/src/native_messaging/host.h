// The native-messaging host: `app --native-messaging` as started by the browser for one
// browser profile. The read loop (the calling thread) handles the extension's messages one
// at a time; a keepalive thread and, from the first message naming a profile, an outbox
// relay thread share standard output through one frame writer.
#pragma once

#include <chrono>
#include <thread>

#include "native_messaging/framing.h"

namespace velto_app::native_messaging {

inline constexpr int kHostProtocol = 1;
inline constexpr const char* kHostVersion = "0.1.1";
inline constexpr const char* kHostName = "com.velto.bridge";

// Runs the host on standard input and output; returns when the input ends, a read fails
// or a frame length is 0 or above 64 MiB.
void run_host();

struct HostOptions {
  std::chrono::milliseconds keepalive_interval{std::chrono::seconds(20)};
  std::chrono::milliseconds relay_settle{std::chrono::milliseconds(150)};
};

// The same host on given descriptors; both threads are stopped and joined before it returns.
void run_host_on(int in_fd, int out_fd, const HostOptions& options = {});

// Sends {"type":"keepalive"} every interval, the first one interval after the start; ends
// at the first failed write or when stopped.
std::jthread start_keepalive(FrameWriter writer, std::chrono::milliseconds interval);

}  // namespace velto_app::native_messaging
