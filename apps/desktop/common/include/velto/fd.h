// Whole reads and writes on a file descriptor, and opening a file beneath a folder without
// following any symbolic link. The descriptor is used as it is (blocking); what a closed pipe
// does to the process (SIGPIPE) stays the caller's choice. Any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velto {

// Owns a descriptor (-1 for none) and closes it when destroyed.
struct UniqueFd {
  int fd = -1;
  UniqueFd() = default;
  explicit UniqueFd(int f) : fd(f) {}
  ~UniqueFd() { close_now(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      close_now();
      fd = other.release();
    }
    return *this;
  }
  void close_now();
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd, -1); }
};

// Writes every byte, retrying a write that a signal interrupted; false on any other failure,
// with errno left as that write set it.
bool write_all(int fd, std::string_view data);

// Reads what is left of the descriptor, retrying a read that a signal interrupted; none on
// any other failure, with errno left as that read set it.
std::optional<std::string> read_all(int fd);
// The same, stopping once `limit` bytes are read: a longer file gives its first `limit`.
std::optional<std::string> read_all(int fd, std::size_t limit);

// Opens `relative` beneath the folder open at dir_fd, with open's `flags` (O_NOFOLLOW and
// O_CLOEXEC added): no component may be a symbolic link (ELOOP) and none may be ".." or the
// path absolute (EXDEV), so what is opened lies in that folder whatever is renamed meanwhile.
// openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS; open_beneath_stepwise where the
// kernel lacks it. The new descriptor, or -1 with errno set.
int open_beneath(int dir_fd, std::string_view relative, int flags);
// The same one component at a time: each folder opened with openat and O_NOFOLLOW from the
// one before it.
int open_beneath_stepwise(int dir_fd, std::string_view relative, int flags);

}  // namespace velto
