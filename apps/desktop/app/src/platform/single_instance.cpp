/*
 * Decides by connecting to and binding one socket path whether this process becomes the running
 * instance or passes its launch on. claim_instance first checks the folder, then connects: success
 * leads to hand_over, while a refused connection or a missing path leads to bind and listen.
 * accept_launch is the other end of hand_over. The sender writes JSON and shuts down its writing
 * side, which is the end mark the reader waits for, and the answer is a short text followed by a
 * close. Each side sets one deadline for the exchange, not a new timeout for each read or write.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "velto/fd.h"
#include "velto/json.h"

namespace velto_app::platform {

namespace {

// Covers both reading a launch and answering it. It is shorter than the 5 seconds a new launch
// waits by default.
constexpr std::chrono::milliseconds kReadTimeout{1000};
// hand_over compares the whole answer with this text, newline included, so both ends must change
// together.
constexpr std::string_view kAck = "ok\n";

// Reads errno as it stands, so it has to be called straight after the call that failed.
std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

using Fd = velto::UniqueFd;

velto::Result<sockaddr_un> address_of(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const auto& s = path.native();
  // The comparison keeps one byte for the closing zero, which the copy below includes. With the
  // 108 bytes of Linux, the longest path accepted has 107.
  if (s.size() >= sizeof(addr.sun_path)) return velto::fail("instance socket path too long: " + s);
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// The socket's folder must be ours alone: a folder another user could write would let
// them stand in for the running instance.
velto::Status ensure_private_dir(const fs::path& dir) {
  // Creates the last level only, so the parent must exist. A folder that is already there is not
  // trusted for that reason but goes through the checks below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return velto::fail(errno_text("create " + dir.string()));
  struct stat st{};
  // lstat does not follow a link, so a link to a folder fails the S_ISDIR test.
  if (::lstat(dir.c_str(), &st) != 0) return velto::fail(errno_text("stat " + dir.string()));
  // The mask covers every permission of group and others: mode 0700 passes and 0750 is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077) != 0)
    return velto::fail("instance folder is not private to this user: " + dir.string());
  return {};
}

// Waits until the descriptor is ready for the events or the deadline passes.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Computed again in each round, so a wait interrupted by a signal does not start over with the
    // full time. Less than one millisecond left rounds down to zero and counts as passed.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    // poll also reports a hang-up or an error this way, and the send or recv that follows then
    // finds out which.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

bool write_all(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
  while (!data.empty()) {
    if (!wait_for(fd, POLLOUT, deadline)) return false;
    // Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE, which ends the
    // process by default.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer closes its side, at most limit bytes.
velto::Result<std::string> read_to_end(int fd, std::size_t limit, std::chrono::steady_clock::time_point deadline) {
  std::string out;
  char buf[4096];
  for (;;) {
    if (!wait_for(fd, POLLIN, deadline)) return velto::fail("timed out");
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return velto::fail(errno_text("read"));
    // Only the peer's end of writing completes a message. A peer that keeps its side open runs
    // into the deadline, even if all its data has arrived.
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    // Checked after appending, so the buffer may exceed the limit by up to one block of 4096 bytes
    // before the read fails. A message of exactly the limit is accepted.
    if (out.size() > limit) return velto::fail("message too long");
  }
}

// Connected to a running instance: hand over the message and wait for its answer.
AlreadyRunning hand_over(int fd, const LaunchMessage& message, std::chrono::milliseconds ack_timeout) {
  auto deadline = std::chrono::steady_clock::now() + ack_timeout;
  velto::Json body{{"args", message.args}, {"cwd", message.cwd}};
  const std::string text = velto::json_text(body);
  // The instance would drop it unanswered, which looks like an instance too busy to answer.
  if (text.size() > kMaxLaunchMessage) return AlreadyRunning{false, "link too long"};
  if (!write_all(fd, text, deadline)) return AlreadyRunning{false, {}};
  ::shutdown(fd, SHUT_WR);
  // The answer can come only because the shutdown above marked the end of the message. The limit
  // of 64 bytes is ample for the three expected.
  auto ack = read_to_end(fd, 64, deadline);
  // A timeout, an early close and a different answer all give false with an empty reason, and the
  // caller still learns that another instance is running.
  return AlreadyRunning{ack && *ack == kAck, {}};
}

}  // namespace

fs::path instance_socket_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An empty or relative value is ignored, since the socket's place would then depend on the
  // working folder. The fallback carries the user id because /tmp is shared.
  if (runtime && *runtime == '/') return fs::path(runtime) / "velto" / "instance.sock";
  return fs::path("/tmp") / ("velto-" + std::to_string(::getuid())) / "instance.sock";
}

InstanceListener::~InstanceListener() {
  // A moved-from listener holds -1 and must not unlink the path, which now belongs to the listener
  // it was moved into.
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
}

velto::Result<LaunchMessage> InstanceListener::accept_launch() {
  // The listening socket does not block, so a call with nothing pending fails at once. The flags
  // are given again because an accepted socket does not inherit them on Linux.
  Fd conn(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (conn.fd < 0) return velto::fail(errno_text("accept"));
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(conn.fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return velto::fail(errno_text("peer"));
  // The connection closes on return without an acknowledgement.
  if (cred.uid != ::getuid()) return velto::fail("launch from another user refused");
  auto deadline = std::chrono::steady_clock::now() + kReadTimeout;
  auto text = read_to_end(conn.fd, kMaxLaunchMessage, deadline);
  if (!text) return velto::fail("launch message: " + text.error());
  auto body = velto::parse_json(*text);
  LaunchMessage msg;
  // Text that is no JSON object still counts as a launch, with empty fields, and is acknowledged.
  // Arguments that are not strings are dropped: ["a", 5] gives just "a".
  if (body && body->is_object()) {
    if (auto it = body->find("args"); it != body->end() && it->is_array())
      for (const auto& a : *it)
        if (a.is_string()) msg.args.push_back(a.get<std::string>());
    if (auto it = body->find("cwd"); it != body->end() && it->is_string()) msg.cwd = it->get<std::string>();
  }
  (void)write_all(conn.fd, kAck, deadline);
  // The result of the answer is ignored because the message has been read in full, so the launch
  // is carried out even if the sender has stopped waiting.
  return msg;
}

velto::Result<std::variant<InstanceListener, AlreadyRunning>> claim_instance(const fs::path& socket_path,
                                                                             const LaunchMessage& message,
                                                                             std::chrono::milliseconds ack_timeout) {
  // Comes before any use of the socket, since connecting or unlinking in a folder open to others
  // could reach something that is not ours.
  if (auto r = ensure_private_dir(socket_path.parent_path()); !r) return velto::fail(r.error());
  auto addr = address_of(socket_path);
  if (!addr) return velto::fail(addr.error());
  // Two launches at once: the loser of the bind finds the winner on its next connect.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (client.fd < 0) return velto::fail(errno_text("socket"));
    if (::connect(client.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0)
      return hand_over(client.fd, message, ack_timeout);
    // ECONNREFUSED means the path exists but nobody listens there, and ENOENT that there is no
    // such path. Other errors say nothing about a running instance, so they end the attempt.
    if (errno != ECONNREFUSED && errno != ENOENT) return velto::fail(errno_text("connect " + socket_path.string()));
    // Nobody listens: a socket left by an instance that died is replaced.
    struct stat st{};
    // Only a socket is removed. A regular file at this path stays, makes bind fail with EADDRINUSE
    // each time and leads to the error after the third attempt.
    if (::lstat(socket_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(socket_path.c_str());
    Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (server.fd < 0) return velto::fail(errno_text("socket"));
    if (::bind(server.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
      if (errno == EADDRINUSE) continue;
      return velto::fail(errno_text("bind " + socket_path.string()));
    }
    ::chmod(socket_path.c_str(), 0600);
    // Up to about eight launches can queue while the main thread is busy, and their connect
    // succeeds before accept_launch runs.
    if (::listen(server.fd, 8) != 0) return velto::fail(errno_text("listen"));
    // release() hands the descriptor over to the listener, so the local Fd does not close it on
    // return.
    return InstanceListener(server.release(), socket_path);
  }
  return velto::fail("could not claim " + socket_path.string());
}

}  // namespace velto_app::platform
