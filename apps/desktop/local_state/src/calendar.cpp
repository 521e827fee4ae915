/*
 * Stores calendar events and their attendees in SQLite and reads them back for a time window.
 * ingest_calendar_events takes a JSON array, upserts an event by account and id, replaces its
 * attendee rows and at the end hands the guests on as people. read_events walks the window and
 * runs a second statement per event for the attendees; list_events turns the result into JSON
 * through event_json and event_fields. Cells carry their own read errors, so a bad cell costs one
 * event or attendee, not the list. SELECT column orders and the cell numbers in the row readers
 * must change together.
 */
#include "local_state/calendar.h"

#include <optional>
#include <string>

#include "local_state/bridge_document.h"
#include "local_state/people.h"
#include "local_state/row_reading.h"

namespace local_state {

using velto::fail;
using velto::Json;

namespace {

// The conflict key is the pair (account_id, id), so one event id seen under two accounts makes two
// rows. An update overwrites all the other columns, so a field missing from the newer payload
// replaces the stored value too.
constexpr std::string_view kUpsertEvent =
    "INSERT INTO events (account_id, id, calendar_id, summary, description, location, status, start_at, end_at, "
    "start_ms, all_day, timezone, recurring_event_id, organizer_email, organizer_self, response_status, event_type, "
    "html_link, hangout_link, conference_json, attachments_json, etag, updated_at_platform, synced_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, "
    "datetime('now')) "
    "ON CONFLICT(account_id, id) DO UPDATE SET calendar_id = excluded.calendar_id, summary = excluded.summary, "
    "description = excluded.description, location = excluded.location, status = excluded.status, "
    "start_at = excluded.start_at, end_at = excluded.end_at, start_ms = excluded.start_ms, "
    "all_day = excluded.all_day, timezone = excluded.timezone, recurring_event_id = excluded.recurring_event_id, "
    "organizer_email = excluded.organizer_email, organizer_self = excluded.organizer_self, "
    "response_status = excluded.response_status, event_type = excluded.event_type, "
    "html_link = excluded.html_link, hangout_link = excluded.hangout_link, "
    "conference_json = excluded.conference_json, attachments_json = excluded.attachments_json, "
    "etag = excluded.etag, updated_at_platform = excluded.updated_at_platform, synced_at = excluded.synced_at";

// Runs before the inserts of an event, so a guest who has left the list does not linger.
constexpr std::string_view kClearAttendees = "DELETE FROM event_attendees WHERE account_id = ?1 AND event_id = ?2";
constexpr std::string_view kInsertAttendee =
    "INSERT OR REPLACE INTO event_attendees (account_id, event_id, email, display_name, response_status, optional, "
    "organizer, is_self) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

// The window is half open: an event starting exactly at ?2 belongs to the next window, and a NULL
// start_ms matches none. The IS NULL test is needed because NULL != 'cancelled' yields NULL, which
// would drop events without a status.
constexpr std::string_view kListEvents =
    "SELECT account_id, id, calendar_id, summary, location, status, start_at, end_at, start_ms, all_day, timezone, "
    "organizer_email, response_status, event_type, html_link, hangout_link, conference_json, attachments_json "
    "FROM events WHERE start_ms >= ?1 AND start_ms < ?2 AND (status IS NULL OR status != 'cancelled') "
    "ORDER BY start_ms ASC LIMIT ?3";
// The user's own row comes first, then the others by address.
constexpr std::string_view kListAttendees =
    "SELECT email, display_name, response_status, organizer, is_self FROM event_attendees "
    "WHERE account_id = ?1 AND event_id = ?2 ORDER BY is_self DESC, email ASC";

// An empty string counts as missing, so it can never become part of a row's key.
std::optional<std::string> non_empty_string(const Json& obj, std::string_view key) {
  auto s = json_string(obj, key);
  if (s && s->empty()) return std::nullopt;
  return s;
}

bool flag(const Json& obj, std::string_view key) { return json_bool(obj, key).value_or(false); }

// Prepared statements are kept for the whole ingest; each run rebinds from a reset.
velto::Result<int64_t> run_again(velto::Stmt& st) {
  // The outcome is taken before the reset, so the caller still gets the error of this run.
  auto n = st.run();
  st.reset();
  return n;
}

EventAttendee read_attendee(const velto::Stmt& st) {
  return {text_cell(st, 0), opt_text_cell(st, 1), opt_text_cell(st, 2), flag_cell(st, 3), flag_cell(st, 4)};
}

// Cell numbers follow the columns of kListEvents. The two empty members at the end are the
// attendee list and its error, which read_events fills in later.
CalendarEvent read_event(const velto::Stmt& st) {
  return {text_cell(st, 0),      text_cell(st, 1),      text_cell(st, 2),      opt_text_cell(st, 3),
          opt_text_cell(st, 4),  opt_text_cell(st, 5),  opt_text_cell(st, 6),  opt_text_cell(st, 7),
          int64_cell(st, 8),     flag_cell(st, 9),      opt_text_cell(st, 10), opt_text_cell(st, 11),
          opt_text_cell(st, 12), opt_text_cell(st, 13), opt_text_cell(st, 14), opt_text_cell(st, 15),
          stored_json(st, 16),   stored_json(st, 17),   {},                    {}};
}

// The event's attendees, up to a step that fails.
void read_attendees(velto::Stmt& st, CalendarEvent& event) {
  // One statement serves all events of a read, and SQLite refuses to bind while a statement is
  // mid-step, so the reset comes first.
  st.reset();
  st.bind_all(event.account_id.value, event.id.value);
  for (;;) {
    auto more = st.step();
    if (!more) {
      // Rows read before the failure stay in the event; the error text is what marks the list as
      // incomplete.
      event.attendees_error = more.error();
      return;
    }
    if (!*more) return;
    event.attendees.push_back(read_attendee(st));
  }
}

// The Agenda's object of an event, or nothing when one of its cells is bad.
std::optional<Json> event_json(const CalendarEvent& e) {
  // The links, attachments and attendees are not part of this test, so trouble there does not hide
  // the event.
  if (!first_cell_error(e.account_id, e.id, e.calendar_id, e.summary, e.location, e.status, e.start_at, e.end_at,
                        e.start_ms, e.all_day, e.timezone, e.organizer_email, e.response_status, e.event_type,
                        e.html_link, e.hangout_link)
           .empty()) {
    return std::nullopt;
  }
  Json attendees = Json::array();
  // A list that broke off is shown as empty rather than as a shorter list that looks complete.
  if (e.attendees_error.empty()) {
    for (const EventAttendee& a : e.attendees) {
      if (!a.email.error.empty()) continue;
      // The page reads what it can of the rest.
      attendees.push_back({{"email", cell_json(a.email)},
                           {"displayName", cell_json(a.display_name)},
                           {"responseStatus", cell_json(a.response_status)},
                           {"organizer", a.organizer.value},
                           {"isSelf", a.is_self.value}});
    }
  }
  Json out = event_fields(e);
  out["calendarId"] = cell_json(e.calendar_id);
  out["meetingLinks"] = e.meeting_links;
  out["attachments"] = e.attachments;
  out["attendees"] = std::move(attendees);
  return out;
}

}  // namespace

// Holds the fields shared by users of a CalendarEvent; event_json adds the calendar, links,
// attachments and attendees on top.
Json event_fields(const CalendarEvent& e) {
  return Json{{"accountId", cell_json(e.account_id)},
              {"id", cell_json(e.id)},
              {"summary", cell_json(e.summary)},
              {"location", cell_json(e.location)},
              {"status", cell_json(e.status)},
              {"startAt", cell_json(e.start_at)},
              {"endAt", cell_json(e.end_at)},
              {"startMs", cell_json(e.start_ms)},
              {"allDay", cell_json(e.all_day)},
              {"timezone", cell_json(e.timezone)},
              {"organizerEmail", cell_json(e.organizer_email)},
              {"responseStatus", cell_json(e.response_status)},
              {"eventType", cell_json(e.event_type)},
              {"htmlLink", cell_json(e.html_link)},
              {"hangoutLink", cell_json(e.hangout_link)}};
}

// Opens no transaction: when the third event fails, the first two stay written unless the caller
// has a transaction around the call, and the counts are lost with the error.
velto::Result<CalendarIngestCounts> ingest_calendar_events(velto::Db& db, const Json& events) {
  CalendarIngestCounts counts;
  // Anything but an array is an empty batch with zero counts, not an error.
  if (!events.is_array()) return counts;
  // A failed prepare is reported at the first use of its statement, so a batch without a usable
  // event succeeds regardless, and a broken attendee insert matters only once a guest with an
  // address turns up.
  auto upsert = db.prepare(kUpsertEvent);
  auto clear = db.prepare(kClearAttendees);
  auto insert = db.prepare(kInsertAttendee);
  Json conversations = Json::array();
  for (const Json& event : events) {
    auto account = non_empty_string(event, "accountId");
    auto id = non_empty_string(event, "id");
    // Entries without a usable key are passed over and not counted.
    if (!account || !id) continue;
    if (!upsert) return fail("upsert event " + *id + ": " + upsert.error());
    // The values must stay in the order of ?1 to ?23 in kUpsertEvent. A missing calendarId is
    // stored as "primary", the same fallback event_calendar_of uses for NULL.
    upsert->bind_all(*account, *id, json_string(event, "calendarId").value_or("primary"),
                     json_string(event, "summary"), json_string(event, "description"),
                     json_string(event, "location"), json_string(event, "status"), json_string(event, "startAt"),
                     json_string(event, "endAt"), json_integer(event, "startMs"), flag(event, "allDay"),
                     json_string(event, "timezone"), json_string(event, "recurringEventId"),
                     json_string(event, "organizerEmail"), flag(event, "organizerSelf"),
                     json_string(event, "responseStatus"), json_string(event, "eventType"),
                     json_string(event, "htmlLink"), json_string(event, "hangoutLink"),
                     json_value_text(event, "meetingLinks"), json_value_text(event, "attachments"),
                     json_string(event, "etag"), json_string(event, "updatedAtPlatform"));
    if (auto r = run_again(*upsert); !r) return fail("upsert event " + *id + ": " + r.error());

    if (!clear) return fail("clear attendees: " + clear.error());
    // Runs even when the payload has no attendees array, so such an event ends up with no attendee
    // rows.
    clear->bind_all(*account, *id);
    if (auto r = run_again(*clear); !r) return fail("clear attendees: " + r.error());

    Json participants = Json::array();
    // Only an object has both keys, so the event is one here.
    if (auto list = event.find("attendees"); list != event.end() && list->is_array()) {
      for (const Json& attendee : *list) {
        auto email = non_empty_string(attendee, "email");
        if (!email) continue;
        if (!insert) return fail("insert attendee: " + insert.error());
        const auto name = json_string(attendee, "displayName");
        const bool is_self = flag(attendee, "isSelf");
        insert->bind_all(*account, *id, *email, name, json_string(attendee, "responseStatus"),
                         flag(attendee, "optional"), flag(attendee, "organizer"), is_self);
        if (auto r = run_again(*insert); !r) return fail("insert attendee: " + r.error());
        // Counts inserts, so an address listed twice in one event adds two.
        ++counts.attendees;
        // The user and addresses containing kResourceCalendarDomain are stored as attendees but
        // are not passed on as people.
        if (is_self || email->find(kResourceCalendarDomain) != std::string::npos) continue;
        participants.push_back({{"id", *email}, {"name", name.value_or(*email)}, {"email", *email}});
      }
    }
    ++counts.events;
    // The event id serves as the conversation id. An event "e1" with the user and one guest gives
    // one conversation "e1" with one participant; an event with the user alone gives none.
    if (!participants.empty()) conversations.push_back({{"conversationId", *id}, {"participants", participants}});
  }
  if (!conversations.empty()) {
    // People are a by-product of the agenda: their failure never fails the events.
    (void)ingest_people_from_conversations(db, {{"platforms", {{"calendar", {{"conversations", conversations}}}}}});
  }
  return counts;
}

// The contexts are the prefixes for error texts, so callers can share the read and still report
// under their own names.
velto::Result<std::vector<CalendarEvent>> read_events(velto::Db& db, int64_t from_ms, int64_t to_ms, int64_t limit,
                                                      const EventReadContexts& contexts) {
  auto st = db.prepare(kListEvents);
  if (!st) return fail(std::string(contexts.events.prepare) + st.error());
  auto attendees = db.prepare(kListAttendees);
  // With an attendees_prepare text a failed prepare ends the call. Without one the events are
  // still returned, each carrying the error in attendees_error.
  if (!attendees && contexts.attendees_prepare) return fail(std::string(*contexts.attendees_prepare) + attendees.error());
  st->bind_all(from_ms, to_ms, limit);
  return collect_rows<std::vector<CalendarEvent>>(
      *st, contexts.events.query, contexts.events.collect, [&](const velto::Stmt& row) -> velto::Result<CalendarEvent> {
        CalendarEvent event = read_event(row);
        if (!attendees) {
          event.attendees_error = attendees.error();
        } else if (event.account_id.error.empty() && event.id.error.empty()) {
          // Reached only when both key cells were readable, since the lookup binds them.
          read_attendees(*attendees, event);
        }
        return event;
      });
}

// The limit applies to rows read, before event_json drops the unreadable ones, so the array can be
// shorter than the limit although more events exist.
velto::Result<Json> list_events(velto::Db& db, int64_t from_ms, int64_t to_ms, int64_t limit) {
  constexpr std::string_view kQuery = "query list_events: ";
  auto events = read_events(db, from_ms, to_ms, limit, {{"prepare list_events: ", kQuery, kQuery}, "prepare attendees: "});
  if (!events) return fail(events.error());
  Json out = Json::array();
  for (const CalendarEvent& e : *events) {
    if (auto j = event_json(e)) out.push_back(std::move(*j));
  }
  return out;
}

}  // namespace local_state

