#include "store.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "local_state/open.h"
#include "velto/folder.h"
#include "velto/home.h"
#include "velto/text.h"

namespace velto_mcp {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !velto::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

fs::path home_dir_or_stop(velto::Result<fs::path> home) {
  if (home) return *home;
  std::fputs("no home directory\n", stderr);
  std::exit(1);
}

}  // namespace

fs::path velto_home() {
  return home_dir_or_stop(velto::velto_home_from_env(velto::HomeValue::utf8_only));
}

fs::path db_path() {
  if (auto v = env_text("VELTO_DB_PATH")) return fs::path(*v);
  return home_dir_or_stop(velto::user_home_dir(velto::HomeValue::utf8_only)) / ".velto" / "data" / "velto.db";
}

velto::Result<velto::Db> open_db() {
  const fs::path path = db_path();
  // The system SQLite may read "file:" names as URIs; a leading "./" keeps the name literal.
  std::string name = path.string();
  if (name.starts_with("file:")) name = "./" + name;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  // A path given in VELTO_DB_PATH is opened as named; the default one only as what it is,
  // its data folder and file no links. A missing folder is left for the opening to report.
  if (!env_text("VELTO_DB_PATH")) {
    const auto refused = [&](const std::string& cause) {
      return velto::fail("Cannot open " + velto::lossy_utf8(path.string()) + ": " + velto::lossy_utf8(cause));
    };
    auto data = velto::open_folder(path.parent_path(), false);
    if (!data && data.error().kind != velto::FolderRefusal::missing) return refused(data.error().text);
    if (data) {
      auto file = local_state::unlinked_file_path(*data, path.filename().string());
      if (!file) return refused(file.error());
      name = file->string();
    }
    flags |= SQLITE_OPEN_NOFOLLOW;
  }
  auto db = velto::Db::open(name, flags);
  if (!db) {
    return velto::fail("Cannot open " + velto::lossy_utf8(path.string()) + ": " + db.error() +
                       ". Run the Velto desktop app first.");
  }
  if (auto r = db->set_busy_timeout(15000); !r) {
    return velto::fail("Cannot configure SQLite busy timeout: " + r.error());
  }
  if (auto r = local_state::size_page_cache(*db); !r) return velto::fail(r.error());
  if (auto r = db->exec("PRAGMA foreign_keys = ON"); !r) {
    return velto::fail("Cannot enable SQLite foreign keys: " + r.error());
  }
  return db;
}

}  // namespace velto_mcp
