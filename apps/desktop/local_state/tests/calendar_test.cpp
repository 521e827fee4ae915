// The calendar events table: each delivery replaces the stored event and its attendees,
// attendees become people, and a window of the agenda is listed with its attendees.
#include "local_state/calendar.h"

#include <gtest/gtest.h>

#include "local_state_testing/store_fixture.h"

namespace {

using velto::Json;

// Adds a write helper and a listing helper to the store fixture, so that a failed call reports its
// own error text.
class CalendarEvents : public velto_testing::FreshStore {
 protected:
  // The ASSERT leaves only this helper: a failed ingest marks the test as failed, but the calling
  // test goes on to its next line.
  void ingest(const Json& events) {
    auto r = local_state::ingest_calendar_events(db_, events);
    ASSERT_TRUE(r) << r.error();
  }
  // Gives the ids in the order list_events returned them. As the function is not void it uses
  // EXPECT, and after a failed read it returns an empty list.
  std::vector<std::string> listed_ids(int64_t from, int64_t to, int64_t limit = 200) {
    auto r = local_state::list_events(db_, from, to, limit);
    EXPECT_TRUE(r) << r.error();
    std::vector<std::string> ids;
    if (r)
      for (const auto& e : *r) ids.push_back(e["id"].get<std::string>());
    return ids;
  }
};

// Builds the smallest event the tests store, then merges extra over it. A key in both takes the
// value from extra, so {"startMs", 100} replaces the default 1000.
Json event(const std::string& id, Json extra = Json::object()) {
  Json e = {{"accountId", "email:me@x.com"}, {"id", id}, {"startMs", 1000}};
  e.update(extra);
  return e;
}

TEST_F(CalendarEvents, EachDeliveryReplacesTheStoredEvent) {
  // In the JSON library's brace syntax, a list made up only of pairs that begin with a string
  // becomes an object and other lists become arrays. This is therefore an object whose "attendees"
  // is an array of two objects.
  const Json two = {{"attendees", {{{"email", "a@y.com"}}, {{"email", "b@y.com"}}}}};
  // The deliveries are ingested in order, each by its own call, and the query then boils the
  // stored state down to one text.
  struct Case {
    const char* name;
    std::vector<Json> deliveries;
    std::string query;
    std::string expected;
  };
  // In the first case the second delivery lacks both summary and allDay, so they fall back to NULL
  // and 0, giving "null|0". The ifnull is needed because SQL's || yields NULL if either side is
  // NULL. "1Last" packs two checks into one text: a single row, holding the later name.
  const std::vector<Case> cases = {
      {"a summary left out is cleared",
       {event("e", {{"summary", "Standup"}, {"allDay", true}}), event("e")},
       "SELECT ifnull(summary, 'null') || '|' || all_day FROM events",
       "null|0"},
      {"an empty attendee list clears them", {event("e", two), event("e", {{"attendees", Json::array()}})},
       "SELECT count(*) FROM event_attendees", "0"},
      {"no attendee list clears them", {event("e", two), event("e")}, "SELECT count(*) FROM event_attendees", "0"},
      {"no calendar id is primary", {event("e")}, "SELECT calendar_id FROM events", "primary"},
      {"an address listed twice keeps its last values",
       {event("e", {{"attendees", {{{"email", "a@y.com"}, {"displayName", "First"}},
                                   {{"email", "a@y.com"}, {"displayName", "Last"}}}}})},
       "SELECT count(*) || display_name FROM event_attendees", "1Last"},
      {"events without an account or id are skipped",
       {Json::array({{{"id", "x"}}, {{"accountId", "email:me@x.com"}, {"id", ""}}, 5})},
       "SELECT count(*) FROM events", "0"},
      {"links and attachments kept as compact JSON",
       {event("e", {{"meetingLinks", {{{"uri", "u"}, {"kind", "video"}}}}, {"attachments", "plain"}})},
       "SELECT conference_json || attachments_json FROM events", R"([{"kind":"video","uri":"u"}]"plain")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store and reuse the id "e", so rows left from one case would change the
    // counts of the next.
    exec("DELETE FROM events; DELETE FROM event_attendees;");
    // A lone event is wrapped, since ingest stores events only from an array; a case that needs
    // odd elements side by side brings its own array.
    for (const Json& d : c.deliveries) ingest(d.is_array() ? d : Json::array({d}));
    EXPECT_EQ(text(c.query), c.expected);
  }
}

TEST_F(CalendarEvents, CountsAndTheValuesThatStoreNothing) {
  // Of the three attendees only the first has a usable address. The one without an email and the
  // one with an empty email are skipped, so the count is 1 and both events are still stored.
  auto counts = local_state::ingest_calendar_events(
      db_, Json::array({event("e1", {{"attendees", {{{"email", "a@y.com"}}, {{"name", "no email"}}, {{"email", ""}}}}}),
                        event("e2")}));
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->events, 2u);
  EXPECT_EQ(counts->attendees, 1u);
  // These braces build an object with the key "0", not an array. Such a value is accepted without
  // error and stores nothing, so the table still holds two events afterwards.
  auto none = local_state::ingest_calendar_events(db_, {{"0", event("e3")}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->events + none->attendees, 0u);
  EXPECT_EQ(count("SELECT count(*) FROM events"), 2);
}

TEST_F(CalendarEvents, AttendeesBecomePeopleExceptTheUserAndRooms) {
  // Built from the constant the code itself exports, so the address stays a room if that domain is
  // changed.
  const std::string room = "c_123@" + std::string(local_state::kResourceCalendarDomain);
  ingest(Json::array({event("e", {{"attendees",
                                    {{{"email", "ann@y.com"}, {"displayName", "Ann Lee"}},
                                     {{"email", "bob@y.com"}},
                                     {{"email", "me@x.com"}, {"isSelf", true}, {"displayName", "Me"}},
                                     {{"email", room}, {"displayName", "Room 1"}},
                                     // The test is case-sensitive: this one is not a room.
                                     {{"email", "c_9@RESOURCE.calendar.google.com"}}}}})}));
  // The user and the room are left out of the people only; as attendees of the event all five are
  // stored.
  EXPECT_EQ(count("SELECT count(*) FROM event_attendees"), 5);
  // The inner ORDER BY fixes the order in which group_concat meets the rows. A handle's id is
  // "calendar:" followed by the address as delivered, with its case kept.
  EXPECT_EQ(text("SELECT group_concat(id, ' ') FROM (SELECT id FROM person_handles ORDER BY id)"),
            "calendar:ann@y.com calendar:bob@y.com calendar:c_9@RESOURCE.calendar.google.com");
  EXPECT_EQ(text("SELECT p.display_name FROM people p JOIN person_handles h ON h.person_id = p.id "
                 "WHERE h.id = 'calendar:ann@y.com'"),
            "Ann Lee");
}

TEST_F(CalendarEvents, ListingAWindow) {
  // The event without a status guards against a plain SQL comparison with 'cancelled', which is
  // NULL for a NULL status and would drop the row.
  ingest(Json::array({event("at100", {{"startMs", 100}, {"status", "confirmed"}}),
                      event("cancelled", {{"startMs", 150}, {"status", "cancelled"}}),
                      event("no-status", {{"startMs", 200}}), event("at300", {{"startMs", 300}})}));
  struct Case {
    int64_t from, to, limit;
    std::vector<std::string> ids;
  };
  // The window 101 to 301 misses the event at 100 and takes those at 200 and 300. The last case
  // shows that cancelled events are removed before the limit applies: the one at 150 is second by
  // time, yet the two places go to at100 and no-status.
  const std::vector<Case> cases = {
      {100, 300, 200, {"at100", "no-status"}},  // the start is in, the end is out
      {101, 301, 200, {"no-status", "at300"}},
      {0, 100, 200, {}},
      {0, 1000, 2, {"at100", "no-status"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listed_ids(c.from, c.to, c.limit), c.ids) << c.from << ".." << c.to << " limit " << c.limit;
  }
  // Cancelled events are hidden from the listing, not deleted from the table.
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE id = 'cancelled'"), 1);
}

TEST_F(CalendarEvents, AListedEventWithItsAttendees) {
  // Both events start at 1000, so their order in the listing is not relied on. The attendees are
  // delivered out of order on purpose, and "description" and "optional" are given to show that the
  // listing leaves them out.
  ingest(Json::array({event("e", {{"summary", "Plan"},
                                  {"startAt", "2025-03-01T10:00:00+02:00"},
                                  {"allDay", false},
                                  {"description", "not listed"},
                                  {"meetingLinks", {{{"kind", "video"}, {"uri", "https://meet/x"}}}},
                                  {"attendees",
                                   {{{"email", "zed@y.com"}, {"responseStatus", "accepted"}, {"optional", true}},
                                    {{"email", "me@x.com"}, {"isSelf", true}},
                                    {{"email", "amy@y.com"}, {"organizer", true}, {"displayName", "Amy"}}}}}),
                      event("broken")}));
  // The columns are overwritten directly because ingest writes valid JSON. Text that cannot be
  // parsed must become null for that field alone, while the attachments in the same row still
  // read.
  exec("UPDATE events SET conference_json = '{not json', attachments_json = '[1]' WHERE id = 'broken'");
  auto listed = local_state::list_events(db_, 0, 2000, 10);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  // Fields with no value appear as null instead of being left out. The user comes first among the
  // attendees, then amy before zed by address, although zed was delivered first.
  const Json expected = Json::parse(R"({"accountId":"email:me@x.com","id":"e","calendarId":"primary","summary":"Plan",
      "location":null,"status":null,"startAt":"2025-03-01T10:00:00+02:00","endAt":null,"startMs":1000,"allDay":false,
      "timezone":null,"organizerEmail":null,"responseStatus":null,"eventType":null,"htmlLink":null,"hangoutLink":null,
      "meetingLinks":[{"kind":"video","uri":"https://meet/x"}],"attachments":null,"attendees":[
      {"email":"me@x.com","displayName":null,"responseStatus":null,"organizer":false,"isSelf":true},
      {"email":"amy@y.com","displayName":"Amy","responseStatus":null,"organizer":true,"isSelf":false},
      {"email":"zed@y.com","displayName":null,"responseStatus":"accepted","organizer":false,"isSelf":false}]})");
  // Picks the two events by id, whichever came first.
  const Json& first = (*listed)[0]["id"] == "e" ? (*listed)[0] : (*listed)[1];
  const Json& broken = (*listed)[0]["id"] == "e" ? (*listed)[1] : (*listed)[0];
  EXPECT_EQ(first, expected);
  EXPECT_EQ(broken["meetingLinks"], nullptr);
  EXPECT_EQ(broken["attachments"], Json::parse("[1]"));
  // An event without attendees lists an empty array, not null.
  EXPECT_EQ(broken["attendees"], Json::array());
}

TEST_F(CalendarEvents, FailuresNameTheirStep) {
  // The triggers make SQLite refuse one chosen event and one chosen attendee with a known message,
  // so a failure can be placed in the middle of a delivery.
  exec("CREATE TRIGGER refuse_event BEFORE INSERT ON events WHEN NEW.id = 'e2' BEGIN SELECT RAISE(ABORT, 'no'); END;"
       "CREATE TRIGGER refuse_attendee BEFORE INSERT ON event_attendees WHEN NEW.email = 'bad@y.com' "
       "BEGIN SELECT RAISE(ABORT, 'nope'); END;");
  const Json ann = {{"attendees", {{{"email", "ann@y.com"}}}}};
  // e1 is stored, e2 is refused and e3 is never reached. The error names the step and the event id
  // ahead of SQLite's message.
  auto r = local_state::ingest_calendar_events(db_, Json::array({event("e1", ann), event("e2", ann), event("e3")}));
  EXPECT_EQ(r.error(), "upsert event e2: no");
  EXPECT_EQ(count("SELECT count(*) FROM events"), 1);  // what came before stays
  EXPECT_EQ(count("SELECT count(*) FROM person_handles"), 0);  // people only after the last event
  r = local_state::ingest_calendar_events(db_, Json::array({event("e4", {{"attendees", {{{"email", "bad@y.com"}}}}})}));
  EXPECT_EQ(r.error(), "insert attendee: nope");

  // The attendee table goes first, while the event query can still be prepared, so the error comes
  // from the attendee step. Once events is gone too, the event query is the one reported, as it is
  // prepared earlier.
  exec("DROP TABLE event_attendees");
  EXPECT_TRUE(local_state::list_events(db_, 0, 2000, 10).error().starts_with("prepare attendees: "));
  exec("DROP TABLE events");
  EXPECT_TRUE(local_state::list_events(db_, 0, 2000, 10).error().starts_with("prepare list_events: "));
}

}  // namespace

namespace {

TEST_F(CalendarEvents, WhereAStoredEventLivesAndItsRecordedAnswer) {
  ingest(Json::array({event("e1", {{"calendarId", "team@x.com"}}), event("e2")}));
  // As the unknown id below shows, finding no event is a success holding nothing; an error is kept
  // for a query that could not run.
  auto found = local_state::event_calendar_of(db_, "e1");
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->account_id, "email:me@x.com");
  EXPECT_EQ((*found)->calendar_id, "team@x.com");
  auto primary = local_state::event_calendar_of(db_, "e2");
  ASSERT_TRUE(primary && *primary);
  EXPECT_EQ((*primary)->calendar_id, "primary");
  auto none = local_state::event_calendar_of(db_, "nope");
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);

