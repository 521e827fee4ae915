// Slack's saved items ("Later") and activity feed from a delivery's "slack" entry: each is a
// full replacement of the workspaces the delivery names. The Later step also settles Later
// actions that have waited on the extension for a minute or more, judged by the new list.
// Runs on the caller's connection, which must not be inside a transaction (the activity
// step opens its own).
#pragma once

#include <string>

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

}  // namespace local_state
