/*
 * Picks the tray's image and turns a chosen menu id into calls on the application handle. The
 * folder from resource_dir goes to find_icon, where is_png judges each candidate by content, so a
 * broken file falls through to the next name. The ids that menu gives out and on_menu compares are
 * the same constants. No state is kept between calls.
 */
#include "shell/tray_menu.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "velto/log.h"

namespace velto_app::tray {

namespace fs = std::filesystem;

namespace {
constexpr const char* kTarget = "tray";

// A PNG: the signature, then the header chunk with a non-zero size.
bool is_png(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static constexpr std::array<unsigned char, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // 33 bytes are the signature (8) and the whole header chunk: length 4, type 4, data 13, checksum
  // 4. Testing the size first keeps the fixed offsets below in bounds.
  if (bytes.size() < 33 || std::memcmp(bytes.data(), kSignature.data(), kSignature.size()) != 0) return false;
  if (bytes.compare(12, 4, "IHDR") != 0) return false;
  // Big-endian: 00 00 01 00 gives 256. The uint8_t cast keeps bytes from 0x80 up from
  // sign-extending.
  auto u32 = [&](size_t at) {
    return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
           (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
  };
  return u32(16) > 0 && u32(20) > 0;
}
}  // namespace

std::vector<MenuItem> menu() {
  return {{std::string(kShowHide), "Show / Hide"}, {"", "", true}, {std::string(kQuit), "Quit Velto"}};
}

std::optional<fs::path> resource_dir() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !self.has_parent_path()) return std::nullopt;
  fs::path dir = self.parent_path();
  // An error here counts as no icons/: /opt/bin/app then gives /opt/share/velto, returned without
  // checking that it exists.
  if (fs::is_directory(dir / "icons", ec)) return dir;
  return dir.parent_path() / "share" / "velto";
}

std::optional<fs::path> find_icon(const std::optional<fs::path>& resources) {
  if (resources) {
    for (const char* name : {"icon-trayTemplate@2x.png", "icon-trayTemplate.png", "32x32.png"}) {
      fs::path path = *resources / "icons" / name;
      if (!is_png(path)) continue;
      velto::log::info(kTarget, "Tray icon loaded: {}", path.string());
      return path;
    }
  }
  velto::log::warn(kTarget, "No tray icon found, using default");
  return std::nullopt;
}

void toggle_main_window(AppHandle& app) {
  if (app.main_window_visible()) {
    app.hide_main_window();
    return;
  }
  app.show_and_focus_main_window();
}

void on_menu(AppHandle& app, std::string_view id) {
  if (id == kQuit) app.exit(0);
  else if (id == kShowHide) toggle_main_window(app);
}

}  // namespace velto_app::tray
