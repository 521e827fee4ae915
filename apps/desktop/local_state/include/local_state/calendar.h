// Calendar events and their attendees: the calendar connector's records stored by
// (account, id) with every column replaced on each delivery, attendees replaced with their
// event, people derived from the attendees, and the events of a window of time listed with
// their attendees for the Agenda. Plain functions over a borrowed connection; no transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_state/row_reading.h"
#include "velto/db.h"
#include "velto/json.h"
#include "velto/result.h"

namespace local_state {

// The domain under which the calendar service addresses rooms and equipment; an attendee
// whose address contains it (case-sensitive) becomes no person.
inline constexpr std::string_view kResourceCalendarDomain = "resource.calendar.google.com";

struct CalendarIngestCounts {
  uint64_t events = 0;
  uint64_t attendees = 0;
};

// Stores each event object of the array (one without "accountId" or "id" is skipped) with
// its attendees; attendees other than the user and resource calendars become handles
// "calendar:<email>" with a person behind them (that derivation's failure is ignored). A
// value that is not an array stores nothing. The first failure ends the ingest with its
// context and SQLite's text; the events stored before it stay.
velto::Result<CalendarIngestCounts> ingest_calendar_events(velto::Db& db, const velto::Json& events);

// One attendee of a stored event.
struct EventAttendee {
  Cell<std::string> email;
  Cell<std::optional<std::string>> display_name, response_status;
  Cell<bool> organizer, is_self;
  bool operator==(const EventAttendee&) const = default;
};

// One stored event with its attendees (the user first, then by email).
struct CalendarEvent {
  Cell<std::string> account_id, id, calendar_id;
  Cell<std::optional<std::string>> summary, location, status, start_at, end_at;
  Cell<int64_t> start_ms;
  Cell<bool> all_day;
  Cell<std::optional<std::string>> timezone, organizer_email, response_status, event_type, html_link, hangout_link;
  // The stored meeting links and attachments; null when absent or not JSON.
  velto::Json meeting_links, attachments;
  std::vector<EventAttendee> attendees;
  // Why the attendees stop short (those read before it stay); empty when all were read.
  std::string attendees_error;
  bool operator==(const CalendarEvent&) const = default;
};

// How read_events fails: its contexts, and the context with which an attendee query that
// cannot be prepared fails the read; without one, every event is left without attendees.
struct EventReadContexts {
  ReadContexts events;
  std::optional<std::string_view> attendees_prepare;
};

// The events whose start_ms lies in [from_ms, to_ms), cancelled ones left out, in start
// order, at most limit. An event whose account or id cannot be read has no attendees.
// Failures: the contexts and SQLite's text; a bad cell stays in its cell.
velto::Result<std::vector<CalendarEvent>> read_events(velto::Db& db, int64_t from_ms, int64_t to_ms, int64_t limit,
                                                      const EventReadContexts& contexts);

// The fields that the Agenda's and the agent's objects of an event share, by their keys,
// whatever the cells hold: all but the calendar, the links, the attachments and the attendees.
velto::Json event_fields(const CalendarEvent& e);

// The same events for the Agenda: a JSON array of objects with camelCase keys, an event with
// a bad cell left out, an attendee without a readable address left out, and no attendees
// where their query failed.
velto::Result<velto::Json> list_events(velto::Db& db, int64_t from_ms, int64_t to_ms, int64_t limit);

// Where a stored event lives: its account (as stored, with its "email:" prefix) and its
// calendar ("primary" when none is recorded).
struct EventCalendar {
  std::string account_id;
  std::string calendar_id;
};
// The first stored row of the event id; none without one. Errors are SQLite's text.
velto::Result<std::optional<EventCalendar>> event_calendar_of(velto::Db& db, std::string_view event_id);
// Records the user's answer to an invitation on the stored copy ("record event response: "
// and SQLite's text on failure).
velto::Status set_event_response(velto::Db& db, std::string_view account_id, std::string_view event_id,
                                 std::string_view response_status);

}  // namespace local_state
