// Makes a store for the SDK client tests through the desktop's own opening under the base
// directory given as the first argument, with one channel preference, one conversation and
// an active Slack connection served by the browser profile "p1"; a second argument
// "--autosend" also switches agent auto-send on.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "local_state/open.h"

int main(int argc, char** argv) {
  const bool autosend = argc == 3 && std::string_view(argv[2]) == "--autosend";
  if (argc != 2 && !autosend) {
    std::fputs("usage: velto_mcp_make_store <base directory> [--autosend]\n", stderr);
    return 2;
  }
  ::setenv("VELTO_HOME", argv[1], 1);
  auto db = local_state::init();
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().c_str());
    return 1;
  }
  auto seeded = db->exec(
      "INSERT INTO channel_prefs (platform, conversation_id, pref) VALUES ('slack', 'C1', 'important');"
      "INSERT INTO conversations (platform, conversation_id, name, last_activity_at) VALUES "
      "('slack', 'C1', 'général', '2024-01-01T00:00:00Z');"
      "INSERT INTO connections (id, platform, status, workspace_hint) VALUES ('conn_s', 'slack', 'active', 'acme');"
      "INSERT INTO connection_sources (connection_id, chrome_profile_id, is_primary) VALUES ('conn_s', 'p1', 1);" +
      std::string(autosend ? "INSERT INTO settings (key, value) VALUES ('agent_autosend_enabled', 'true');" : ""));
  if (!seeded) {
    std::fprintf(stderr, "%s\n", seeded.error().c_str());
    return 1;
  }
  return 0;
}
