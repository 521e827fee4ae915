// The web view's own right-click menu, cut down to editing: navigation (Back, Forward,
// Reload), link and image items go, so the window behaves as an application rather than a
// browser. Main thread only, like the web view.
#pragma once

#include <webkit2/webkit2.h>

namespace velto_app::window {

// Keeps only the editing items (cut, copy, paste, delete, select all) and the separators
// between them; answers whether any item is left, so the caller shows no empty menu.
bool keep_editing_items(WebKitContextMenu* menu);

}  // namespace velto_app::window
