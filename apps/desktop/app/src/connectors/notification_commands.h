// The notification stream's commands and the poll step that keeps the store's copy of
// Notification Center current. Each holds AppState's lock for one store call at a time and
// never while Notification Center is read. The poll step runs on the notification poller's
// thread or, through set_notifications_enabled, on the calling thread; two overlapping steps
// store nothing twice (insert-or-ignore by id).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/app_state.h"
#include "velto/json.h"
#include "velto/result.h"

namespace connectors {

inline constexpr uint32_t kDefaultNotificationListLimit = 200;

// While notifications_enabled is "true": reads what Notification Center delivered after
// the watermark notif_last_delivered (absent: the last three days), stores it, moves the
// watermark past every record read (skipped ones included) and emits "notifications-updated"
// when a new row was stored. A failed store keeps the old watermark, so the same records are
// read again next time. Reports no error: a failed read is logged, everything else ends the
// step quietly.
void refresh_notifications_to_db(velto_app::AppHandle& app);

// The watermark as stored: the shortest decimal that reads back to the same number, without
// exponent, without a fraction when whole.
std::string watermark_text(double seconds);

velto::Result<velto::OrderedJson> list_notifications(velto::Db& db, const std::optional<uint32_t>& limit,
                                                     const std::optional<std::string>& bundle,
                                                     const std::optional<std::string>& source,
                                                     const std::optional<bool>& include_muted);
velto::Status mark_notification_handled(velto::Db& db, const std::string& id);

// Stores the switch; when on, runs one poll step here. Always emits "notifications-updated".
velto::Status set_notifications_enabled(velto_app::AppState& state, velto_app::AppHandle& app, bool enabled);

// {"available", "enabled"[, "reason"]}: every outcome is a report (a poisoned lock reads as off).
velto::OrderedJson notification_stream_status(velto_app::AppState& state);

}  // namespace connectors
