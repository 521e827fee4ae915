/*
 * Runs a program as a child process, with pipes on its input and output and its error text
 * appended to a file. Output collects in buf_, which fill() tops up from the pipe. The frame and
 * line readers cut their items off its front, so bytes read beyond one item serve the next call.
 * The exit status is kept once waitpid has given it, since a reaped pid can be neither waited for
 * again nor signalled.
 */
#include "velto_testing/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "velto/process.h"

namespace velto_testing {

namespace {

// Truncates towards zero: 0.4 ms past the deadline still gives 0, and the result turns negative
// only from a full millisecond past.
std::chrono::milliseconds left_until(Child::Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Child::Clock::now());
}

}  // namespace

// The length goes first as four bytes in the machine's own byte order, as next_frame_body() reads
// it: "abc" becomes 7 bytes, the number 3 and the text.
std::string frame(std::string_view body) {
  uint32_t n = static_cast<uint32_t>(body.size());
  std::string out(reinterpret_cast<const char*>(&n), 4);
  out.append(body);
  return out;
}

Child::Child(const std::string& program, const std::vector<std::string>& args, const Env& env,
             std::filesystem::path err_file)
    : err_file_(std::move(err_file)) {
  ::signal(SIGPIPE, SIG_IGN);  // a killed child's input must fail the write, not the test
  int in[2], out[2];
  // Close-on-exec keeps the original pipe ends out of the child, which gets only the duplicates
  // made below. If it inherited the write end of its own input, it would not see that input end.
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]);
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
  // child.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> env_text = velto::child_environment(env);
  std::vector<char*> envp, argv;
  // These pointers lead into the strings of env_text, which must stay unchanged until the spawn;
  // the same holds for arg_text.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_text{program};
  arg_text.insert(arg_text.end(), args.begin(), args.end());
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int rc = ::posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  in_.fd = in[1];
  out_.fd = out[0];
  // posix_spawn returns the error number instead of setting errno, hence strerror(rc).
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("spawn " + program + ": " + std::strerror(rc));
  }
}

Child::~Child() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    // Reaps the killed child, so that no zombie outlives the object.
    wait();
  }
}

bool Child::write(std::string_view bytes) { return in_.fd >= 0 && velto::write_all(in_.fd, bytes); }

void Child::close_input() { in_.close_now(); }

std::optional<std::string> Child::next_frame_body(std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  if (!fill(4, deadline)) return std::nullopt;
  uint32_t n = 0;
  std::memcpy(&n, buf_.data(), 4);
  // Nothing leaves the buffer until the whole frame is there, so a call that times out halfway can
  // be repeated. For a length of 3 this waits for 7 bytes; size_t keeps the sum from wrapping at
  // lengths near the 32-bit limit.
  if (!fill(4 + size_t{n}, deadline)) return std::nullopt;
  std::string body = buf_.substr(4, n);
  buf_.erase(0, 4 + size_t{n});
  return body;
}

std::optional<velto::Json> Child::next_frame(std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  while (true) {
    // Keepalives do not extend the wait, as each round gets only the time left. The floor of zero
    // still lets a frame that is already buffered through.
    auto body = next_frame_body(std::max(left_until(deadline), std::chrono::milliseconds(0)));
    if (!body) return std::nullopt;
    // Does not throw: a body that is not JSON comes back as a discarded value, distinct from the
    // nullopt of a timeout or ended output.
    auto j = velto::Json::parse(*body, nullptr, false);
    if (j.is_object() && j.value("type", "") == "keepalive") continue;
    return j;
  }
}

std::optional<std::string> Child::next_line(std::chrono::milliseconds wait) {
  return next_line_by(Clock::now() + wait);
}

std::optional<std::string> Child::next_line_by(Clock::time_point deadline) {
  size_t nl;
  while ((nl = buf_.find('\n')) == std::string::npos) {
    // Asks for one byte more than is held, which means any new data, then searches again. A last
    // line without its newline stays in the buffer and is not returned.
    if (!fill(buf_.size() + 1, deadline)) return std::nullopt;
  }
  std::string line = buf_.substr(0, nl);
  buf_.erase(0, nl + 1);
  return line;
}

bool Child::output_within(std::chrono::milliseconds wait) { return !buf_.empty() || fill(1, Clock::now() + wait); }

void Child::kill_now() {
  if (pid_ > 0 && !status_) ::kill(pid_, SIGKILL);
}

int Child::wait() {
  if (!status_) {
    int s = 0;
    while (::waitpid(pid_, &s, 0) < 0 && errno == EINTR) {
    }
    // This is the raw waitpid status, not the exit code: on Linux, exit code 3 is stored as 768.
    status_ = s;
  }
  return *status_;
}

std::optional<int> Child::wait_for(std::chrono::milliseconds wait) {
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = Clock::now() + wait;
  for (;;) {
    int s = 0;
    pid_t r = ::waitpid(pid_, &s, WNOHANG);
    // With WNOHANG a result of 0 means the child still runs, so only its own pid counts as an end.
    if (r == pid_) {
      status_ = s;
      return status_;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() > deadline) return std::nullopt;
    ::poll(nullptr, 0, 20);  // waitpid has no timeout of its own
  }
}

std::string Child::err() const {
  std::ifstream f(err_file_, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Child::fill(size_t want, Clock::time_point deadline) {
  while (buf_.size() < want) {
    auto left = left_until(deadline);
    // Zero is let through, so a wait of 0 ms still polls once and picks up output that is ready.
    if (left.count() < 0) return false;
    pollfd p{out_.fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char chunk[65536];
    ssize_t n = ::read(out_.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 is the end of the output: the write ends are closed and no more can come.
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace velto_testing
