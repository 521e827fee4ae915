// A delivered bridge document: the bytes read as JSON, the reader, then the ingest over one
// store made once per process. The store is never reset; every write is an upsert, so a run
// only adds what an earlier run did not.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "local_state/bridge_document.h"
#include "local_state/ingest.h"
#include "velto/db.h"
#include "velto/json.h"
#include "velto_testing/fuzz_home.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velto::Db& db = velto_testing::fuzz_home("bridge-fuzz").db;
  auto document = velto::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!document) return 0;
  (void)local_state::read_bridge_document(*document);
  (void)local_state::ingest_velto_json(db, *document);
  return 0;
}
