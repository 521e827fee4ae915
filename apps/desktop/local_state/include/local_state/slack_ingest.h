// Slack's saved items ("Later") and activity feed from a delivery's "slack" entry: each is a
// full replacement of the workspaces the delivery names. The Later step also settles Later
// actions that have waited on the extension for a minute or more, judged by the new list.
// Runs on the caller's connection, which must not be inside a transaction (the activity
// step opens its own).
#pragma once

#include <string>
#include <string_view>

#include "local_state/bridge_document.h"
#include "velto/db.h"
#include "velto/result.h"

namespace local_state {

// The Later step, then the activity step. Neither failure stops the other nor the caller:
// each writes "[velto] later ingest failed: " or "[velto] activity ingest failed: " and its
// text as one line to standard error.
void ingest_slack_later_and_activity(velto::Db& db, const BridgePlatform& slack);

// The steps on their own. Later keeps what it wrote before a failure; activity rolls back.
velto::Status ingest_slack_later(velto::Db& db, const BridgePlatform& slack);
velto::Status ingest_slack_activity(velto::Db& db, const BridgePlatform& slack);

// The desktop's own Later changes, written at once on the local copy while the extension
// carries them to Slack; the next Later list from Slack settles the row. Saving stores the
// item as in progress with what the store knows of its conversation and message (or puts a
// stored item back in progress); completing marks a stored item completed now. Errors carry
// "save Later item: " or "complete Later item: " and SQLite's text.
velto::Status save_later_item(velto::Db& db, std::string_view conversation_id, std::string_view ts);
velto::Status complete_later_item(velto::Db& db, std::string_view conversation_id, std::string_view ts);

}  // namespace local_state
