// A delivered bridge document: the bytes read as JSON, the reader, then the ingest over one
// store made once per process. The store is never reset; every write is an upsert, so a run
// only adds what an earlier run did not. The host's own reading of the text must agree: its
// check accepts exactly what the parser accepts, and its records are the parsed value's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "local_state/bridge_document.h"
#include "local_state/ingest.h"
#include "local_state/open.h"
#include "velto/db.h"
#include "velto/json.h"
#include "velto/json_skim.h"
#include "velto_testing/fuzz_home.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velto::Db& db = velto_testing::fuzz_home("bridge-fuzz", local_state::open_store).db;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = velto::parse_json(text);
  if (velto::check_json(text).has_value() != document.has_value()) std::abort();
  if (!document) return 0;
  auto from_value = local_state::read_bridge_document(*document);
  auto stream = local_state::stream_bridge_text(text);
  if (stream.has_value() != from_value.has_value()) std::abort();
  if (stream && local_state::collect_bridge_document(*stream) != *from_value) std::abort();
  (void)local_state::ingest_velto_json(db, *document);
  return 0;
}
