/*
 * Works on folders and their entries through open descriptors, so that a path renamed or swapped
 * midway does not redirect the work. open_folder and open_subfolder yield a Folder holding a
 * descriptor and the path used in messages; the other calls take an entry name relative to that
 * descriptor. Names must be plain, and a symbolic link as the last component is refused or treated
 * as the link itself. Reading goes through open_regular_file, and remove_tree empties a folder
 * recursively before removing it.
 */
#include "velto/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "velto/private_files.h"

namespace velto {

namespace fs = std::filesystem;

namespace {

// O_NOFOLLOW covers the last component only; links higher up in a path are still followed.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Passes no mode, so `flags` must not contain O_CREAT.
int open_at(int dir_fd, const std::string& name, int flags) {
  int fd;
  do fd = ::openat(dir_fd, name.c_str(), flags);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// The refusal of a failed folder open at (dir_fd, name), errno as the open left it.
FolderError refusal(int dir_fd, const std::string& name, const fs::path& path) {
  // Saved first, because the fstatat below may overwrite errno.
  const int err = errno;
  struct stat st{};
  // With O_DIRECTORY a link to a folder says ENOTDIR, not ELOOP.
  if (err == ELOOP || (err == ENOTDIR && ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISLNK(st.st_mode)))
    return {FolderRefusal::link, fmt::format("{} is a symbolic link", path.string())};
  if (err == ENOTDIR) return {FolderRefusal::not_folder, fmt::format("{}: {}", path.string(), std::strerror(err))};
  if (err == ENOENT) return {FolderRefusal::missing, fmt::format("{}: {}", path.string(), std::strerror(err))};
  return {FolderRefusal::other, fmt::format("open {}: {}", path.string(), std::strerror(err))};
}

// Works depth first, since a folder must be empty before AT_REMOVEDIR accepts it. Entries that
// vanish meanwhile count as removed. The first real failure ends the walk, and what was deleted
// until then stays deleted. Each level of nesting keeps one more descriptor open.
Status remove_contents(const Folder& folder) {
  for (const auto& name : folder_names(folder)) {
    auto st = entry_stat(folder, name);
    // Any failed stat is skipped, not just a missing entry; if the entry is still there, removing
    // the parent fails as not empty and reports it.
    if (!st) continue;
    if (S_ISDIR(st->st_mode)) {
      auto sub = open_subfolder(folder, name, false);
      if (!sub) {
        if (sub.error().kind == FolderRefusal::missing) continue;
        // Swapped for something else since the stat: that is removed as it is.
        if (sub.error().kind != FolderRefusal::link && sub.error().kind != FolderRefusal::not_folder)
          return fail(sub.error().text);
        if (::unlinkat(folder.fd.fd, name.c_str(), 0) != 0 && errno != ENOENT)
          return fail(fmt::format("remove {}: {}", (folder.path / name).string(), std::strerror(errno)));
        continue;
      }
      if (auto r = remove_contents(*sub); !r) return r;
      if (::unlinkat(folder.fd.fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return fail(fmt::format("remove {}: {}", sub->path.string(), std::strerror(errno)));
    } else if (::unlinkat(folder.fd.fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      return fail(fmt::format("remove {}: {}", (folder.path / name).string(), std::strerror(errno)));
    }
  }
  return {};
}

}  // namespace

// A slash could lead out of the folder, and a NUL would cut the name short at c_str(): "a\0b"
// would act on "a".
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::expected<Folder, FolderError> open_folder(const fs::path& path, bool create) {
  const std::string name = path.string();
  int fd = open_at(AT_FDCWD, name, kFolderFlags);
  if (fd < 0 && errno == ENOENT && create) {
    // not_a_directory is let through so that the second open fails by itself and refusal() can
    // tell a link from another non-folder.
    if (std::error_code ec = create_private_directories(path); ec && ec != std::errc::not_a_directory)
      return std::unexpected(
          FolderError{FolderRefusal::other, fmt::format("create {}: {}", path.string(), ec.message())});
    fd = open_at(AT_FDCWD, name, kFolderFlags);
  }
  if (fd < 0) return std::unexpected(refusal(AT_FDCWD, name, path));
  return Folder{UniqueFd(fd), path};
}

std::expected<Folder, FolderError> open_subfolder(const Folder& parent, std::string_view name, bool create) {
  const fs::path path = parent.path / name;
  if (!is_plain_name(name))
    return std::unexpected(FolderError{FolderRefusal::other, fmt::format("{}: not a plain name", path.string())});
  const std::string n(name);
  int fd = open_at(parent.fd.fd, n, kFolderFlags);
  if (fd < 0 && errno == ENOENT && create) {
    // EEXIST means another process made the entry first; the open below still checks that it is a
    // folder.
    if (::mkdirat(parent.fd.fd, n.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
      return std::unexpected(
          FolderError{FolderRefusal::other, fmt::format("create {}: {}", path.string(), std::strerror(errno))});
    fd = open_at(parent.fd.fd, n, kFolderFlags);
  }
  if (fd < 0) return std::unexpected(refusal(parent.fd.fd, n, path));
  return Folder{UniqueFd(fd), path};
}

// A folder that cannot be opened or listed gives an empty list, just like an empty one. The order
// is whatever readdir delivers.
std::vector<std::string> folder_names(const Folder& folder) {
  std::vector<std::string> out;
  // A descriptor of its own, so each listing starts at the first entry.
  const int fd = open_at(folder.fd.fd, ".", kFolderFlags);
  if (fd < 0) return out;
  // On success the stream owns fd and closedir closes it; only the failure path closes it by hand.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return out;
  }
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") out.emplace_back(name);
  }
  ::closedir(dir);
  return out;
}

std::optional<struct stat> entry_stat(const Folder& folder, std::string_view name) {
  if (!is_plain_name(name)) return std::nullopt;
  struct stat st{};
  if (::fstatat(folder.fd.fd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

bool remove_regular_file(const Folder& folder, std::string_view name) {
  auto st = entry_stat(folder, name);
  if (!st || !S_ISREG(st->st_mode)) return false;
  // A link put in its place meanwhile is removed as the link, never what it names.
  return ::unlinkat(folder.fd.fd, std::string(name).c_str(), 0) == 0;
}

std::expected<RegularFile, OpenRefusal> open_regular_file(const Folder& folder, std::string_view name, int flags,
                                                          mode_t mode) {
  if (!is_plain_name(name)) return std::unexpected(OpenRefusal{OpenRefusal::other, EINVAL});
  int fd;
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the type check further
  // down then turns the FIFO away.
  do fd = ::openat(folder.fd.fd, std::string(name).c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return std::unexpected(OpenRefusal{OpenRefusal::missing, err});
    if (err == ELOOP) return std::unexpected(OpenRefusal{OpenRefusal::link, err});
    return std::unexpected(OpenRefusal{OpenRefusal::other, err});
  }
  RegularFile file{UniqueFd(fd)};
  // Taken from the descriptor, not the name, so type and size describe the very file that was
  // opened even if the name now points elsewhere.
  if (::fstat(file.fd.fd, &file.st) != 0) return std::unexpected(OpenRefusal{OpenRefusal::other, errno});
  if (!S_ISREG(file.st.st_mode)) return std::unexpected(OpenRefusal{OpenRefusal::not_regular});
  return file;
}

std::expected<std::string, ReadRefusal> read_regular_file(const Folder& folder, std::string_view name,
                                                          std::size_t cap) {
  auto opened = open_regular_file(folder, name, O_RDONLY);
  if (!opened) {
    const auto kind = opened.error().kind;
    return std::unexpected(ReadRefusal{kind == OpenRefusal::link || kind == OpenRefusal::not_regular
                                           ? ReadRefusal::not_regular
                                           : ReadRefusal::unreadable});
  }
  const UniqueFd& file = opened->fd;
  const struct stat& st = opened->st;
  // Refuses by the recorded size before reading anything.
  if (static_cast<uint64_t>(st.st_size) > cap)
    return std::unexpected(ReadRefusal{ReadRefusal::too_large, static_cast<uint64_t>(st.st_size)});
  // The one extra byte reveals a file that grew after the stat: with a cap of 100, reading 101
  // bytes means too large, while exactly 100 passes.
  auto text = read_all(file.fd, cap + 1);
  if (!text) return std::unexpected(ReadRefusal{ReadRefusal::unreadable});
  if (text->size() > cap) return std::unexpected(ReadRefusal{ReadRefusal::too_large, text->size()});
  return std::move(*text);
}

// A missing folder counts as success, but a link or a file at `path` is an error and is left
// alone.
Status remove_tree(const fs::path& path) {
  auto folder = open_folder(path, false);
  if (!folder) {
    if (folder.error().kind == FolderRefusal::missing) return {};
    return fail(folder.error().text);
  }
  if (auto r = remove_contents(*folder); !r) return r;
  folder->fd.close_now();
  // A link swapped in for the folder meanwhile is not a folder to rmdir.
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT)
    return fail(fmt::format("remove {}: {}", path.string(), std::strerror(errno)));
  return {};
}

}  // namespace velto
