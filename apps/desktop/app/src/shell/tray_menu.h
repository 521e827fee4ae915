// What the tray icon does, without the toolkit: its menu, the image it shows (looked up in
// the resource folder) and the handler of a chosen item. The window draws the
// icon from these; everything here runs on the main thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"

namespace velto_app::tray {

struct MenuItem {
  std::string id;
  std::string text;
  bool separator = false;
};

inline constexpr std::string_view kTooltip = "Velto";
inline constexpr std::string_view kShowHide = "show_hide";
inline constexpr std::string_view kQuit = "quit";

// "Show / Hide", a separator, "Quit Velto".
std::vector<MenuItem> menu();

// The folder of the running program when it holds icons/, else ../share/velto beside it
// (an installed layout); none when the program's path cannot be found.
std::optional<std::filesystem::path> resource_dir();

// The first of icons/icon-trayTemplate@2x.png, icons/icon-trayTemplate.png and
// icons/32x32.png in the folder that is a PNG, logged as "Tray icon loaded: " and its path;
// none (logged "No tray icon found, using default") when no file qualifies.
std::optional<std::filesystem::path> find_icon(const std::optional<std::filesystem::path>& resources);

// Visible: hide. Otherwise show and focus (no unminimize). Failures are ignored.
void toggle_main_window(AppHandle& app);

// "quit" exits with status 0 (the exit handling stops the resident programs), "show_hide"
// toggles the window, any other id does nothing.
void on_menu(AppHandle& app, std::string_view id);

}  // namespace velto_app::tray
