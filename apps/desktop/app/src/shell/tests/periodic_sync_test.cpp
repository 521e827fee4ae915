// One periodic sync pass with a recording application handle: which browser profiles get a
// sync request, which switches count as on, and that one failing mail account does not
// stop the next (a fake gog), and that the pass and the page's commands sync alike.
#include "shell/periodic_sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "connectors/calendar_commands.h"
#include "connectors/email_commands.h"
#include "connectors/tests/fake_gog.h"
#include "bridge_files/bridge_files.h"
#include "local_state/connections.h"
#include "local_state/open.h"
#include "local_state/settings.h"
#include "core/tests/fake_app.h"
#include "velto/log.h"
#include "velto/time.h"
#include "local_state_testing/store_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velto::Json;

// Tests seed rows and presence files through the small helpers, then pass() runs periodic_sync
// once against that store. The outcome is read back from three places: the events pass() returns,
// the command files commands() finds in the outbox, and the Warn lines the log sink has collected.
// The seeding has to come before pass(), and commands() and warnings() after it.
class PeriodicSync : public velto_testing::FreshStore {
 protected:
  void SetUp() override {
    FreshStore::SetUp();
    // The sink holds a pointer to this fixture, so it must be replaced before the fixture goes
    // away.
    velto::log::set_sink([this](velto::log::Level level, std::string_view, std::string_view message) {
      if (level != velto::log::Level::Warn) return;
      // A line logged from another thread must not grow the vector while warnings() copies it.
      std::lock_guard lock(mutex_);
      warnings_.emplace_back(message);
    });
  }
  // An empty sink drops the lambda; left in place, it would write into a destroyed vector at the
  // next warning.
  void TearDown() override { velto::log::set_sink({}); }

  // One pass on a fresh handle with its own AppState; the events it sent, in order.
  std::vector<Json> pass() {
    shell_testing::RecordingApp app;
    // Each pass opens the store anew, so it sees whatever the helpers have written since the last
    // one.
    auto db = local_state::init();
    EXPECT_TRUE(db) << db.error();
    // EXPECT_TRUE doesn't leave the function, so this return keeps the failed result from being
    // dereferenced below.
    if (!db) return {};
    app.states().manage(std::make_unique<velto_app::AppState>(std::move(*db)));
    velto_app::periodic_sync(app);
    return app.events();
  }

  // The age is turned into a lastSeen that far in the past: 89s writes a time 89 seconds ago. The
  // text carries no fraction of a second, so ages should stay about a second clear of any limit
  // under test. The file is named separately from the record, which lets a record go without a
  // profileId.
  void presence(const std::string& file, Json record, std::chrono::seconds age) {
    record["lastSeen"] = velto::rfc3339_text(std::chrono::system_clock::now() - age, velto::Subseconds::none, velto::UtcMark::z);
    velto_testing::write_file(bridge_files::instances_dir(home_.velto_home()) / (file + ".json"), record.dump());
  }
  // The platform, method and status sit on the connection and the browser profile on its source
  // row; the shared id joins them.
  void connection(const std::string& id, const std::string& platform, const std::string& method,
                  const std::string& status, const std::string& profile) {
    run("INSERT INTO connections (id, platform, method, status) VALUES (?1, ?2, ?3, ?4)", id, platform, method, status);
    run("INSERT INTO connection_sources (connection_id, chrome_profile_id) VALUES (?1, ?2)", id, profile);
  }
  // The address goes into external_id, which is where the pass finds the value for gog's --account
  // argument. No source row is written.
  void account(const std::string& id, const std::string& platform, const std::string& address) {
    run("INSERT INTO connections (id, platform, method, status, external_id) VALUES (?1, ?2, 'local', 'active', ?3)", id,
        platform, address);
  }
  // Replacing lets a test set the same key again for its next case.
  void setting(const std::string& key, const std::string& value) {
    run("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, value);
  }
  // The command files in outbox/ (plan files left out), as their JSON.
  std::vector<Json> commands() {
    std::vector<Json> out;
    std::error_code ec;
    // With the error code, a missing outbox gives an empty list instead of an exception. Directory
    // order is unspecified, so a test may index the result only when it expects a single file.
    for (fs::directory_iterator it(bridge_files::outbox_dir(home_.velto_home()), ec), end; !ec && it != end; it.increment(ec))
      if (!it->path().filename().string().starts_with("plan-"))
        out.push_back(Json::parse(velto_testing::read_file(it->path())));
    return out;
  }
  std::vector<std::string> warnings() {
    std::lock_guard lock(mutex_);
    return warnings_;
  }

  std::mutex mutex_;
  // Grows for the whole test; pass() doesn't clear it, so a test with several runs must slice off
  // the earlier lines.
  std::vector<std::string> warnings_;
};

TEST_F(PeriodicSync, SyncRequestsGoOnlyToOnlineProfilesWithActiveExtensionConnections) {
  struct Profile {
    std::string id;
    std::chrono::seconds age;
    bool online;
    bool with_id;
  };
  // Each profile after the first misses exactly one condition, so a check dropped from the pass
  // would show up as an extra command.
  const std::vector<Profile> profiles = {
      {"fresh", 89s, true, true},      // served: the one request
      {"stale", 91s, true, true},      // 91 s old counts as offline
      {"offline", 10s, false, true},   // says so itself
      {"anonymous", 10s, true, false}, // no profileId
      {"local", 10s, true, true},      // only a local connection
      {"idle", 10s, true, true},       // only a pending one
      {"none", 10s, true, true},       // serves nothing
  };
  for (const auto& p : profiles) {
    Json record = {{"online", p.online}};
    if (p.with_id) record["profileId"] = p.id;
    presence(p.id, record, p.age);
  }
  connection("c1", "slack", "extension", "active", "fresh");
  // Two connections of one profile must merge: the request lists ["slack"], not ["slack","slack"].
  connection("c2", "slack", "extension", "active", "fresh");  // one platform once
  // These have the same kind of active extension connection as "fresh", so only their presence
  // record can rule them out.
  for (const char* other : {"stale", "offline", "anonymous"})
    connection(std::string("c-") + other, "linkedin", "extension", "active", other);
  connection("c-local", "whatsapp", "local", "active", "local");
  connection("c-idle", "tinder", "extension", "pending", "idle");

  EXPECT_TRUE(pass().empty());  // no switch on: no ingest pass, no event
  auto queued = commands();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0]["type"], "sync_request");
  EXPECT_EQ(queued[0]["platforms"], Json::array({"slack"}));
  EXPECT_TRUE(queued[0].contains("_queuedAt"));
}

