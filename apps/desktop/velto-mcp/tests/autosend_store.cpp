// Makes a store for the SDK client's approval test through the desktop's own opening under
// the base directory given as the only argument, with agent auto-send switched on.
#include <cstdio>
#include <cstdlib>

#include "local_state/open.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: velto_mcp_autosend_store <base directory>\n", stderr);
    return 2;
  }
  ::setenv("VELTO_HOME", argv[1], 1);
  auto db = local_state::init();
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().c_str());
    return 1;
  }
  auto seeded = db->exec("INSERT INTO settings (key, value) VALUES ('agent_autosend_enabled', 'true')");
  if (!seeded) {
    std::fprintf(stderr, "%s\n", seeded.error().c_str());
    return 1;
  }
  return 0;
}
