/*
 * Wraps raw descriptor calls in loops that finish the job, and opens relative paths that must stay
 * inside a given folder. open_beneath lets the kernel resolve the whole path in one openat2 call
 * and falls back to open_beneath_stepwise, which walks folder by folder, when the kernel has no
 * such call. Both put the path through the same component check first and report failure as -1
 * with errno set. dir_fd is never closed here; the descriptor returned belongs to the caller.
 */
#include "velto/fd.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velto {

// Setting fd to -1 makes a second call do nothing, so a number the kernel has since given to
// another file is not closed by mistake.
void UniqueFd::close_now() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, or the loop could spin without progress. On false, part of the
    // data may already be written.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> read_all(int fd) { return read_all(fd, static_cast<std::size_t>(-1)); }

std::optional<std::string> read_all(int fd, std::size_t limit) {
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    // Bytes past the limit stay unread: with a limit of 100000 the first read asks for 65536 and,
    // if that is filled, the next for 34464. A result of exactly `limit` bytes therefore does not
    // tell whether more follows.
    const std::size_t want = std::min(sizeof buf, limit - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

namespace {

// The path's components without empty ones and "."; none when one is "..", or the path is
// absolute (errno EXDEV) or names nothing (ENOENT).
std::optional<std::vector<std::string_view>> components(std::string_view path) {
  if (path.starts_with('/')) {
    errno = EXDEV;
    return std::nullopt;
  }
  std::vector<std::string_view> out;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      errno = EXDEV;
      return std::nullopt;
    }
    out.push_back(part);
  }
  if (out.empty()) {
    errno = ENOENT;
    return std::nullopt;
  }
  return out;
}

}  // namespace

int open_beneath(int dir_fd, std::string_view relative, int flags) {
  // The parts serve only as a check here; the kernel gets the path as it was given.
  auto parts = components(relative);
  if (!parts) return -1;
  const std::string path(relative);
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dir_fd, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR) continue;
    if (errno == ENOSYS) return open_beneath_stepwise(dir_fd, relative, flags);
    return -1;
  }
}

int open_beneath_stepwise(int dir_fd, std::string_view relative, int flags) {
  auto parts = components(relative);
  if (!parts) return -1;
  int at = dir_fd;
  auto close_at = [&] {
    if (at != dir_fd) {
      const int err = errno;
      ::close(at);
      errno = err;
    }
  };
  // Walks all but the last component: for "a/b/c" it opens a, then b inside a, and leaves c to the
  // caller's flags below. A single name skips the loop.
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    const std::string name((*parts)[i]);
    int next = -1;
    // O_PATH: a folder on the way needs only its search permission, as with openat2.
    do next = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (next < 0 && errno == EINTR);
    if (next < 0) {
      // O_DIRECTORY is judged before O_NOFOLLOW: a link to a folder says ENOTDIR.
      const int err = errno;
      struct stat st{};
      const bool link = err == ENOTDIR && ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(st.st_mode);
      errno = link ? ELOOP : err;
      close_at();
      return -1;
    }
    // The parent can go only now, since `next` was opened relative to it.
    close_at();
    at = next;
  }
  const std::string last(parts->back());
  int fd = -1;
  do fd = ::openat(at, last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  close_at();
  return fd;
}

}  // namespace velto
