// A resident child program: started once with an argument list (never a shell), its three
// standard streams on pipes, whole lines written to its input under a lock, its output read
// line by line by whoever takes the readers, killed on request and reaped without waiting.
// write_line, kill and try_reap are safe from any thread; each LineReader belongs to one.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto/result.h"

namespace velto {

// Lines of one file descriptor, read through 8 KiB reads; a line may be of any length.
// Owns the descriptor and closes it when destroyed.
class LineReader {
 public:
  static constexpr size_t kReadSize = 8192;
  explicit LineReader(int fd) : fd_(fd) {}
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line without its line feed; none at the end of the stream (a last line
  // without a line feed is still given). Fails with the system's text when a read fails.
  Result<std::optional<std::string>> next();

 private:
  int fd_;
  std::string buffer_;
  size_t scanned_ = 0;
  bool ended_ = false;
};

class ResidentProcess {
 public:
  // Fails with the system's text when the program cannot be started. The child gets this
  // process's environment with `env` set on top (replacing variables of the same name).
  static Result<std::unique_ptr<ResidentProcess>> start(
      const std::string& program, const std::vector<std::string>& args,
      const std::vector<std::pair<std::string, std::string>>& env = {});
  // Closes the pipes still held and reaps the child if it has already ended; never kills.
  ~ResidentProcess();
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
  // Sends SIGKILL unless the child has already been reaped; failures are ignored.
  void kill();
  // Reaps the child when it has ended; true once it has been reaped. Never blocks.
  bool try_reap();
  pid_t pid() const { return pid_; }

 private:
  ResidentProcess() = default;
  pid_t pid_ = -1;
  std::mutex input_mutex_;
  int input_ = -1;
  std::unique_ptr<LineReader> output_;
  std::unique_ptr<LineReader> errors_;
  std::mutex child_mutex_;
  bool reaped_ = false;
};

}  // namespace velto
