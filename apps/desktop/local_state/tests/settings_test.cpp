/*
 * Checks the key/value settings and the full data reset against a real database opened by init().
 * Each test declares its TestHome before the database handle, so the handle is destroyed first and
 * the home outlives it. Results are tested with ASSERT where later lines need them, and raw SQL
 * sets up states such as NULL values, a refusing trigger or a dropped table. Counts are also read
 * back by raw SQL, so they do not depend on the functions under test.
 */
#include "local_state/settings.h"

#include <gtest/gtest.h>

#include "local_state/open.h"
#include "velto_testing/testing.h"

namespace {

using Map = std::map<std::string, std::string>;

TEST(Settings, ReadWriteAndSwitches) {
  velto_testing::TestHome home;
  auto db = local_state::init();
  ASSERT_TRUE(db) << db.error();
  // Absence is a successful result that holds nullopt; value() unwraps only the outer result.
  EXPECT_EQ(local_state::get_setting(*db, "never").value(), std::nullopt);
  ASSERT_TRUE(local_state::set_setting(*db, "email_enabled", "true"));
  ASSERT_TRUE(local_state::set_setting(*db, "email_enabled", "false"));
  EXPECT_EQ(local_state::get_setting(*db, "email_enabled").value(), "false");
  // Two writes to the same key must leave one row, so the second write replaces the first.
  auto st = db->prepare("SELECT count(*) FROM settings");
  ASSERT_TRUE(st->step().value());
  EXPECT_EQ(st->int64(0), 1);
  // An empty text is a stored value and must not read back as an absent key.
  ASSERT_TRUE(local_state::set_setting(*db, "empty", ""));
  EXPECT_EQ(local_state::get_setting(*db, "empty").value(), std::string());

  struct Case { std::string value; bool on; };
  // Only the exact text "true" switches on: case is not folded and blanks are not trimmed. The
  // cases share one key, so each write also has to replace the one before.
  for (const auto& c : {Case{"true", true}, Case{"True", false}, Case{"1", false}, Case{" true", false}}) {
    ASSERT_TRUE(local_state::set_setting(*db, "sw", c.value));
    EXPECT_EQ(local_state::setting_is_true(*db, "sw"), c.on) << c.value;
  }
  EXPECT_FALSE(local_state::setting_is_true(*db, "absent"));

  // a NULL value (never written by the system) is a failure, not an empty text
  ASSERT_TRUE(db->exec("INSERT INTO settings (key, value) VALUES ('nul', NULL)"));
  auto nul = local_state::get_setting(*db, "nul");
  ASSERT_FALSE(nul);
  EXPECT_TRUE(nul.error().starts_with("get_setting: ")) << nul.error();
}

TEST(Settings, PrefixListingIsLiteral) {
  velto_testing::TestHome home;
  auto db = local_state::init();
  ASSERT_TRUE(db);
  // The keys are near misses for a LIKE pattern: "_" would match the X in notifXmuted, LIKE
  // ignores ASCII case, and "%" would let a% match ab. The first pair is spelled out so that the
  // list's element type can be deduced.
  for (auto [k, v] : {std::pair{"notif_muted:alpha", "true"}, {"notif_muted:notif_muted:beta", "true"},
                      {"notifXmuted:gamma", "true"}, {"NOTIF_MUTED:delta", "true"}, {"source_label:a%b", "Work"},
                      {"source_label:ab", "Home"}, {"other", "x"}}) {
    ASSERT_TRUE(local_state::set_setting(*db, k, v));
  }
  // A listing skips a NULL value, even under a matching prefix, whereas get_setting reports it as
  // a failure.
  ASSERT_TRUE(db->exec("INSERT INTO settings (key, value) VALUES ('notif_muted:nul', NULL)"));

  struct Case { std::string prefix; Map expect; };
  const Case cases[] = {
      // only the exact prefix matches, and only one leading copy is removed
      {"notif_muted:", {{"alpha", "true"}, {"notif_muted:beta", "true"}}},
      {"source_label:a%", {{"b", "Work"}}},
      {"source_label:a_", {}},
      {"nothing:", {}},
      {"", {{"notif_muted:alpha", "true"}, {"notif_muted:notif_muted:beta", "true"}, {"notifXmuted:gamma", "true"},
            {"NOTIF_MUTED:delta", "true"}, {"source_label:a%b", "Work"}, {"source_label:ab", "Home"},
            {"other", "x"}}},
  };
  for (const auto& c : cases) {
    auto got = local_state::list_settings_prefixed(*db, c.prefix);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.expect) << c.prefix;
  }
}

