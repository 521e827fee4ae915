// The periodic sync pass: sync requests to every online browser profile for the web
// platforms it serves, then iMessage, recent mail and the calendar window of each connected
// Google account (through the sync functions the page's commands use), then "events-updated"
// to the page. Runs on the periodic-sync thread; only the profile query takes the AppState
// lock, everything else uses connections of its own.
#pragma once

#include <string>

#include "core/app_state.h"

namespace velto_app {

// Every failure inside is logged or skipped; without a registered AppState it does nothing.
void periodic_sync(AppHandle& app);

}  // namespace velto_app
