// One real program as a child process that a test talks to while it runs: bytes, frames or
// lines in and out, each read with a bounded wait, and a kill at any moment. Standard error
// goes to a file, so nothing blocks on it. Starting throws: it is test set-up. One thread
// per child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto/fd.h"
#include "velto/json.h"

namespace velto_testing {

// Variables set or replaced for the child on top of this process's environment.
using Env = std::vector<std::pair<std::string, std::string>>;

// The framing the browser uses: a native-order 32-bit length, then the bytes.
std::string frame(std::string_view body);

class Child {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts `program` (a path) with `args`; its standard error is appended to `err_file`.
  // The child gets the default SIGPIPE, as a browser or an agent starts it. Throws
  // std::runtime_error when it cannot be started.
  Child(const std::string& program, const std::vector<std::string>& args, const Env& env,
        std::filesystem::path err_file);
  // A child still running is killed and reaped.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // False when the child no longer reads (it ended, or was killed).
  bool write(std::string_view bytes);
  void close_input();

  // The next frame's body within the wait; nullopt at end of output or when none came.
  std::optional<std::string> next_frame_body(std::chrono::milliseconds wait);
  // The next frame that is not a keepalive, parsed.
  std::optional<velto::Json> next_frame(std::chrono::milliseconds wait);
  // The next line without its line feed.
  std::optional<std::string> next_line(std::chrono::milliseconds wait);
  std::optional<std::string> next_line_by(Clock::time_point deadline);
  // Whether anything at all arrives on standard output within the wait.
  bool output_within(std::chrono::milliseconds wait);

  void kill_now();
  // The wait status (as waitpid gives it), once the child has ended.
  int wait();
  // The wait status if the child ends within the wait; none (still running) otherwise.
  std::optional<int> wait_for(std::chrono::milliseconds wait);
  // What the child has written to standard error so far.
  std::string err() const;

 private:
  // Reads until the buffer holds at least `want` bytes; false at end of output or deadline.
  bool fill(size_t want, Clock::time_point deadline);

  std::filesystem::path err_file_;
  pid_t pid_ = -1;
  velto::UniqueFd in_, out_;
  std::string buf_;
  std::optional<int> status_;
};

}  // namespace velto_testing
