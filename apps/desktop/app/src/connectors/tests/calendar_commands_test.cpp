// The calendar actions over a store of the test's own, and the calendar commands as the
// page reaches them: the headless harness with the fake gog named through the environment.
#include "connectors/calendar_commands.h"

#include <gtest/gtest.h>

#include <ctime>

#include "fake_gog.h"
#include "local_state/calendar.h"
#include "local_state/connections.h"
#include "local_state/open.h"
#include "core/tests/fake_app.h"
#include "velto/log.h"
#include "velto_testing/harness_session.h"
#include "local_state_testing/store_fixture.h"

namespace {

using gog_testing::answer;
using gog_testing::FakeGog;
using velto::Json;
using velto_testing::HarnessSession;

// A fresh store, a fake gog and, when asked for, a harness process, all living under one home
// directory. Tests prepare rows through db_, act through the connectors or the harness, and then
// read the same store back, so both sides must keep to this home.
class CalendarStore : public velto_testing::FreshStore {
 protected:
  // Connections and events are tied by the account id "email:" plus the address, the same form
  // store_event writes. A failure is recorded and gives an empty id, so the calling test goes on.
  std::string add_calendar(const std::string& address) {
    auto id = local_state::ensure_local_connection(db_, "calendar", address, "Calendar", address, "email:" + address);
    EXPECT_TRUE(id) << id.error();
    return id.value_or("");
  }
  // Keys in extra win over the three defaults, since update overwrites. ASSERT_TRUE leaves only
  // this helper on failure, not the test that called it.
  void store_event(const std::string& account, const std::string& id, const Json& extra = Json::object()) {
    Json e = {{"accountId", "email:" + account}, {"id", id}, {"startMs", 1000}};
    e.update(extra);
    auto r = local_state::ingest_calendar_events(db_, Json::array({e}));
    ASSERT_TRUE(r) << r.error();
  }
  std::optional<std::string> setting(const std::string& key) {
    return text("SELECT value FROM settings WHERE key = '" + key + "'");
  }
  // The harness runs on the fixture's home, so it opens the store that db_ writes to. Its error
  // output goes to a file that tests print through err() when an expectation fails.
  HarnessSession session() { return HarnessSession(VELTO_COMMAND_HARNESS, home_.velto_home(), home_.root() / "harness.err"); }
  // Page commands answer with an envelope of one key, "ok" or "error". A command that has nothing
  // to return answers ok(nullptr), which is still an "ok" key.
  static Json ok(const Json& value) { return {{"ok", value}}; }
  static Json error(const std::string& text) { return {{"error", text}}; }

