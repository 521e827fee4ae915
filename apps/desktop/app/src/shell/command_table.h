// The one table of the page's commands: each row a name, its function and its parameters
// in order (JSON argument keys with their kinds, injected state). Every subsystem adds its
// rows to command_table.cpp.
//
// Which connection a command works on:
// - args::store(): the shared store connection of AppState, locked by the dispatcher for the
//   whole call (a poisoned lock answers the lock error; the function does not run). For the
//   commands whose work is store work only, from their first step to their answer: settings,
//   list queries and triage marks, the ledger, suggestions, Slack Later, connections and
//   endpoints, people reads and merges, notification reads, and the switches of Contacts
//   and iMessage (disable).
// - args::app_state(): commands that take the shared lock themselves, because they must not
//   hold it all through: they wait on an outside program (gog, the WhatsApp sidecar,
//   osascript, the intelligence program, Contacts) and release the lock while it works,
//   take it only on some paths or only after argument checks of their own, or reach a second
//   managed state (WhatsApp, the sidecar), which is never locked while the store is held.
//   Approval, drafting, contact linking and seeding, connecting and disconnecting a mailbox,
//   calendar or WhatsApp, the notification switch, the native-messaging commands.
// - No store argument at all: commands that never take the AppState lock and open a private
//   connection of their own (local_state::init) for each store step: load_conversations,
//   sync_email, sync_imessage, sync_calendar, list_events and calendar_rsvp, and the first
//   syncs that connect_email and connect_calendar start. They run for as long as gog, the
//   Messages database or a full snapshot build takes; on the shared connection that would
//   hold up every other command and the background threads (executor, notification poller,
//   settings reads) for that long. The store's WAL mode and busy timeout let these
//   connections read and write beside the shared one. The ingest pass (file watcher,
//   periodic sync, first mail sync) works the same way for the same reason, on whatever
//   thread runs it.
#pragma once

#include <vector>

#include "core/dispatch.h"

namespace velto_app {

std::vector<Command> command_table();

}  // namespace velto_app
