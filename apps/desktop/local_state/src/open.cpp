#include "local_state/open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "local_state/schema.h"
#include "velto/home.h"
#include "velto/private_files.h"

namespace local_state {

namespace fs = std::filesystem;
using velto::fail;

namespace {

velto::Result<velto::Db> open_store_with(const fs::path& db_path, int extra_flags) {
  std::error_code ec;
  if (db_path.has_parent_path()) ec = velto::create_private_directories(db_path.parent_path());
  if (ec) return fail("Failed to create data dir: " + ec.message());
  // SQLite gives the -wal and -shm files the database file's mode, so a new file is made
  // owner-only before SQLite first writes to it. Only a file that is not there yet: closing
  // a descriptor of an open store would drop every lock this process's connections hold on it.
  if (int fd = ::open(db_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, velto::kPrivateFileMode); fd >= 0) {
    ::close(fd);
  }

  auto db = velto::Db::open(
      db_path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | extra_flags);
  if (!db) return fail("Failed to open database: " + db.error());

  // The busy timeout comes first: another process may be opening or writing the file, and
  // every statement after this one waits for it instead of failing at once.
  if (auto r = db->set_busy_timeout(15000); !r) return fail("Failed to set database busy timeout: " + r.error());
  if (auto r = size_page_cache(*db); !r) return fail(r.error());
  if (auto r = db->exec("PRAGMA journal_mode = WAL"); !r) return fail("Failed to enable WAL: " + r.error());
  if (auto r = db->exec("PRAGMA synchronous = NORMAL"); !r) return fail("Failed to set synchronous: " + r.error());
  if (auto r = db->exec("PRAGMA foreign_keys = ON"); !r) return fail("Failed to enable foreign keys: " + r.error());
  if (auto r = create_tables(*db); !r) return fail(r.error());
  if (auto r = restrict_sqlite_file_permissions(db_path); !r) return fail(r.error());
  return db;
}

}  // namespace

velto::Result<velto::Db> open_store(const fs::path& db_path) { return open_store_with(db_path, 0); }

velto::Result<velto::Db> init() {
  auto home = velto::velto_home_from_env();
  if (!home) return fail(home.error());
  auto data = velto::open_folder(*home / "data", true);
  if (!data) return fail("Failed to create data dir: " + data.error().text);
  auto file = unlinked_file_path(*data, "velto.db");
  if (!file) return fail("Failed to open database: " + file.error());
  return open_store_with(*file, SQLITE_OPEN_NOFOLLOW);
}

velto::Result<fs::path> unlinked_file_path(const velto::Folder& folder, std::string_view name) {
  if (auto st = velto::entry_stat(folder, name); st && S_ISLNK(st->st_mode))
    return fail(fmt::format("{} is a symbolic link", (folder.path / name).string()));
  // The folders above may be links (a base folder elsewhere is the user's choice); their
  // real path holds none, and it must still lead to the folder that was opened.
  char* real = ::realpath(folder.path.c_str(), nullptr);
  if (!real) return fail(fmt::format("{}: {}", folder.path.string(), std::strerror(errno)));
  const fs::path real_path(real);
  std::free(real);
  struct stat opened{}, named{};
  if (::fstat(folder.fd.fd, &opened) != 0 || ::stat(real_path.c_str(), &named) != 0 || opened.st_dev != named.st_dev ||
      opened.st_ino != named.st_ino)
    return fail(fmt::format("{} changed while it was opened", folder.path.string()));
  return real_path / name;
}

velto::Status size_page_cache(velto::Db& db) {
  if (auto r = db.exec(fmt::format("PRAGMA cache_size = -{}", kPageCacheKiB)); !r)
    return fail("Failed to size the page cache: " + r.error());
  if (auto r = db.exec(fmt::format("PRAGMA mmap_size = {}", kMemoryMapBytes)); !r)
    return fail("Failed to size the memory map: " + r.error());
  return {};
}

velto::Status restrict_sqlite_file_permissions(const fs::path& db_path) {
  const fs::path paths[] = {db_path, fs::path(db_path.string() + "-wal"), fs::path(db_path.string() + "-shm")};
  for (const auto& p : paths) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    // Not through a link even if one took the file's place since: glibc changes the mode by
    // a path descriptor, whose closing keeps this process's locks on the file.
    if (::fchmodat(AT_FDCWD, p.c_str(), velto::kPrivateFileMode, AT_SYMLINK_NOFOLLOW) != 0 && errno != EOPNOTSUPP &&
        errno != ENOENT)
      return fail(fmt::format("Failed to restrict SQLite file {}: {}", p.string(), std::strerror(errno)));
  }
  return {};
}

}  // namespace local_state
