// The tray layer: a status icon with a menu, over Ayatana AppIndicator (the desktop's
// status-notifier area, or the X tray where there is none). The header knows no toolkit.
// Create and use it on the main thread once the toolkit runs; menu choices arrive there.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/result.h"

namespace velto_app::window {

struct TrayItem {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;  // a separator line; id and text unused
};

struct TrayOptions {
  std::string id;       // the indicator's identity on the bus
  std::string tooltip;  // shown where the platform shows the indicator's title
  std::vector<TrayItem> menu;
  std::optional<std::filesystem::path> icon;  // a PNG; none gives the platform's generic icon
  // The item that the icon's secondary activation (a middle click) chooses; empty for none.
  std::string activate_item;
  std::function<void(std::string_view id)> on_menu;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual void set_icon(const std::optional<std::filesystem::path>& png) = 0;
  virtual void set_tooltip(const std::string& text) = 0;
  virtual void set_visible(bool visible) = 0;
  // What choosing the item from the menu does (also used by the secondary activation).
  virtual void choose(std::string_view id) = 0;
};

velto::Result<std::unique_ptr<Tray>> create_tray(TrayOptions options);

}  // namespace velto_app::window
