// The conversation snapshot: every platform with its accounts and its most recently active
// conversations, each with its newest messages, triage status and channel preference, as
// the page's Inbox reads it. Builders borrow a store connection and only read it; the
// caller serialises access to that connection.
#pragma once

#include <cstdint>
#include <string>

#include "commands/pending_store.h"
#include "velto/db.h"
#include "velto/json.h"

namespace commands {

// The snapshot holds at most this many conversations, each with at most this many messages.
inline constexpr int64_t kSnapshotConversationLimit = 1000;
inline constexpr int64_t kSnapshotMessageLimit = 500;

// The message entry of one stored message; cannot fail.
velto::Json db_message_json(const pending::Message& m);

// The snapshot as compact JSON text, every object's keys in ascending byte order:
// {"_loadedAt": RFC 3339 now, "_source": "sqlite", "platforms": {...}}, or the first read's
// error. Written straight to text, so the document is never held twice in memory.
velto::Result<std::string> db_velto_data_json(velto::Db& db);
// The same document as a JSON value.
velto::Result<velto::Json> db_velto_data_value(velto::Db& db);

// Command: the snapshot text, built on a private connection of its own (never the shared
// one), after pending legacy bridge files and the people-name repairs have run.
velto::Result<std::string> load_conversations();

}  // namespace commands
