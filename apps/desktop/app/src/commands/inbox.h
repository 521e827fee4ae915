// The conversation snapshot: every platform with its accounts and its most recently active
// conversations, each with its newest messages, triage status and channel preference, as
// the page's Inbox reads it. Builders borrow a store connection and only read it; the
// caller serialises access to that connection.
#pragma once

#include <cstdint>
#include <string>

#include "local_state/conversations.h"
#include "velto/db.h"
#include "velto/json.h"

namespace commands {

// The snapshot holds at most this many conversations, each with at most this many messages.
inline constexpr int64_t kSnapshotConversationLimit = 1000;
inline constexpr int64_t kSnapshotMessageLimit = 500;

// The snapshot's message statement: a conversation's newest messages, newest first, straight
// down the (platform, conversation_id, timestamp) index; the builder turns each batch round.
std::string snapshot_message_query();
// The byte sizes of the rows that statement selects (count, bytes), for the text's buffer.
std::string snapshot_size_query();

// The message entry of one stored message; cannot fail.
velto::Json db_message_json(const local_state::Message& m);

// The snapshot as compact JSON text, every object's keys in ascending byte order:
// {"_loadedAt": RFC 3339 now, "_source": "sqlite", "platforms": {...}}, or the first read's
// error. Written straight to text, into one buffer reserved from the rows' sizes, so the
// document is never held twice in memory nor copied as it grows.
velto::Result<std::string> db_velto_data_json(velto::Db& db);
// The same document as a JSON value.
velto::Result<velto::Json> db_velto_data_value(velto::Db& db);

// Command: the snapshot text, built on a private connection of its own (never the shared
// one), after legacy bridge files have been ingested and the people-name repairs have run;
// neither of those can fail the load.
velto::Result<std::string> load_conversations();

}  // namespace commands
