#include "velto/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "child_spawn.h"
#include "velto/fd.h"

extern char** environ;

namespace velto {
namespace {

using Fd = UniqueFd;

// Writes without letting a closed pipe raise SIGPIPE on this thread.
ssize_t write_no_sigpipe(int fd, const char* data, size_t n) {
  return without_sigpipe([&] { return ::write(fd, data, n); }, [](ssize_t w) { return w < 0; });
}

}  // namespace

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& set,
                                           const std::vector<std::string>& unset) {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& k : unset) env.erase(k);
  for (auto& [k, v] : set) env[k] = v;
  std::vector<std::string> out;
  out.reserve(env.size());
  for (auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

Result<ProcessOutput> run_process(const ProcessSpec& spec) {
  int in_p[2], out_p[2], err_p[2];
  if (pipe2(in_p, O_CLOEXEC) != 0) return fail(fmt::format("spawn {}: {}", spec.program, std::strerror(errno)));
  Fd in_r{in_p[0]}, in_w{in_p[1]};
  if (pipe2(out_p, O_CLOEXEC) != 0) return fail(fmt::format("spawn {}: {}", spec.program, std::strerror(errno)));
  Fd out_r{out_p[0]}, out_w{out_p[1]};
  if (pipe2(err_p, O_CLOEXEC) != 0) return fail(fmt::format("spawn {}: {}", spec.program, std::strerror(errno)));
  Fd err_r{err_p[0]}, err_w{err_p[1]};

  pid_t pid = -1;
  int rc = spawn_in_own_group(pid, spec.program, spec.args, child_environment(spec.env, spec.env_unset), in_r.fd,
                              out_w.fd, err_w.fd, spec.cwd ? &*spec.cwd : nullptr);
  if (rc != 0) return fail(fmt::format("spawn {}: {}", spec.program, std::strerror(rc)));

  in_r.close_now();
  out_w.close_now();
  err_w.close_now();

  ProcessOutput result;
  std::string input = spec.input.value_or("");
  size_t written = 0;
  if (input.empty()) in_w.close_now();
  else fcntl(in_w.fd, F_SETFL, fcntl(in_w.fd, F_GETFL) | O_NONBLOCK);

  using Clock = std::chrono::steady_clock;
  const bool limited = spec.timeout != kNoTimeLimit;
  const auto deadline = Clock::now() + (limited ? spec.timeout : std::chrono::milliseconds(0));
  // Set once the child has exited (noticed without reaping, so its group id stays its own
  // until the end); past it the pipes are no longer waited for.
  std::optional<Clock::time_point> output_deadline;
  bool lost = false;  // the child can no longer be waited for: nothing may be sent to its id
  char buf[65536];
  auto too_large = [&] {
    return (spec.max_out && result.out.size() > *spec.max_out) || (spec.max_err && result.err.size() > *spec.max_err);
  };
  // One read of a stream that poll said is ready; false when it has nothing more now.
  auto read_once = [&](Fd& fd, std::string& sink) {
    ssize_t r = ::read(fd.fd, buf, sizeof buf);
    if (r > 0) {
      sink.append(buf, static_cast<size_t>(r));
      return true;
    }
    if (r == 0 || (errno != EINTR && errno != EAGAIN)) fd.close_now();
    return false;
  };
  auto child_exited = [&] {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno != EINTR) return lost = true;  // nothing left to wait for
    }
    return info.si_pid == pid;
  };
  int64_t tick = 1;
  while (true) {
    if (!output_deadline && child_exited()) {
      if (spec.end_group_on_exit && !lost) ::kill(-pid, SIGKILL);
      output_deadline = Clock::now() + spec.output_wait_after_exit.value_or(std::chrono::milliseconds(0));
      // What the child wrote is in the pipes by now: read it whole without waiting.
      for (Fd* fd : {&out_r, &err_r}) {
        if (fd->fd >= 0) fcntl(fd->fd, F_SETFL, fcntl(fd->fd, F_GETFL) | O_NONBLOCK);
      }
      for (int reads = 0; reads < 64 && !too_large();) {
        bool more = false;
        if (out_r.fd >= 0 && read_once(out_r, result.out)) more = true, ++reads;
        if (err_r.fd >= 0 && read_once(err_r, result.err)) more = true, ++reads;
        if (!more) break;
      }
    }
    if (too_large()) {
      result.output_too_large = true;
      break;
    }
    if (output_deadline && out_r.fd < 0 && err_r.fd < 0) break;
    const auto now = Clock::now();
    if (output_deadline && now >= *output_deadline) {
      result.output_cut = true;
      break;
    }
    if (!output_deadline && limited && now >= deadline) {
      result.timed_out = true;
      break;
    }
    pollfd fds[3];
    int n = 0;
    int i_out = -1, i_err = -1, i_in = -1;
    if (out_r.fd >= 0) { i_out = n; fds[n++] = {out_r.fd, POLLIN, 0}; }
    if (err_r.fd >= 0) { i_err = n; fds[n++] = {err_r.fd, POLLIN, 0}; }
    if (in_w.fd >= 0) { i_in = n; fds[n++] = {in_w.fd, POLLOUT, 0}; }
    // The exit is asked for between polls: short at first, at most 50 ms apart.
    int64_t wait_ms = tick;
    tick = std::min<int64_t>(tick * 2, 50);
    const auto until = output_deadline ? *output_deadline : limited ? deadline : Clock::time_point::max();
    if (until != Clock::time_point::max()) {
      wait_ms = std::clamp<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count(), 0, wait_ms);
    }
    int pr = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(wait_ms));
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (pr > 0) tick = 1;
    auto drain = [&](int idx, Fd& fd, std::string& sink) {
      if (idx >= 0 && (fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) read_once(fd, sink);
    };
    drain(i_out, out_r, result.out);
    drain(i_err, err_r, result.err);
    if (i_in >= 0 && (fds[i_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write_no_sigpipe(in_w.fd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written >= input.size()) in_w.close_now();
    }
  }
  in_w.close_now();

  // The output pipes stay open until the group is gone: a program tidying up after TERM
  // would otherwise die of SIGPIPE at its first write.
  if (lost) {
  } else if (!output_deadline) {
    if (result.timed_out) {
      // Asked first, so a program may tidy up; the group is killed after the grace anyway.
      ::kill(-pid, SIGTERM);
      const auto grace_end = Clock::now() + spec.kill_grace;
      for (auto pause = std::chrono::milliseconds(1); !child_exited() && Clock::now() < grace_end;
           pause = std::min(pause * 2, std::chrono::milliseconds(20))) {
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, grace_end - Clock::now()));
      }
    }
    ::kill(-pid, SIGKILL);
  } else if (result.output_too_large || spec.end_group_on_exit) {
    ::kill(-pid, SIGKILL);
  }
  out_r.close_now();
  err_r.close_now();
  int status = 0;
  pid_t waited;
  do waited = ::waitpid(pid, &status, 0);
  while (waited < 0 && errno == EINTR);
  // A child reaped elsewhere leaves no status: exit_code stays -1 rather than reading as 0.
  if (waited != pid) return result;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace velto
