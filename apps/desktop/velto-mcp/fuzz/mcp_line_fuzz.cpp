// The agent server's line loop: the bytes are its standard input, over a store the desktop's
// opening made once per process in a temporary base directory (VELTO_HOME and VELTO_DB_PATH
// point there). Every answer must be one line of JSON; answers and diagnostics are then
// dropped. The store is not reset between runs.
// The fuzzer keeps a connection of its own open, as the desktop does while agents use the
// store, so that each tool call's connection does not rebuild the WAL files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include "local_state/open.h"
#include "server.h"
#include "velto/json.h"
#include "velto_testing/fuzz_home.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)velto_testing::fuzz_home("mcp-fuzz", local_state::open_store);
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::ostream diagnostics(nullptr);
  velto_mcp::serve(
      in,
      [](std::string_view line) {
        if (!line.ends_with('\n') || line.find('\n') != line.size() - 1 || !velto::parse_json(line)) std::abort();
        return true;
      },
      diagnostics);
  return 0;
}
