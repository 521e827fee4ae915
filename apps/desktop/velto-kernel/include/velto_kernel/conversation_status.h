// The one writer of conversation_status, the triage state of each conversation: the
// kernel's marking, the agent server's exclusion and purge and the store's removal of a
// browser's conversations all go through here. Free functions over a borrowed connection;
// errors are SQLite's text alone, so each caller keeps its own context.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "velto/db.h"

namespace velto_kernel {

// Inserts the state, or replaces status and snooze time of a stored one (a snooze time
// not given clears a stored one); updated_at becomes now either way.
::velto::Status write_conversation_status(::velto::Db& db, std::string_view platform,
                                          std::string_view conversation_id, std::string_view status,
                                          const std::optional<std::string>& snoozed_until);

// Deletes the conversation's state unless it is an exclusion, which stays as the tombstone
// that keeps the conversation from being stored again.
::velto::Status clear_conversation_status(::velto::Db& db, std::string_view platform,
                                          std::string_view conversation_id);

}  // namespace velto_kernel
