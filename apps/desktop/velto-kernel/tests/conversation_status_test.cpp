/*
 * Checks how a conversation's stored status is written, replaced and cleared, and how a setting is
 * read when its row is missing or holds NULL. The tests call the kernel on the fixture's store,
 * then read the table back with plain SQL, so a wrong row shows even where the call reports
 * success.
 */
#include <gtest/gtest.h>

#include "kernel_fixture.h"
#include "velto_kernel/conversation_status.h"
#include "velto_kernel/settings.h"

namespace vk = velto_kernel;

namespace {

class ConversationStatusTest : public kernel_test::StoreTest {
 protected:
  // "status|snoozed_until" of the row, "none" without one.
  std::string state(const std::string& id) {
    auto st = db_.prepare(
        "SELECT status || '|' || COALESCE(snoozed_until, '-') FROM conversation_status WHERE platform = 'slack' "
        "AND conversation_id = ?1");
    if (!st) return st.error();
    st->bind(1, id);
    auto row = st->step();
    // A failed step and a missing row both read as "none".
    if (!row || !*row) return "none";
    return st->text(0);
  }
};

TEST_F(ConversationStatusTest, WriteInsertsThenReplacesStatusAndSnooze) {
  ASSERT_TRUE(vk::write_conversation_status(db_, "slack", "C1", "snoozed", std::string("2030-01-01")));
  EXPECT_EQ(state("C1"), "snoozed|2030-01-01");
  // The old stamp makes a refresh visible: without it, both writes could carry the same time.
  exec("UPDATE conversation_status SET updated_at = '2000-01-01 00:00:00'");
  ASSERT_TRUE(vk::write_conversation_status(db_, "slack", "C1", "excluded", std::nullopt));
  EXPECT_EQ(state("C1"), "excluded|-");
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation_status WHERE updated_at > '2000-01-01 00:00:00'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation_status"), 1);
}

TEST_F(ConversationStatusTest, ClearKeepsOnlyAnExclusion) {
  struct Case {
    std::string status;
    std::string after;
  };
  const Case cases[] = {{"done", "none"}, {"snoozed", "none"}, {"inbox", "none"}, {"excluded", "excluded|-"}};
  for (const auto& c : cases) {
    // The status doubles as the conversation id, so each case has a row of its own.
    ASSERT_TRUE(vk::write_conversation_status(db_, "slack", c.status, c.status, std::nullopt));
    ASSERT_TRUE(vk::clear_conversation_status(db_, "slack", c.status));
    EXPECT_EQ(state(c.status), c.after) << c.status;
  }
  EXPECT_TRUE(vk::clear_conversation_status(db_, "slack", "never-stored"));
}

TEST_F(ConversationStatusTest, WriteFailureIsSqliteTextAlone) {
  exec("DROP TABLE conversation_status");
  auto r = vk::write_conversation_status(db_, "slack", "C1", "done", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no such table: conversation_status");
}

TEST_F(ConversationStatusTest, ReadSettingByNullRule) {
  set_setting("on", "true");
  // A row holding NULL differs from no row: kAbsent reads it as no value, kUnreadable as a
  // failure, while "missing" is no value under both.
  exec("INSERT INTO settings (key, value) VALUES ('null', NULL)");
  struct Case {
    std::string key;
    vk::NullSetting rule;
    bool ok;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"on", vk::NullSetting::kAbsent, true, "true"},
      {"on", vk::NullSetting::kUnreadable, true, "true"},
      {"missing", vk::NullSetting::kAbsent, true, std::nullopt},
      {"missing", vk::NullSetting::kUnreadable, true, std::nullopt},
      {"null", vk::NullSetting::kAbsent, true, std::nullopt},
      {"null", vk::NullSetting::kUnreadable, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = vk::read_setting(db_, c.key, c.rule);
    // The outer result tells whether the read succeeded, the optional inside it whether there was
    // a value.
    ASSERT_EQ(v.has_value(), c.ok) << c.key;
    if (v) {
      EXPECT_EQ(*v, c.value) << c.key;
    }
  }
}

}  // namespace
