#include "paths.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <unistd.h>

#include "velto/folder.h"
#include "velto/home.h"
#include "velto/private_files.h"
#include "velto/text.h"

namespace velto_app {

namespace {

fs::path or_exit(velto::Result<fs::path> home) {
  if (!home) {
    std::fprintf(stderr, "%s\n", home.error().c_str());
    std::exit(1);
  }
  return std::move(*home);
}

}  // namespace

fs::path velto_home() { return or_exit(velto::velto_home_from_env()); }

fs::path user_home() { return or_exit(velto::user_home_dir()); }

fs::path data_dir() { return velto_home() / "data"; }

velto::Status ensure_data_dir() {
  std::error_code ec = velto::create_private_directories(data_dir());
  if (ec) return velto::fail("Failed to create data dir: " + ec.message());
  // A link there would put the store's files where the link points.
  if (auto real = velto::open_folder(data_dir(), false); !real)
    return velto::fail("Failed to create data dir: " + real.error().text);
  return {};
}

fs::path installed_mcp_path() { return velto_home() / "bin" / "velto-mcp"; }

fs::path conversations_path() { return data_dir() / "conversations.json"; }

velto::Json get_data_paths() {
  auto base = velto_home();
  auto text = [](const fs::path& p) { return velto::lossy_utf8(p.string()); };
  const fs::path mcp = installed_mcp_path();
  std::error_code ec;
  const bool installed_mcp = fs::is_regular_file(mcp, ec) && ::access(mcp.c_str(), X_OK) == 0;
  return velto::Json{
      {"dataDir", text(base / "data")},
      {"legacyBridgeDir", text(base / "inbox")},
      {"legacyConversationsPath", text(conversations_path())},
      // Named only once setup has installed it: a path that does not exist is no help to
      // an agent's configuration.
      {"mcpProgram", installed_mcp ? velto::Json(text(mcp)) : velto::Json(nullptr)},
      {"veltoDir", text(base)},
  };
}

}  // namespace velto_app
