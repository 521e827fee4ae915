// The WhatsApp commands, supervisor and start-up as the page and the shell reach them: the
// headless harness over a store of the test's own, with the fake sidecar in its base
// directory's bin; and the senders' way to the client and commands side by side, in this
// process.
#include "connectors/whatsapp_commands.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

#include "connectors/tests/fake_whatsapp.h"
#include "local_state/connections.h"
#include "local_state/open.h"
#include "core/tests/fake_app.h"
#include "velto_testing/fake_clock.h"
#include "velto_testing/harness_session.h"
#include "local_state_testing/store_fixture.h"

namespace {

using namespace std::chrono_literals;
using connector_testing::within;
using velto::Json;
using velto_testing::HarnessSession;
using whatsapp_testing::FakeWhatsApp;
namespace fs = std::filesystem;

// The ready line as the sidecar prints it. The harness hands such a line to the page unchanged, so
// the tests compare the event's payload with this same text, parsed.
constexpr const char* kReady = R"({"type":"ready","data":{"selfId":"4915:2@s.whatsapp.net"}})";

// The id is also the last digit of the seconds, so it has to be one digit for the time to stay
// well formed: "3" gives 10:00:03Z and the text "hi 3". The same id twice gives the same line
// twice, which the tests use as a duplicate.
std::string message_line(const std::string& id) {
  return Json{{"type", "message"},
              {"data", {{"conversationId", "4917@s.whatsapp.net"}, {"id", id}, {"timestamp", "2026-03-01T10:00:0" + id + "Z"}, {"text", "hi " + id}}}}
      .dump();
}

// Signal 0 delivers nothing and only asks whether the process can be signalled. A child that has
// exited but has not been waited for still exists to this call, so true means that it was reaped
// as well.
bool ended(int pid) { return ::kill(pid, 0) != 0; }

// The harness is a separate process, started by session() inside a test and not by the fixture. A
// test can therefore put credentials, scripts, triggers or links in place first, and start-up sees
// them.
class WhatsAppCommands : public velto_testing::FreshStore {
 protected:
  HarnessSession session() { return HarnessSession(VELTO_COMMAND_HARNESS, home_.velto_home(), home_.root() / "harness.err"); }
  // A command's answer is an object with either "ok" or "error". A command that returns nothing
  // answers {"ok":null}, hence ok(nullptr) in the tests.
  static Json ok(const Json& value) { return {{"ok", value}}; }
  static Json error(const std::string& text) { return {{"error", text}}; }
  int64_t messages() { return count("SELECT COUNT(*) FROM messages WHERE platform = 'whatsapp'"); }
  // One text for each connection row, such as "local active". A statement that cannot be prepared,
  // or a step that fails, ends the list early, so a broken query shows up as missing rows.
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    auto st = db_.prepare("SELECT method || ' ' || status FROM connections WHERE platform = 'whatsapp' ORDER BY id");
    while (st && st->step().value_or(false)) out.push_back(st->text(0));
    return out;
  }
  fs::path wa_dir() const { return home_.velto_home() / "whatsapp"; }
  // The file's presence is what counts here, so an empty object is enough for start-up to take
  // WhatsApp as linked and start the sidecar.
  void write_creds() { velto_testing::write_file(wa_dir() / "auth" / "creds.json", "{}"); }

  // Has to be set before session() starts the harness. The tests look for info lines such as the
  // ingest summary in its error output.
  velto_testing::ScopedEnv log_{"VELTO_LOG", "info"};
  FakeWhatsApp fake_{home_.velto_home()};
};