TEST_F(PeriodicSync, SwitchesDecideTheMailAndCalendarSteps) {
  gog_testing::FakeGog gog(home_.root());
  struct Case {
    std::string email, calendar;
    std::vector<std::string> events;
  };
  // The store is kept between cases, but both switches are overwritten each time, so no case
  // inherits a value from the one before.
  const std::vector<Case> cases = {
      {"True", "TRUE", {}},                           // only exactly "true" is on
      {"true", "false", {"conversations-updated"}},   // no address: still one ingest pass
      {"false", "true", {"events-updated"}},          // no address: still the event
      {"true", "true", {"conversations-updated", "events-updated"}},
  };
  for (const auto& c : cases) {
    setting("email_enabled", c.email);
    setting("calendar_enabled", c.calendar);
    std::vector<std::string> names;
    for (const auto& e : pass()) {
      names.push_back(e["event"].get<std::string>());
      if (e["event"] == "events-updated") {
        EXPECT_TRUE(e["payload"].is_null()) << "events-updated carries no payload";
      }
    }
    // The order counts too: with both switches on, the mail event comes before the calendar event.
    EXPECT_EQ(names, c.events) << c.email << " / " << c.calendar;
  }
  // Checked once for all four passes: with no account rows there is nothing to ask gog for.
  EXPECT_TRUE(gog.calls().empty());
}

TEST_F(PeriodicSync, AFailingMailAccountDoesNotStopTheNext) {
  gog_testing::FakeGog gog(home_.root());
  account("e1", "email", "first@x.com");
  account("e2", "email", "second@x.com");
  setting("email_enabled", "true");
  const std::vector<std::string> second_search = {"--account=second@x.com", "--json", "gmail", "search", "newer_than:3d",
                                                   "--max=50"};
  // Only the second account's search has an answer, so the first account's search is the one that
  // fails.
  gog.script({gog_testing::answer(second_search, {{"threads", Json::array()}})});

  auto events = pass();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "conversations-updated");
  auto calls = gog.calls();
  // One version call, then one search for each account: the version is asked once for the pass,
  // not per account.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"--json", "version"}));
  EXPECT_EQ(calls[1][0], "--account=first@x.com");
  EXPECT_EQ(calls[2], second_search);
  auto w = warnings();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_TRUE(w[0].starts_with("email refresh failed for first@x.com: ")) << w[0];
}

