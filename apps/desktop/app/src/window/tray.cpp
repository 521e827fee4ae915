/*
 * Shows a status icon with a menu through AppIndicator and hands each chosen item's id to the
 * caller's on_menu. create_tray constructs the object and then runs build(), which can fail and so
 * returns a status. The setters use the indicator that build() makes, so they may run only after
 * it. Menu clicks and the secondary activation both end in choose().
 */
#include "window/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace velto_app::window {

namespace {

class IndicatorTray final : public Tray {
 public:
  explicit IndicatorTray(TrayOptions options) : options_(std::move(options)) {}
  ~IndicatorTray() override {
    if (indicator_) g_object_unref(indicator_);
  }

  velto::Status build() {
    menu_ = gtk_menu_new();
    for (const auto& item : options_.menu) {
      GtkWidget* w = item.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
      if (!w) return velto::fail("could not create the menu item " + item.id);
      gtk_widget_set_sensitive(w, item.enabled);
      if (!item.separator) {
        g_object_set_data_full(G_OBJECT(w), "velto-id", g_strdup(item.id.c_str()), g_free);
        // The handler keeps a bare pointer to this object, so it must stay at one address;
        // create_tray moves only the unique_ptr, never the tray.
        g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                           auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "velto-id"));
                           static_cast<IndicatorTray*>(self)->choose(id ? id : "");
                         }),
                         this);
        if (item.id == options_.activate_item) activate_widget_ = w;
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
    }
    gtk_widget_show_all(menu_);
    indicator_ = app_indicator_new(options_.id.c_str(), "application-x-executable", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator_) return velto::fail("could not create the status indicator");
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    // The target must be an item of the menu set above; activating it runs the same "activate"
    // handler as a click.
    if (activate_widget_) app_indicator_set_secondary_activate_target(indicator_, activate_widget_);
    set_icon(options_.icon);
    set_tooltip(options_.tooltip);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  void set_icon(const std::optional<std::filesystem::path>& png) override {
    if (!png) {
      app_indicator_set_icon_full(indicator_, "application-x-executable", options_.tooltip.c_str());
      return;
    }
    // The indicator takes icons by name from a theme folder.
    app_indicator_set_icon_theme_path(indicator_, png->parent_path().c_str());
    // The name goes without folder or extension: /a/b/tray.png gives the theme folder /a/b and the
    // icon name "tray".
    app_indicator_set_icon_full(indicator_, png->stem().c_str(), options_.tooltip.c_str());
  }

  void set_tooltip(const std::string& text) override {
    // Kept because set_icon passes it as the icon's description; build() hands in this very
    // string, and std::string allows self-assignment.
    options_.tooltip = text;
    app_indicator_set_title(indicator_, text.c_str());
  }

  void set_visible(bool visible) override {
    app_indicator_set_status(indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  }

  void choose(std::string_view id) override {
    // Calling an empty std::function would throw, so without on_menu a choice does nothing.
    if (options_.on_menu) options_.on_menu(id);
  }

 private:
  TrayOptions options_;
  GtkWidget* menu_ = nullptr;  // owned by the indicator once set
  GtkWidget* activate_widget_ = nullptr;
  AppIndicator* indicator_ = nullptr;
};

}  // namespace

velto::Result<std::unique_ptr<Tray>> create_tray(TrayOptions options) {
  auto tray = std::make_unique<IndicatorTray>(std::move(options));
  if (auto r = tray->build(); !r) return velto::fail(r.error());
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace velto_app::window
