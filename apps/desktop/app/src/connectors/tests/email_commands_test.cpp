// The mail commands as the page reaches them: the headless harness over a store of the
// test's own, with the fake gog named through the environment the harness inherits.
#include "connectors/email_commands.h"
#include "connectors/gog.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fake_gog.h"
#include "gog_auth_fixture.h"
#include "local_state/connections.h"
#include "local_state/open.h"
#include "local_state_testing/store_fixture.h"
#include "velto_testing/harness_session.h"

namespace {

using namespace std::chrono_literals;
using gog_testing::answer;
using gog_testing::auth_entry;
using gog_testing::auth_list;
using gog_testing::FakeGog;
using velto::Json;
using velto_testing::HarnessSession;

// The test and the harness process work on the same store: the tests seed rows through db_ before
// a session and afterwards read through it what the commands wrote.
class MailCommands : public velto_testing::FreshStore {
 protected:
  // Starts a new harness process, which takes its environment from the test at that moment.
  // Environment changes have to be made before the call. Its error output goes to a file, which
  // failing checks print through err().
  HarnessSession session() { return HarnessSession(VELTO_COMMAND_HARNESS, home_.velto_home(), home_.root() / "harness.err"); }
  // Writes only the connection row. The email_enabled setting is not touched, so a test that
  // depends on it sets it itself.
  void add_inbox(const std::string& address) {
    auto id = local_state::ensure_local_connection(db_, "email", address, "Gmail", address, "email:" + address);
    ASSERT_TRUE(id) << id.error();
  }
  std::optional<std::string> setting(const std::string& key) {
    return text("SELECT value FROM settings WHERE key = '" + key + "'");
  }
  static Json ok(const Json& value) { return {{"ok", value}}; }
  static Json error(const std::string& text) { return {{"error", text}}; }
};

// gog_ lives in the derived class because it needs home_ to exist already, and because
// ConnectWithoutGog has to run without a fake.
class MailCommandsWithGog : public MailCommands {
 protected:
  FakeGog gog_{home_.root()};
};

// The fake compares the full argument list unless a rule says prefix, so this has to equal what
// the connector passes, in the same order.
std::vector<std::string> search(const std::string& inbox) {
  return {"--account=" + inbox, "--json", "gmail", "search", "newer_than:3d", "--max=50"};
}
std::vector<std::string> get(const std::string& inbox, const std::string& id) {
  return {"--account=" + inbox, "--json", "gmail", "get", id, "--format=full"};
}
// A message count of 1 matters: such a thread is read with one "gmail get" under the thread's own
// id, without asking for its list of messages first.
Json one_thread(const std::string& id) { return {{"threads", {{{"id", id}, {"messageCount", 1}, {"subject", "S"}}}}}; }
// internalDate is a string of milliseconds. There is no threadId, so this suits only threads with
// a single message.
Json message_from(const std::string& from) {
  return {{"headers", {{"from", from}}}, {"body", "hello"}, {"message", {{"internalDate", "1740821400000"}}}};
}

// gog stores exactly the services "auth add" is given: every one it holds for the account
// goes with those asked for.
TEST_F(MailCommandsWithGog, AuthorizeAddsWhatGogHolds) {
  // Kept in sorted order, since the services are passed to gog sorted and the expected text is
  // compared exactly.
  const std::vector<std::string> seven = {"calendar", "chat", "docs", "drive", "forms", "gmail", "slides"};
  struct Case {
    const char* name;
    std::string services;
    std::vector<Json> accounts;
    std::string expected;
  };
  // The account is matched without regard to case, and its services are gathered over all clients:
  // "gmail" from default and "drive" and "meet" from work join the "calendar" asked for, while
  // bob's "keep" stays out. An empty request stands for gmail.
  const std::vector<Case> cases = {
      {"sorted, unique, trimmed", " calendar, ,gmail ,calendar", {}, "calendar,gmail"},
      {"a service gog holds", "gmail", {auth_entry("ANN@x.com", "default", {"calendar"})}, "calendar,gmail"},
      {"none for an unknown account", "", {auth_entry("bob@x.com", "default", {"calendar"})}, "gmail"},
      {"all seven gog holds", "gmail", {auth_entry("ann@x.com", "default", seven)},
       "calendar,chat,docs,drive,forms,gmail,slides"},
      {"seven and one more asked for", "gmail,tasks", {auth_entry("ann@x.com", "default", seven)},
       "calendar,chat,docs,drive,forms,gmail,slides,tasks"},
      {"the services of every client", "calendar",
       {auth_entry("ann@x.com", "default", {"gmail"}), auth_entry("bob@x.com", "default", {"keep"}),
        auth_entry("Ann@X.com", "work", {"drive", "meet"})},
       "calendar,drive,gmail,meet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "auth add" fails here on purpose: the page is told when it ends, whatever the outcome.
    gog_.script({answer({"--json", "auth", "list"}, auth_list(c.accounts)),
                 {{"argv", {"auth", "add"}}, {"prefix", true}, {"stderr", "denied"}, {"exit", 1}}});
    auto h = session();
    // The answer comes before gog is done, with the address trimmed and lower-cased.
    EXPECT_EQ(h.call("gog_authorize", {{"address", " Ann@X.com "}, {"services", c.services}}),
              ok("Opening your browser to authorize ann@x.com…"));
    // "auth add" runs after the command has answered, so its call is certain to be recorded only
    // once this event has arrived.
    auto event = h.await_event("gog-auth-updated");
    ASSERT_TRUE(event) << h.err();
    EXPECT_EQ((*event)["payload"], nullptr);
    EXPECT_EQ(gog_.calls().back(), (std::vector<std::string>{"auth", "add", "ann@x.com", "--services=" + c.expected}));
  }
  auto h = session();
  EXPECT_EQ(h.call("gog_authorize", {{"address", "  "}, {"services", ""}}), error("No address provided"));
  // Refused before gog runs: an address that gog would read as an option, a service that is
  // none of gog's.
  const auto runs = gog_.calls().size();
  EXPECT_EQ(h.call("gog_authorize", {{"address", "--force-relogin"}, {"services", "gmail"}}),
            error("account address may not start with \"-\": --force-relogin"));
  // Services are split at commas only, so "gmail --evil" stays one name and matches none, rather
  // than passing a second argument to gog.
  EXPECT_EQ(h.call("gog_authorize", {{"address", "a@x.com"}, {"services", "gmail --evil"}}),
            error("unknown gog service: gmail --evil"));
  EXPECT_EQ(gog_.calls().size(), runs);
}

// Nothing is authorised when that could drop a service gog holds: its list unreadable, or a
// service in it that Velto cannot pass back.
TEST_F(MailCommandsWithGog, AuthorizeRefusesWhatWouldDropAService) {
  const std::vector<std::string> auth_add = {"auth", "add"};
  // Only the start and the end of the error are compared, as the text between them is gog's exit
  // report. An empty error_end matches everything.
  struct Case {
    const char* name;
    Json list_rule;
    std::string error_start, error_end;
  };
  const std::vector<Case> cases = {
      {"the list fails",
       {{"argv", {"--json", "auth", "list"}}, {"stderr", "keychain locked"}, {"exit", 1}},
       "Could not read the services gog holds for ann@x.com; not authorising it, as that could remove them: ",
       "keychain locked"},
      {"a service Velto does not know",
       answer({"--json", "auth", "list"}, auth_list({auth_entry("Ann@x.com", "work", {"gmail", "webmaster"})})),
       "gog holds a service unknown to Velto for ann@x.com: webmaster; authorising again would remove it", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "auth add" would succeed if it were called, so the check of the recorded calls below is what
    // proves that it was not.
    gog_.script({c.list_rule, {{"argv", auth_add}, {"prefix", true}}});
    auto h = session();
    auto got = h.call("gog_authorize", {{"address", "ann@x.com"}, {"services", "gmail"}});
    // Stops here when there is no answer or no error, because the next line reads the field
    // unconditionally.
    ASSERT_TRUE(got && got->contains("error")) << (got ? got->dump() : h.err());
    const auto text = (*got)["error"].get<std::string>();
    EXPECT_TRUE(text.starts_with(c.error_start)) << text;
    EXPECT_TRUE(text.ends_with(c.error_end)) << text;
    for (const auto& call : gog_.calls()) EXPECT_FALSE(call.size() >= 2 && call[0] == "auth" && call[1] == "add");
  }
}

TEST_F(MailCommandsWithGog, AuthorizationWaitsWithoutHoldingTheCommands) {
  // The fake keeps "auth add" running until this file exists, which stands in for a user who has
  // not finished in the browser.
  const auto release = home_.root() / "release";
  gog_.script({answer({"--json", "auth", "list"}, {{"accounts", Json::array()}}),
               {{"argv", {"auth", "add"}}, {"prefix", true}, {"wait_for", release.string()}}});
  auto h = session();
  ASSERT_TRUE(h.call("gog_authorize", {{"address", "a@x.com"}, {"services", "gmail"}}));
  // Answered while gog is still waiting, which shows that the authorization does not occupy the
  // thread that serves commands.
  EXPECT_EQ(h.call("gog_status", Json::object()), ok({{"installed", true}, {"path", FakeGog::path()}}));
  // The event must not come before gog has ended. The wait is short because this step always uses
  // up its full time.
  EXPECT_EQ(h.await_event("gog-auth-updated", 300ms), std::nullopt);
  velto_testing::write_file(release, "");
  EXPECT_TRUE(h.await_event("gog-auth-updated")) << h.err();
}

TEST_F(MailCommands, ConnectWithoutGog) {
  if (gog_testing::fixed_gog_present()) GTEST_SKIP() << "a gog in a fixed folder would be found";
  // Has to come before the session, which inherits the environment when it starts.
  velto_testing::ScopedEnv unset("VELTO_GOG_BIN", std::nullopt);
  auto h = session();
  EXPECT_EQ(h.call("gog_status", Json::object()), ok({{"installed", false}, {"path", nullptr}}));
  EXPECT_EQ(h.call("gog_authorize", {{"address", "a@x.com"}, {"services", ""}}),
            error(std::string(connectors::kGogNotFound)));
  // Connecting is stored before any mail is read, so a missing gog does not undo it. The address
  // is trimmed and lower-cased, as the query below expects.
  EXPECT_EQ(h.call("connect_email", {{"address", "  Ann@X.Com "}}),
            ok("Inbox connected — syncing recent mail in the background"));
  // The first sync fails without gog; the ingest pass still tells the page.
  EXPECT_TRUE(h.await_event("conversations-updated")) << h.err();
  EXPECT_EQ(count("SELECT count(*) FROM connections WHERE platform = 'email' AND external_id = 'ann@x.com' AND "
                  "status = 'active' AND label = 'Gmail'"),
            1);
  // Connecting an inbox also turns the mail switch on.
  EXPECT_EQ(setting("email_enabled"), "true");
  EXPECT_EQ(h.call("connect_email", {{"address", " "}}), error("No address provided"));
}

// The switch goes off only with the last active inbox. Disconnecting marks the row and keeps it,
// so both are still there at the end.
TEST_F(MailCommands, DisconnectOneThenTheLast) {
  add_inbox("a@x.com");
  add_inbox("b@x.com");
  run("INSERT INTO settings (key, value) VALUES ('email_enabled', 'true')");
  auto h = session();
  EXPECT_EQ(h.call("disconnect_email", {{"address", " A@x.com"}}), ok(nullptr));
  EXPECT_EQ(setting("email_enabled"), "true");
  EXPECT_EQ(h.call("disconnect_email", {{"address", "b@x.com"}}), ok(nullptr));
  EXPECT_EQ(setting("email_enabled"), "false");
  EXPECT_EQ(count("SELECT count(*) FROM connections WHERE platform = 'email' AND status = 'disconnected'"), 2);
}

TEST_F(MailCommandsWithGog, SyncNewMailOnce) {
  add_inbox("a@x.com");
  // The search lists t1 on both syncs. The second answers 0 because the thread is already stored,
  // not because gog has nothing.
  gog_.script({answer(search("a@x.com"), one_thread("t1")), answer(get("a@x.com", "t1"), message_from("Ann <ann@y.com>"))});
  auto h = session();
  EXPECT_EQ(h.call("sync_email", Json::object()), ok("Synced 1 new email thread(s) (1 message(s)) across 1 inbox(es)"));
  EXPECT_EQ(h.call("sync_email", {{"address", "a@x.com"}}),
            ok("Synced 0 new email thread(s) (0 message(s)) across 1 inbox(es)"));
  EXPECT_EQ(text("SELECT sender_id || '|' || text FROM messages WHERE platform = 'email' AND message_id = 't1'"),
            "ann@y.com|hello");
  // The conversation carries the account id of its connection, which is what ties mail to an
  // inbox.
  EXPECT_EQ(text("SELECT account_id FROM conversations WHERE platform = 'email' AND conversation_id = 't1'"),
            "email:a@x.com");
}

TEST_F(MailCommandsWithGog, SyncAnswersAFailingInboxsError) {
  add_inbox("a@x.com");
  add_inbox("b@x.com");
  gog_.script({answer(search("a@x.com"), one_thread("t1")), answer(get("a@x.com", "t1"), message_from("ann@y.com")),
               {{"argv", search("b@x.com")}, {"stderr", "token expired"}, {"exit", 1}}});
  auto h = session();
  // One failing inbox turns the whole answer into its error, but the mail of the other has been
  // stored by then and stays, as the count of 1 shows.
  EXPECT_EQ(h.call("sync_email", Json::object()), error("gog exited with exit status: 1: token expired"));
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE platform = 'email'"), 1);
}

TEST_F(MailCommandsWithGog, SyncWithoutAnActiveInbox) {
  add_inbox("gone@x.com");
  ASSERT_TRUE(local_state::disconnect_email_connection(db_, "gone@x.com"));
  auto h = session();
  // No address, a disconnected inbox and one never seen all give the same answer. It is a success,
  // and gog is not started, not even for its version.
  for (const Json& args : {Json::object(), Json{{"address", "gone@x.com"}}, Json{{"address", "never@x.com"}}}) {
    EXPECT_EQ(h.call("sync_email", args), ok("No email inboxes connected")) << args;
  }
  EXPECT_TRUE(gog_.calls().empty());
}

// Below gog 0.22.0, every mail and calendar command that runs gog answers the refusal: gog is
// asked its version once and nothing else, and nothing is stored.
TEST_F(MailCommandsWithGog, AnOldGogIsRefused) {
  add_inbox("a@x.com");
  // Without a connected calendar sync_calendar would have no account to ask gog about, so its
  // refusal would not be tested.
  ASSERT_TRUE(local_state::ensure_local_connection(db_, "calendar", "a@x.com", "Calendar", "a@x.com", "email:a@x.com"));
  gog_.version("v0.21.9");
  // gog has a good answer ready for these commands, so the refusal can come only from the version.
  gog_.script({answer(search("a@x.com"), one_thread("t1")), answer(get("a@x.com", "t1"), message_from("ann@y.com")),
               answer({"--json", "auth", "list"}, {{"accounts", Json::array()}}),
               {{"argv", {"--account=a@x.com", "--json", "calendar", "events"}}, {"prefix", true},
                {"stdout", R"({"events":[]})"}}});
  const Json refused = error("gog v0.21.9 is too old: Velto needs gog 0.22.0 or newer");
  const std::vector<std::pair<std::string, Json>> commands = {
      {"sync_email", Json::object()},
      {"sync_calendar", Json::object()},
      {"connect_email", {{"address", "new@x.com"}}},
      {"connect_calendar", {{"address", "new@x.com"}}},
      {"gog_auth_list", Json::object()},
      {"gog_calendar_list", Json::object()},
      {"gog_authorize", {{"address", "new@x.com"}, {"services", "gmail"}}},
  };
  // One session for all the commands, as the version is asked once per process and then
  // remembered.
  auto h = session();
  for (const auto& [name, args] : commands) EXPECT_EQ(h.call(name, args), refused) << name;
  EXPECT_EQ(gog_.calls(), (std::vector<std::vector<std::string>>{{"--json", "version"}}));  // once for the process
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
  // An old gog stops the connection before it is stored, unlike a missing gog, where connect_email
  // stores it and only the sync fails.
  EXPECT_EQ(count("SELECT count(*) FROM connections WHERE external_id = 'new@x.com'"), 0);
}

// The message count picks the way of reading: 1 means a single get under the thread's id, more
// means "thread get" for the message ids and then one get for each.
Json thread_of(const std::string& id, int messages) {
  return {{"id", id}, {"messageCount", messages}, {"subject", "S " + id}};
}
// Puts the message the given number of minutes after a fixed start: minute 2 adds 120000 ms and
// gives 1740821520000. The number is written as a string, the form used in message_from too.
Json message_at(const std::string& from, const std::string& thread, int minute) {
  return {{"headers", {{"from", from}, {"to", "a@x.com"}}},
          {"body", "hello from " + from},
          {"message", {{"threadId", thread}, {"internalDate", std::to_string(1740821400000 + minute * 60000)}}}};
}
std::vector<std::string> thread_get(const std::string& id) {
  return {"--account=a@x.com", "--json", "gmail", "thread", "get", id};
}
// Holds only the ids and no content, so every message has to be fetched by a get of its own.
Json messages_of(std::initializer_list<const char*> ids) {
  Json list = Json::array();
  for (const char* id : ids) list.push_back({{"id", id}});
  return {{"thread", {{"id", "t"}, {"messages", list}}}};
}

// The first sync reads its messages side by side through the harness: the fake holds each
// read until four run together, and never more than four do.
TEST_F(MailCommandsWithGog, FirstSyncReadsFourAtATime) {
  add_inbox("a@x.com");
  constexpr int kThreads = 10;
  const auto dir = home_.root() / "gate";
  Json threads = Json::array(), rules = Json::array();
  // All threads have one message, so ten threads mean exactly ten gated reads. The total is passed
  // to the gate as well, since the last reads can no longer be joined by enough others to make
  // four.
  for (int i = 0; i < kThreads; ++i) {
    const std::string id = "t" + std::to_string(i);
    threads.push_back(thread_of(id, 1));
    rules.push_back({{"argv", get("a@x.com", id)},
                     {"stdout", message_at("ann@y.com", id, i).dump()},
                     {"gate", gog_testing::gate(dir, 4, kThreads)}});
  }
  rules.push_back(answer(search("a@x.com"), {{"threads", threads}}));
  gog_.script(rules);
  auto h = session();
  EXPECT_EQ(h.call("sync_email", Json::object()), ok("Synced 10 new email thread(s) (10 message(s)) across 1 inbox(es)"))
      << h.err();
  // A peak of 4 means the limit was both reached and kept. Started equals the number of threads,
  // so no message was read twice, and nothing was left running.
  EXPECT_EQ(gog_testing::gate_count(dir), (Json{{"peak", 4}, {"running", 0}, {"started", kThreads}}));
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE platform = 'email'"), kThreads);
}

// A connected inbox's first sync tells the page how far it is, thread by thread, and then
// how it ended; a failing one ends with gog's error.
TEST_F(MailCommandsWithGog, FirstSyncSaysHowFarItIs) {
  // t2 has two messages, so three threads bring four messages. That keeps the count of threads in
  // the events apart from the count of messages in the store.
  gog_.script({answer(search("a@x.com"), {{"threads", {thread_of("t1", 1), thread_of("t2", 2), thread_of("t3", 1)}}}),
               answer(thread_get("t2"), messages_of({"m1", "m2"})),
               answer(get("a@x.com", "t1"), message_at("ann@y.com", "t1", 1)),
               answer(get("a@x.com", "m1"), message_at("ann@y.com", "t2", 2)),
               answer(get("a@x.com", "m2"), message_at("bob@y.com", "t2", 3)),
               answer(get("a@x.com", "t3"), message_at("ann@y.com", "t3", 4)),
               {{"argv", search("b@x.com")}, {"stderr", "token expired"}, {"exit", 1}}});
  auto state = [](const std::string& address, const std::string& s) {
    return Json{{"address", address}, {"platform", "email"}, {"state", s}};
  };
  // Both numbers count threads: found stays at 3 while read goes from 0 to 3, one step for each
  // thread, and t2 counts once in spite of its two messages.
  auto progress = [&](size_t read) {
    Json e = state("a@x.com", "running");
    e["read"] = read;
    e["found"] = 3;
    return e;
  };
  Json failed = state("b@x.com", "failed");
  failed["error"] = "gog exited with exit status: 1: token expired";
  struct Case {
    std::string address;
    std::vector<Json> events;
    int64_t messages;  // stored once it ended
  };
  const std::vector<Case> cases = {
      {"a@x.com",
       {state("a@x.com", "running"), progress(0), progress(1), progress(2), progress(3), state("a@x.com", "done")},
       4},
      {"b@x.com", {state("b@x.com", "running"), failed}, 4},
  };
  auto h = session();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(h.call("connect_email", {{"address", c.address}}), ok("Inbox connected — syncing recent mail in the background"));
    std::vector<Json> seen;
    // Stops at the expected number or when no further event comes in time, so a missing event
    // shows up as a difference in the comparison below.
    while (seen.size() < c.events.size()) {
      auto e = h.await_event("first-sync");
      if (!e) break;
      seen.push_back((*e)["payload"]);
    }
    EXPECT_EQ(seen, c.events) << h.err();
    EXPECT_TRUE(h.await_event("conversations-updated")) << "the ingest pass ran";
    EXPECT_EQ(count("SELECT count(*) FROM messages WHERE platform = 'email'"), c.messages);
  }
}

// What a sync answers and stores, rows in the order stored, with the reads one after another
// and side by side: the same for every case.
TEST(MailSyncReads, StoredAsWhenReadOneAfterAnother) {
  // This test calls the connector in its own process instead of through the harness, so that it
  // can set how many reads run at once.
  const std::vector<std::string> search_args = search("a@x.com");
  auto get_a = [](const std::string& id) { return get("a@x.com", id); };
  // Threads of one message alternate with longer ones, which need an extra call. Read side by side
  // they end in a different order than they were listed, so storing by completion would show.
  const Json threads = {{"threads",
                         {thread_of("s1", 1), thread_of("m1", 3), thread_of("s2", 1), thread_of("m2", 2),
                          thread_of("s3", 1), thread_of("m3", 2)}}};
  // gog's search listing two threads a second time: each is stored once.
  Json listed_twice = threads;
  listed_twice["threads"].push_back(thread_of("m1", 3));
  listed_twice["threads"].push_back(thread_of("s2", 1));
  // The message s1 is listed in thread m3 and is also the thread s1. It counts once in each
  // conversation, so the nine different messages give 1 + 3 + 1 + 2 + 1 + 2 = 10 rows.
  const Json thread_reads = Json::array({answer(thread_get("m1"), messages_of({"a", "b", "c"})),
                                         answer(thread_get("m2"), messages_of({"d", "e"})),
                                         answer(thread_get("m3"), messages_of({"f", "s1"}))});
  Json messages = Json::array();
  int minute = 0;
  // Times fall from minute 20 by one for each message while the senders go round p0, p1, p2.
  // Listed order and time order are thus opposite, and a sender's handle is met several times with
  // different times.
  for (const char* id : {"s1", "a", "b", "c", "s2", "d", "e", "s3", "f"}) {
    // Each thread's messages from a few senders, a later one sorted before an earlier.
    messages.push_back(answer(get_a(id), message_at(fmt::format("p{}@y.com", minute % 3), id, 20 - minute)));
    ++minute;
  }
  // The fake takes the first rule that matches, so a case's own rules go in front and override the
  // general answers behind them.
  auto rules = [&](std::vector<Json> first) {
    Json all = Json::array();
    for (auto& r : first) all.push_back(std::move(r));
    all.insert(all.end(), thread_reads.begin(), thread_reads.end());
    all.insert(all.end(), messages.begin(), messages.end());
    all.push_back(answer(search_args, threads));
    return all;
  };
  // "dev" is no version number that can be compared, so it is let through at the start. The age of
  // gog shows only when a message comes without headers and body.
  const std::string too_old = "error: " + connectors::gog_too_old("dev");
  struct Case {
    const char* name;
    Json script;
    std::vector<std::string> answers;  // of the syncs one after another
    size_t messages;                   // stored
    std::string version = "0.37.0";
  };
  // A failed message costs only itself: 9 of 10 are stored and all 6 threads still count. A failed
  // thread list, or a reply that shows an old gog, ends the sync with nothing stored, although
  // threads listed before it could be read. All reading for an inbox is therefore done before
  // anything is written.
  const std::vector<Case> cases = {
      {"every read answers, then nothing is new",
       rules({}),
       {"Synced 6 new email thread(s) (10 message(s)) across 1 inbox(es)",
        "Synced 0 new email thread(s) (0 message(s)) across 1 inbox(es)"},
       10},
      {"a thread listed twice counts once",
       rules({answer(search_args, listed_twice)}),
       {"Synced 6 new email thread(s) (10 message(s)) across 1 inbox(es)",
        "Synced 0 new email thread(s) (0 message(s)) across 1 inbox(es)"},
       10},
      {"a message that fails is skipped",
       rules({{{"argv", get_a("b")}, {"stderr", "gone"}, {"exit", 1}}}),
       {"Synced 6 new email thread(s) (9 message(s)) across 1 inbox(es)"},
       9},
      {"a thread that cannot be read ends the sync",
       rules({{{"argv", thread_get("m2")}, {"stderr", "quota"}, {"exit", 7}}}),
       {"error: gog exited with exit status: 7: quota", "error: gog exited with exit status: 7: quota"},
       0},
      {"a message lacking headers and body shows an old gog",
       rules({answer(get_a("d"), {{"message", {{"snippet", "hi"}}}})}),
       {too_old, too_old},
       0,
       "dev"},
  };
  struct Outcome {
    std::vector<std::string> answers;
    std::string conversations, messages, handles;
  };
  // Each run gets its own home, store and fake, so both start from nothing and differ only in how
  // many reads run together.
  auto sync = [&](const Case& c, size_t at_once) {
    velto_testing::TestHome home;
    FakeGog gog(home.root());
    gog.version(c.version);
    gog.script(c.script);
    gog_testing::ReadsAtOnce setting(at_once);
    {
      // The inner block closes this connection before the sync opens the store itself.
      auto db = local_state::init();
      EXPECT_TRUE(db && local_state::ensure_local_connection(*db, "email", "a@x.com", "Gmail", "a@x.com", "email:a@x.com"));
    }
    Outcome out;
    // A skipped message is tried again by the next sync, its thread's record then stamped now.
    for (size_t round = 0; round < c.answers.size(); ++round) {
      // Called once for each expected answer on the same store, so a later round shows what the
      // earlier one left behind.
      auto r = connectors::sync_email(std::nullopt);
      out.answers.push_back(r ? *r : "error: " + r.error());
    }
    // Rows are taken in rowid order, which is the order of insertion. Sorting inside the subquery
    // hands them to the aggregate in that order, and one JSON text then compares both content and
    // order.
    out.conversations = gog_testing::stored(
        "SELECT json_group_array(json_array(conversation_id, account_id, name, last_activity_at, unread_count, "
        "last_message_text, last_message_at, participants_json, platform_meta_json, subject)) FROM "
        "(SELECT * FROM conversations ORDER BY rowid)");
    out.messages = gog_testing::stored(
        "SELECT json_group_array(json_array(conversation_id, message_id, sender_id, sender_name, text, timestamp, "
        "thread_id, is_from_me, attachments_json, platform_meta_json)) FROM (SELECT * FROM messages ORDER BY rowid)");
    out.handles = gog_testing::stored(
        "SELECT json_group_array(json_array(platform, platform_user_id, display_name, email)) FROM "
        "(SELECT * FROM person_handles ORDER BY rowid)");
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the one-at-a-time run is checked against the expected values. The parallel run is then
    // compared with it column by column, so any difference comes from running side by side.
    const Outcome one = sync(c, 1), side = sync(c, connectors::kGogReadsAtOnce);
    EXPECT_EQ(one.answers, c.answers);
    EXPECT_EQ(Json::parse(one.messages).size(), c.messages) << one.messages;
    EXPECT_EQ(side.answers, one.answers);
    EXPECT_EQ(side.conversations, one.conversations);
    EXPECT_EQ(side.messages, one.messages);
    EXPECT_EQ(side.handles, one.handles);
  }
}

TEST(MailDocument, BridgeDocumentOfAnInbox) {
  connectors::email::Conversation c;
  c.conversation_id = "t1";
  c.account_id = "email:ann@x.com";
  c.last_activity_at = "2025-03-01T09:30:00.000Z";
  // The address is passed with a space and capitals on purpose: the account id is built from the
  // trimmed, lower-cased form and so equals the conversation's account_id, while the display
  // fields keep the text as given.
  auto doc = connectors::email_payload_json(" Ann@X.com", {c});
  const auto& email = doc["platforms"]["email"];
  EXPECT_EQ(doc["_profile"], Json({{"id", "email"}, {"name", "email"}}));
  EXPECT_EQ(email["accounts"], Json::parse(R"([{"displayName":" Ann@X.com","id":"email:ann@x.com","platform":"email",
      "platformUserId":" Ann@X.com","username":" Ann@X.com"}])"));
  EXPECT_EQ(email["conversations"][0]["conversationId"], "t1");
  EXPECT_EQ(email["enabled"], true);
  EXPECT_EQ(email["platform"], "email");
  // The time is that of the call, so only its form can be checked: the UTC offset is written as
  // +00:00, not as the Z used in last_activity_at.
  EXPECT_TRUE(email["lastFetched"].get<std::string>().ends_with("+00:00"));
}

}  // namespace