// Follows the sidecar's lines from its output into the store and on to the page: three message
// lines in one burst become one snapshot, quiet follows, and a history fetch then causes a second
// snapshot.
TEST_F(WhatsAppCommands, ConnectStatusAndOneSnapshotPerBurstOfEvents) {
  // Message 1 comes twice and "not json" has to be skipped, so these five lines leave two stored
  // messages. The fetch prints message 3 before its own answer, as history arrives as ordinary
  // lines and the answer only gives the number.
  fake_.install({{"start", {kReady, "not json", message_line("1"), message_line("2"), message_line("1")}},
                 {"answers",
                  {{"fetch_history", {message_line("3"), R"({"id":$ID,"ok":true,"result":{"fetched":1}})"}}}}});
  auto h = session();
  EXPECT_EQ(h.call("whatsapp_status", Json::object()), ok("stopped"));
  // Connect answers before the sidecar has said that it is ready. The ready line reaches the page
  // later, as the event awaited below.
  EXPECT_EQ(h.call("whatsapp_connect", Json::object()), ok("connecting"));
  EXPECT_EQ(h.call("whatsapp_status", Json::object()), ok("running"));
  auto status = h.await_event("whatsapp-status");
  ASSERT_TRUE(status) << h.err();
  EXPECT_EQ((*status)["payload"], Json::parse(kReady));

  auto updated = h.await_event("conversations-updated", 10s);
  ASSERT_TRUE(updated) << h.err();
  EXPECT_EQ((*updated)["payload"], "");
  EXPECT_EQ(messages(), 2);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"local active"}));
  const fs::path marker = home_.velto_home() / "events" / "data-changed";
  ASSERT_TRUE(within(5s, [&] { return fs::exists(marker); }));  // written after the event
  // Taken before the quiet wait, so that a marker written again in those three seconds would show
  // as a later time.
  const auto marked = fs::last_write_time(marker);
  // Nothing changed since: no snapshot, no event, no marker.
  EXPECT_EQ(h.await_event("conversations-updated", 3s), std::nullopt);
  EXPECT_EQ(fs::last_write_time(marker), marked);

  EXPECT_EQ(h.call("whatsapp_fetch_history", {{"conversationId", "4917@s.whatsapp.net"}}), ok({{"fetched", 1}}));
  // The log holds the request line as text, so key order counts too. The page gave no count and 20
  // was filled in; the id is 1 because connect and status put no request to the sidecar.
  EXPECT_EQ(fake_.logged("request").back(),
            R"({"action":"fetch_history","id":1,"payload":{"conversationId":"4917@s.whatsapp.net","count":20}})");
  ASSERT_TRUE(h.await_event("conversations-updated", 10s)) << h.err();
  EXPECT_EQ(messages(), 3);
  EXPECT_EQ(fake_.logged("pid").size(), 1u) << "connect, status and the fetch share one sidecar";
  EXPECT_NE(h.err().find("[whatsapp] ingested snapshot: 1 conversations, 2 messages"), std::string::npos) << h.err();
}

// The bad line comes before the good one, so the ready event can arrive only if reading went on.
// The second half of the test is what is left after the harness has gone.
TEST_F(WhatsAppCommands, ALineThatIsNotUtf8IsDroppedAndNoSidecarOutlivesTheHarness) {
  fake_.install({{"start", {"HEX:7b22ff7d", kReady}}});
  std::vector<Json> pids;
  {
    // The inner block ends the session, and the check for survivors stands after it. The pids are
    // therefore copied to a variable outside.
    auto h = session();
    EXPECT_EQ(h.call("whatsapp_connect", Json::object()), ok("connecting"));
    auto status = h.await_event("whatsapp-status", 10s);
    ASSERT_TRUE(status) << h.err();
    EXPECT_EQ((*status)["payload"], Json::parse(kReady)) << "read on past the bad line";
    EXPECT_EQ(h.call("whatsapp_status", Json::object()), ok("running"));
    EXPECT_NE(h.err().find("[whatsapp] a line that is not UTF-8 dropped"), std::string::npos) << h.err();
    pids = fake_.logged("pid");
    EXPECT_EQ(pids.size(), 1u);
  }
  EXPECT_EQ(connector_testing::still_running(pids), std::vector<int>{});
}

// The sidecar prints a single message and then nothing more. Once the trigger is gone, only a
// retry that still holds the unsaved change can bring that message into the store.
TEST_F(WhatsAppCommands, AFailedIngestIsTriedAgainWithoutANewEvent) {
  exec("CREATE TRIGGER refuse BEFORE INSERT ON messages BEGIN SELECT RAISE(ABORT, 'refused'); END");
  fake_.install({{"start", {message_line("1")}}});
  auto h = session();
  EXPECT_EQ(h.call("whatsapp_connect", Json::object()), ok("connecting"));
  // The trigger must stay until a failure has been logged. Dropped sooner, the first ingest could
  // succeed and no retry would be tested.
  ASSERT_TRUE(within(10s, [&] { return h.err().find("[whatsapp] ingest failed: ") != std::string::npos; })) << h.err();
  // A failed ingest must not tell others that the data changed.
  EXPECT_FALSE(fs::exists(home_.velto_home() / "events" / "data-changed"));
  exec("DROP TRIGGER refuse");
  auto updated = h.await_event("conversations-updated", 10s);
  ASSERT_TRUE(updated) << h.err();
  EXPECT_EQ(messages(), 1);
}

