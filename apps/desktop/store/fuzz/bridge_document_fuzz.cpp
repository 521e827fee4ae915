// A delivered bridge document: the bytes read as JSON, the reader, then the ingest over one
// store made once per process. The store is never reset; every write is an upsert, so a run
// only adds what an earlier run did not.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "local_state/bridge_document.h"
#include "local_state/ingest.h"
#include "local_state/open.h"
#include "velto/db.h"
#include "velto/json.h"

namespace {

namespace fs = std::filesystem;

struct Store {
  fs::path dir;
  velto::Db db;
};

Store& store() {
  static Store* s = [] {
    // Under TMPDIR, which scripts/fuzz points into its own folder.
    std::string dir = (fs::temp_directory_path() / "velto-bridge-fuzz-XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    auto db = local_state::open_store(fs::path(dir) / "velto.db");
    if (!db) {
      std::fprintf(stderr, "store: %s\n", db.error().c_str());
      std::abort();
    }
    auto* made = new Store{dir, std::move(*db)};
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(store().dir, ignored);
    });
    return made;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Store& s = store();
  auto document = velto::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!document) return 0;
  (void)local_state::read_bridge_document(*document);
  (void)local_state::ingest_velto_json(s.db, *document);
  return 0;
}