  // The base class is built first, so home_ is ready when this initialiser reads it, and the fake
  // is in place before a test body can start a harness.
  FakeGog gog_{home_.root()};
};

// The payload means two things by type: for "event" it is JSON text with the times, for "rsvp" it
// is the bare status word. The event being answered travels in source_conversation_id, and the
// connection only picks the calendar for a new event.
local_state::Action action(std::string type, std::optional<std::string> payload,
                           std::optional<std::string> event_id = std::nullopt,
                           std::optional<std::string> connection = std::nullopt) {
  local_state::Action a;
  a.id = "act_1";
  a.type = std::move(type);
  a.payload = std::move(payload);
  a.source_conversation_id = std::move(event_id);
  a.from_connection_id = std::move(connection);
  return a;
}

// One line per resolution, so a table row names the whole outcome.
std::string describe(const velto::Result<connectors::ResolvedCalendar>& r) {
  if (!r) return "error: " + r.error();
  if (const auto* c = std::get_if<connectors::CalendarCreate>(&*r)) {
    std::string attendees;
    for (const auto& a : c->event.attendees) attendees += (attendees.empty() ? "" : ",") + a;
    return "create in " + c->account + "/" + c->calendar_id + ": " + c->event.summary + " [" + attendees + "]";
  }
  // With CalendarCreate ruled out above, std::get expects the answer alternative and throws on
  // another one, so a new kind of resolution fails the test instead of being described wrongly.
  const auto& a = std::get<connectors::CalendarAnswer>(*r);
  return "answer " + a.status + " to " + a.event_id + " in " + a.account + "/" + a.calendar_id;
}

// Resolving turns a stored action into an account, a calendar and the thing to send, from the
// store alone. One calendar is connected and one disconnected, so each row can aim at either.
TEST_F(CalendarStore, ResolvingCalendarActions) {
  add_calendar("me@x.com");
  // The id is kept because the connection has to be known yet inactive when a row below names it.
  const std::string old = add_calendar("old@x.com");
  ASSERT_TRUE(local_state::disconnect_calendar_connection(db_, "old@x.com"));
  // The calendar id "work" must come back in the resolved answer. An event of another calendar
  // than the default would otherwise be answered in the wrong one.
  store_event("me@x.com", "ev1", {{"calendarId", "work"}});
  store_event("old@x.com", "ev-old");
  // These are keys without the surrounding braces, so a row can close the object at once or append
  // more keys before closing it.
  const std::string times = R"("from":"2025-03-01T10:00:00Z","to":"2025-03-01T11:00:00Z")";
  struct Case {
    const char* name;
    local_state::Action action;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"an empty payload", action("event", "{}"), "error: event payload needs 'from' and 'to'"},
      {"a payload that is not JSON", action("event", "tomorrow at 10"), "error: bad event payload: "},
      {"no payload", action("event", std::nullopt), "error: event action missing payload"},
      {"attendees with a number", action("event", "{" + times + R"(,"attendees":["a@y.com",7,"b@y.com"]})"),
       "create in me@x.com/primary: (no title) [a@y.com,b@y.com]"},
      {"a disconnected calendar's connection", action("event", "{" + times + "}", std::nullopt, old),
       "error: no connected calendar to create the event in"},
      {"an unknown connection", action("event", "{" + times + R"(,"summary":"Plan"})", std::nullopt, "conn_unknown"),
       "create in me@x.com/primary: Plan []"},
      {"an answer without an event", action("rsvp", "accepted"),
       "error: rsvp action missing event id (source_conversation_id)"},
      {"an answer without a status", action("rsvp", std::nullopt, "ev1"), "error: rsvp action missing status (payload)"},
      {"an event never synced", action("rsvp", "accepted", "ev-none"),
       "error: event not found in the store — sync the calendar first"},
      {"an event of a disconnected calendar", action("rsvp", "accepted", "ev-old"),
       "error: no connected calendar for this event"},
      {"an answer, its word checked only when sent", action("rsvp", "maybe", "ev1"),
       "answer maybe to ev1 in me@x.com/work"},
      {"another type", action("send", "hi"), "error: not a calendar action: send"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = describe(connectors::resolve_calendar_action(db_, c.action));
    // A parser's message follows "bad event payload: ".
    if (c.expected.ends_with(": ")) {
      // The length check makes sure that a reason follows the prefix; the prefix alone would not
      // pass.
      EXPECT_TRUE(got.starts_with(c.expected) && got.size() > c.expected.size()) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
  // With the last calendar gone, a payload that holds valid times and names no connection has
  // nothing to fall back on.
  ASSERT_TRUE(local_state::disconnect_calendar_connection(db_, "me@x.com"));
  EXPECT_EQ(describe(connectors::resolve_calendar_action(db_, action("event", "{" + times + "}"))),
            "error: no connected calendar to create the event in");
  // Not even the version was asked for, which shows that resolving does not start gog.
  EXPECT_TRUE(gog_.calls().empty());
}

// Carrying out a resolved action gives the new event's id for a creation and nullopt for an
// answer, which has no id to report.
TEST_F(CalendarStore, CarryingOutThroughGog) {
  connectors::NewEvent event{.summary = "Plan", .from = "2025-03-01", .to = "2025-03-02", .all_day = true};
  // These rules spell out the full command lines, so the order of the flags is checked too. No
  // attendees were set, so no --attendees is expected, while --send-updates=none appears although
  // the event did not set it.
  gog_.script({answer({"--account=me@x.com", "--json", "calendar", "create", "primary", "--summary=Plan",
                       "--from=2025-03-01", "--to=2025-03-02", "--all-day", "--send-updates=none"},
                      {{"id", "new1"}}),
               answer({"--account=me@x.com", "--json", "calendar", "respond", "work", "ev1", "--status=tentative"}, Json())});
  EXPECT_EQ(connectors::execute_calendar_action(connectors::CalendarCreate{"me@x.com", "primary", event}).value(),
            "new1");
  EXPECT_EQ(connectors::execute_calendar_action(connectors::CalendarAnswer{"me@x.com", "work", "ev1", "tentative"})
                .value(),
            std::nullopt);
  // The status word is checked here and not while resolving, so "maybe" gets this far and is
  // refused without a run of gog, as the count of calls below confirms.
  EXPECT_EQ(connectors::execute_calendar_action(connectors::CalendarAnswer{"me@x.com", "work", "ev1", "maybe"}).error().text(),
            "invalid RSVP status 'maybe': use accepted|declined|tentative|needsAction");
  EXPECT_EQ(gog_.calls().size(), 3u);  // the version, the event, the answer
  EXPECT_EQ(count("SELECT count(*) FROM events"), 0);  // the store waits for the next sync
}

// Seven days back and sixty ahead. From 2025-03-01, thirty days reach 03-31 and thirty more 04-30.
// From 2024-12-31, January takes 31 days and February 28, so day sixty is 2025-03-01, across a
// year's end.
TEST(CalendarWindow, AWeekBackAndSixtyDaysAhead) {
  struct Case {
    const char* now;
    std::string from, to;
  };
  for (const Case& c : {Case{"2025-03-01T10:00:00Z", "2025-02-22", "2025-04-30"},
                        Case{"2024-12-31T23:59:59+00:00", "2024-12-24", "2025-03-01"}}) {
    std::tm tm{};
    // The format ends at the seconds, so strptime leaves "Z" or "+00:00" unread. Both mean UTC,
    // which is how timegm takes the fields, whatever the machine's own zone. A window counted in
    // local days would miss the 23:59:59 row on a machine ahead of UTC.
    ASSERT_TRUE(strptime(c.now, "%Y-%m-%dT%H:%M:%S", &tm)) << c.now;
    const auto window = connectors::calendar_window(std::chrono::system_clock::from_time_t(timegm(&tm)));
    EXPECT_EQ(window.from, c.from) << c.now;
    EXPECT_EQ(window.to, c.to) << c.now;
  }
}

// Only the start of the command line: the dates that follow depend on today's clock, so a rule for
// the whole line could not be written down.
std::vector<std::string> fetch_of(const std::string& account) { return {"--account=" + account, "--json", "calendar", "events"}; }
// Ids run from e0 to e(n-1) for each account, so two accounts share ids on purpose. The store has
// to keep them apart by account.
Json events_answer(int n) {
  Json events = Json::array();
  for (int i = 0; i < n; ++i) events.push_back({{"id", "e" + std::to_string(i)}, {"start", {{"date", "2025-03-01"}}}});
  return {{"events", events}};
}
// The mark lets a rule fit a command line that begins with argv and goes on with other arguments.
Json prefix_answer(const std::vector<std::string>& argv, const Json& out) {
  Json rule = answer(argv, out);
  rule["prefix"] = true;
  return rule;
}

TEST_F(CalendarStore, SyncingCalendars) {
  // The harness starts before any calendar exists. Connections added later through db_ must be
  // seen by the running process, as each command reads the store anew.
  auto h = session();
  EXPECT_EQ(h.call("sync_calendar", Json::object()), ok("No calendars connected"));
  add_calendar("a@x.com");
  add_calendar("b@x.com");
  add_calendar("gone@x.com");
  ASSERT_TRUE(local_state::disconnect_calendar_connection(db_, "gone@x.com"));
  // A disconnected address and an unknown one are both answered like an empty store, as a success
  // with nothing done.
  for (const Json& args : {Json{{"address", "gone@x.com"}}, Json{{"address", "never@x.com"}}}) {
    EXPECT_EQ(h.call("sync_calendar", args), ok("No calendars connected")) << args;
  }
  EXPECT_TRUE(gog_.calls().empty());

  // Three events and four give the 7 of the first answer. Naming one address narrows the second
  // sync to that calendar.
  gog_.script({prefix_answer(fetch_of("a@x.com"), events_answer(3)), prefix_answer(fetch_of("b@x.com"), events_answer(4))});
  EXPECT_EQ(h.call("sync_calendar", Json::object()), ok("Synced 7 event(s) across 2 calendar(s)"));
  EXPECT_EQ(h.call("sync_calendar", {{"address", "b@x.com"}}), ok("Synced 4 event(s) across 1 calendar(s)"));
  // The second calendar's e0 to e2 did not overwrite the first one's.
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE account_id = 'email:a@x.com'"), 3);
  const auto calls = gog_.calls();
  // One version check serves both syncs of this process, followed by two reads and then one.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"--json", "version"}));
  // Four arguments from fetch_of, then --from, --to and --max. The two reads of the first sync may
  // run side by side, so the checks use only what both command lines share.
  EXPECT_EQ(calls[1].size(), 7u);
  EXPECT_TRUE(calls[1][4].starts_with("--from=")) << calls[1][4];
  EXPECT_EQ(calls[1].back(), "--max=250");

  // Emptied so that the count at the end shows only what the failing sync stored.
  exec("DELETE FROM events");
  gog_.script({prefix_answer(fetch_of("a@x.com"), events_answer(3)),
               {{"argv", fetch_of("b@x.com")}, {"prefix", true}, {"stderr", "token expired"}, {"exit", 1}}});
  EXPECT_EQ(h.call("sync_calendar", Json::object()), error("gog exited with exit status: 1: token expired"));
  EXPECT_EQ(count("SELECT count(*) FROM events"), 3);  // the first calendar stays stored
}

// Several calendars read side by side answer and store as when read one after another:
// every one that could be read, even after one that could not.
TEST(CalendarSyncReads, StoredAsWhenReadOneAfterAnother) {
  // The position in this list also sets how many events an account has, so the totals below depend
  // on the order.
  const std::vector<std::string> accounts = {"a@x.com", "b@x.com", "c@x.com", "d@x.com", "e@x.com"};
  // Builds one rule for each account. The named account fails; a name that matches none leaves all
  // five readable.
  auto script = [&](const std::string& failing) {
    Json rules = Json::array();
    for (size_t i = 0; i < accounts.size(); ++i) {
      if (accounts[i] == failing) {
        rules.push_back({{"argv", fetch_of(accounts[i])}, {"prefix", true}, {"stderr", "token expired"}, {"exit", 4}});
      } else {
        // The counts run from 1 to 5, which makes the total tell which account is missing.
        rules.push_back(prefix_answer(fetch_of(accounts[i]), events_answer(static_cast<int>(i) + 1)));
      }
    }
    return rules;
  };
  struct Outcome {
    std::string answer, events;
  };
  // Each run gets a home, a fake and a store of its own, so the second run cannot pass on rows
  // left by the first. The limit on reads is held by a named local, so it lives until the sync is
  // over.
  auto sync = [&](const Json& rules, size_t at_once) {
    velto_testing::TestHome home;
    FakeGog gog(home.root());
    gog.script(rules);
    gog_testing::ReadsAtOnce setting(at_once);
    {
      // The inner scope closes this handle before sync_calendar, which is given none, opens the
      // store itself.
      auto db = local_state::init();
      for (const auto& a : accounts) {
        EXPECT_TRUE(db && local_state::ensure_local_connection(*db, "calendar", a, "Calendar", a, "email:" + a));
      }
    }
    // Called directly and not through a harness, so the limit set in this process applies to it.
    auto r = connectors::sync_calendar(std::nullopt);
    // Rows are listed by rowid, so two runs are equal only if they also stored the events in the
    // same order, not merely the same events.
    return Outcome{r ? *r : "error: " + r.error(),
                   gog_testing::stored("SELECT json_group_array(json_array(account_id, id, start_at, start_ms, all_day)) "
                                       "FROM (SELECT * FROM events ORDER BY rowid)")};
  };
  struct Case {
    std::string failing, answer;
    size_t stored;  // events
  };
  for (const Case& c : {Case{"", "Synced 15 event(s) across 5 calendar(s)", 15},
                        Case{"c@x.com", "error: gog exited with exit status: 4: token expired", 12}}) {
    SCOPED_TRACE(c.failing);
    // The run with one read at a time is checked against fixed numbers, and the side-by-side run
    // only against it.
    const Outcome one = sync(script(c.failing), 1), side = sync(script(c.failing), connectors::kGogReadsAtOnce);
    EXPECT_EQ(one.answer, c.answer);
    EXPECT_EQ(Json::parse(one.events).size(), c.stored);
    EXPECT_EQ(side.answer, one.answer);
    EXPECT_EQ(side.events, one.events);
  }
}

TEST_F(CalendarStore, ConnectingAndDisconnecting) {
  gog_.script({prefix_answer(fetch_of("ann@x.com"), events_answer(2))});
  auto h = session();
  EXPECT_EQ(h.call("connect_calendar", {{"address", "  Ann@X.Com "}}),
            ok("Calendar connected — syncing your agenda in the background"));
  // The reply comes before the sync is done, so the stored events may be counted only after this
  // event.
  auto event = h.await_event("events-updated", std::chrono::seconds(30));
  ASSERT_TRUE(event) << h.err();
  // The event says only that something changed; the page has to read the list again.
  EXPECT_EQ((*event)["payload"], nullptr);
  EXPECT_EQ(count("SELECT count(*) FROM connections WHERE platform = 'calendar' AND external_id = 'ann@x.com' AND "
                  "status = 'active' AND label = 'Calendar'"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE account_id = 'email:ann@x.com'"), 2);
  EXPECT_EQ(setting("calendar_enabled"), "true");
  // Nothing is left of this address after trimming, so it is refused as missing.
  EXPECT_EQ(h.call("connect_calendar", {{"address", " \t "}}), error("No address provided"));

  // Added through the store and not the command, so no sync starts and gog needs no rule for bob.
  add_calendar("bob@x.com");
  // The setting follows the number of active calendars: it stays on while ann is connected and
  // goes off with the last one.
  EXPECT_EQ(h.call("disconnect_calendar", {{"address", " BOB@x.com"}}), ok(nullptr));
  EXPECT_EQ(setting("calendar_enabled"), "true");
  EXPECT_EQ(h.call("disconnect_calendar", {{"address", "ann@x.com"}}), ok(nullptr));
  EXPECT_EQ(setting("calendar_enabled"), "false");
  // Disconnecting changes the status and keeps the row.
  EXPECT_EQ(count("SELECT count(*) FROM connections WHERE platform = 'calendar' AND status = 'disconnected'"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM events"), 2);  // stored events stay
}

// A connected calendar's first sync tells the page that it runs and how it ended; it cannot
// count its progress.
TEST_F(CalendarStore, FirstSyncSaysWhenItEnds) {
  gog_.script({prefix_answer(fetch_of("ann@x.com"), events_answer(2)),
               {{"argv", fetch_of("bob@x.com")}, {"prefix", true}, {"stderr", "token expired"}, {"exit", 4}}});
  auto state = [](const std::string& address, const std::string& s) {
    return Json{{"address", address}, {"platform", "calendar"}, {"state", s}};
  };
  // A failed sync sends the same payload plus gog's error text.
  Json failed = state("bob@x.com", "failed");
  failed["error"] = "gog exited with exit status: 4: token expired";
  const std::vector<std::pair<std::string, std::vector<Json>>> cases = {
      {"ann@x.com", {state("ann@x.com", "running"), state("ann@x.com", "done")}},
      {"bob@x.com", {state("bob@x.com", "running"), failed}},
  };
  auto h = session();
  for (const auto& [address, events] : cases) {
    SCOPED_TRACE(address);
    ASSERT_TRUE(h.call("connect_calendar", {{"address", address}}));
    std::vector<Json> seen;
    // Waits for as many events as the case expects. A timeout ends the loop, and the comparison
    // below then shows which states did arrive.
    while (seen.size() < events.size()) {
      auto e = h.await_event("first-sync");
      if (!e) break;
      seen.push_back((*e)["payload"]);
    }
    EXPECT_EQ(seen, events) << h.err();
    // The list is announced as updated after a failed sync as well.
    EXPECT_TRUE(h.await_event("events-updated"));
  }
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE account_id = 'email:ann@x.com'"), 2);
}

// The page sends only an event id, and two accounts hold an event with that id. The answer must go
// to one account and change that account's row alone.
TEST_F(CalendarStore, AnsweringFromThePage) {
  store_event("me@x.com", "ev1", {{"calendarId", "work"}, {"responseStatus", "needsAction"}});
  store_event("other@x.com", "ev1", {{"responseStatus", "needsAction"}});
  gog_.script({answer({"--account=me@x.com", "--json", "calendar", "respond", "work", "ev1", "--status=accepted"}, Json())});
  auto h = session();
  EXPECT_EQ(h.call("calendar_rsvp", {{"eventId", "ev1"}, {"status", "accepted"}}), ok(nullptr));
  EXPECT_TRUE(h.await_event("events-updated")) << h.err();
  // The whole table in one string, in account order, so a change to the wrong row would show.
  EXPECT_EQ(text("SELECT group_concat(account_id || '=' || response_status, ' ') FROM "
                 "(SELECT * FROM events ORDER BY account_id)"),
            "email:me@x.com=accepted email:other@x.com=needsAction");
  EXPECT_EQ(h.call("calendar_rsvp", {{"eventId", "ev1"}, {"status", "maybe"}}),
            error("invalid RSVP status 'maybe': use accepted|declined|tentative|needsAction"));
  // An unknown id fails on the lookup in the store, so its text comes from the query.
  EXPECT_EQ(h.call("calendar_rsvp", {{"eventId", "nope"}, {"status", "accepted"}}),
            error("event not found: Query returned no rows"));
  EXPECT_EQ(gog_.calls().size(), 2u);  // the version, the answer
}

TEST_F(CalendarStore, AnAnswerTheStoreCannotRecordIsLoggedAndStillAnswered) {
  store_event("me@x.com", "ev1", {{"responseStatus", "needsAction"}});
  // Only an update of response_status is stopped, so the event can still be looked up and the
  // answer still reaches gog.
  exec("CREATE TRIGGER keep_answers BEFORE UPDATE OF response_status ON events "
       "BEGIN SELECT RAISE(ABORT, 'answers are kept'); END");
  // The event was stored without a calendar id, so it is answered in "primary".
  gog_.script({answer({"--account=me@x.com", "--json", "calendar", "respond", "primary", "ev1", "--status=declined"},
                      Json())});
  std::vector<std::string> warnings;
  // The sink and the recording app work only within this process, which is why the command is
  // called directly here.
  velto::log::set_sink([&](velto::log::Level level, std::string_view, std::string_view message) {
    if (level == velto::log::Level::Warn) warnings.emplace_back(message);
  });
  shell_testing::RecordingApp app;
  // The calendar has the answer; only the local copy missed it, so the caller still hears success.
  auto r = connectors::calendar_rsvp(app, "ev1", "declined");
  // The sink holds a reference to the local warnings, so it has to be removed before the test
  // returns.
  velto::log::set_sink({});
  EXPECT_TRUE(r) << r.error();
  // The page is told to refresh even though the row kept its old value.
  EXPECT_EQ(app.events().size(), 1u);
  EXPECT_EQ(text("SELECT response_status FROM events WHERE id = 'ev1'"), "needsAction");
  EXPECT_EQ(warnings,
            std::vector<std::string>{"calendar: rsvp for ev1 not recorded: record event response: answers are kept"});
}

TEST_F(CalendarStore, ListingFromThePage) {
  // Events e1 to e201 start at their own number in milliseconds, and one more starts at -5, giving
  // 202 rows.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 201) "
       "INSERT INTO events (account_id, id, start_ms) SELECT 'email:me@x.com', 'e' || i, i FROM n;"
       "INSERT INTO events (account_id, id, start_ms) VALUES ('email:me@x.com', 'before', -5)");
  auto h = session();
  struct Case {
    Json args;
    size_t listed;
    std::string first;
  };
  // Without arguments the event at -5 is left out and the list stops at 200 of the other 201. The
  // end of a range is exclusive: from 5 to 7 gives e5 and e6.
  const std::vector<Case> cases = {
      {Json::object(), 200, "e1"},
      {{{"fromMs", -10}, {"limit", 500}}, 202, "before"},
      {{{"fromMs", 5}, {"toMs", 7}}, 2, "e5"},
  };
  for (const auto& c : cases) {
    auto answer = h.call("list_events", c.args);
    ASSERT_TRUE(answer && answer->contains("ok")) << c.args << " " << h.err();
    const Json& events = (*answer)["ok"];
    // Stops the test on a wrong size, because reading the first element of an empty constant array
    // is undefined.
    ASSERT_EQ(events.size(), c.listed) << c.args;
    EXPECT_EQ(events[0]["id"], c.first) << c.args;
  }
}

// An account without the calendar service is still listed, with hasCalendar false, so the page can
// show it.
TEST_F(CalendarStore, AccountsFromThePage) {
  gog_.script({answer({"--json", "auth", "list"}, {{"accounts", {{{"email", "a@x.com"}, {"services", {"gmail"}}}}}})});
  auto h = session();
  EXPECT_EQ(h.call("gog_calendar_list", Json::object()),
            ok(Json::array({{{"address", "a@x.com"}, {"hasCalendar", false}, {"services", {"gmail"}}}})));
}

}  // namespace
