// The tray layer on a display of the test's own, with no status-notifier host and no
// session bus (as on CI): the indicator is still made, and menu choices reach the handler.
#include "window/tray.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "display_server.h"

namespace {

using namespace velto_window_testing;
using velto_app::window::create_tray;
using velto_app::window::TrayOptions;

TEST(Tray, MadeWithoutAHostAndPassesMenuChoicesOn) {
  Sandbox box;
  XServer display;
  ASSERT_TRUE(display.start(box.root()));
  std::vector<std::unique_ptr<velto_testing::ScopedEnv>> env;
  for (auto& [k, v] : box.env()) env.push_back(std::make_unique<velto_testing::ScopedEnv>(k, v));
  velto_testing::ScopedEnv shown("DISPLAY", display.name);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  std::vector<std::string> chosen;
  TrayOptions options;
  options.id = "velto-test";
  options.tooltip = "Velto";
  options.menu = {{"show_hide", "Show / Hide"}, {.separator = true}, {"quit", "Quit Velto"}};
  options.activate_item = "show_hide";
  options.on_menu = [&](std::string_view id) { chosen.emplace_back(id); };
  auto icon = box.root() / "icons" / "32x32.png";
  options.icon = icon;  // a missing file gives a blank icon, not a failure

  auto tray = create_tray(options);
  ASSERT_TRUE(tray) << tray.error();
  // The menu as the toolkit holds it: activate its items as a click would.
  std::vector<std::string> labels;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* t = toplevels; t; t = t->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(t->data));
    if (!child || !GTK_IS_MENU(child)) continue;
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* i = items; i; i = i->next) {
      if (GTK_IS_SEPARATOR_MENU_ITEM(i->data)) {
        labels.emplace_back("-");
        continue;
      }
      labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)));
    }
    for (GList* i = g_list_last(items); i; i = i->prev)
      if (!GTK_IS_SEPARATOR_MENU_ITEM(i->data)) gtk_menu_item_activate(GTK_MENU_ITEM(i->data));
    g_list_free(items);
  }
  g_list_free(toplevels);
  EXPECT_EQ(labels, (std::vector<std::string>{"Show / Hide", "-", "Quit Velto"}));
  (*tray)->set_tooltip("Velto (syncing)");
  (*tray)->set_icon(std::nullopt);
  (*tray)->set_visible(false);
  while (gtk_events_pending()) gtk_main_iteration();
  EXPECT_EQ(chosen, (std::vector<std::string>{"quit", "show_hide"}));
}

}  // namespace
