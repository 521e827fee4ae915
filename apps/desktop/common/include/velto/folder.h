// Folders used as what they are: a folder opened without following a link at its own name,
// and its entries listed, read and removed beneath its descriptor, never through a link.
// A file replaced by a link between two calls is then only ever the link itself.
// Any thread; a Folder is one thread's at a time.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/fd.h"
#include "velto/result.h"

namespace velto {

struct Folder {
  UniqueFd fd;
  std::filesystem::path path;  // for messages only; everything goes through fd
};

// Why open_folder refused.
enum class FolderRefusal { missing, link, not_folder, other };
struct FolderError {
  FolderRefusal kind;
  std::string text;  // the path and the cause
};

// One entry's name: never a path, "." or "..", nor a NUL, so nothing beneath the folder is left.
bool is_plain_name(std::string_view name);

// Opens `path` as a folder; a symbolic link at its last component is refused (the folders
// above it are resolved as usual). With `create` a missing folder is made first, mode 0700
// (and missing ones above it).
std::expected<Folder, FolderError> open_folder(const std::filesystem::path& path, bool create);
// The same for the entry `name` of an open folder.
std::expected<Folder, FolderError> open_subfolder(const Folder& parent, std::string_view name, bool create);

// The entries' names, without "." and ".."; empty when the folder cannot be read.
std::vector<std::string> folder_names(const Folder& folder);
// The entry itself, a link not followed; none when it is not there.
std::optional<struct stat> entry_stat(const Folder& folder, std::string_view name);
// Removes the entry when it is a regular file; false for anything else or a failure.
bool remove_regular_file(const Folder& folder, std::string_view name);

// An entry opened as a regular file, with what fstat said of it then.
struct RegularFile {
  UniqueFd fd;
  struct stat st{};
};
// Why open_regular_file opened nothing: no such entry, a link, an entry that is no regular
// file (a FIFO, a folder, a device), or another failure of the open (`error`, its errno:
// EEXIST with O_EXCL, say).
struct OpenRefusal {
  enum Kind { missing, link, not_regular, other } kind;
  int error = 0;
};
// Opens the entry `name` with open's `flags` and `mode` (O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC
// added), and keeps it only when it is a regular file: never through a link, and never
// blocked by a FIFO. A name that is not plain is refused as other (EINVAL).
std::expected<RegularFile, OpenRefusal> open_regular_file(const Folder& folder, std::string_view name, int flags,
                                                          mode_t mode = 0);

// Why read_regular_file read nothing.
struct ReadRefusal {
  enum Kind { unreadable, not_regular, too_large } kind;
  uint64_t size = 0;  // the file's size, for too_large
};
// Reads the regular file `name` whole, opened without following a link and without blocking
// (a FIFO is no regular file). A file larger than `cap` is refused from its size before any
// byte is read; one that grows past it while read is refused too.
std::expected<std::string, ReadRefusal> read_regular_file(const Folder& folder, std::string_view name,
                                                          std::size_t cap);

// Removes `path` and everything in it. Nothing is followed: a link at `path` is refused,
// links inside are removed as links. The first failure's cause; a missing path is no failure.
Status remove_tree(const std::filesystem::path& path);

}  // namespace velto