namespace local_state {

// Looks the event up by id alone, for callers that do not know the account.
velto::Result<std::optional<EventCalendar>> event_calendar_of(velto::Db& db, std::string_view event_id) {
  auto st = db.prepare("SELECT account_id, COALESCE(calendar_id,'primary') FROM events WHERE id = ?1 LIMIT 1");
  if (!st) return velto::fail(st.error());
  st->bind(1, event_id);
  auto row = st->step();
  if (!row) return velto::fail(row.error());
  // An unknown event is a success with an empty value, which keeps it apart from a failed read.
  if (!*row) return std::optional<EventCalendar>();
  EventCalendar found;
  std::string err;
  take_column(st->get_text(0), found.account_id, err);
  take_column(st->get_text(1), found.calendar_id, err);
  if (!err.empty()) return velto::fail(err);
  return std::optional<EventCalendar>(std::move(found));
}

// The value run_bound returns is dropped, so the caller is not told whether a row matched. The
// next ingest of the event overwrites the response with the payload's.
velto::Status set_event_response(velto::Db& db, std::string_view account_id, std::string_view event_id,
                                 std::string_view response_status) {
  auto r = run_bound(db, "UPDATE events SET response_status = ?1 WHERE account_id = ?2 AND id = ?3",
                     "record event response: ", response_status, account_id, event_id);
  if (!r) return velto::fail(r.error());
  return {};
}

}  // namespace local_state
