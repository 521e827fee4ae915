// The agent server's line loop: the bytes are its standard input, over a store the desktop's
// opening made once per process in a temporary base directory (VELTO_HOME and VELTO_DB_PATH
// point there). Answers and diagnostics are dropped. The store is not reset between runs.
// The fuzzer keeps a connection of its own open, as the desktop does while agents use the
// store, so that each tool call's connection does not rebuild the WAL files.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include "local_state/open.h"
#include "server.h"

namespace {

namespace fs = std::filesystem;

// Made once and never destroyed, so the exit handler that removes the folder can still read it.
const fs::path& base_dir() {
  static const fs::path* dir = [] {
    // Under TMPDIR, which scripts/fuzz points into its own folder.
    std::string made = (fs::temp_directory_path() / "velto-mcp-fuzz-XXXXXX").string();
    if (!::mkdtemp(made.data())) std::abort();
    const fs::path db_path = fs::path(made) / "data" / "velto.db";
    ::setenv("VELTO_HOME", made.c_str(), 1);
    ::setenv("HOME", made.c_str(), 1);
    ::setenv("VELTO_DB_PATH", db_path.c_str(), 1);
    static velto::Result<velto::Db> held = local_state::open_store(db_path);
    if (!held) {
      std::fprintf(stderr, "store: %s\n", held.error().c_str());
      std::abort();
    }
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(base_dir(), ignored);
    });
    return new fs::path(made);
  }();
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)base_dir();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::ostream diagnostics(nullptr);
  velto_mcp::serve(in, [](std::string_view) { return true; }, diagnostics);
  return 0;
}
