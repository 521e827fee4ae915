// The application context: what the build fixes about the desktop application (identity,
// its one window, the deep-link scheme, the embedded front end, the window icon and what
// the opener may open). Built once at start; read-only afterwards, so thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/assets.h"
#include "velto/result.h"

namespace velto_app {

struct WindowConfig {
  std::string label = "main";
  std::string title = "Velto";
  std::string content = "/index.html";
  int width = 1200;
  int height = 840;
  int min_width = 900;
  int min_height = 620;
  bool centered = true;
};

inline constexpr int kWindowIconSize = 32;

struct AppContext {
  std::string product_name = "Velto";
  std::string version = "0.1.1";
  std::string identifier = "com.lunderbrook.velto";
  std::string executable = "app";
  WindowConfig window;
  std::string deep_link_scheme = "velto";
  std::span<const assets::EmbeddedAsset> assets;
  // 32 by 32 RGBA, row by row.
  std::vector<uint8_t> window_icon_rgba;
  // What the page may hand to the desktop's default handler.
  std::vector<std::string> opener_scope{"mailto:*", "tel:*", "http://*", "https://*"};
};

// Fails when the table lacks the window's page or the page does not decompress.
velto::Result<AppContext> application_context(std::span<const assets::EmbeddedAsset> table);

// True when the URL matches one of the scope's patterns ("scheme:*" style: the text before
// the star, its scheme compared without regard to case) and holds no white space or
// control characters.
bool opener_allows(std::span<const std::string> scope, std::string_view url);

}  // namespace velto_app