TEST(Settings, ResetEmptiesEveryTableAndKeepsSchema) {
  velto_testing::TestHome home;
  auto db = local_state::init();
  ASSERT_TRUE(db);
  ASSERT_TRUE(local_state::set_setting(*db, "agent_autosend_enabled", "true"));
  ASSERT_TRUE(db->exec("INSERT INTO conversations (platform, conversation_id) VALUES ('slack', 'C1');"
                       "INSERT INTO actions (id, type) VALUES ('act_1', 'reply');"));
  // The result counts tables, not rows: the second call finds them empty and still returns 22. A
  // table added to the schema changes this number.
  EXPECT_EQ(local_state::reset_all_data(*db).value(), 22);
  EXPECT_EQ(local_state::reset_all_data(*db).value(), 22);
  for (auto t : {"settings", "conversations", "actions"}) {
    auto st = db->prepare(std::string("SELECT count(*) FROM ") + t);
    ASSERT_TRUE(st->step().value());
    EXPECT_EQ(st->int64(0), 0) << t;
  }
  EXPECT_EQ(local_state::get_setting(*db, "agent_autosend_enabled").value(), std::nullopt);

  // any other table of the file counts too, whatever its name
  ASSERT_TRUE(db->exec("CREATE TABLE \"odd\"\"name\" (x); INSERT INTO \"odd\"\"name\" VALUES (1);"));
  // The table's name is odd"name, with the quote doubled inside a quoted identifier, so the reset
  // must quote names the same way. It makes 22 + 1 = 23.
  EXPECT_EQ(local_state::reset_all_data(*db).value(), 23);
  auto st = db->prepare("SELECT count(*) FROM \"odd\"\"name\"");
  ASSERT_TRUE(st->step().value());
  EXPECT_EQ(st->int64(0), 0);
}

TEST(Settings, ResetFailureRollsBackEverything) {
  velto_testing::TestHome home;
  auto db = local_state::init();
  ASSERT_TRUE(db);
  // This row is needed for the failure: a SQLite delete trigger fires per row, so an empty
  // settings table would let the reset succeed.
  ASSERT_TRUE(local_state::set_setting(*db, "k", "v"));
  // a trigger that refuses one deletion after earlier tables were already emptied
  ASSERT_TRUE(db->exec("INSERT INTO actions (id, type) VALUES ('act_1', 'reply');"
                       "CREATE TRIGGER no_clear BEFORE DELETE ON settings BEGIN SELECT RAISE(ABORT, 'kept'); END;"));
  auto r = local_state::reset_all_data(*db);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "clear settings: kept");
  auto st = db->prepare("SELECT count(*) FROM actions");
  ASSERT_TRUE(st->step().value());
  EXPECT_EQ(st->int64(0), 1);
  EXPECT_EQ(local_state::get_setting(*db, "k").value(), "v");
}

}  // namespace

namespace {

// One key is a prefix of the other, p1 and p10, so a deletion that matched by prefix would take
// both.
TEST(Settings, DeletingAKeyLeavesTheOthers) {
  velto_testing::TestHome home;
  auto db = local_state::init();
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(local_state::set_setting(*db, "source_label:p1", "Work"));
  ASSERT_TRUE(local_state::set_setting(*db, "source_label:p10", "Home"));
  ASSERT_TRUE(local_state::delete_setting(*db, "source_label:p1"));
  EXPECT_EQ(local_state::get_setting(*db, "source_label:p1").value(), std::nullopt);
  EXPECT_EQ(local_state::get_setting(*db, "source_label:p10").value(), "Home");
  // A key that is not there is no failure.
  EXPECT_TRUE(local_state::delete_setting(*db, "never"));
  ASSERT_TRUE(db->exec("DROP TABLE settings"));
  auto r = local_state::delete_setting(*db, "source_label:p10");
  ASSERT_FALSE(r);
  // The database's message comes through without a prefix, unlike the errors of get_setting.
  EXPECT_EQ(r.error(), "no such table: settings");
}

}  // namespace
