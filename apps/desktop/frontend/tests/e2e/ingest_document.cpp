// Test helper of the browser tests: ingests one bridge document (a file) into the store of
// the base directory that VELTO_HOME names, through the store's own opening and ingest, as
// a connector or the browser bridge would deliver it.
//   frontend_e2e_ingest <document.json>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "local_state/ingest.h"
#include "local_state/open.h"
#include "velto/json.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <document.json>\n", argv[0]);
    return 2;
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
  auto db = local_state::init();
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().c_str());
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
