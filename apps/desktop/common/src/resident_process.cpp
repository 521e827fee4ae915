#include "velto/resident_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "velto/fd.h"

extern char** environ;

namespace velto {

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::optional<std::string>> LineReader::next() {
  for (;;) {
    if (auto nl = buffer_.find('\n', scanned_); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      scanned_ = 0;
      return std::optional<std::string>(std::move(line));
    }
    scanned_ = buffer_.size();
    if (ended_ || fd_ < 0) {
      if (buffer_.empty()) return std::optional<std::string>();
      std::string last = std::move(buffer_);
      buffer_.clear();
      scanned_ = 0;
      return std::optional<std::string>(std::move(last));
    }
    char chunk[kReadSize];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string(std::strerror(errno)));
    }
    if (n == 0) ended_ = true;
    else buffer_.append(chunk, static_cast<size_t>(n));
  }
}

Result<std::unique_ptr<ResidentProcess>> ResidentProcess::start(
    const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env) {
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

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_p[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_p[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_p[1], 2);
  // The child gets the default SIGPIPE and no blocked signals, whatever this thread has.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def, none;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The environment is copied here, not changed in place: other threads may read it.
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    auto name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : env) replaced = replaced || key == name;
    if (!replaced) env_s.emplace_back(entry);
  }
  for (const auto& [key, value] : env) env_s.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(in_p[0]);
  ::close(out_p[1]);
  ::close(err_p[1]);
  if (rc != 0) {
    ::close(in_p[1]), ::close(out_p[0]), ::close(err_p[0]);
    return fail(std::string(std::strerror(rc)));
  }
  std::unique_ptr<ResidentProcess> p(new ResidentProcess());
  p->pid_ = pid;
  p->input_ = in_p[1];
  p->output_ = std::make_unique<LineReader>(out_p[0]);
  p->errors_ = std::make_unique<LineReader>(err_p[0]);
  return p;
}

ResidentProcess::~ResidentProcess() {
  close_input();
  try_reap();
}

Status ResidentProcess::write_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::lock_guard lock(input_mutex_);
  if (input_ < 0) return fail(std::string(std::strerror(EPIPE)));
  // A program that has gone must not take this process down with SIGPIPE.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  bool ok = write_all(input_, text);
  int saved = errno;
  if (!ok && saved == EPIPE) {
    timespec zero{0, 0};
    sigtimedwait(&block, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!ok) return fail(std::string(std::strerror(saved)));
  return {};
}

void ResidentProcess::close_input() {
  std::lock_guard lock(input_mutex_);
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

std::unique_ptr<LineReader> ResidentProcess::take_output() { return std::move(output_); }
std::unique_ptr<LineReader> ResidentProcess::take_errors() { return std::move(errors_); }

void ResidentProcess::kill() {
  std::lock_guard lock(child_mutex_);
  // Once reaped, the id may already belong to someone else.
  if (!reaped_ && pid_ > 0) ::kill(pid_, SIGKILL);
}

bool ResidentProcess::try_reap() {
  std::lock_guard lock(child_mutex_);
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
