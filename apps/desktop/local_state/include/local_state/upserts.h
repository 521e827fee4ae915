// The one writer of conversation, message and raw payload rows: the bridge-document ingest
// and the agent server's ingest tools both upsert through here, each with its own merge
// rules (UpsertRules), which say what a delivery may overwrite in a stored row. Each
// statement is prepared once by the caller and run once per row; errors are SQLite's
// text alone, so each caller keeps its own context. Not thread-safe: one statement, one
// thread, on the caller's connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "local_state/bridge_document.h"
#include "velto/db.h"

namespace local_state {

// Which merge rules an upsert applies to a stored row.
enum class UpsertRules {
  // The desktop's ingest of bridge documents: every column the document carries, and
  // recency columns replaced (the recency repair moves them forward afterwards). A new
  // row takes the connection of a source with its account, as the backfill would give it.
  kBridgeDocument,
  // The agent server's ingest tools: the columns of their items only; an absent field
  // never erases a stored value, and account, sender and time of a stored row never change.
  kAgentIngest,
};

velto::Result<velto::Stmt> prepare_conversation_upsert(velto::Db& db, UpsertRules rules);
// Writes the conversation's columns (its id must be present); kind is written as given.
velto::Status upsert_conversation(velto::Stmt& st, std::string_view platform, const BridgeConversation& c,
                                  const std::optional<std::string>& kind);

velto::Result<velto::Stmt> prepare_message_upsert(velto::Db& db, UpsertRules rules);
// Writes the message under message_id; m.id is not read.
velto::Status upsert_message(velto::Stmt& st, std::string_view platform, std::string_view conversation_id,
                             std::string_view message_id, const std::optional<std::string>& account_id,
                             const BridgeMessage& m);

// The raw payload: replaced with its capture time on conflict, under both rules.
velto::Result<velto::Stmt> prepare_raw_upsert(velto::Db& db);
velto::Status upsert_raw(velto::Stmt& st, std::string_view platform, std::string_view conversation_id,
                         std::string_view message_id, std::string_view raw_json);

// A message written on its own moves its conversation's activity time and preview when it
// is not older than the stored time (creating a bare conversation row when none is stored).
velto::Result<velto::Stmt> prepare_conversation_touch(velto::Db& db);
velto::Status touch_conversation(velto::Stmt& st, std::string_view platform, std::string_view conversation_id,
                                 std::string_view timestamp, const std::optional<std::string>& text);

// Marks a stored conversation as written (updated_at), so the store's opening repairs it.
velto::Result<velto::Stmt> prepare_conversation_stamp(velto::Db& db);
velto::Status stamp_conversation(velto::Stmt& st, std::string_view platform, std::string_view conversation_id);

}  // namespace local_state
