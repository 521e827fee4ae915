#include "velto/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "velto/private_files.h"

namespace velto {

namespace {

// Whether `name` in `folder` is, itself and not through a link, the file `own` was taken of.
bool names_file(const Folder& folder, const std::string& name, const struct stat& own) {
  struct stat now{};
  return ::fstatat(folder.fd.fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == own.st_dev &&
         now.st_ino == own.st_ino;
}

}  // namespace

Result<FileLock> FileLock::try_lock(const Folder& folder, std::string_view name, bool create) {
  if (!is_plain_name(name)) return fail(fmt::format("{}: not a file name", std::string(name)));
  const std::string entry(name);
  const auto where = [&] { return (folder.path / entry).string(); };
  // A remover holds the lock while it unlinks, so a few rounds always settle it.
  for (int round = 0; round < 100; ++round) {
    auto opened = open_regular_file(folder, entry, create ? O_RDWR | O_CREAT : O_RDWR, kPrivateFileMode);
    if (!opened) {
      switch (opened.error().kind) {
        case OpenRefusal::missing:
          if (!create) return FileLock(State::missing, UniqueFd(), entry);
          break;
        case OpenRefusal::link:
          return fail(fmt::format("{} is a symbolic link", where()));
        case OpenRefusal::not_regular:
          return fail(fmt::format("{} is not a regular file", where()));
        case OpenRefusal::other:
          break;
      }
      return fail(fmt::format("open {}: {}", where(), std::strerror(opened.error().error)));
    }
    UniqueFd fd = std::move(opened->fd);
    const struct stat own = opened->st;
    int locked;
    do locked = ::flock(fd.fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      if (errno == EWOULDBLOCK) return FileLock(State::busy, UniqueFd(), entry);
      return fail(fmt::format("lock {}: {}", where(), std::strerror(errno)));
    }
    if (names_file(folder, entry, own)) return FileLock(State::held, std::move(fd), entry);
    // Removed or replaced while we waited for it: the name stands for another file now.
  }
  return fail(fmt::format("lock {}: the file keeps being replaced", where()));
}

void FileLock::remove(const Folder& folder) {
  if (state_ != State::held) return;
  // Whatever was put in the file's place (a link, a FIFO, a folder) is not ours to remove.
  struct stat own{};
  if (::fstat(fd_.fd, &own) == 0 && names_file(folder, name_, own)) (void)::unlinkat(folder.fd.fd, name_.c_str(), 0);
  fd_.close_now();
  state_ = State::missing;
}

}  // namespace velto
