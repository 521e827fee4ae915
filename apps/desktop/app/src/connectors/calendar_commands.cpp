/*
 * Carries out the app's calendar work: it resolves stored actions into calls, runs them through
 * gog, syncs events into the local store and connects or disconnects accounts. An action first
 * goes through resolve_calendar_action, which reads the store and checks that an active calendar
 * stands behind it, and then through execute_calendar_action, which needs no database. A sync
 * reads the active calendars, fetches them together and stores each result separately. Account ids
 * in the store carry an "email:" prefix that has to come off before they reach gog.
 */
#include "connectors/calendar_commands.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "connectors/gog_accounts.h"
#include "local_state/bridge_document.h"
#include "local_state/calendar.h"
#include "local_state/connections.h"
#include "local_state/open.h"
#include "local_state/settings.h"
#include "velto/error.h"
#include "velto/log.h"
#include "velto/text.h"

namespace connectors {

using velto::fail;
using velto::Json;

namespace {

constexpr std::string_view kLog = "app_lib";

// Strips the prefix as often as it occurs, so "email:email:x" becomes "x".
std::string strip_account_prefix(std::string value) {
  while (value.starts_with("email:")) value.erase(0, 6);
  return value;
}

// The active calendars; none when they cannot be read.
std::vector<std::string> active_calendars(velto::Db& db) {
  // A read error looks the same as having no active calendar, so callers refuse the action.
  // sync_calendar reads the addresses itself because it reports that error.
  auto active = local_state::active_calendar_addresses(db);
  return active ? std::move(*active) : std::vector<std::string>{};
}

// The comparison is exact, case included. resolve_answer does its own search because it has to
// ignore case.
bool listed(const std::vector<std::string>& addresses, const std::string& address) {
  return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

// A key of another JSON type counts as absent; a payload that is not an object has none.
NewEvent read_new_event(const Json& payload) {
  using local_state::json_string;
  // Never fails: missing fields get defaults, and an empty from or to is left for resolve_event to
  // refuse. Attendees that are not strings are skipped.
  NewEvent event;
  event.summary = json_string(payload, "summary").value_or("(no title)");
  event.from = json_string(payload, "from").value_or("");
  event.to = json_string(payload, "to").value_or("");
  if (payload.is_object()) {
    if (auto it = payload.find("attendees"); it != payload.end() && it->is_array()) {
      for (const auto& a : *it) {
        if (a.is_string()) event.attendees.push_back(a.get<std::string>());
      }
    }
  }
  event.location = json_string(payload, "location");
  event.description = json_string(payload, "description");
  event.send_updates = json_string(payload, "sendUpdates");
  event.all_day = local_state::json_bool(payload, "allDay").value_or(false);
  event.with_meet = local_state::json_bool(payload, "withMeet").value_or(false);
  return event;
}

// The named calendar connection's address, only when it is an active one; with no
// named connection (or no such row), the first active calendar.
velto::Result<std::string> event_calendar(velto::Db& db, const local_state::Action& action) {
  const auto active = active_calendars(db);
  if (action.from_connection_id) {
    // An unreadable row counts as no such connection.
    if (auto address =
            local_state::connection_external_id(db, *action.from_connection_id, "calendar").value_or(std::nullopt)) {
      // A named calendar that is no longer active is refused and not replaced by the first active
      // one, so the event cannot land in a calendar other than the one chosen.
      if (!listed(active, *address)) return fail(std::string(kNoCalendarForEvent));
      return *address;
    }
  }
  if (active.empty()) return fail(std::string(kNoCalendarForEvent));
  return active.front();
}

// The payload has to be valid JSON, but its shape is only tested through its fields: "[]" parses,
// yields an empty from and to, and fails at that last check. The event goes to the account's
// "primary" calendar.
velto::Result<ResolvedCalendar> resolve_event(velto::Db& db, const local_state::Action& action) {
  if (!action.payload) return fail(std::string("event action missing payload"));
  auto payload = velto::parse_json(*action.payload);
  if (!payload) return fail("bad event payload: " + payload.error());
  auto account = event_calendar(db, action);
  if (!account) return fail(account.error());
  NewEvent event = read_new_event(*payload);
  if (event.from.empty() || event.to.empty()) return fail(std::string("event payload needs 'from' and 'to'"));
  return CalendarCreate{std::move(*account), "primary", std::move(event)};
}

// Here source_conversation_id holds the event id, and the payload is the bare status word, not
// JSON. The word is not checked until rsvp runs.
velto::Result<ResolvedCalendar> resolve_answer(velto::Db& db, const local_state::Action& action) {
  if (!action.source_conversation_id) return fail(std::string("rsvp action missing event id (source_conversation_id)"));
  if (!action.payload) return fail(std::string("rsvp action missing status (payload)"));
  auto event = local_state::event_calendar_of(db, *action.source_conversation_id);
  // A failed lookup and an event that is not stored are separate cases: the outer result holds the
  // error, the inner optional the missing row.
  if (!event) return fail("event lookup: " + event.error());
  if (!*event) return fail(std::string("event not found in the store — sync the calendar first"));
  std::string account = strip_account_prefix((*event)->account_id);
  const auto active = active_calendars(db);
  // The stored account id was lower-cased when the event was read, so the active addresses are
  // lower-cased to match it. Without that, an address stored with capitals would count as not
  // connected.
  const bool connected = std::any_of(active.begin(), active.end(),
                                     [&](const std::string& a) { return velto::to_lower_ascii(a) == account; });
  if (!connected) return fail(std::string(kNoCalendarForAnswer));
  return CalendarAnswer{std::move(account), std::move((*event)->calendar_id), *action.source_conversation_id,
                        *action.payload};
}

// floor rounds down to the start of the UTC day, also for times before 1970, where a truncating
// cast would round up.
std::string utc_date(std::chrono::system_clock::time_point t) {
  const std::chrono::year_month_day d{std::chrono::floor<std::chrono::days>(t)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

// One calendar's events as read, stored; a read that failed fails the same.
velto::Result<local_state::CalendarIngestCounts> store_events(const velto::Result<std::vector<CalendarEvent>>& read) {
  // The store is opened only once the read and the conversion have succeeded, so a failed fetch
  // touches no database.
  if (!read) return fail(read.error());
  auto records = calendar_events_json(*read);
  if (!records) return fail(records.error());
  auto db = local_state::init();
  if (!db) return fail(db.error());
  return local_state::ingest_calendar_events(*db, *records);
}

}  // namespace

velto::Result<ResolvedCalendar> resolve_calendar_action(velto::Db& db, const local_state::Action& action) {
  if (action.type == "event") return resolve_event(db, action);
  if (action.type == "rsvp") return resolve_answer(db, action);
  return fail("not a calendar action: " + action.type);
}

// Creating an event returns its id if gog reported one; an answer to an invitation succeeds with
// an empty optional. Errors keep their kind in both branches.
velto::KindResult<std::optional<std::string>> execute_calendar_action(const ResolvedCalendar& call) {
  if (const auto* create = std::get_if<CalendarCreate>(&call)) {
    return create_event(create->account, create->calendar_id, create->event);
  }
  const auto& answer = std::get<CalendarAnswer>(call);
  if (auto r = rsvp(answer.account, answer.calendar_id, answer.event_id, answer.status, std::nullopt); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return std::optional<std::string>();
}

CalendarWindow calendar_window() { return calendar_window(std::chrono::system_clock::now()); }

CalendarWindow calendar_window(std::chrono::system_clock::time_point now) {
  using std::chrono::seconds;
  // The window runs from 7 days back (604,800 seconds) to 60 days ahead (5,184,000 seconds), cut
  // to UTC dates. On 2024-03-10 it is 2024-03-03 to 2024-05-09.
  return {utc_date(now - seconds(604'800)), utc_date(now + seconds(5'184'000))};
}

// Without bounds the range runs from the epoch to the largest int64, and without a limit 200 is
// passed.
velto::Result<Json> list_events(const std::optional<int64_t>& from_ms, const std::optional<int64_t>& to_ms,
                                const std::optional<int64_t>& limit) {
  auto db = local_state::init();
  if (!db) return fail(db.error());
  return local_state::list_events(*db, from_ms.value_or(0), to_ms.value_or(std::numeric_limits<int64_t>::max()),
                                  limit.value_or(200));
}

velto::Status calendar_rsvp(velto_app::AppHandle& app, const std::string& event_id, const std::string& status) {
  local_state::EventCalendar event;
  {
    // The store is opened in its own scope so that the handle is released before gog runs, which
    // can block for a while. The event is moved out because it is needed after the scope ends.
    auto db = local_state::init();
    if (!db) return fail(db.error());
    auto found = local_state::event_calendar_of(*db, event_id);
    if (!found) return fail("event not found: " + found.error());
    if (!*found) return fail("event not found: " + std::string(velto::kNoRows));
    event = std::move(**found);
  }
  // gog gets the bare address, while set_event_response below needs the account id as stored,
  // prefix included. Only the error's text is passed on, since a Status has no kind.
  if (auto r = rsvp(strip_account_prefix(event.account_id), event.calendar_id, event_id, status, std::nullopt); !r) {
    return fail(std::move(r.error().message));
  }
  // gog has the answer; the store's copy is only a cache until the next sync.
  // A failure here is logged, not answered: the answer itself went through.
  if (auto db = local_state::init(); !db) {
    velto::log::warn(kLog, "calendar: rsvp for {} not recorded: {}", event_id, db.error());
  } else if (auto r = local_state::set_event_response(*db, event.account_id, event_id, status); !r) {
    velto::log::warn(kLog, "calendar: rsvp for {} not recorded: {}", event_id, r.error());
  }
  // Sent even when the store could not be updated, because the answer itself has gone through.
  app.emit("events-updated", Json());
  return {};
}

// The summary text is also the success value when there is nothing to sync: a named address that
// is not active gives kNoCalendars, not an error.
velto::Result<std::string> sync_calendar(const std::optional<std::string>& address) {
  std::vector<std::string> calendars;
  {
    auto db = local_state::init();
    if (!db) return fail(db.error());
    auto active = local_state::active_calendar_addresses(*db);
    if (!active) return fail(active.error());
    calendars = std::move(*active);
  }
  // Only an active, enabled calendar is synced, the named one included.
  if (address) calendars = listed(calendars, *address) ? std::vector<std::string>{*address} : std::vector<std::string>{};
  if (calendars.empty()) return std::string(kNoCalendars);
  const auto synced = sync_each_calendar(calendars);
  // By now every calendar has been tried. The first failure becomes the answer, but events already
  // stored for the other calendars stay.
  for (const auto& c : synced) {
    if (!c.stored) return fail(c.stored.error());
  }
  // Summed only after the loop above has found no failure, since a failed entry has no counts to
  // read. Two calendars with 3 and 4 events give "Synced 7 event(s) across 2 calendar(s)".
  uint64_t total = 0;
  for (const auto& c : synced) total += c.stored->events;
  return fmt::format("Synced {} event(s) across {} calendar(s)", total, calendars.size());
}

// One window is computed up front, so all calendars cover the same dates even if the run crosses
// midnight. fetched[i] belongs to calendars[i], and a failure stays in its own entry. Whether a
// calendar is active is not checked here; sync_calendar does that first.
std::vector<CalendarSync> sync_each_calendar(const std::vector<std::string>& calendars) {
  const CalendarWindow window = calendar_window();
  auto fetched = fetch_events_each(calendars, window.from, window.to, kSyncCalendarMaxEvents);
  std::vector<CalendarSync> out;
  out.reserve(calendars.size());
  for (size_t i = 0; i < calendars.size(); ++i) {
    out.push_back({calendars[i], store_events(fetched[i])});
  }
  return out;
}

velto::Result<std::string> connect_calendar(velto_app::AppState& state, velto_app::AppHandle& app,
                                            const std::string& address) {
  // Connecting has to come before the sync, because sync_calendar looks the address up among the
  // active calendars in the store and does nothing for one it does not find.
  auto connected = connect_account(state, address, "calendar", "Calendar", "calendar_enabled");
  if (!connected) return fail(connected.error());
  // The last callback holds `app` by reference, so `app` has to stay alive until the background
  // sync has finished.
  start_first_sync(
      app, "calendar", std::move(*connected),
      [](const std::string& addr, const FirstSyncProgress&) { return sync_calendar(addr); },
      [&app] { app.emit("events-updated", Json()); });
  return std::string("Calendar connected — syncing your agenda in the background");
}

// The setting's key has to be the one connect_calendar passes, or the two would act on different
// settings.
velto::Status disconnect_calendar(velto_app::AppState& state, const std::string& address) {
  return disconnect_account(state, address, local_state::disconnect_calendar_connection, local_state::active_calendar_addresses,
                            "calendar_enabled");
}

// Lists accounts without the calendar service as well; the page tells them apart by "hasCalendar".
// No accounts give an empty array.
velto::Result<velto::OrderedJson> gog_calendar_list() {
  auto accounts = list_calendar_accounts();
  if (!accounts) return fail(accounts.error());
  velto::OrderedJson out = velto::OrderedJson::array();
  for (const auto& a : *accounts) out.push_back(to_json(a));
  return out;
}

}  // namespace connectors