// How often the supervisor's debug log says it looked and found nothing to restart.
size_t quiet_looks(const std::string& err) {
  // Counts over the whole error output so far, so callers compare with an earlier count. The line
  // is logged at debug and stays at zero under the fixture's own level.
  return velto_testing::occurrences(err, "WhatsApp supervisor: nothing to restart");
}

TEST_F(WhatsAppCommands, UnlinkWithAndWithoutARunningSidecar) {
  // The supervisor's quiet looks are logged at debug.
  velto_testing::ScopedEnv log("VELTO_LOG", "debug");
  // Both rounds share one home and one store, so what the first leaves is cleared or set again.
  // The first unlink removes the credentials, which is why the sidecar is not started in the
  // second round.
  for (bool running : {true, false}) {
    SCOPED_TRACE(running ? "running" : "not running");
    fs::remove_all(home_.velto_home() / "fake-whatsapp.log");
    if (running) write_creds();  // so start-up starts it
    // Gives both rounds a folder to remove, so that its absence after the unlink means something
    // even where no sidecar ran.
    velto_testing::write_file(wa_dir() / "store" / "keys.json", "{}");
    ASSERT_TRUE(local_state::ensure_declared(db_, "whatsapp", "local", "WhatsApp"));
    // In the second round the row is left disconnected by the first. Setting it to active makes
    // the final "disconnected" the work of this round's unlink.
    exec("UPDATE connections SET status = 'active' WHERE platform = 'whatsapp'");
    // The sidecar refuses the logout. The unlink still has to succeed, remove the folder and mark
    // the connection, since the user wants the link gone here in any case.
    fake_.install({{"answers", {{"logout", {R"({"id":$ID,"ok":false,"error":"already logged out"})"}}}}});
    auto h = session();
    EXPECT_EQ(h.call("whatsapp_status", Json::object()), ok(running ? "running" : "stopped"));
    if (running) {
        // "running" can be answered before the new program has got as far as logging its pid, and
        // the pid is needed below to see that process end.
        EXPECT_TRUE(within(10s, [&] { return !fake_.logged("pid").empty(); }));
    }
    const auto pids = fake_.logged("pid");
    EXPECT_EQ(h.call("whatsapp_unlink", Json::object()), ok(nullptr));
    EXPECT_EQ(h.call("whatsapp_status", Json::object()), ok("stopped"));
    EXPECT_FALSE(fs::exists(wa_dir()));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"local disconnected"}));
    if (running) {
      // Id 1 shows that the logout was the first request this sidecar got, and the single entry
      // that it was not repeated after the refusal.
      EXPECT_EQ(fake_.logged("request"), (std::vector<Json>{R"({"action":"logout","id":1,"payload":{}})"}));
      ASSERT_EQ(pids.size(), 1u);
      EXPECT_TRUE(within(5s, [&] { return ended(pids[0].get<int>()); }));
    } else {
      EXPECT_TRUE(fake_.logged("request").empty());
    }
    // Unlinked stays unlinked: the supervisor starts nothing. Three of its looks after the
    // unlink: a restart that the first had decided on comes before the third.
    const size_t looked = quiet_looks(h.err());
    // The waiting is by looks and not by a fixed time: the supervisor's own log proves that it had
    // the chance to start something.
    ASSERT_TRUE(within(20s, [&] { return quiet_looks(h.err()) >= looked + 3; })) << h.err();
    EXPECT_EQ(fake_.logged("pid").size(), pids.size());
  }
}

