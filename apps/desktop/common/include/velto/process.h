// Starting an outside program: an argument list (never a shell), pipes for its three
// standard streams, a time limit after which it is killed, and both output streams
// drained while it runs so it never blocks on a full pipe. Safe to call from any thread.
#pragma once

#include <chrono>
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
  // When set, the child's end is noticed within 50 ms even while a descendant still holds
  // its output pipes; the output is then read for at most this long more, so a grandchild
  // cannot hold the run. Unset: the output is read until both pipes close.
  std::optional<std::chrono::milliseconds> output_wait_after_exit;
};

struct ProcessOutput {
  int exit_code = -1;   // -1 when ended by a signal
  int signal = 0;       // the signal that ended it, else 0
  bool timed_out = false;
  bool output_cut = false;  // the output was still open when output_wait_after_exit ran out
  std::string out;
  std::string err;
};

// Fails only when the program cannot be started ("spawn <program>: <cause>").
Result<ProcessOutput> run_process(const ProcessSpec& spec);

}  // namespace velto
