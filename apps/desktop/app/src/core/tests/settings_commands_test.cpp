/*
 * Checks the settings store and the readers that turn stored text into intervals and waits,
 * against a real database opened under a test home. The fixture registers an AppState with the
 * fake app; store() writes rows through its lock, and the readers under test find the same state
 * through the app. Bad text, a poisoned lock or an unregistered state must end in a default, not
 * an error.
 */
#include "core/settings_commands.h"

#include <gtest/gtest.h>

#include "fake_app.h"
#include "local_state/open.h"
#include "local_state/settings.h"
#include "velto_testing/testing.h"

namespace {

using namespace velto_app;
using namespace velto_app::settings_commands;

using shell_testing::FakeApp;

class SettingsCommands : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so state() can dereference
  // app_state() unchecked.
  void SetUp() override {
    auto db = local_state::init();
    ASSERT_TRUE(db) << db.error();
    app.states().manage(std::make_unique<AppState>(std::move(*db)));
  }
  AppState& state() { return *app.states().app_state(); }
  void store(const char* key, const char* value) { ASSERT_TRUE(set_setting(**state().db.lock(), key, value)); }

  // Declared before app and so destroyed after it: the home outlives the state that app holds.
  velto_testing::TestHome home;
  FakeApp app;
};

TEST_F(SettingsCommands, GetAndSet) {
  // Two layers: the outer result says the read worked, the inner optional is empty because there
  // is no row.
  auto never = get_setting(**state().db.lock(), "never_set");
  ASSERT_TRUE(never);
  EXPECT_FALSE(never->has_value());
  store("draft_tone", "");
  // The "unset" fallback tells a stored empty text from a missing row.
  EXPECT_EQ(get_setting(**state().db.lock(), "draft_tone")->value_or("unset"), "");
  store("draft_tone", "warm");
  store("draft_tone", "dry");
  EXPECT_EQ(get_setting(**state().db.lock(), "draft_tone")->value_or("unset"), "dry");
  // Any key is stored; keys are case-sensitive.
  store("Anything at all", "x");
  EXPECT_FALSE(get_setting(**state().db.lock(), "anything at all")->has_value());
}

TEST_F(SettingsCommands, PoisonedLockIsALockError) {
  // The guard is a temporary that ends with this statement, so the calls below meet a poisoned
  // lock, not a held one.
  state().db.lock()->poison();
  auto got = with_store(state(), [](velto::Db& db) { return get_setting(db, "k"); });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Lock error: poisoned lock: another task failed inside");
  auto set = with_store(state(), [](velto::Db& db) { return set_setting(db, "k", "v"); });
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "Lock error: poisoned lock: another task failed inside");
  // The readers of the threads fall back to their defaults instead.
  EXPECT_EQ(sync_interval_minutes(app), 60u);
  EXPECT_EQ(notif_poll_seconds(app), 30u);
}

// Text below the minimum gives the default instead of being raised: "5" is kept, but "4" gives 60.
// A leading plus and leading zeros parse, spaces and fractions do not, and one past the largest
// uint64_t counts as unreadable.
TEST_F(SettingsCommands, SyncIntervalTable) {
  struct Case {
    const char* text;  // null: no row
    uint64_t minutes;
  } cases[] = {
      {nullptr, 60}, {"5", 5}, {"4", 60}, {"0", 60}, {"+10", 10}, {" 10", 60}, {"10 ", 60}, {"10.5", 60},
      {"-5", 60}, {"", 60}, {"+", 60}, {"abc", 60}, {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", 60}, {"0007", 7},
  };
  for (const auto& c : cases) {
    {
      // The block ends the guard before store() and the reader take the lock again.
      auto db = state().db.lock();
      ASSERT_TRUE((*db)->exec("DELETE FROM settings"));
    }
    if (c.text) store("sync_interval_minutes", c.text);
    EXPECT_EQ(sync_interval_minutes(app), c.minutes) << (c.text ? c.text : "(unset)");
  }
}

// Each row stores one key, so the other wait shows its default, 1 hour or 30 seconds. Unlike the
// interval, a poll that is too short is raised: "1" waits 3 seconds.
TEST_F(SettingsCommands, WaitsAreClampedToADay) {
  struct Case {
    const char* key;
    const char* text;
    std::chrono::seconds sync_wait_want;
    std::chrono::seconds notif_wait_want;
  } cases[] = {
      {"sync_interval_minutes", "18446744073709551615", std::chrono::hours(24), std::chrono::seconds(30)},
      {"sync_interval_minutes", "5", std::chrono::minutes(5), std::chrono::seconds(30)},
      {"notif_poll_seconds", "1", std::chrono::hours(1), std::chrono::seconds(3)},
      {"notif_poll_seconds", "45", std::chrono::hours(1), std::chrono::seconds(45)},
      {"notif_poll_seconds", "99999999999999", std::chrono::hours(1), std::chrono::hours(24)},
      {"notif_poll_seconds", "soon", std::chrono::hours(1), std::chrono::seconds(30)},
  };
  for (const auto& c : cases) {
    {
      auto db = state().db.lock();
      ASSERT_TRUE((*db)->exec("DELETE FROM settings"));
    }
    store(c.key, c.text);
    EXPECT_EQ(sync_wait(app), c.sync_wait_want) << c.key << "=" << c.text;
    EXPECT_EQ(notif_poll_wait(app), c.notif_wait_want) << c.key << "=" << c.text;
  }
}

TEST(SettingsReaders, UnregisteredStateGivesDefaults) {
  // No AppState is ever managed here, so the readers have no store to ask.
  FakeApp bare;
  EXPECT_EQ(sync_interval_minutes(bare), 60u);
  EXPECT_EQ(notif_poll_seconds(bare), 30u);
}

}  // namespace