// Relinking needs new credentials but keeps the rest of the data folder. The first sidecar is the
// one that start-up began because of the saved credentials.
TEST_F(WhatsAppCommands, RelinkForgetsOnlyTheCredentialsAndStartsAFreshSidecar) {
  write_creds();
  velto_testing::write_file(wa_dir() / "store" / "keys.json", "{}");
  fake_.install();
  auto h = session();
  EXPECT_EQ(h.call("whatsapp_status", Json::object()), ok("running"));
  ASSERT_TRUE(within(10s, [&] { return fake_.logged("pid").size() == 1; }));
  EXPECT_EQ(h.call("whatsapp_relink", Json::object()), ok("relinking"));
  EXPECT_FALSE(fs::exists(wa_dir() / "auth"));
  EXPECT_TRUE(fs::exists(wa_dir() / "store" / "keys.json"));
  ASSERT_TRUE(within(10s, [&] { return fake_.logged("pid").size() == 2; }));
  auto pids = fake_.logged("pid");
  ASSERT_EQ(pids.size(), 2u);
  // The log is in order of starting, so the first pid is the sidecar that was replaced and the
  // second is its successor. Checking both ends rules out two running side by side.
  EXPECT_TRUE(within(5s, [&] { return ended(pids[0].get<int>()); }));
  EXPECT_FALSE(ended(pids[1].get<int>()));
  EXPECT_EQ(h.call("whatsapp_status", Json::object()), ok("running"));
  EXPECT_EQ(h.call("whatsapp_disconnect", Json::object()), ok(nullptr));
  EXPECT_TRUE(within(5s, [&] { return ended(pids[1].get<int>()); }));
  EXPECT_TRUE(fs::exists(wa_dir() / "store" / "keys.json")) << "disconnect removes nothing";
}

// The program exits at once, so no run is long enough to reset the back-off, and the waits double.
TEST_F(WhatsAppCommands, ASidecarThatDiesAtOnceIsRestartedAfterOneTwoAndFourSeconds) {
  fake_.install({{"exitAfter", 0}});
  auto h = session();
  EXPECT_EQ(h.call("whatsapp_connect", Json::object()), ok("connecting"));
  // One event announces each restart. The 15 seconds leave room for the longest of these waits,
  // four seconds, and for a slow machine.
  for (int i = 0; i < 3; ++i) {
    auto event = h.await_event("whatsapp-status", 15s);
    ASSERT_TRUE(event) << h.err();
    EXPECT_EQ((*event)["payload"], Json::parse(R"({"type":"connection","data":{"state":"connecting","reason":"sidecar_restarting"}})"));
  }
  // Four starts are the one by connect and three restarts. The comparison is "at least", as the
  // supervisor goes on until the disconnect on the next line.
  ASSERT_TRUE(within(15s, [&] { return fake_.logged("startedMs").size() >= 4; })) << h.err();
  EXPECT_EQ(h.call("whatsapp_disconnect", Json::object()), ok(nullptr));
  auto started = fake_.logged("startedMs");
  for (int i = 1; i < 4; ++i) {
    const int64_t gap = started[i].get<int64_t>() - started[i - 1].get<int64_t>();
    // The shift gives 1000, 2000 and 4000 ms for i = 1, 2 and 3. It is a lower bound: detecting
    // the exit and starting the program add to the wait.
    EXPECT_GE(gap, (1000 << (i - 1))) << "restart " << i;
  }
  for (const char* line : {"restarting in 1 second(s)", "restarting in 2 second(s)", "restarting in 4 second(s)"})
    EXPECT_NE(h.err().find(line), std::string::npos) << line << "\n" << h.err();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"local reconnecting"}));
}

