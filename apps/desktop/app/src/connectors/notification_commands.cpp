/*
 * Keeps a stored copy of Notification Center's records up to date and serves the list command from
 * that copy. A poll step takes the switch and the watermark from the settings, reads the records
 * delivered after the watermark, then stores the rows and the new watermark. Watermarks are
 * seconds since 2001, the scale of the delivery dates they are compared with. The status report
 * tries a real read to learn whether the records can be reached.
 */
#include "connectors/notification_commands.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>

#include "connectors/notifications.h"
#include "local_state/notifications.h"
#include "local_state/settings.h"
#include "velto/log.h"

namespace connectors {

using velto::fail;
using velto::OrderedJson;
using velto::Result;

namespace {

constexpr std::string_view kEnabledKey = "notifications_enabled";
constexpr std::string_view kWatermarkKey = "notif_last_delivered";
constexpr std::string_view kUpdatedEvent = "notifications-updated";
constexpr std::string_view kLogTarget = "app_lib";
constexpr int64_t kFirstLookBack = 3 * 24 * 60 * 60;

// A stored watermark; none when it is not a finite number written in full.
std::optional<double> parse_watermark(std::string_view text) {
  // from_chars takes no leading plus, so "+5" loses it here; "+-5" and a lone "+" keep theirs and
  // are refused below.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

double first_watermark() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return static_cast<double>(now.time_since_epoch().count() - kAppleEpochOffset - kFirstLookBack);
}

bool notifications_enabled(velto_app::AppState& state) {
  auto db = state.db.lock();
  return db && local_state::setting_is_true(**db, kEnabledKey);
}

}  // namespace

std::string watermark_text(double seconds) {
  // Fixed notation can be long: 308 + 32 gives 340 characters, and the largest double needs 309
  // digits and perhaps a sign.
  char buf[std::numeric_limits<double>::max_exponent10 + 32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

void refresh_notifications_to_db(velto_app::AppHandle& app) {
  auto* state = app.states().app_state();
  if (!state || !notifications_enabled(*state)) return;

  double watermark = 0;
  {
    auto db = state->db.lock();
    if (!db) return;
    auto stored = local_state::get_setting(**db, kWatermarkKey);
    std::optional<double> parsed;
    if (stored && *stored) parsed = parse_watermark(**stored);
    // A missing, unreadable or malformed value falls back to the look-back window. That start is
    // not saved here, so until a record is read the window moves along with the clock.
    watermark = parsed.value_or(first_watermark());
  }

  auto batch = read_new_notifications(watermark);
  if (!batch) {
    velto::log::warn(kLogTarget, "notification read failed: {}", batch.error());
    return;
  }
  if (!batch->newest) return;

  // Past every record read, the skipped ones too: a record that cannot be read is met once.
  const double newest = std::max(watermark, *batch->newest);

  // Starts as a success, so a batch in which every record was skipped still moves the watermark:
  // from 100, skipped records at 105 and 110 move it to 110.
  Result<int64_t> stored = 0;
  {
    auto db = state->db.lock();
    if (!db) return;
    if (!batch->rows.empty()) stored = local_state::ingest_notifications(**db, batch->rows);
    // Only past rows that are stored: a failed batch is read again (insert-or-ignore makes
    // the rows it did store harmless).
    if (stored) (void)local_state::set_setting(**db, kWatermarkKey, watermark_text(newest));
  }
  if (stored && *stored > 0) app.emit(kUpdatedEvent, nullptr);
}

Result<OrderedJson> list_notifications(velto::Db& db, const std::optional<uint32_t>& limit,
                                       const std::optional<std::string>& bundle,
                                       const std::optional<std::string>& source,
                                       const std::optional<bool>& include_muted) {
  // An absent limit becomes 200; a limit of 0 is passed on as 0.
  auto rows = local_state::list_notifications(db, limit.value_or(kDefaultNotificationListLimit), bundle, source,
                                              include_muted.value_or(false));
  if (!rows) return fail(rows.error());
  OrderedJson out = OrderedJson::array();
  for (const auto& n : *rows) out.push_back(local_state::to_json(n));
  return out;
}

velto::Status mark_notification_handled(velto::Db& db, const std::string& id) {
  return local_state::mark_notification_handled(db, id);
}

velto::Status set_notifications_enabled(velto_app::AppState& state, velto_app::AppHandle& app, bool enabled) {
  {
    auto db = state.db.lock();
    if (!db) return fail(velto_app::lock_error(db.error()));
    if (auto r = local_state::set_setting(**db, kEnabledKey, enabled ? "true" : "false"); !r) return r;
  }
  // The switch has to be stored and the lock released by now, since the poll step checks the
  // switch and takes the lock itself. A failed store has already returned, with no event.
  if (enabled) refresh_notifications_to_db(app);
  app.emit(kUpdatedEvent, nullptr);
  return {};
}

OrderedJson notification_stream_status(velto_app::AppState& state) {
  OrderedJson status = OrderedJson::object();
  const bool enabled = notifications_enabled(state);
  std::optional<std::string> reason;
  // Only an enabled stream is probed. The read asks for records later than the largest double,
  // which no finite time is, so it tests opening and querying without loading records.
  if (enabled) {
    std::error_code ec;
    if (!std::filesystem::exists(notif_db_path(), ec)) {
      reason = "no notification DB on this Mac";
    } else if (auto probe = read_new_notifications(std::numeric_limits<double>::max()); !probe) {
      reason = probe.error();
    }
  }
  status["available"] = enabled && !reason;
  status["enabled"] = enabled;
  if (reason) status["reason"] = *reason;
  return status;
}

}  // namespace connectors
