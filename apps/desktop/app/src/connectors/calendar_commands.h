// The calendar commands the page calls (list the agenda, answer an invitation, sync,
// connect and disconnect a calendar, the accounts gog holds) and the two calendar action
// types of the ledger ("rsvp" and "event"), resolved under the caller's store lock and
// carried out without it. No lock is held while gog runs: list, answer and sync work on
// private store connections, connect and disconnect hold AppState's lock only for their
// store steps, and the first-sync thread is detached and takes no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "connectors/calendar.h"
#include "local_state/actions.h"
#include "local_state/calendar.h"
#include "core/app_state.h"
#include "velto/db.h"
#include "velto/json.h"
#include "velto/result.h"

namespace connectors {

inline constexpr std::string_view kNoCalendarForEvent = "no connected calendar to create the event in";
inline constexpr std::string_view kNoCalendarForAnswer = "no connected calendar for this event";
inline constexpr std::string_view kNoCalendars = "No calendars connected";

// A new event for an account's calendar.
struct CalendarCreate {
  std::string account;
  std::string calendar_id;  // always "primary"
  NewEvent event;
};
// An answer to an invitation stored under the account.
struct CalendarAnswer {
  std::string account;
  std::string calendar_id;
  std::string event_id;
  std::string status;  // checked only when sent
};
using ResolvedCalendar = std::variant<CalendarCreate, CalendarAnswer>;

// Reads only; the caller holds the store lock. Only an active, enabled calendar receives a
// new event or sends an answer.
velto::Result<ResolvedCalendar> resolve_calendar_action(velto::Db& db, const local_state::Action& action);
// Runs gog without any lock: the created event's id when gog reports one, else none.
// Its failures keep their kind (an unknown outcome, as create_event and rsvp give it).
velto::KindResult<std::optional<std::string>> execute_calendar_action(const ResolvedCalendar& call);

// The sync window: a week back and sixty days ahead of now, as UTC dates "YYYY-MM-DD".
struct CalendarWindow {
  std::string from;
  std::string to;
};
CalendarWindow calendar_window();
// One calendar's fetch over the window, for the command and the periodic sync alike.
inline constexpr uint32_t kSyncCalendarMaxEvents = 250;
CalendarWindow calendar_window(std::chrono::system_clock::time_point now);

// The stored events of [fromMs, toMs), at most limit (defaults 0, the largest, 200).
velto::Result<velto::Json> list_events(const std::optional<int64_t>& from_ms, const std::optional<int64_t>& to_ms,
                                       const std::optional<int64_t>& limit);
// Answers the invitation through gog, then records the answer and tells the page.
velto::Status calendar_rsvp(velto_app::AppHandle& app, const std::string& event_id, const std::string& status);
// The given active calendar, or every active calendar, over the sync window. Every one is
// synced even when another fails; the answer is then the first failing calendar's error.
velto::Result<std::string> sync_calendar(const std::optional<std::string>& address);

// One calendar synced: what was stored, or why not.
struct CalendarSync {
  std::string address;
  velto::Result<local_state::CalendarIngestCounts> stored;
};
// The one calendar sync, for the command and the periodic pass alike: the calendars read
// side by side over the sync window, then each stored, even when another could not be read.
std::vector<CalendarSync> sync_each_calendar(const std::vector<std::string>& calendars);
// Stores the calendar and starts its first sync on a thread of its own, which tells the page
// when it ends (kFirstSyncEvent).
velto::Result<std::string> connect_calendar(velto_app::AppState& state, velto_app::AppHandle& app,
                                            const std::string& address);
velto::Status disconnect_calendar(velto_app::AppState& state, const std::string& address);
// Every account gog holds, with whether it may read the calendar.
velto::Result<velto::OrderedJson> gog_calendar_list();

}  // namespace connectors