// Start-up has to decide by itself whether to bring the sidecar back. The three cases are the
// wanted one, a program that has gone missing, and a user who never linked.
TEST_F(WhatsAppCommands, StartUpWithAndWithoutSavedCredentials) {
  struct Case {
    std::string name;
    bool creds, program;
    // An empty status means that an error is expected in its place, and an empty logged text that
    // no line about an automatic reconnect may appear.
    std::string status, logged;
    std::vector<std::string> connections;
  };
  // Saved credentials declare a pending connection even when the program cannot be found. Without
  // credentials no row is made.
  const std::vector<Case> cases = {
      {"credentials and a program", true, true, "running", "WhatsApp auto-reconnected (auth present)", {"local pending"}},
      {"credentials without a program", true, false, "",
       "WhatsApp auto-reconnect skipped: WhatsApp sidecar velto-whatsapp not found. Looked for it at: ", {"local pending"}},
      {"no credentials", false, true, "stopped", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM connections");
    fs::remove_all(wa_dir());
    fs::remove_all(home_.velto_home() / "bin");
    fs::remove_all(home_.velto_home() / "fake-whatsapp.log");
    // The error output is kept at one path for the whole test. Left in place, a line from the case
    // before could satisfy the search below.
    fs::remove_all(home_.root() / "harness.err");
    if (c.creds) write_creds();
    if (c.program) fake_.install();
    auto h = session();
    auto status = h.call("whatsapp_status", Json::object());
    if (c.program) EXPECT_EQ(status, ok(c.status));
    else EXPECT_TRUE(status && status->value("error", "").starts_with("WhatsApp sidecar velto-whatsapp not found")) << *status;
    EXPECT_EQ(statuses(), c.connections);
    const size_t started = c.status == "running" ? 1 : 0;
    EXPECT_TRUE(within(10s, [&] { return fake_.logged("pid").size() == started; }));
    if (!c.logged.empty()) EXPECT_NE(h.err().find(c.logged), std::string::npos) << h.err();
    else EXPECT_EQ(h.err().find("WhatsApp auto-reconnect"), std::string::npos) << h.err();
  }
}

// A WhatsApp folder that is a link to another folder is not handed to the sidecar, and
// neither relinking nor unlinking removes anything there.
TEST_F(WhatsAppCommands, ALinkedWhatsAppFolderIsNeitherUsedNorEmptied) {
  // The decoys lie where the credentials, the keys and a package file would be, so that a removal
  // which followed the link would be noticed by at least one of them.
  const fs::path elsewhere = home_.root() / "elsewhere";
  const std::vector<std::string> decoys = {"auth/creds.json", "store/keys.json", "package.json"};
  for (const auto& f : decoys) velto_testing::write_file(elsewhere / f, "{}");
  fs::create_directories(home_.velto_home());
  fs::create_directory_symlink(elsewhere, wa_dir());
  fake_.install();
  auto h = session();
  // Both commands would start a sidecar on the folder, so both refuse, and the message names the
  // symbolic link so that the user can find the cause.
  for (const char* command : {"whatsapp_connect", "whatsapp_relink"}) {
    auto refused = h.call(command, Json::object());
    ASSERT_TRUE(refused && refused->contains("error")) << command;
    EXPECT_NE((*refused)["error"].get<std::string>().find("symbolic link"), std::string::npos) << *refused;
  }
  // Unlinking starts nothing and so need not refuse: it answers ok, but leaves the link and what
  // it points to as they were.
  EXPECT_EQ(h.call("whatsapp_unlink", Json::object()), ok(nullptr));
  EXPECT_TRUE(fake_.logged("pid").empty());
  EXPECT_TRUE(fs::is_symlink(wa_dir()));
  for (const auto& f : decoys) EXPECT_TRUE(fs::exists(elsewhere / f)) << f;
}

// First without any program, then with one in a folder that only the variable leads to. The two
// halves use separate sessions, since the second needs the variable set before its harness starts.
TEST_F(WhatsAppCommands, ArgumentAndStartErrors) {
  const std::string bin = (home_.velto_home() / "bin").string();
  {
    auto h = session();
    EXPECT_EQ(h.call("whatsapp_fetch_history", Json::object()),
              error("invalid args `conversationId` for command `whatsapp_fetch_history`: command whatsapp_fetch_history "
                    "missing required key conversationId"));
    auto refused = h.call("whatsapp_connect", Json::object());
    ASSERT_TRUE(refused && refused->contains("error"));
    const std::string text = (*refused)["error"].get<std::string>();
    // Every place tried, the variable first, so that the user knows where to put it.
    EXPECT_TRUE(text.starts_with("WhatsApp sidecar velto-whatsapp not found. Looked for it at: $VELTO_WA_DIR (not set), "))
        << text;
    // Only the two ends of the text are compared. The places between them depend on where the
    // harness itself lies and how it was built.
    EXPECT_TRUE(text.ends_with(", " + bin + "/velto-whatsapp, " + bin + "/whatsapp/serve.js (run by node)")) << text;
    EXPECT_EQ(statuses(), (std::vector<std::string>{"local pending"})) << "declared before the start";
    // The page asks again after a restart and hears the same, for as long as it is missing.
    EXPECT_EQ(h.call("whatsapp_status", Json::object()), error(text));
  }
  // A program in the folder VELTO_WA_DIR names is found there.
  fake_.install();
  const fs::path programs = home_.root() / "programs";
  fs::create_directories(programs);
  // Moved out of the usual folder and not copied, so that finding it proves the use of
  // VELTO_WA_DIR.
  fs::rename(fake_.path(), programs / "velto-whatsapp");
  velto_testing::ScopedEnv named("VELTO_WA_DIR", programs.string());
  auto h = session();
  EXPECT_EQ(h.call("whatsapp_status", Json::object()), ok("stopped"));
  EXPECT_EQ(h.call("whatsapp_connect", Json::object()), ok("connecting"));
  EXPECT_TRUE(within(10s, [&] { return fake_.logged("pid").size() == 1; }));
  EXPECT_EQ(h.call("whatsapp_status", Json::object()), ok("running"));
}

// The page's commands in this process, each on a thread of its own as the window's command
// workers run them, over the test's store.
class WhatsAppWorkers : public velto_testing::FreshStore {
 protected:
  void SetUp() override {
    FreshStore::SetUp();
    auto db = local_state::init();
    ASSERT_TRUE(db) << db.error();
    store = std::make_unique<velto_app::AppState>(std::move(*db));
    // The state keeps the app it sends events to, and the app's states own it. wa() may be called
    // only after this line has run.
    app.states().manage(std::make_unique<velto_app::WhatsAppState>(app, false));
  }
  // Runs before the members are destroyed, so no sidecar is left to send output to an app that is
  // going away.
  ~WhatsAppWorkers() override { velto_app::kill_resident_programs(app.states()); }
  velto_app::WhatsAppState& wa() { return *app.states().whatsapp_state(); }

  shell_testing::RecordingApp app;
  std::unique_ptr<velto_app::AppState> store;
  FakeWhatsApp fake{home_.velto_home()};
};

// A logout the sidecar never answers runs to its time-out; meanwhile the status answers
// and a send is refused at once, and a disconnect ends the wait.
TEST_F(WhatsAppWorkers, TheStatusAndASendDoNotWaitBehindALogout) {
  ASSERT_TRUE(local_state::ensure_declared(db_, "whatsapp", "local", "WhatsApp"));
  fake.install();  // no answer to "logout"
  auto client = connectors::whatsapp::connect_whatsapp_client(wa());
  ASSERT_TRUE(client) << client.error();
  std::vector<Json> pids;
  // The condition stores what it read, so pids holds the very list that satisfied it.
  ASSERT_TRUE(within(10s, [&] { return (pids = fake.logged("pid")).size() == 1; }));

  std::atomic<bool> unlinked = false;
  velto::Status result;
  // Declared after the flag and the result, so on an early return the thread is joined before they
  // are destroyed. The result is a plain variable and is read only after join().
  std::jthread unlinking([&] {
    result = connectors::whatsapp::whatsapp_unlink(wa(), *store);
    unlinked = true;
  });
  // Once the request is in the sidecar's log, the unlink is known to be waiting for an answer that
  // will not come.
  ASSERT_TRUE(within(10s, [&] { return fake.logged("request").size() == 1; }));
  EXPECT_EQ(fake.logged("request"), (std::vector<Json>{R"({"action":"logout","id":1,"payload":{}})"}));

  auto status = connectors::whatsapp::whatsapp_status(wa());
  // Read after the call returned: had the status waited for the logout, the unlink would be
  // finished by now.
  EXPECT_FALSE(unlinked.load()) << "the status waited for the logout";
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, "running") << "the sidecar logging out is still the one held";
  auto send = connectors::whatsapp::whatsapp_client(wa());
  EXPECT_FALSE(unlinked.load()) << "the send waited for the logout";
  ASSERT_FALSE(send);
  EXPECT_EQ(send.error(), "WhatsApp is disconnected");
  EXPECT_EQ(fake.logged("pid").size(), 1u) << "no second sidecar while the first logs out";

  // Ending the sidecar ends the wait for its answer, and the unlink then completes with success.
  ASSERT_TRUE(connectors::whatsapp::whatsapp_disconnect(wa()));
  ASSERT_TRUE(within(10s, [&] { return unlinked.load(); }));
  unlinking.join();
  EXPECT_TRUE(result) << result.error();
  EXPECT_EQ(connectors::whatsapp::whatsapp_status(wa()).value_or(""), "stopped");
  EXPECT_EQ(connector_testing::still_running(pids), std::vector<int>{});
  EXPECT_FALSE(fs::exists(home_.velto_home() / "whatsapp"));
  EXPECT_EQ(text("SELECT status FROM connections WHERE platform = 'whatsapp'"), "disconnected");
}

