#include "velto/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace velto {

Result<FileLock> FileLock::try_lock(const Folder& folder, std::string_view name, bool create) {
  if (!is_plain_name(name)) return fail(fmt::format("{}: not a file name", std::string(name)));
  const std::string entry(name);
  const auto where = [&] { return (folder.path / entry).string(); };
  // A remover holds the lock while it unlinks, so a few rounds always settle it.
  for (int round = 0; round < 100; ++round) {
    int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (create) flags |= O_CREAT;
    int raw;
    do raw = ::openat(folder.fd.fd, entry.c_str(), flags, 0600);
    while (raw < 0 && errno == EINTR);
    if (raw < 0) {
      if (errno == ENOENT && !create) return FileLock(State::missing, UniqueFd(), entry);
      if (errno == ELOOP) return fail(fmt::format("{} is a symbolic link", where()));
      return fail(fmt::format("open {}: {}", where(), std::strerror(errno)));
    }
    UniqueFd fd(raw);
    struct stat own{};
    if (::fstat(fd.fd, &own) != 0) return fail(fmt::format("stat {}: {}", where(), std::strerror(errno)));
    if (!S_ISREG(own.st_mode)) return fail(fmt::format("{} is not a regular file", where()));
    int locked;
    do locked = ::flock(fd.fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      if (errno == EWOULDBLOCK) return FileLock(State::busy, UniqueFd(), entry);
      return fail(fmt::format("lock {}: {}", where(), std::strerror(errno)));
    }
    struct stat now{};
    if (::fstatat(folder.fd.fd, entry.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == own.st_dev &&
        now.st_ino == own.st_ino) {
      return FileLock(State::held, std::move(fd), entry);
    }
    // Removed or replaced while we waited for it: the name stands for another file now.
  }
  return fail(fmt::format("lock {}: the file keeps being replaced", where()));
}

void FileLock::remove(const Folder& folder) {
  if (state_ != State::held) return;
  (void)::unlinkat(folder.fd.fd, name_.c_str(), 0);
  fd_.close_now();
  state_ = State::missing;
}

}  // namespace velto