  ASSERT_TRUE(local_state::set_event_response(db_, "email:me@x.com", "e1", "accepted"));
  // Another account's event of the same id is not touched.
  ASSERT_TRUE(local_state::set_event_response(db_, "email:other@x.com", "e2", "declined"));
  EXPECT_EQ(text("SELECT response_status FROM events WHERE id = 'e1'"), "accepted");
  // The declined answer matched no row and still counted as success. COALESCE turns the NULL that
  // remains into a text that can be compared.
  EXPECT_EQ(text("SELECT COALESCE(response_status, 'unset') FROM events WHERE id = 'e2'"), "unset");

  exec("DROP TABLE event_attendees; DROP TABLE events");
  auto failed = local_state::set_event_response(db_, "email:me@x.com", "e1", "accepted");
  ASSERT_FALSE(failed);
  // Recording an answer puts its step name before SQLite's message, while the lookup below passes
  // the message on bare.
  EXPECT_EQ(failed.error(), "record event response: no such table: events");
  auto unread = local_state::event_calendar_of(db_, "e1");
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error(), "no such table: events");
}

}  // namespace

namespace {

using velto_testing::clean;
using velto_testing::some;

// Every column of the event and its attendees holds its own value, so two fields read from
// each other's column fail; attendees come the user first, then by address.
TEST_F(CalendarEvents, EachColumnReadsIntoItsOwnField) {
  // Written with SQL instead of ingest so that the test sets every column itself and covers the
  // read alone.
  exec("INSERT INTO events (account_id, id, calendar_id, summary, location, status, start_at, end_at, start_ms, "
       "all_day, timezone, organizer_email, response_status, event_type, html_link, hangout_link, conference_json, "
       "attachments_json) VALUES ('acct', 'ev', 'cal', 'sum', 'loc', 'confirmed', 'start', 'end', 5, 1, 'tz', "
       "'org@x', 'accepted', 'default', 'https://cal/ev', 'https://meet/ev', '[{\"uri\":\"m\"}]', '[{\"a\":1}]')");
  // b@x comes first both by insertion and by address, so finding me@x ahead of it in the result
  // can only come from is_self.
  exec("INSERT INTO event_attendees (account_id, event_id, email, display_name, response_status, organizer, is_self) "
       "VALUES ('acct', 'ev', 'b@x', 'Bea', 'tentative', 1, 0), ('acct', 'ev', 'me@x', 'Me', 'declined', 0, 1)");
  // read_events answers typed cells, where list_events gives JSON; the empty last argument leaves
  // its options at their defaults.
  auto events = local_state::read_events(db_, 0, 10, 10, {});
  ASSERT_TRUE(events) << events.error();
  // The attendees are filled by position: address, name, answer, organizer flag, then the flag for
  // the user. An empty attendees_error means their query ran.
  const local_state::CalendarEvent want{
      .account_id = clean<std::string>("acct"), .id = clean<std::string>("ev"),
      .calendar_id = clean<std::string>("cal"), .summary = some("sum"), .location = some("loc"),
      .status = some("confirmed"), .start_at = some("start"), .end_at = some("end"),
      .start_ms = clean<int64_t>(5), .all_day = clean(true), .timezone = some("tz"),
      .organizer_email = some("org@x"), .response_status = some("accepted"), .event_type = some("default"),
      .html_link = some("https://cal/ev"), .hangout_link = some("https://meet/ev"),
      .meeting_links = Json::parse(R"([{"uri":"m"}])"), .attachments = Json::parse(R"([{"a":1}])"),
      .attendees = {{clean<std::string>("me@x"), some("Me"), some("declined"), clean(false), clean(true)},
                    {clean<std::string>("b@x"), some("Bea"), some("tentative"), clean(true), clean(false)}},
      .attendees_error = {}};
  ASSERT_EQ(events->size(), 1u);
  EXPECT_TRUE(events->front() == want);
}

TEST_F(CalendarEvents, AnAttendeeQueryThatCannotBePreparedFailsOnlyWhenAsked) {
  ingest(Json::array({event("e1")}));
  exec("DROP TABLE event_attendees");
  // By default the events still come back, each with an empty attendee list and the reason in
  // attendees_error, so a caller has to look there to tell "no attendees" from "could not be
  // read".
  auto lenient = local_state::read_events(db_, 0, 2000, 10, {});
  ASSERT_TRUE(lenient) << lenient.error();
  ASSERT_EQ(lenient->size(), 1u);
  EXPECT_TRUE(lenient->front().attendees.empty());
  EXPECT_EQ(lenient->front().attendees_error, "no such table: event_attendees");
  // Giving the second option a text makes the same failure end the whole read, with that text
  // placed before SQLite's message.
  auto strict = local_state::read_events(db_, 0, 2000, 10, {{}, "att: "});
  EXPECT_EQ(strict.error(), "att: no such table: event_attendees");
}

}  // namespace