// An unlink holds until the user connects again. What runs beside its logout (which the
// sidecar answers only once the test opens its gate) and after it is refused; the
// supervisor, three looks later, has started nothing; nothing is written under whatsapp/
// again. After a connect the same goes through.
TEST_F(WhatsAppWorkers, AnUnlinkHoldsUntilTheUserConnectsAgain) {
  namespace wa_commands = connectors::whatsapp;
  struct Beside {
    std::string name;
    // Both kinds of caller are brought to one result type, so the same checks serve for a command
    // and for a sender, before the reconnect and after it.
    std::function<velto::Result<Json>()> run;
  };
  const std::vector<Beside> cases = {
      {"a history fetch", [&] { return wa_commands::whatsapp_fetch_history("4917@s.whatsapp.net", 5, wa()); }},
      {"a sender", [&]() -> velto::Result<Json> {
         auto client = wa_commands::whatsapp_client(wa());
         if (!client) return velto::fail(std::move(client.error()));
         auto sent = (*client)->send({{"conversationId", "4917@s.whatsapp.net"}, {"text", "hi"}}, 10s);
         if (!sent) return velto::fail(sent.error().text());
         return *sent;
       }},
  };
  const fs::path wa_dir = home_.velto_home() / "whatsapp";
  ASSERT_TRUE(local_state::ensure_declared(db_, "whatsapp", "local", "WhatsApp"));
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    exec("UPDATE connections SET status = 'active' WHERE platform = 'whatsapp'");
    fs::remove_all(home_.velto_home() / "fake-whatsapp.log");
    // A gate of its own for each case, as the file of the case before still exists and would let
    // the next logout be answered at once.
    const fs::path gate = home_.root() / ("logged-out-" + std::to_string(i));
    // The sidecar makes the credentials file itself, as a linked one would. It answers fetches and
    // sends as well, so a request that wrongly got through would succeed and be seen.
    fake.install({{"files", {"auth/creds.json"}},
                  {"holdUntil", {{"logout", gate.string()}}},
                  {"answers",
                   {{"logout", {R"({"id":$ID,"ok":true,"result":null})"}},
                    {"fetch_history", {R"({"id":$ID,"ok":true,"result":{"fetched":0}})"}},
                    {"send", {R"({"id":$ID,"ok":true,"result":{"messageId":"w1"}})"}}}}});
    velto_testing::FakeClock clock;
    // Declared after the clock, so it is stopped and joined first when the round ends, while the
    // clock it waits on still exists.
    std::jthread supervisor([&](std::stop_token stop) { wa_commands::supervise(stop, app, {}, &clock); });
    ASSERT_TRUE(wa_commands::connect_whatsapp_client(wa()));
    // Without this wait the unlink could run before there is a folder, and its removal would prove
    // nothing.
    ASSERT_TRUE(within(10s, [&] { return fs::exists(wa_dir / "auth" / "creds.json"); }));

    std::atomic<bool> unlinked = false;
    velto::Status result;
    std::jthread unlinking([&] {
      result = wa_commands::whatsapp_unlink(wa(), *store);
      unlinked = true;
    });
    ASSERT_TRUE(within(10s, [&] { return fake.logged("request").size() == 1; }));
    // The refusal, or what went through.
    const auto answer = [&] {
      auto r = c.run();
      return r ? "went through: " + r->dump() : r.error();
    };
    EXPECT_EQ(answer(), "WhatsApp is disconnected");
    EXPECT_FALSE(unlinked.load()) << "still logging out";

    velto_testing::write_file(gate, "");
    unlinking.join();
    EXPECT_TRUE(result) << result.error();
    EXPECT_EQ(answer(), "WhatsApp is disconnected") << "after it";
    // Lets the supervisor reach three deadlines on the fake clock, with no real waiting.
    ASSERT_TRUE(clock.run_until_deadlines(3));

    const auto pids = fake.logged("pid");
    EXPECT_EQ(pids.size(), 1u) << "no sidecar after the unlink";
    EXPECT_EQ(connector_testing::still_running(pids), std::vector<int>{});
    EXPECT_EQ(fake.logged("request"), (std::vector<Json>{R"({"action":"logout","id":1,"payload":{}})"}));
    EXPECT_FALSE(fs::exists(wa_dir));
    // This flag tells the supervisor whether a sidecar is wanted. Left true, it would take the
    // missing sidecar for one that had died.
    EXPECT_FALSE(wa().keep_running.load());
    EXPECT_EQ(text("SELECT status FROM connections WHERE platform = 'whatsapp'"), "disconnected");

    // The user connects again: the sidecar is wanted once more.
    ASSERT_TRUE(wa_commands::connect_whatsapp_client(wa()));
    // The same call that was refused twice above now succeeds, so the refusals came from the
    // unlink and not from the request.
    EXPECT_TRUE(answer().starts_with("went through: "));
    EXPECT_EQ(fake.logged("pid").size(), 2u);
    ASSERT_TRUE(wa_commands::whatsapp_disconnect(wa()));
  }
}

