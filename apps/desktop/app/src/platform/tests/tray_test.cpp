// The tray layer on a display of the test's own, with no status-notifier host and no
// session bus (as on CI): the indicator is still made, and menu choices reach the handler.
#include "tray.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "display_server.h"

namespace {

using namespace velto_window_testing;
using velto_app::platform::create_tray;
using velto_app::platform::TraySpec;

TEST(Tray, MadeWithoutAHostAndPassesMenuChoicesOn) {
  Sandbox box;
  XServer display;
  ASSERT_TRUE(display.start(box.root()));
  std::vector<std::unique_ptr<velto_testing::ScopedEnv>> env;
  for (auto& [k, v] : box.env()) env.push_back(std::make_unique<velto_testing::ScopedEnv>(k, v));
  velto_testing::ScopedEnv shown("DISPLAY", display.name);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  std::vector<std::string> chosen;
  TraySpec spec;
  spec.id = "velto-test";
  spec.tooltip = "Velto";
  spec.menu = {{"show_hide", "Show / Hide"}, {.separator = true}, {"quit", "Quit Velto"}};
  spec.activate_item = "show_hide";
  spec.on_menu = [&](std::string_view id) { chosen.emplace_back(id); };
  auto icon = box.root() / "icons" / "32x32.png";
  spec.icon = icon;  // a missing file gives a blank icon, not a failure

  auto tray = create_tray(spec);
  ASSERT_TRUE(tray) << tray.error();
  (*tray)->choose("quit");
  (*tray)->choose("show_hide");
  (*tray)->set_tooltip("Velto (syncing)");
  (*tray)->set_icon(std::nullopt);
  (*tray)->set_visible(false);
  while (gtk_events_pending()) gtk_main_iteration();
  EXPECT_EQ(chosen, (std::vector<std::string>{"quit", "show_hide"}));
}

}  // namespace
