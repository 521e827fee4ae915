// The one place where each background thread gets its work (a member left empty keeps its
// thread unstarted):
//   file_watcher             - the watcher of events/, requests/ and Library/Messages
//   execute_approved_actions - the action commands' executor (auto-send, at most 20 a pass)
//   refresh_notifications    - the Notification Center connector
//   periodic_sync            - the sync requests to browser profiles, iMessage, mail, calendar
#include "core/background.h"

#include "commands/executor.h"
#include "connectors/notification_commands.h"
#include "shell/file_watcher.h"
#include "shell/periodic_sync.h"

namespace velto_app {

BackgroundPasses background_passes() {
  BackgroundPasses passes;
  passes.file_watcher = start_file_watcher;
  passes.execute_approved_actions = commands::execute_approved_actions;
  passes.refresh_notifications = [](AppHandle& app) { connectors::refresh_notifications_to_db(app); };
  passes.periodic_sync = periodic_sync;
  return passes;
}

}  // namespace velto_app