// The senders' way to the client, in this process.
class SendClient : public ::testing::Test {
 protected:
  SendClient() { app.states().manage(std::make_unique<velto_app::WhatsAppState>(app, false)); }
  ~SendClient() override { velto_app::kill_resident_programs(app.states()); }
  velto_app::WhatsAppState& state() { return *app.states().whatsapp_state(); }

  shell_testing::RecordingApp app;
  velto_testing::TestHome home;
  FakeWhatsApp fake{home.velto_home()};
};

// A sidecar whose output ended while it still runs: the next client is started only after
// it has been ended, so two never share the data folder; none outlives the exit.
TEST_F(SendClient, AStoppedSidecarIsEndedBeforeTheNextStarts) {
  fake.install({{"closeOutput", true}});
  auto first = connectors::whatsapp::connect_whatsapp_client(state());
  ASSERT_TRUE(first) << first.error();
  // A client stops being alive when its output ends, which says nothing about the process behind
  // it. The next checks show that this one still runs.
  ASSERT_TRUE(within(10s, [&] { return !(*first)->alive(); }));
  std::vector<Json> pids;
  ASSERT_TRUE(within(10s, [&] { return (pids = fake.logged("pid")).size() == 1; }));
  EXPECT_EQ(connector_testing::still_running(pids).size(), 1u) << "its output is closed, not the program";
  auto second = connectors::whatsapp::whatsapp_client(state());
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*second, *first);
  // Checked straight after the call, without waiting: the old process has to be gone by the time
  // the new client is handed out.
  EXPECT_EQ(connector_testing::still_running(pids), std::vector<int>{});
  ASSERT_TRUE(within(10s, [&] { return (pids = fake.logged("pid")).size() == 2; }));
  velto_app::kill_resident_programs(app.states());
  EXPECT_EQ(connector_testing::still_running(pids), std::vector<int>{});
}

