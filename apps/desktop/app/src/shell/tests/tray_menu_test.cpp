// The tray's rules without a toolkit: which image file is taken, the menu, and what a
// chosen item does to the window and the event loop.
#include "shell/tray_menu.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/tests/fake_app.h"
#include "velto/log.h"
#include "velto_testing/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace velto_app;

// A 1x1 PNG's signature and header chunk: what the lookup checks.
std::string tiny_png() {
  return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);
}

TEST(TrayIcon, LookupTakesTheFirstPngInOrder) {
  struct Case {
    std::vector<std::string> present;  // files in icons/; "bad:" names a file that is no PNG
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {{"icon-trayTemplate@2x.png", "icon-trayTemplate.png", "32x32.png"}, "icon-trayTemplate@2x.png"},
      {{"icon-trayTemplate.png", "32x32.png"}, "icon-trayTemplate.png"},
      {{"32x32.png"}, "32x32.png"},
      {{"bad:icon-trayTemplate@2x.png", "32x32.png"}, "32x32.png"},
      {{"bad:32x32.png"}, std::nullopt},
      {{}, std::nullopt},
  };
  std::vector<std::string> lines;
  velto::log::set_sink([&](velto::log::Level, std::string_view, std::string_view m) { lines.emplace_back(m); });
  for (const auto& c : cases) {
    velto_testing::TempDir dir;
    fs::create_directories(dir.path() / "icons");
    for (const auto& p : c.present) {
      const bool bad = p.starts_with("bad:");
      velto_testing::write_file(dir.path() / "icons" / (bad ? p.substr(4) : p), bad ? "not an image" : tiny_png());
    }
    lines.clear();
    auto found = tray::find_icon(dir.path());
    if (c.want) {
      const fs::path want = dir.path() / "icons" / *c.want;
      EXPECT_EQ(found, want) << *c.want;
      EXPECT_EQ(lines, std::vector<std::string>{"Tray icon loaded: " + want.string()});
    } else {
      EXPECT_EQ(found, std::nullopt);
      EXPECT_EQ(lines, std::vector<std::string>{"No tray icon found, using default"});
    }
  }
  lines.clear();
  EXPECT_EQ(tray::find_icon(std::nullopt), std::nullopt);  // no resource folder
  EXPECT_EQ(lines, std::vector<std::string>{"No tray icon found, using default"});
  velto::log::set_sink({});
}

class WindowApp : public shell_testing::FakeApp {
 public:
  bool visible = true;
  std::vector<std::string> calls;
  bool main_window_visible() override { return visible; }
  void hide_main_window() override {
    calls.push_back("hide");
    visible = false;
  }
  void show_and_focus_main_window() override {
    calls.push_back("show+focus");
    visible = true;
  }
  void show_main_window() override { calls.push_back("show+unminimize+focus"); }
  void exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
};

TEST(TrayIcon, MenuAndItsChoices) {
  std::vector<std::string> menu;
  for (const auto& item : tray::menu()) menu.push_back(item.separator ? "-" : item.id + "=" + item.text);
  EXPECT_EQ(menu, (std::vector<std::string>{"show_hide=Show / Hide", "-", "quit=Quit Velto"}));

  WindowApp app;
  for (const char* id : {"show_hide", "show_hide", "Show_hide", "", "quit"}) tray::on_menu(app, id);
  // The toggle never unminimizes; unknown ids do nothing.
  EXPECT_EQ(app.calls, (std::vector<std::string>{"hide", "show+focus", "exit 0"}));
}

}  // namespace
