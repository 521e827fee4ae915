// One periodic sync pass with a recording application handle: which browser profiles get a
// sync request, which switches count as on, and that one failing mail account does not
// stop the next (a fake gog).
#include "shell/periodic_sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "connectors/tests/fake_gog.h"
#include "bridge_files/bridge_files.h"
#include "local_state/open.h"
#include "core/tests/fake_app.h"
#include "velto/log.h"
#include "velto/time.h"
#include "local_state_testing/store_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velto::Json;

class PeriodicSync : public velto_testing::FreshStore {
 protected:
  void SetUp() override {
    FreshStore::SetUp();
    velto::log::set_sink([this](velto::log::Level level, std::string_view, std::string_view message) {
      if (level != velto::log::Level::Warn) return;
      std::lock_guard lock(mutex_);
      warnings_.emplace_back(message);
    });
  }
  void TearDown() override { velto::log::set_sink({}); }

  // One pass on a fresh handle with its own AppState; the events it sent, in order.
  std::vector<Json> pass() {
    shell_testing::RecordingApp app;
    auto db = local_state::init();
    EXPECT_TRUE(db) << db.error();
    if (!db) return {};
    app.states().manage(std::make_unique<velto_app::AppState>(std::move(*db)));
    velto_app::periodic_sync(app);
    return app.events();
  }

  void presence(const std::string& file, Json record, std::chrono::seconds age) {
    record["lastSeen"] = velto::rfc3339_text(std::chrono::system_clock::now() - age, velto::Subseconds::none, velto::UtcMark::z);
    velto_testing::write_file(bridge_files::instances_dir(home_.velto_home()) / (file + ".json"), record.dump());
  }
  void connection(const std::string& id, const std::string& platform, const std::string& method,
                  const std::string& status, const std::string& profile) {
    run("INSERT INTO connections (id, platform, method, status) VALUES (?1, ?2, ?3, ?4)", id, platform, method, status);
    run("INSERT INTO connection_sources (connection_id, chrome_profile_id) VALUES (?1, ?2)", id, profile);
  }
  void account(const std::string& id, const std::string& platform, const std::string& address) {
    run("INSERT INTO connections (id, platform, method, status, external_id) VALUES (?1, ?2, 'local', 'active', ?3)", id,
        platform, address);
  }
  void setting(const std::string& key, const std::string& value) {
    run("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, value);
  }
  // The command files in outbox/ (plan files left out), as their JSON.
  std::vector<Json> commands() {
    std::vector<Json> out;
    std::error_code ec;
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
  std::vector<std::string> warnings_;
};

TEST_F(PeriodicSync, SyncRequestsGoOnlyToOnlineProfilesWithActiveExtensionConnections) {
  struct Profile {
    std::string id;
    std::chrono::seconds age;
    bool online;
    bool with_id;
  };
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
  connection("c2", "slack", "extension", "active", "fresh");  // one platform once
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
    EXPECT_EQ(names, c.events) << c.email << " / " << c.calendar;
  }
  EXPECT_TRUE(gog.calls().empty());
}

TEST_F(PeriodicSync, AFailingMailAccountDoesNotStopTheNext) {
  gog_testing::FakeGog gog(home_.root());
  account("e1", "email", "first@x.com");
  account("e2", "email", "second@x.com");
  setting("email_enabled", "true");
  const std::vector<std::string> second_search = {"--account=second@x.com", "--json", "gmail", "search", "newer_than:3d",
                                                   "--max=50"};
  gog.script({gog_testing::answer(second_search, {{"threads", Json::array()}})});

  auto events = pass();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "conversations-updated");
  auto calls = gog.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"--json", "version"}));
  EXPECT_EQ(calls[1][0], "--account=first@x.com");
  EXPECT_EQ(calls[2], second_search);
  auto w = warnings();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_TRUE(w[0].starts_with("email refresh failed for first@x.com: ")) << w[0];
}

}  // namespace