// A state that nobody connected counts as disconnected too, so the first refusal needs no
// disconnect before it.
TEST_F(SendClient, NoSendStartsTheSidecarAfterADisconnect) {
  fake.install();
  auto refused = connectors::whatsapp::whatsapp_client(state());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "WhatsApp is disconnected");
  EXPECT_FALSE(state().keep_running.load());
  EXPECT_TRUE(fake.logged("pid").empty());

  // Once the user connects, sends share the running client.
  auto connected = connectors::whatsapp::connect_whatsapp_client(state());
  ASSERT_TRUE(connected) << connected.error();
  auto shared = connectors::whatsapp::whatsapp_client(state());
  ASSERT_TRUE(shared);
  // The same pointer, not merely an equal client: a send must not start a program of its own.
  EXPECT_EQ(*shared, *connected);
  ASSERT_TRUE(within(10s, [&] { return fake.logged("pid").size() == 1; }));
  ASSERT_TRUE(connectors::whatsapp::whatsapp_disconnect(state()));
  EXPECT_FALSE(connectors::whatsapp::whatsapp_client(state()));
  EXPECT_FALSE(state().keep_running.load());
  EXPECT_EQ(fake.logged("pid").size(), 1u);

  // The lock is released at the end of this line, so the next call can take it and meet the
  // poison. That error comes back in place of "WhatsApp is disconnected", although keep_running is
  // false as well.
  state().client.lock()->poison();
  auto poisoned = connectors::whatsapp::whatsapp_client(state());
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error(), "Lock error: poisoned lock: another task failed inside");
}

}  // namespace
