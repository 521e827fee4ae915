// The notification stream's table: Notification Center records stored once by id, listed
// unhandled and newest first with their sources' mute state, and dismissed one by one.
// Also the one reader of the muted sources ("notif_muted:" settings). Borrowed connection.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velto/db.h"
#include "velto/json.h"

namespace local_state {

// One record as the Notification Center reader delivers it.
struct NotificationRow {
  std::string id;
  std::string bundle_id;
  std::string app_name;
  std::string source;        // "mac" or "iphone"
  std::string delivered_at;  // RFC 3339, milliseconds, "Z"
  std::optional<std::string> title;
  std::optional<std::string> subtitle;
  std::optional<std::string> body;
  double delivered = 0;  // seconds since 2001-01-01 UTC, for the poll step's watermark
};

// One stored row as listed.
struct StoredNotification {
  std::string id;
  std::string bundle_id;
  std::optional<std::string> app_name;
  std::string source;
  std::optional<std::string> title;
  std::optional<std::string> subtitle;
  std::optional<std::string> body;
  std::string delivered_at;
  std::optional<std::string> platform;
  std::optional<std::string> person_hint;
  std::optional<std::string> kind;
  std::optional<bool> actionable;
  bool enriched = false;
  bool handled = false;
  bool muted = false;
};

// camelCase keys in the record's field order.
velto::OrderedJson to_json(const StoredNotification& n);

inline constexpr std::string_view kMutedSourcePrefix = "notif_muted:";

// The bundle ids muted by a "notif_muted:<bundle id>" setting whose value is exactly "true";
// any other value leaves the source listed. Errors are SQLite's text alone.
velto::Result<std::set<std::string>> muted_notification_sources(velto::Db& db);

// Inserts each row unless its id is stored (a stored row is never updated, so a dismissed
// one stays dismissed); gives how many were new. The first failure ends the batch with
// "ingest_notifications: " and the cause; rows stored before it stay.
velto::Result<int64_t> ingest_notifications(velto::Db& db, const std::vector<NotificationRow>& rows);

// Unhandled rows, newest first by delivered_at, at most limit, only that bundle id and that
// source when given. Muted sources are left out, or kept with "muted" set when include_muted.
// Errors are SQLite's text alone.
velto::Result<std::vector<StoredNotification>> list_notifications(velto::Db& db, uint32_t limit,
                                                                  const std::optional<std::string>& bundle,
                                                                  const std::optional<std::string>& source,
                                                                  bool include_muted);

// Hides the row from the list; an unknown id changes nothing.
velto::Status mark_notification_handled(velto::Db& db, std::string_view id);

}  // namespace local_state
