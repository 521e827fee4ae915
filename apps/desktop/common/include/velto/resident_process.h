// A resident child program: started once with an argument list (never a shell) in a process
// group of its own, its three standard streams on pipes, whole lines written to its input
// under a lock, its output read line by line by whoever takes the readers, ended on request
// (the whole group) and reaped without waiting. Every started program is known until it is
// destroyed, so the exit can end all of them; one this process could not end (a kill -9)
// is killed with it all the same. write_line, kill, terminate, try_reap and end_all are safe
// from any thread; each LineReader belongs to one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto/result.h"
#include "velto/thread_annotations.h"

namespace velto {

// Lines of one file descriptor, read through reads of at most 8 KiB. A line longer than the
// cap is skipped whole and counted, never held: at most the cap and one byte are buffered.
// Owns the descriptor and closes it when destroyed.
class LineReader {
 public:
  static constexpr size_t kReadSize = 8192;
  static constexpr size_t kMaxLine = size_t{16} << 20;
  explicit LineReader(int fd, size_t max_line = kMaxLine) : fd_(fd), max_line_(max_line) {}
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line of at most the cap, without its line feed; none at the end of the stream
  // (a last line without a line feed is still given). Fails with the system's text when a
  // read fails.
  Result<std::optional<std::string>> next();
  // How many lines over the cap were skipped since the last call.
  size_t take_dropped() { return std::exchange(dropped_, 0); }
  // The same as next() for a program that speaks UTF-8 text: a line over the cap or not
  // UTF-8 is dropped with a warning under `log_target` that opens with `who`; reading goes on.
  Result<std::optional<std::string>> next_text(std::string_view log_target, std::string_view who);

 private:
  int fd_;
  size_t max_line_;
  std::string buffer_;
  size_t scanned_ = 0;  // no line feed before this in the buffer
  bool skipping_ = false;
  size_t dropped_ = 0;
  bool ended_ = false;
};

class ResidentProcess {
 public:
  // Fails with the system's text when the program cannot be started. The child gets this
  // process's environment with `env` set on top (replacing variables of the same name).
  // Its readers cap lines at `max_line`.
  static Result<std::unique_ptr<ResidentProcess>> start(
      const std::string& program, const std::vector<std::string>& args,
      const std::vector<std::pair<std::string, std::string>>& env = {}, size_t max_line = LineReader::kMaxLine);
  // Closes the pipes still held and reaps the child if it has already ended; never kills.
  ~ResidentProcess();

  // How long a program has after SIGTERM before SIGKILL.
  static constexpr std::chrono::milliseconds kTermGrace{2000};
  ResidentProcess(const ResidentProcess&) = delete;
  ResidentProcess& operator=(const ResidentProcess&) = delete;

  // Writes the line and a line feed as one piece, so lines of different threads never
  // interleave. A closed pipe is an error ("Broken pipe"), never a signal.
  Status write_line(std::string_view line);
  // Closes the child's standard input: a resident program takes that as the end.
  void close_input();
  // The readers of standard output and standard error; each can be taken once.
  std::unique_ptr<LineReader> take_output();
  std::unique_ptr<LineReader> take_errors();
  // Sends SIGKILL to the child's group unless the child has already been reaped; failures
  // are ignored.
  void kill();
  // kill(), then waits (a bounded while) until the child has been reaped.
  void kill_and_wait();
  // SIGTERM to the group, then SIGKILL once the grace has passed; returns when the child has
  // been reaped (by this or another thread).
  void terminate(std::chrono::milliseconds grace = kTermGrace);
  // Ends every program started and not yet destroyed as terminate does, all at once.
  static void end_all(std::chrono::milliseconds grace = kTermGrace);
  // Reaps the child when it has ended; true once it has been reaped. Never blocks.
  bool try_reap();
  pid_t pid() const { return pid_; }

 private:
  ResidentProcess(pid_t pid, int input, std::unique_ptr<LineReader> output, std::unique_ptr<LineReader> errors)
      : pid_(pid), input_(input), output_(std::move(output)), errors_(std::move(errors)) {}
  void signal_group(int sig);
  pid_t pid_ = -1;
  Mutex input_mutex_;
  int input_ VELTO_GUARDED_BY(input_mutex_) = -1;
  std::unique_ptr<LineReader> output_;
  std::unique_ptr<LineReader> errors_;
  Mutex child_mutex_;
  bool reaped_ VELTO_GUARDED_BY(child_mutex_) = false;
};

}  // namespace velto
