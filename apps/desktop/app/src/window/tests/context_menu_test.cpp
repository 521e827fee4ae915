// The right-click menu as the web view hands it over, made of its own stock items: page and
// navigation items go, editing items and the separators between them stay.
#include "window/context_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using velto_app::window::keep_editing_items;

// Stands for a separator both in the case tables and in what actions_of reads back, so a whole
// menu can be compared as one flat list of actions.
constexpr auto kSep = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

// Flattens the menu in its order. The list belongs to the menu, so it is not freed here.
std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> out;
  for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
    // Separators are asked for first, so they read as kSep whatever stock action they report.
    out.push_back(webkit_context_menu_item_is_separator(item) ? kSep : webkit_context_menu_item_get_stock_action(item));
  }
  return out;
}

struct Case {
  std::string name;
  std::vector<WebKitContextMenuAction> given;
  // Empty also means that keep_editing_items must return false.
  std::vector<WebKitContextMenuAction> kept;
};

// Separators survive only singly and between two kept items. In the last case the leading and
// trailing ones go, and the three left between Paste and Paste as Plain Text once Inspect Element
// is dropped become one.
TEST(ContextMenu, KeepsOnlyEditingItems) {
  // Copying a link or an image counts as a page item and goes, while plain Copy stays.
  const std::vector<Case> cases = {
      {"the page itself", {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                           WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD}, {}},
      {"a link", {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
                  WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD}, {}},
      {"an image", {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, kSep,
                    WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD}, {}},
      {"selected text", {WEBKIT_CONTEXT_MENU_ACTION_COPY, kSep, WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
                         WEBKIT_CONTEXT_MENU_ACTION_RELOAD}, {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
      {"a text field",
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSep, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSep,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE},
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSep, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
      {"separators around dropped items",
       {kSep, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSep, WEBKIT_CONTEXT_MENU_ACTION_PASTE, kSep, kSep,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, kSep, WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, kSep},
       {WEBKIT_CONTEXT_MENU_ACTION_PASTE, kSep, WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT}},
  };
  for (const auto& c : cases) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    // The new items have floating references, which the menu takes over on append.
    for (auto a : c.given)
      webkit_context_menu_append(menu, a == kSep ? webkit_context_menu_item_new_separator()
                                                 : webkit_context_menu_item_new_from_stock_action(a));
    // Edits the menu in place, so it must run before actions_of reads the result.
    EXPECT_EQ(keep_editing_items(menu), !c.kept.empty()) << c.name;
    EXPECT_EQ(actions_of(menu), c.kept) << c.name;
    // Frees the menu with its items; each case builds a new one.
    g_object_unref(menu);
  }
}

}  // namespace
