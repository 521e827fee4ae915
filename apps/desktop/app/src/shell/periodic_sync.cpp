/*
 * Performs one round of syncing on the calling thread: sync requests for online browser profiles,
 * then iMessage, mail and calendars in turn. Each source has its own switch, and a failed inbox or
 * calendar is logged without stopping the rest. The shared store lock is held just for looking up
 * a profile's platforms; the switches and address lists use short-lived connections of their own.
 */
#include "shell/periodic_sync.h"

#include <optional>
#include <vector>

#include "connectors/calendar_commands.h"
#include "connectors/email_commands.h"
#include "connectors/imessage_commands.h"
#include "local_state/connections.h"
#include "local_state/open.h"
#include "local_state/settings.h"
#include "native_messaging/outbox.h"
#include "native_messaging/profiles.h"
#include "shell/ingest_pass.h"
#include "velto/log.h"

namespace velto_app {

namespace {
constexpr const char* kTarget = "periodic_sync";

void request_browser_syncs(AppState& state) {
  for (const auto& record : native_messaging::list_instances()) {
    auto online = record.find("online");
    auto profile = record.find("profileId");
    // Compared with the JSON boolean, so a record holding the string "true" is passed over.
    if (online == record.end() || *online != velto::Json(true)) continue;
    if (profile == record.end() || !profile->is_string()) continue;
    const std::string profile_id = profile->get<std::string>();
    std::vector<std::string> platforms;
    {
      auto db = state.db.lock();
      if (!db) continue;
      // Copied out so that the lock is released before the command is queued. A failed lookup
      // counts as no platforms, and the profile is then skipped.
      platforms = local_state::platforms_served_by(**db, profile_id).value_or(std::vector<std::string>{});
    }
    if (platforms.empty()) continue;
    (void)native_messaging::queue_extension_command(profile_id, {{"platforms", platforms}, {"type", "sync_request"}});
  }
}

// The switch read on a connection of its own; none when that connection cannot be opened.
std::optional<bool> switch_on(std::string_view key) {
  auto db = local_state::init();
  if (!db) return std::nullopt;
  auto value = local_state::get_setting(*db, key);
  // Three layers are tested: the read succeeded, the key has a value, and that value is "true". A
  // failed read therefore gives false, not none; both callers treat the two alike.
  return value && *value && **value == "true";
}

// `read` is one of the address queries. The connection is local to this call, so it is not held
// during the sync that follows; a failure gives an empty list.
template <class Read>
std::vector<std::string> addresses(Read read) {
  auto db = local_state::init();
  if (!db) return {};
  auto list = read(*db);
  return list ? std::move(*list) : std::vector<std::string>{};
}

// The mail and calendar syncs are the commands' own; here each failure is logged.
void sync_mail(AppHandle& app) {
  auto on = switch_on("email_enabled");
  if (!on || !*on) return;
  for (const auto& inbox : connectors::sync_each_inbox(addresses(local_state::active_email_addresses))) {
    if (!inbox.stored) velto::log::warn(kTarget, "email refresh failed for {}: {}", inbox.address, inbox.stored.error());
  }
  // One pass after all inboxes, even when some failed, so the page gets whatever was stored.
  ingest_and_emit(app);
}

void sync_calendars(AppHandle& app) {
  auto on = switch_on("calendar_enabled");
  if (!on || !*on) return;
  const auto calendars = addresses(local_state::active_calendar_addresses);
  if (!calendars.empty()) {
    for (const auto& calendar : connectors::sync_each_calendar(calendars)) {
      if (!calendar.stored) {
        velto::log::warn(kTarget, "calendar refresh failed for {}: {}", calendar.address, calendar.stored.error());
      }
    }
  }
  // Sent whenever the switch is on, also with no calendars or after failures; it carries no data.
  app.emit("events-updated", nullptr);
}
}  // namespace

void periodic_sync(AppHandle& app) {
  AppState* state = app.states().app_state();
  if (!state) return;
  request_browser_syncs(*state);
  if (connectors::imessage::imessage_enabled()) {
    connectors::imessage::refresh_imessage_to_db();
    // Done before the mail sync so that new messages reach the page without waiting for it.
    ingest_and_emit(app);
  }
  sync_mail(app);
  sync_calendars(app);
}

}  // namespace velto_app
