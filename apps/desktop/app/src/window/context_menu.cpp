/*
 * Filters a WebKit menu in place: one walk sorts the items by stock action and collects the
 * unwanted ones, which are then removed. A separator stays undecided until an editing item
 * follows, so none leads, trails or doubles in the result.
 */
#include "window/context_menu.h"

#include <vector>

namespace velto_app::window {

namespace {

bool is_editing(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool keep_editing_items(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> dropped;
  bool after_kept = false;
  WebKitContextMenuItem* separator = nullptr;  // kept only if an editing item follows it
  for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
    if (webkit_context_menu_item_is_separator(item)) {
      // Back, separator, Copy, separator, separator, Reload leaves only Copy: the first separator
      // has nothing kept before it, the second is held and dropped at the end, the third is a
      // double.
      if (after_kept && !separator) separator = item;
      else dropped.push_back(item);
    } else if (is_editing(webkit_context_menu_item_get_stock_action(item))) {
      after_kept = true;
      separator = nullptr;
    } else {
      dropped.push_back(item);
    }
  }
  if (separator) dropped.push_back(separator);
  // Removed once the walk is over: removal changes the list walked.
  for (auto* item : dropped) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) > 0;
}

}  // namespace velto_app::window
