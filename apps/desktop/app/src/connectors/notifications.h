// The Notification Center reader: macOS's own notification database, opened read-only anew
// at every call and never written, turned into one NotificationRow per usable record. Keeps
// no state; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "local_state/notifications.h"
#include "velto/result.h"

namespace connectors {

// Notification Center counts seconds from 2001-01-01 UTC, this many after the Unix epoch.
inline constexpr int64_t kAppleEpochOffset = 978'307'200;

// <home>/Library/Group Containers/group.com.apple.usernoted/db2/db; without a home directory
// the program stops with "No home directory".
std::filesystem::path notif_db_path();

// The records delivered strictly after the moment (seconds since 2001-01-01 UTC), oldest
// first; unusable records are skipped. Fails with "Notification Center DB not found on this
// Mac.", "Failed to open Notification Center DB: …", "prepare failed: …" or "query failed: …".
velto::Result<std::vector<local_state::NotificationRow>> read_new_notifications(double after);

}  // namespace connectors
