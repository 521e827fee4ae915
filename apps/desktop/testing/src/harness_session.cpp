#include "velto_testing/harness_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "velto/fd.h"

extern char** environ;

namespace velto_testing {

using Clock = std::chrono::steady_clock;

HarnessSession::HarnessSession(const std::string& program, const std::filesystem::path& base,
                               std::filesystem::path err_file)
    : err_file_(std::move(err_file)) {
  ::signal(SIGPIPE, SIG_IGN);  // a harness that died must fail the write, not the test
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::vector<std::string> args{program, "--base", base.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("spawn " + program + ": " + std::strerror(rc));
  }
  auto ready = next_line(Clock::now() + std::chrono::seconds(30));
  if (!ready || ready->find("\"ready\"") == std::string::npos) throw std::runtime_error("harness not ready: " + err());
}

HarnessSession::~HarnessSession() {
  if (in_ >= 0) ::close(in_);
  if (pid_ > 0) {
    // The harness ends at the end of its input; one that does not is killed.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      ::poll(nullptr, 0, 20);
    }
  }
  if (out_ >= 0) ::close(out_);
}

std::optional<std::string> HarnessSession::next_line(Clock::time_point deadline) {
  size_t nl;
  while ((nl = buf_.find('\n')) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char chunk[65536];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buf_.append(chunk, static_cast<size_t>(n));
  }
  std::string line = buf_.substr(0, nl);
  buf_.erase(0, nl + 1);
  return line;
}

std::optional<velto::Json> HarnessSession::next_answer(Clock::time_point deadline) {
  while (auto line = next_line(deadline)) {
    auto j = velto::Json::parse(*line, nullptr, false);
    if (j.is_object() && j.contains("event")) {
      events_.push_back(std::move(j));
      continue;
    }
    return j;
  }
  return std::nullopt;
}

std::optional<velto::Json> HarnessSession::call(std::string_view name, const velto::Json& args,
                                                std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  std::string line = velto::Json{{"cmd", name}, {"args", args}}.dump() + "\n";
  if (!velto::write_all(in_, line)) return std::nullopt;
  return next_answer(until);
}

std::optional<velto::Json> HarnessSession::await_event(std::string_view name, std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  while (true) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if ((*it)["event"] == name) {
        velto::Json e = std::move(*it);
        events_.erase(it);
        return e;
      }
    }
    auto line = next_line(until);
    if (!line) return std::nullopt;
    auto j = velto::Json::parse(*line, nullptr, false);
    if (j.is_object() && j.contains("event")) events_.push_back(std::move(j));
  }
}

std::string HarnessSession::err() const {
  std::ifstream f(err_file_);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace velto_testing
