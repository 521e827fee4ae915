// The base directory of one fuzzing process: made once under TMPDIR (which scripts/fuzz
// points into its own folder), with VELTO_HOME, HOME and VELTO_DB_PATH pointing into it, and
// its store opened by the opening the caller names (the desktop's) and held open for the
// life of the process, as a running desktop holds it, so no other connection rebuilds the
// WAL. Removed at exit. Single-threaded use, as libFuzzer calls its target.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "velto/db.h"
#include "velto/result.h"

namespace velto_testing {

struct FuzzHome {
  std::filesystem::path dir;
  velto::Db db;
};

// Opens (and makes) the store file at the path given.
using StoreOpening = velto::Result<velto::Db> (*)(const std::filesystem::path& db_path);

// Never destroyed, so the exit handler that removes the folder can still read it.
inline FuzzHome& fuzz_home(std::string_view name, StoreOpening open_store) {
  namespace fs = std::filesystem;
  static FuzzHome* home = [name, open_store] {
    std::string dir = (fs::temp_directory_path() / fmt::format("velto-{}-XXXXXX", name)).string();
    if (!::mkdtemp(dir.data())) std::abort();
    const fs::path db_path = fs::path(dir) / "data" / "velto.db";
    ::setenv("VELTO_HOME", dir.c_str(), 1);
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("VELTO_DB_PATH", db_path.c_str(), 1);
    auto db = open_store(db_path);
    if (!db) {
      std::fprintf(stderr, "store: %s\n", db.error().c_str());
      std::abort();
    }
    auto* made = new FuzzHome{dir, std::move(*db)};
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(home->dir, ignored);
    });
    return made;
  }();
  return *home;
}

}  // namespace velto_testing
