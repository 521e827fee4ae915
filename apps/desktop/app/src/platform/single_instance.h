// One desktop instance per user. The first launch listens on a Unix-domain socket in the
// user's runtime folder; a later launch connects, hands over its arguments and working
// folder, waits for the acknowledgement and ends. Peers running as another user are
// refused. No toolkit here: the window watches the listener's descriptor. Not thread-safe;
// used from the main thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velto/result.h"

namespace velto_app::platform {

namespace fs = std::filesystem;

// $XDG_RUNTIME_DIR/velto/instance.sock, or /tmp/velto-<uid>/instance.sock without one.
fs::path instance_socket_path();

// What a second launch tells the running instance.
struct LaunchMessage {
  std::vector<std::string> args;
  std::string cwd;
};

class InstanceListener {
 public:
  InstanceListener(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  InstanceListener(InstanceListener&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}
  InstanceListener& operator=(InstanceListener&&) = delete;
  ~InstanceListener();
  // The listening descriptor (non-blocking), to watch for readability.
  int fd() const { return fd_; }
  // Takes one pending launch: reads its message (bounded in size and time), answers it and
  // closes the connection. Nothing pending, or a peer of another user, gives an error.
  velto::Result<LaunchMessage> accept_launch();

 private:
  int fd_;
  fs::path path_;
};

// Another instance listens. It may be too busy to answer in time (its main thread runs a
// long command); the launch is still its, and no second instance may start.
// A launch whose message exceeds what the instance reads is refused before it is sent:
// `refused` then holds the reason ("link too long") and `acknowledged` is false.
struct AlreadyRunning {
  bool acknowledged = true;
  std::string refused;
};

// The largest launch message the running instance reads.
inline constexpr std::size_t kMaxLaunchMessage = 64 * 1024;

// Listens when no instance runs (a stale socket is replaced); otherwise hands the message
// to the running instance and reports AlreadyRunning. Fails only when neither can be done
// (a folder that is not private, a path too long, a socket error).
velto::Result<std::variant<InstanceListener, AlreadyRunning>> claim_instance(
    const fs::path& socket_path, const LaunchMessage& message,
    std::chrono::milliseconds ack_timeout = std::chrono::seconds(5));

}  // namespace velto_app::platform
