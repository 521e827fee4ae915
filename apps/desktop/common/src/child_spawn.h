// What the two process starters share: spawning a child with its standard streams on given
// descriptors, and writing to a child's input without SIGPIPE. Every child ends with this
// process, however it ends. Private to the shared base; any thread.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace velto {

// Starts `program` (a path, or a name looked up on PATH) with `args` and the environment
// entries ("NAME=value") given, its standard input, output and error on the descriptors
// given, in `cwd` when there is one. The child gets the default SIGPIPE and no blocked
// signals, whatever this thread has, and a process group of its own, so that ending the
// group also ends whatever it started. It is killed when this process ends (a kill -9
// included): it is forked by one thread that lives as long as the process, since the
// parent-death signal follows the forking thread, not the process. Gives 0 and sets `pid`,
// or the error number posix_spawnp would give.
int spawn_in_own_group(pid_t& pid, const std::string& program, const std::vector<std::string>& args,
                       std::vector<std::string> environment, int in, int out, int err,
                       const std::filesystem::path* cwd = nullptr);

// Runs `write` with SIGPIPE blocked on this thread and, when `failed` says it failed with
// EPIPE, takes back the SIGPIPE it left pending: a child that has gone cannot end this
// process. errno is as the write left it.
template <class Write, class Failed>
auto without_sigpipe(Write&& write, Failed&& failed) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  auto result = write();
  const int saved = errno;
  if (failed(result) && saved == EPIPE) {
    timespec zero{0, 0};
    sigtimedwait(&block, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return result;
}

}  // namespace velto
