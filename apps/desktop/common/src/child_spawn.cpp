#include "child_spawn.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace velto {
namespace {

// One start, prepared by the caller so that the child only makes system calls.
struct Request {
  const char* const* paths;  // tried in order, as execvp tries PATH
  size_t path_count;
  char* const* argv;
  char* const* envp;
  int in, out, err;
  const char* cwd;  // or null
  pid_t parent;
  // Filled by the spawner: the child's id and the read end of its exec report, or an error.
  pid_t pid = -1;
  int report = -1;
  int error = 0;
  bool done = false;
};

// execvp's rule for going on to the next folder of PATH.
bool try_next(int e) {
  return e == ENOENT || e == ENOTDIR || e == EACCES || e == ESTALE || e == ELOOP || e == ENAMETOOLONG ||
         e == ENODEV || e == ETIMEDOUT;
}

void put_descriptor(int fd, int target) {
  // dup2 onto itself would keep close-on-exec.
  if (fd == target) ::fcntl(fd, F_SETFD, 0);
  else ::dup2(fd, target);
}

// Between fork and exec: async-signal-safe calls only. The parent's threads may hold any lock.
[[noreturn]] void child(const Request& r, int report) {
  ::setpgid(0, 0);
  // Killed when the forking thread ends; the check catches a parent that ended before the
  // signal was asked for.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != r.parent) ::_exit(127);
  put_descriptor(r.in, 0);
  put_descriptor(r.out, 1);
  put_descriptor(r.err, 2);
  int e = 0;
  if (r.cwd && ::chdir(r.cwd) != 0) {
    e = errno;
  } else {
    // Handlers of this process must not run here; ignored signals stay ignored, as
    // posix_spawn leaves them, except SIGPIPE.
    for (int s = 1; s < NSIG; ++s) {
      struct sigaction old {};
      if (::sigaction(s, nullptr, &old) != 0) continue;
      if (s == SIGPIPE || (old.sa_handler != SIG_IGN && old.sa_handler != SIG_DFL)) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(s, &dfl, nullptr);
      }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    bool denied = false;
    for (size_t i = 0; i < r.path_count; ++i) {
      ::execve(r.paths[i], r.argv, r.envp);
      e = errno;
      if (e == EACCES) denied = true;
      if (!try_next(e)) break;
    }
    if (denied && try_next(e)) e = EACCES;
  }
  while (::write(report, &e, sizeof e) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// The one thread that forks: it lives as long as the process, so no child is killed because
// a short-lived thread that asked for it ended. It is never joined, and what it waits on is
// never destroyed, so the exit cannot pull them from under it.
class Spawner {
 public:
  static Spawner* get(int& error) {
    static Spawner* spawner = nullptr;
    static int start_error = 0;
    static std::once_flag once;
    std::call_once(once, [] {
      auto* s = new Spawner();
      // Every signal blocked on it (inherited by the thread), so no handler runs on it and
      // none between a fork and the child's own mask.
      sigset_t all, old;
      sigfillset(&all);
      pthread_sigmask(SIG_SETMASK, &all, &old);
      try {
        std::thread(&Spawner::run, s).detach();
        spawner = s;
      } catch (const std::system_error& e) {
        start_error = e.code().value() ? e.code().value() : EAGAIN;
        delete s;
      }
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
    });
    error = start_error;
    return spawner;
  }

  void start(Request& r) {
    std::unique_lock lock(mutex_);
    queue_.push_back(&r);
    wake_.notify_all();
    done_.wait(lock, [&] { return r.done; });
  }

 private:
  void run() {
    for (;;) {
      Request* r;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty(); });
        r = queue_.front();
        queue_.pop_front();
      }
      fork_one(*r);
      std::lock_guard lock(mutex_);
      r->done = true;
      done_.notify_all();
    }
  }

  static void fork_one(Request& r) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
      r.error = errno;
      return;
    }
    const pid_t pid = ::fork();
    if (pid == 0) child(r, p[1]);
    ::close(p[1]);
    if (pid < 0) {
      r.error = errno;
      ::close(p[0]);
      return;
    }
    r.pid = pid;
    r.report = p[0];
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Request*> queue_;
};

// Where execvp would look for `program`: itself when it names a path, else each folder of
// this process's PATH (the system's default when there is none; an empty entry is the
// working folder).
std::vector<std::string> candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "/bin:/usr/bin";
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    out.push_back(dir.empty() ? program : dir + "/" + program);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

}  // namespace

int spawn_in_own_group(pid_t& pid, const std::string& program, const std::vector<std::string>& args,
                       std::vector<std::string> environment, int in, int out, int err,
                       const std::filesystem::path* cwd) {
  if (program.empty()) return ENOENT;
  const std::vector<std::string> paths_s = candidates(program);
  std::vector<const char*> paths;
  for (auto& p : paths_s) paths.push_back(p.c_str());

  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  int error = 0;
  Spawner* spawner = Spawner::get(error);
  if (!spawner) return error;
  Request r{.paths = paths.data(),
            .path_count = paths.size(),
            .argv = argv.data(),
            .envp = envp.data(),
            .in = in,
            .out = out,
            .err = err,
            .cwd = cwd ? cwd->c_str() : nullptr,
            .parent = ::getpid()};
  spawner->start(r);
  if (r.error != 0) return r.error;

  // The report's write end closes at the exec: nothing read means the program runs.
  int e = 0;
  ssize_t n;
  while ((n = ::read(r.report, &e, sizeof e)) < 0 && errno == EINTR) {
  }
  ::close(r.report);
  if (n == static_cast<ssize_t>(sizeof e)) {
    while (::waitpid(r.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return e;
  }
  pid = r.pid;
  return 0;
}

}  // namespace velto
