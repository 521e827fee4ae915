#include "core/app_context.h"

#include <algorithm>

#include "velto/text.h"

namespace velto_app {

namespace {

// The window icon: a rounded dark tile with a light "V", drawn here so the window needs no
// image file.
std::vector<uint8_t> draw_window_icon() {
  constexpr int n = kWindowIconSize;
  std::vector<uint8_t> px(n * n * 4, 0);
  auto put = [&](int x, int y, std::array<uint8_t, 4> c) {
    std::copy(c.begin(), c.end(), px.begin() + (y * n + x) * 4);
  };
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      int dx = std::max({0, 5 - x, x - (n - 6)});
      int dy = std::max({0, 5 - y, y - (n - 6)});
      if (dx * dx + dy * dy > 25) continue;  // rounded corners stay transparent
      put(x, y, {0x1b, 0x1d, 0x26, 0xff});
    }
  }
  // The two strokes of the V, from the top corners to the bottom centre.
  for (int y = 7; y <= 24; ++y) {
    double t = (y - 7) / 17.0;
    int left = static_cast<int>(8 + t * 7.5);
    int right = static_cast<int>(23 - t * 7.5);
    for (int w = 0; w < 3; ++w) {
      put(std::min(left + w, n - 1), y, {0x8b, 0xd5, 0xff, 0xff});
      put(std::max(right - w, 0), y, {0x8b, 0xd5, 0xff, 0xff});
    }
  }
  return px;
}

}  // namespace

velto::Result<AppContext> application_context(std::span<const assets::EmbeddedAsset> table) {
  AppContext ctx;
  ctx.assets = table;
  auto page = assets::load_asset(table, ctx.window.content);
  if (!page) return velto::fail("the window's page is not embedded: " + page.error());
  ctx.window_icon_rgba = draw_window_icon();
  return ctx;
}

bool opener_allows(std::span<const std::string> scope, std::string_view url) {
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  for (const auto& pattern : scope) {
    std::string_view prefix = pattern;
    if (prefix.ends_with('*')) prefix.remove_suffix(1);
    else if (url != prefix) continue;
    if (url.size() < prefix.size()) continue;
    // The scheme is case-insensitive; the rest of the prefix ("//") is plain text.
    if (velto::to_lower_ascii(url.substr(0, prefix.size())) == velto::to_lower_ascii(prefix)) return true;
  }
  return false;
}

}  // namespace velto_app
