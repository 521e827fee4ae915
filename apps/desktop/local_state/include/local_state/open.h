// Opening the desktop's store: the file under the base directory, its pragmas, schema,
// migrations and repairs, and owner-only file modes. A file marked kept by this build only
// gets the repairs of what other writers queued (see repairs.h and schema.h).
// The connection is opened without SQLite's own mutex: its holder serialises its use
// (AppState behind its lock; every other connection stays on the thread that opened it).
#pragma once

#include <filesystem>
#include <string_view>

#include "velto/db.h"
#include "velto/folder.h"

namespace local_state {

// Opens data/velto.db under the base directory. A link at data/ or at velto.db is refused:
// the store's files stay beneath the base folder and no other database is written.
velto::Result<velto::Db> init();
// The same pass on a given database path, opened as named (its parent folder is created).
velto::Result<velto::Db> open_store(const std::filesystem::path& db_path);
// The name SQLite is to open, with SQLITE_OPEN_NOFOLLOW, for the entry `name` of an open
// folder: the folder's real path and the name. A link at the name is refused; SQLite
// refuses a link anywhere in the name, so one put there after this check is refused too.
velto::Result<std::filesystem::path> unlinked_file_path(const velto::Folder& folder, std::string_view name);
// A page cache and memory map sized for a personal store (SQLite's 2 MiB default reads a large
// store a page per system call); set by every opening of both programs.
inline constexpr int kPageCacheKiB = 32 * 1024;
inline constexpr long long kMemoryMapBytes = 256LL * 1024 * 1024;
velto::Status size_page_cache(velto::Db& db);
// Mode 0600 on the file and on its -wal and -shm companions where they exist; a link there
// is left as it is, never the file it points to.
velto::Status restrict_sqlite_file_permissions(const std::filesystem::path& db_path);

}  // namespace local_state
