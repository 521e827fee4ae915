#include "local_state/open.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "local_state/schema.h"
#include "velto/home.h"
#include "velto/private_files.h"

namespace local_state {

namespace fs = std::filesystem;
using velto::fail;

velto::Result<velto::Db> open_store(const fs::path& db_path) {
  std::error_code ec;
  if (db_path.has_parent_path()) ec = velto::create_private_directories(db_path.parent_path());
  if (ec) return fail("Failed to create data dir: " + ec.message());
  // SQLite gives the -wal and -shm files the database file's mode, so a new file is made
  // owner-only before SQLite first writes to it. Only a file that is not there yet: closing
  // a descriptor of an open store would drop every lock this process's connections hold on it.
  if (int fd = ::open(db_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, velto::kPrivateFileMode); fd >= 0) {
    ::close(fd);
  }

  auto db = velto::Db::open(db_path.string(),
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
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

velto::Result<velto::Db> init() {
  auto home = velto::velto_home_from_env();
  if (!home) return fail(home.error());
  return open_store(*home / "data" / "velto.db");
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
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(p, ec))) continue;
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    if (ec) return fail(fmt::format("Failed to restrict SQLite file {}: {}", p.string(), ec.message()));
  }
  return {};
}

}  // namespace local_state
