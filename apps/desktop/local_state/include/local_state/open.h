// Opening the desktop's store: the file under the base directory, its pragmas, schema,
// migrations and repairs, and owner-only file modes. A file marked kept by this build only
// gets the repairs of what other writers queued (see repairs.h and schema.h).
// The connection is opened without SQLite's own mutex: its holder serialises its use
// (AppState behind its lock; every other connection stays on the thread that opened it).
#pragma once

#include <filesystem>

#include "velto/db.h"

namespace local_state {

// Opens data/velto.db under the base directory.
velto::Result<velto::Db> init();
// The same pass on a given database path (its parent folder is created).
velto::Result<velto::Db> open_store(const std::filesystem::path& db_path);
// A page cache and memory map sized for a personal store (SQLite's 2 MiB default reads a large
// store a page per system call); set by every opening of both programs.
inline constexpr int kPageCacheKiB = 32 * 1024;
inline constexpr long long kMemoryMapBytes = 256LL * 1024 * 1024;
velto::Status size_page_cache(velto::Db& db);
// Mode 0600 on the file and on its -wal and -shm companions where they exist.
velto::Status restrict_sqlite_file_permissions(const std::filesystem::path& db_path);

}  // namespace local_state
