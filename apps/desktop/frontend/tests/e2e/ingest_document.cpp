// Test helper of the browser tests, on the store of the base directory that VELTO_HOME
// names, opened through the store's own opening:
//   frontend_e2e_ingest <document.json>   ingests one bridge document, as a connector or the
//                                         browser bridge would deliver it; prints the counts
//   frontend_e2e_ingest --sql <text>      runs SQL text, so a test can spoil a stored row the
//                                         snapshot reads and mend it again
//   frontend_e2e_ingest --sqlite-file <path> <text>
//                                         creates (or opens) the SQLite file at <path>, with
//                                         its folders, and runs SQL text on it: a database
//                                         another program keeps, such as an AddressBook source
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "local_state/ingest.h"
#include "local_state/open.h"
#include "velto/db.h"
#include "velto/json.h"

namespace {

int write_sqlite_file(const std::filesystem::path& path, const char* sql) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    std::fprintf(stderr, "cannot create %s: %s\n", path.parent_path().c_str(), ec.message().c_str());
    return 1;
  }
  auto db = velto::Db::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().c_str());
    return 1;
  }
  if (auto done = db->exec(sql); !done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  std::printf("{}\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--sqlite-file") == 0) return write_sqlite_file(argv[2], argv[3]);
  const bool sql = argc == 3 && std::strcmp(argv[1], "--sql") == 0;
  if (argc != 2 && !sql) {
    std::fprintf(stderr, "usage: %s <document.json> | --sql <text> | --sqlite-file <path> <text>\n", argv[0]);
    return 2;
  }
  auto db = local_state::init();
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().c_str());
    return 1;
  }
  if (sql) {
    if (auto done = db->exec(argv[2]); !done) {
      std::fprintf(stderr, "%s\n", done.error().c_str());
      return 1;
    }
    std::printf("{}\n");
    return 0;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::string text(std::istreambuf_iterator<char>(in), {});
  auto document = velto::parse_json(text);
  if (!document) {
    std::fprintf(stderr, "%s\n", document.error().c_str());
    return 1;
  }
  auto counts = local_state::ingest_velto_json(*db, *document);
  if (!counts) {
    std::fprintf(stderr, "%s\n", counts.error().c_str());
    return 1;
  }
  std::printf("{\"conversations\":%llu,\"messages\":%llu}\n", static_cast<unsigned long long>(counts->conversations),
              static_cast<unsigned long long>(counts->messages));
  return 0;
}