// The pass and the commands sync through one function: against the same failing first
// account and a working second, both store the same rows, the working account's mail and
// event among them; the commands answer the failing account's error, the pass logs it.
TEST_F(PeriodicSync, ThePassAndTheCommandsSyncAlike) {
  using gog_testing::answer;
  const std::string expired = "gog exited with exit status: 4: token expired";
  // With prefix set, a rule matches on its leading arguments, so the rest of the call needn't be
  // spelled out. The exit code 4 and the stderr text are what the expected error above is built
  // from.
  auto refused = [](std::vector<std::string> argv) {
    return Json{{"argv", std::move(argv)}, {"prefix", true}, {"stderr", "token expired"}, {"exit", 4}};
  };
  Json events_rule = answer({"--account=second@x.com", "--json", "calendar", "events"},
                            {{"events",
                              {{{"id", "ev1"},
                                {"summary", "Standup"},
                                {"start", {{"dateTime", "2025-03-03T09:00:00Z"}}},
                                {"end", {{"dateTime", "2025-03-03T09:15:00Z"}}}}}}});
  events_rule["prefix"] = true;
  // The mail's internalDate of 1740821400000 ms is 2025-03-01T09:30:00.000Z, the timestamp
  // expected in the stored message row; its sender is the address inside the From header.
  const Json script = {
      refused({"--account=first@x.com", "--json", "gmail", "search"}),
      answer({"--account=second@x.com", "--json", "gmail", "search", "newer_than:3d", "--max=50"},
             {{"threads", {{{"id", "t1"}, {"messageCount", 1}, {"subject", "Hello"}}}}}),
      answer({"--account=second@x.com", "--json", "gmail", "get", "t1", "--format=full"},
             {{"headers", {{"from", "Ann <ann@y.com>"}, {"to", "second@x.com"}}},
              {"body", "hello"},
              {"message", {{"internalDate", "1740821400000"}}}}),
      refused({"--account=first@x.com", "--json", "calendar", "events"}),
      events_rule,
  };
  // Each query folds a table into one JSON text, sorted so that insertion order can't matter.
  // last_fetched enters only as set or not set, because the two runs stamp different times.
  const std::vector<std::string> tables = {
      "SELECT json_group_array(json_array(platform, conversation_id, account_id, name, last_activity_at, "
      "last_message_text, participants_json)) FROM (SELECT * FROM conversations ORDER BY platform, conversation_id)",
      "SELECT json_group_array(json_array(platform, conversation_id, message_id, sender_id, text, timestamp)) FROM "
      "(SELECT * FROM messages ORDER BY platform, message_id)",
      "SELECT json_group_array(json_array(account_id, id, start_at, start_ms)) FROM (SELECT * FROM events ORDER BY id)",
      "SELECT json_group_array(json_array(platform, external_id, method, status, label)) FROM "
      "(SELECT * FROM connections ORDER BY platform, external_id)",
      "SELECT json_group_array(json_array(platform, external_id, chrome_profile_id, account_id, is_primary, fetched)) "
      "FROM (SELECT c.platform, c.external_id, s.chrome_profile_id, s.account_id, s.is_primary, "
      "s.last_fetched IS NOT NULL AS fetched FROM connection_sources s JOIN connections c ON c.id = s.connection_id "
      "ORDER BY c.platform, c.external_id)",
  };
  struct Outcome {
    std::vector<std::string> said;  // the commands' answers, or the pass's warnings
    std::vector<std::string> rows;  // of each table
  };
  // Each run gets its own home and fake gog, so the second starts from an empty store. The home
  // must exist before local_state::init(), which takes no path.
  auto sync = [&](bool by_commands) {
    velto_testing::TestHome home;
    gog_testing::FakeGog gog(home.root());
    gog.script(script);
    {
      auto db = local_state::init();
      EXPECT_TRUE(db) << db.error();
      if (!db) return Outcome{};
      // The failing account first, in each source.
      for (const char* platform : {"email", "calendar"}) {
        for (const char* address : {"first@x.com", "second@x.com"}) {
          // The last argument is the account id, and it starts with "email:" for the calendar
          // connection as well.
          auto id = local_state::ensure_local_connection(*db, platform, address, platform, address,
                                                         std::string("email:") + address);
          EXPECT_TRUE(id) << id.error();
        }
      }
      for (const char* key : {"email_enabled", "calendar_enabled"}) EXPECT_TRUE(local_state::set_setting(*db, key, "true"));
    }
    Outcome out;
    if (by_commands) {
      // The list is evaluated left to right, so mail syncs before calendar, matching the order of
      // the pass's warnings.
      for (const auto& r : {connectors::sync_email(std::nullopt), connectors::sync_calendar(std::nullopt)})
        out.said.push_back(r ? *r : "error: " + r.error());
    } else {
      // Warnings from the earlier run are still in the list; only those added by this pass are
      // kept.
      const size_t before = warnings().size();
      pass();
      const auto w = warnings();
      out.said.assign(w.begin() + static_cast<std::ptrdiff_t>(before), w.end());
    }
    for (const auto& q : tables) out.rows.push_back(gog_testing::stored(q));
    return out;
  };
  const Outcome command = sync(true), periodic = sync(false);
  EXPECT_EQ(command.said, (std::vector<std::string>{"error: " + expired, "error: " + expired}));
  EXPECT_EQ(periodic.said, (std::vector<std::string>{"email refresh failed for first@x.com: " + expired,
                                                     "calendar refresh failed for first@x.com: " + expired}));
  // A run that couldn't open its store returns no rows, and two such runs would compare equal.
  // This check rules that out and guards the indexing below.
  ASSERT_EQ(command.rows.size(), tables.size());
  EXPECT_EQ(periodic.rows, command.rows);
  // The working account's mail and event are stored.
  EXPECT_EQ(Json::parse(command.rows[1]), Json::parse(R"([["email","t1","t1","ann@y.com","hello","2025-03-01T09:30:00.000Z"]])"));
  EXPECT_EQ(Json::parse(command.rows[2]).size(), 1u) << command.rows[2];
  // The calendar event is filed under the account id given when the connection was made, hence the
  // "email:" prefix.
  EXPECT_EQ(Json::parse(command.rows[2])[0][0], "email:second@x.com");
}

}  // namespace
