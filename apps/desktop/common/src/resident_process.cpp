#include "velto/resident_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>

#include "child_spawn.h"
#include "velto/fd.h"
#include "velto/process.h"
#include "velto/log.h"
#include "velto/text.h"

namespace velto {

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::optional<std::string>> LineReader::next() {
  for (;;) {
    if (auto nl = buffer_.find('\n', scanned_); nl != std::string::npos) {
      const bool drop = skipping_ || nl > max_line_;
      std::string line = drop ? std::string() : buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      scanned_ = 0;
      if (!drop) return std::optional<std::string>(std::move(line));
      skipping_ = false;
      ++dropped_;
      continue;
    }
    // What is left is the start of one line: over the cap, it is let go as it comes.
    if (skipping_) {
      buffer_.clear();
    } else if (buffer_.size() > max_line_) {
      buffer_.clear();
      skipping_ = true;
    }
    scanned_ = buffer_.size();
    if (ended_ || fd_ < 0) {
      if (skipping_) {
        skipping_ = false;
        ++dropped_;
      }
      scanned_ = 0;
      if (buffer_.empty()) return std::optional<std::string>();
      return std::optional<std::string>(std::exchange(buffer_, std::string()));
    }
    char chunk[kReadSize];
    // Never more than one byte past the cap: that byte tells a line over it.
    const size_t want = skipping_ ? sizeof chunk : std::min(sizeof chunk, max_line_ + 1 - buffer_.size());
    ssize_t n = ::read(fd_, chunk, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string(std::strerror(errno)));
    }
    if (n == 0) ended_ = true;
    else buffer_.append(chunk, static_cast<size_t>(n));
  }
}

Result<std::optional<std::string>> LineReader::next_text(std::string_view log_target, std::string_view who) {
  for (;;) {
    auto line = next();
    if (size_t dropped = take_dropped())
      log::warn(log_target, "{} {} line(s) over {} bytes dropped", who, dropped, max_line_);
    if (!line || !*line || is_valid_utf8(**line)) return line;
    log::warn(log_target, "{} a line that is not UTF-8 dropped", who);
  }
}

namespace {

// Every started program not yet destroyed; never freed, so a late destructor at exit finds it.
struct Registry {
  Mutex mutex;
  std::set<ResidentProcess*> live VELTO_GUARDED_BY(mutex);
};
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

// Polls until every one has been reaped or the deadline has passed; whether all were.
template <class Range>
bool reaped_by(const Range& processes, std::chrono::steady_clock::time_point deadline) {
  for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(20))) {
    bool all = true;
    for (ResidentProcess* p : processes) all = p->try_reap() && all;
    if (all) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
  }
}

// SIGKILL cannot be refused: the wait after it is bounded all the same.
constexpr std::chrono::seconds kAfterKill{5};

}  // namespace

Result<std::unique_ptr<ResidentProcess>> ResidentProcess::start(
    const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env, size_t max_line) {
  int in_p[2], out_p[2], err_p[2];
  if (pipe2(in_p, O_CLOEXEC) != 0) return fail(std::string(std::strerror(errno)));
  if (pipe2(out_p, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(in_p[0]), ::close(in_p[1]);
    return fail(std::string(std::strerror(e)));
  }
  if (pipe2(err_p, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(in_p[0]), ::close(in_p[1]), ::close(out_p[0]), ::close(out_p[1]);
    return fail(std::string(std::strerror(e)));
  }

  // The environment is copied, not changed in place: other threads may read it.
  pid_t pid = -1;
  int rc = spawn_in_own_group(pid, program, args, child_environment(env, {}), in_p[0], out_p[1], err_p[1]);
  ::close(in_p[0]);
  ::close(out_p[1]);
  ::close(err_p[1]);
  if (rc != 0) {
    ::close(in_p[1]), ::close(out_p[0]), ::close(err_p[0]);
    return fail(std::string(std::strerror(rc)));
  }
  std::unique_ptr<ResidentProcess> p(new ResidentProcess(pid, in_p[1], std::make_unique<LineReader>(out_p[0], max_line),
                                                          std::make_unique<LineReader>(err_p[0], max_line)));
  {
    auto& r = registry();
    MutexLock lock(r.mutex);
    r.live.insert(p.get());
  }
  return p;
}

ResidentProcess::~ResidentProcess() {
  {
    auto& r = registry();
    MutexLock lock(r.mutex);
    r.live.erase(this);
  }
  close_input();
  try_reap();
}

Status ResidentProcess::write_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  MutexLock lock(input_mutex_);
  if (input_ < 0) return fail(std::string(std::strerror(EPIPE)));
  // A program that has gone must not take this process down with SIGPIPE.
  const int input = input_;  // the lambda runs under this lock, which the analysis cannot see
  bool ok = without_sigpipe([&] { return write_all(input, text); }, [](bool written) { return !written; });
  int saved = errno;
  if (!ok) return fail(std::string(std::strerror(saved)));
  return {};
}

void ResidentProcess::close_input() {
  MutexLock lock(input_mutex_);
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

std::unique_ptr<LineReader> ResidentProcess::take_output() { return std::move(output_); }
std::unique_ptr<LineReader> ResidentProcess::take_errors() { return std::move(errors_); }

void ResidentProcess::signal_group(int sig) {
  MutexLock lock(child_mutex_);
  // Once reaped, the id may already belong to someone else.
  if (reaped_ || pid_ <= 0) return;
  if (::kill(-pid_, sig) != 0) ::kill(pid_, sig);
}

void ResidentProcess::kill() { signal_group(SIGKILL); }

void ResidentProcess::kill_and_wait() {
  signal_group(SIGKILL);
  const std::array<ResidentProcess*, 1> self{this};
  (void)reaped_by(self, std::chrono::steady_clock::now() + kAfterKill);
}

void ResidentProcess::terminate(std::chrono::milliseconds grace) {
  signal_group(SIGTERM);
  const std::array<ResidentProcess*, 1> self{this};
  if (reaped_by(self, std::chrono::steady_clock::now() + grace)) return;
  kill_and_wait();
}

void ResidentProcess::end_all(std::chrono::milliseconds grace) {
  auto& r = registry();
  // Held throughout: a program destroyed meanwhile waits here rather than leave a dangling entry.
  MutexLock lock(r.mutex);
  for (ResidentProcess* p : r.live) p->signal_group(SIGTERM);
  if (reaped_by(r.live, std::chrono::steady_clock::now() + grace)) return;
  for (ResidentProcess* p : r.live) p->signal_group(SIGKILL);
  (void)reaped_by(r.live, std::chrono::steady_clock::now() + kAfterKill);
}

bool ResidentProcess::try_reap() {
  MutexLock lock(child_mutex_);
  if (reaped_ || pid_ <= 0) return reaped_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_ || (r < 0 && errno == ECHILD)) reaped_ = true;
  return reaped_;
}

}  // namespace velto
