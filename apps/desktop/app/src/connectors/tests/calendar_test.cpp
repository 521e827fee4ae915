// Google Calendar through the fake gog: what an event answer becomes, and the command
// lines of fetching, creating, answering and listing accounts.
#include "connectors/calendar.h"

#include <gtest/gtest.h>

#include "fake_gog.h"

namespace {

using gog_testing::answer;
using gog_testing::FakeGog;
using velto::Json;

// The connectors are called directly here and no store is opened. home_ must stay declared before
// gog_, because members are built in that order and gog_ reads the home's path.
class CalendarGog : public ::testing::Test {
 protected:
  velto_testing::TestHome home_;
  FakeGog gog_{home_.root()};
};

const std::vector<std::string> kFetch = {"--account= Me@X.com", "--json", "calendar", "events", "--from=2025-02-22",
                                         "--to=2025-04-30", "--max=1"};

// What every fetched record holds, with the case's own keys over it.
Json record(const std::string& id, const Json& keys = Json::object()) {
  // 1740787200000 is midnight UTC on 2025-03-01, the start day that most cases share. Optional
  // keys are missing from this base, so a case has to name each one it expects.
  Json r = {{"id", id},       {"accountId", "email:me@x.com"}, {"calendarId", "primary"}, {"startAt", "2025-03-01"},
            {"startMs", 1740787200000}, {"allDay", true}, {"organizerSelf", false}, {"attendees", Json::array()}};
  r.update(keys);
  return r;
}

// One event list from gog goes in and whole records are compared, so a key that should be absent
// fails a case just as a wrong value does.
TEST_F(CalendarGog, EventsAsFetched) {
  const Json day = {{"date", "2025-03-01"}};
  struct Case {
    const char* name;
    Json events;    // gog's "events"
    Json expected;  // the records, in order
  };
  // Start times become milliseconds with their offset counted: 12:00 at +02:00 is 10:00 UTC, ten
  // hours or 36000000 ms after midnight, so 1740823200000. The zone name comes from the start, not
  // the end. The user's own answer is the first attendee marked self, here "tentative" before
  // "declined"; without one, an organizer who is the user counts as accepted. Attendees without an
  // address, entry points without a uri and attachments without a url are dropped, while a missing
  // kind or title gets a default.
  const std::vector<Case> cases = {
      {"a date is a whole day at midnight UTC", {{{"id", "a"}, {"start", day}, {"end", {{"date", "2025-03-02"}}}}},
       {record("a", {{"endAt", "2025-03-02"}})}},
      {"a dateTime keeps its text and counts its offset",
       {{{"id", "a"},
         {"start", {{"dateTime", "2025-03-01T12:00:00+02:00"}, {"timeZone", "Europe/Berlin"}}},
         {"end", {{"dateTime", "2025-03-01T13:00:00+02:00"}, {"timeZone", "Europe/Paris"}}}}},
       {record("a", {{"startAt", "2025-03-01T12:00:00+02:00"},
                     {"startMs", 1740823200000},
                     {"allDay", false},
                     {"timezone", "Europe/Berlin"},
                     {"endAt", "2025-03-01T13:00:00+02:00"}})}},
      {"an unparsable time gives 0", {{{"id", "a"}, {"start", {{"dateTime", "soon"}}}}},
       {record("a", {{"startAt", "soon"}, {"startMs", 0}, {"allDay", false}})}},
      {"without an id or a usable start the event is left out",
       {{{"start", day}}, {{"id", 7}, {"start", day}}, {{"id", "b"}}, {{"id", "c"}, {"start", {{"when", "x"}}}},
        {{"id", "d"}, {"start", day}}},
       {record("d")}},
      {"attendees lower-cased, the user's answer from the first self",
       {{{"id", "a"},
         {"start", day},
         {"organizer", {{"email", "boss@y.com"}, {"self", false}}},
         {"attendees",
          {{{"email", "Ann@Y.com"}, {"displayName", "Ann"}, {"optional", true}},
           {{"displayName", "no address"}},
           {{"email", "me@x.com"}, {"self", true}, {"responseStatus", "tentative"}},
           {{"email", "me2@x.com"}, {"self", true}, {"responseStatus", "declined"}}}}}},
       {record("a", {{"organizerEmail", "boss@y.com"},
                     {"responseStatus", "tentative"},
                     {"attendees",
                      {{{"email", "ann@y.com"}, {"displayName", "Ann"}, {"optional", true}, {"organizer", false},
                        {"isSelf", false}},
                       {{"email", "me@x.com"}, {"responseStatus", "tentative"}, {"optional", false},
                        {"organizer", false}, {"isSelf", true}},
                       {{"email", "me2@x.com"}, {"responseStatus", "declined"}, {"optional", false},
                        {"organizer", false}, {"isSelf", true}}}}})}},
      {"the organizer who is the user has accepted",
       {{{"id", "a"}, {"start", day}, {"organizer", {{"email", "me@x.com"}, {"self", true}}}}},
       {record("a", {{"organizerEmail", "me@x.com"}, {"organizerSelf", true}, {"responseStatus", "accepted"}})}},
      {"links and attachments with their defaults",
       {{{"id", "a"},
         {"start", day},
         {"conferenceData",
          {{"entryPoints",
            {{{"uri", "https://meet/x"}}, {{"entryPointType", "phone"}, {"uri", "tel:1"}, {"label", "1"}},
             {{"entryPointType", "more"}}}}}},
         {"attachments", {{{"fileUrl", "https://f"}}, {{"title", "no url"}}, {{"title", "T"}, {"fileUrl", "u"},
                                                                               {"mimeType", "text/plain"}}}}}},
       {record("a", {{"meetingLinks",
                      {{{"kind", "video"}, {"uri", "https://meet/x"}}, {{"kind", "phone"}, {"uri", "tel:1"}, {"label", "1"}}}},
                     {"attachments",
                      {{{"title", "attachment"}, {"fileUrl", "https://f"}},
                       {{"title", "T"}, {"fileUrl", "u"}, {"mimeType", "text/plain"}}}}})}},
      {"texts of another type are absent, the others kept",
       {{{"id", "a"},
         {"start", day},
         {"summary", 5},
         {"status", "confirmed"},
         {"location", "Room"},
         {"description", "D"},
         {"recurringEventId", "r"},
         {"eventType", "default"},
         {"htmlLink", "h"},
         {"hangoutLink", "g"},
         {"etag", "\"1\""},
         {"updated", "2025-02-01T00:00:00Z"}}},
       {record("a", {{"status", "confirmed"},
                     {"location", "Room"},
                     {"description", "D"},
                     {"recurringEventId", "r"},
                     {"eventType", "default"},
                     {"htmlLink", "h"},
                     {"hangoutLink", "g"},
                     {"etag", "\"1\""},
                     {"updatedAtPlatform", "2025-02-01T00:00:00Z"}})}},
      {"in start order, equal starts as gog gave them",
       {{{"id", "late"}, {"start", {{"date", "2025-03-02"}}}}, {{"id", "x"}, {"start", day}}, {{"id", "y"}, {"start", day}},
        {{"id", "z"}, {"start", day}}},
       {record("x"), record("y"), record("z"),
        record("late", {{"startAt", "2025-03-02"}, {"startMs", 1740873600000}})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses the same command line, so the script is set anew each time and the previous
    // answer no longer applies.
    gog_.script({answer(kFetch, {{"events", c.events}})});
    auto events = connectors::fetch_events(" Me@X.com", "2025-02-22", "2025-04-30", 0);
    ASSERT_TRUE(events) << events.error();
    Json got = Json::array();
    // Converting to the plain Json type makes the comparison one of content; the order of the keys
    // has its own test below.
    for (const auto& e : *events) got.push_back(Json(connectors::to_json(e)));
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(CalendarGog, FetchAnswersWithoutEventsAndFailures) {
  // An answer that lacks "events" is an empty list and not an error.
  gog_.script({answer(kFetch, {{"items", Json::array()}})});
  EXPECT_EQ(connectors::fetch_events(" Me@X.com", "2025-02-22", "2025-04-30", 0).value().size(), 0u);
  // This rule names no command line, so it serves the changed arguments of the next call too.
  gog_.script({{{"stderr", "no token"}, {"exit", 1}}});
  EXPECT_EQ(connectors::fetch_events("me@x.com", "a", "b", 250).error(), "gog exited with exit status: 1: no token");
  // A limit of 250 passes through unchanged, unlike the 0 above.
  EXPECT_EQ(gog_.calls().back().back(), "--max=250");
}

// Comparing the dumped text fixes the order of the keys, which a comparison of Json values would
// not notice. Optional fields without a value are left out, while numbers and flags are written
// even at their defaults, such as startMs 0.
TEST_F(CalendarGog, RecordKeysInFieldOrder) {
  connectors::CalendarEvent e;
  e.id = "a";
  e.account_id = "email:me@x.com";
  e.start_at = "2025-03-01";
  e.end_at = "2025-03-02";
  // The values are positional: address, name, answer, then optional, organizer and self. Only
  // organizer is true, so a mix-up of the three flags would show in the text.
  e.attendees = {{"ann@y.com", "Ann", std::nullopt, false, true, false}};
  EXPECT_EQ(connectors::to_json(e).dump(),
            R"({"id":"a","accountId":"email:me@x.com","calendarId":"primary","startAt":"2025-03-01",)"
            R"("endAt":"2025-03-02","startMs":0,"allDay":false,"organizerSelf":false,"attendees":[{"email":)"
            R"("ann@y.com","displayName":"Ann","optional":false,"organizer":true,"isSelf":false}]})");
}

// Checks both directions of a creation: which flags an event turns into, and where the new id is
// found in gog's answer.
TEST_F(CalendarGog, CreatingAnEvent) {
  connectors::NewEvent minimal{.summary = "(no title)", .from = "2025-03-01T10:00:00Z", .to = "2025-03-01T11:00:00Z"};
  // The quotes and the line break have to arrive unchanged within a single argument, with no
  // escaping added.
  connectors::NewEvent full{.summary = "Plan \"Q2\"",
                            .from = "2025-03-01",
                            .to = "2025-03-02",
                            .attendees = {"a@y.com", "b@y.com"},
                            .location = "Room 1",
                            .description = "line one\nline two",
                            .send_updates = "all",
                            .all_day = true,
                            .with_meet = true};
  // An empty text is treated like one that was not set, so these two fields add no flags and the
  // command line equals the minimal one.
  connectors::NewEvent empty_texts = minimal;
  empty_texts.location = "";
  empty_texts.description = "";
  const std::vector<std::string> head = {"--account=me@x.com", "--json", "calendar", "create", "primary"};
  // The first element is the bare title, which gets its flag here before the common head goes in
  // front: {"Plan"} becomes the five head arguments and then --summary=Plan. The list must
  // therefore not be empty.
  auto with_head = [&](std::vector<std::string> rest) {
    rest.front() = "--summary=" + rest.front();
    rest.insert(rest.begin(), head.begin(), head.end());
    return rest;
  };
  struct Case {
    const char* name;
    connectors::NewEvent event;
    std::vector<std::string> argv;
    Json out;
    std::optional<std::string> id;
  };
  // The id is taken from "id", from "eventId" or from "id" inside "event". An id that is a number
  // does not count: the creation still succeeds, with no id. Attendees are joined by commas into
  // one flag, and --send-updates closes the line in each case, as "none" unless set.
  const std::vector<Case> cases = {
      {"minimal", minimal,
       with_head({"(no title)", "--from=2025-03-01T10:00:00Z", "--to=2025-03-01T11:00:00Z", "--send-updates=none"}),
       {{"id", "ev1"}}, "ev1"},
      {"empty texts are left out", empty_texts,
       with_head({"(no title)", "--from=2025-03-01T10:00:00Z", "--to=2025-03-01T11:00:00Z", "--send-updates=none"}),
       {{"eventId", "ev2"}}, "ev2"},
      {"full", full,
       with_head({"Plan \"Q2\"", "--from=2025-03-01", "--to=2025-03-02", "--attendees=a@y.com,b@y.com",
                  "--location=Room 1", "--description=line one\nline two", "--all-day", "--with-meet",
                  "--send-updates=all"}),
       {{"event", {{"id", "ev3"}}}}, "ev3"},
      {"no id in the answer", minimal,
       with_head({"(no title)", "--from=2025-03-01T10:00:00Z", "--to=2025-03-01T11:00:00Z", "--send-updates=none"}),
       {{"id", 4}, {"ok", true}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gog_.script({answer(c.argv, c.out)});
    auto id = connectors::create_event("me@x.com", "primary", c.event);
    // Success is checked apart from the id, since a created event may come back without one.
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_EQ(*id, c.id);
  }
}

TEST_F(CalendarGog, AnsweringAnInvitation) {
  // The first rule has no --comment although the call passes an empty one, so an empty comment is
  // left out. Both a null answer and an empty object count as success.
  gog_.script({answer({"--account=me@x.com", "--json", "calendar", "respond", "work", "ev1", "--status=declined"}, Json()),
               answer({"--account=me@x.com", "--json", "calendar", "respond", "work", "ev1", "--status=accepted",
                       "--comment=see you"},
                      Json::object())});
  EXPECT_TRUE(connectors::rsvp("me@x.com", "work", "ev1", "declined", ""));
  EXPECT_TRUE(connectors::rsvp("me@x.com", "work", "ev1", "accepted", "see you"));
  // Taken after the two good answers, so the comparison below does not depend on how many runs
  // those needed.
  const auto runs = gog_.calls().size();
  // The word must match exactly: "Accepted" and " accepted" are refused, since case and spaces are
  // not tidied up as they are for addresses.
  for (const char* status : {"maybe", "Accepted", " accepted"}) {
    EXPECT_EQ(connectors::rsvp("me@x.com", "work", "ev1", status, std::nullopt).error().text(),
              std::string("invalid RSVP status '") + status + "': use accepted|declined|tentative|needsAction");
  }
  EXPECT_EQ(gog_.calls().size(), runs);  // refused before gog runs
}

TEST_F(CalendarGog, AccountsWithTheirCalendar) {
  // Three accounts go in and two come out: the one with an empty address is left out. In the
  // second, the service 3 is dropped because it is not text, and hasCalendar is false because
  // "calendar" is not among its services.
  gog_.script({answer({"--json", "auth", "list"},
                      {{"accounts",
                        {{{"email", "a@x.com"}, {"services", {"gmail", "calendar"}}},
                         {{"email", "b@x.com"}, {"services", {"gmail", 3}}},
                         {{"email", ""}, {"services", {"calendar"}}}}}})});
  auto accounts = connectors::list_calendar_accounts();
  ASSERT_TRUE(accounts) << accounts.error();
  // The ordered type keeps the keys as to_json wrote them, which the comparison of text below
  // relies on.
  velto::OrderedJson got = velto::OrderedJson::array();
  for (const auto& a : *accounts) got.push_back(connectors::to_json(a));
  EXPECT_EQ(got.dump(), R"([{"address":"a@x.com","hasCalendar":true,"services":["gmail","calendar"]},)"
                        R"({"address":"b@x.com","hasCalendar":false,"services":["gmail"]}])");
}

}  // namespace
