// The inbox's triage on a conversation: its status (with Slack's read marker written
// through to the browser extension), its channel preference, the listing of stored
// statuses and the purge of an excluded conversation's data. Each command holds the
// AppState lock for its whole run.
#pragma once

#include <optional>
#include <string>

#include "core/app_state.h"
#include "velto/json.h"
#include "velto/result.h"

namespace commands {

// Stores one of "inbox", "done", "read", "snoozed", "excluded" (exactly; anything else is
// refused and nothing is written), never with a snooze time. "read" or "done" on Slack also
// queues a "mark_read" up to the newest stored message; that never fails the command.
velto::Status set_conversation_status(velto::Db& db, const std::string& platform, const std::string& conversation_id,
                                      const std::string& status);

// Every stored status other than "inbox", unsorted: {"platform", "conversationId", "status",
// "snoozedUntil"} in that order.
velto::Result<velto::OrderedJson> get_conversation_statuses(velto::Db& db);

// Exactly "important" or "muted" is stored; any other preference, or none, clears it.
velto::Status set_channel_pref(velto::Db& db, const std::string& platform, const std::string& conversation_id,
                               const std::optional<std::string>& pref);

// The purge counts in their key order; refused unless the conversation is excluded.
velto::Result<velto::OrderedJson> purge_excluded_conversation(velto::Db& db, const std::string& platform,
                                                              const std::string& conversation_id);

}  // namespace commands
