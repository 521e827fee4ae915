/*
 * Creates a directory and its missing parents with the private folder mode, leaving the mode of
 * existing ones alone.
 */
#include "velto/private_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace velto {

namespace fs = std::filesystem;

std::error_code create_private_directories(const fs::path& dir) {
  std::error_code ec;
  if (dir.empty() || fs::is_directory(dir, ec)) return {};
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  // The deepest path was pushed first, so going backwards makes parents before children: a/b, then
  // a/b/c.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // mkdir's mode is reduced by the umask, which never adds bits: 0700 stays at most 0700.
    if (::mkdir(it->c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
      return std::error_code(errno, std::generic_category());
    }
  }
  // EEXIST was let through above, and it also comes up when a plain file holds the name.
  if (!fs::is_directory(dir, ec)) return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  return {};
}

}  // namespace velto
