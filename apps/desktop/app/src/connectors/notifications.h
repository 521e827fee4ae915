// The Notification Center reader: macOS's own notification database, opened read-only anew
// at every call and never written, turned into one NotificationRow per usable record. Keeps
// no state; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "local_state/notifications.h"
#include "velto/result.h"

namespace connectors {

// Notification Center counts seconds from 2001-01-01 UTC, this many after the Unix epoch.
inline constexpr int64_t kAppleEpochOffset = 978'307'200;

// <home>/Library/Group Containers/group.com.apple.usernoted/db2/db; without a home directory
// the program stops with "No home directory".
std::filesystem::path notif_db_path();

struct NotificationBatch {
  std::vector<local_state::NotificationRow> rows;  // oldest first
  // The latest delivery time of every record read, skipped ones included, so that a
  // watermark moved to it is past a record that cannot be read; none when no record was.
  std::optional<double> newest;
};

// The records delivered strictly after the moment (seconds since 2001-01-01 UTC). A record
// that cannot be read is skipped with a warning naming it; one whose list is read but holds
// no text is skipped quietly. Fails with "Notification Center DB not found on this Mac.",
// "Failed to open Notification Center DB: …", "prepare failed: …" or "query failed: …".
velto::Result<NotificationBatch> read_new_notifications(double after);

}  // namespace connectors
