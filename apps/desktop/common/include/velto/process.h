// Starting an outside program: an argument list (never a shell), pipes for its three
// standard streams, a time limit after which it is ended, and both output streams
// drained while it runs so it never blocks on a full pipe. The child leads a process group
// of its own, so a run that times out or floods its output ends its descendants with it.
// The output is read until the child exits, not until every descendant closes it. The child
// is killed when this process ends, however it ends (a kill -9 included). Safe to call from
// any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velto/result.h"

namespace velto {

// A time limit that never ends: the run waits for the child however long it takes.
inline constexpr std::chrono::milliseconds kNoTimeLimit = std::chrono::milliseconds::max();

struct ProcessSpec {
  std::string program;  // a path, or a name looked up on PATH
  std::vector<std::string> args;
  std::optional<std::string> input;  // written to standard input, which is then closed
  std::chrono::milliseconds timeout{std::chrono::seconds(45)};
  std::vector<std::pair<std::string, std::string>> env;  // set or replaced for the child
  std::vector<std::string> env_unset;
  std::optional<std::filesystem::path> cwd;
  // After the child exited, how long output still open (held by a descendant) is read.
  // Unset: only what is already in the pipes.
  std::optional<std::chrono::milliseconds> output_wait_after_exit;
  // Past either size the run is ended (its whole group) and output_too_large set.
  std::optional<size_t> max_out;
  std::optional<size_t> max_err;
  // A run past its time limit gets SIGTERM (its group), then SIGKILL after this long.
  std::chrono::milliseconds kill_grace{std::chrono::seconds(1)};
  // When the child exits, whatever is left of its process group is killed too.
  bool end_group_on_exit = false;
};

struct ProcessOutput {
  int exit_code = -1;   // -1 when ended by a signal
  int signal = 0;       // the signal that ended it, else 0
  bool timed_out = false;
  bool output_cut = false;  // the output was still open when reading stopped after the exit
  bool output_too_large = false;  // max_out or max_err was passed; the run was ended
  std::string out;
  std::string err;
};

// This process's environment without `unset` and with `set` put on top (replacing variables
// of the same name), as NAME=value texts in name order: what a started program gets.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& set,
                                           const std::vector<std::string>& unset = {});

// Fails only when the program cannot be started ("spawn <program>: <cause>").
Result<ProcessOutput> run_process(const ProcessSpec& spec);

}  // namespace velto
