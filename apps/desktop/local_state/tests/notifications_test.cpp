// The notifications table: stored once by id, dismissed for good, listed by mute state.
#include "local_state/notifications.h"

#include <gtest/gtest.h>

#include "local_state_testing/store_fixture.h"

namespace {

using local_state::NotificationRow;

class Notifications : public velto_testing::FreshStore {
 protected:
  // The fields are given by position, so this list must keep the order of the struct's own fields.
  // The subtitle is left without a value to test how its absence is stored.
  static NotificationRow row(std::string id, std::string bundle, std::string delivered_at) {
    return {std::move(id), std::move(bundle), "App", "mac", std::move(delivered_at), "title", std::nullopt, "body", 0};
  }
  // Adds " muted" to the ids of muted rows, so one comparison covers ids, order and mute state.
  // The cap of 200 is far above what these tests store.
  std::vector<std::string> listed(const std::optional<std::string>& bundle = std::nullopt, bool include_muted = false) {
    auto rows = local_state::list_notifications(db_, 200, bundle, std::nullopt, include_muted);
    EXPECT_TRUE(rows) << rows.error();
    std::vector<std::string> ids;
    if (rows)
      for (const auto& n : *rows) ids.push_back(n.id + (n.muted ? " muted" : ""));
    return ids;
  }
};

TEST_F(Notifications, StoredOnceAndDismissedForGood) {
  const std::vector<NotificationRow> batch = {row("a", "com.x", "2025-01-01T00:00:01.000Z"),
                                              row("b", "com.x", "2025-01-01T00:00:02.000Z")};
  // The count is of rows newly stored, so the same batch gives 2 and then 0.
  EXPECT_EQ(local_state::ingest_notifications(db_, batch).value(), 2);
  EXPECT_EQ(local_state::ingest_notifications(db_, batch).value(), 0);
  ASSERT_TRUE(local_state::mark_notification_handled(db_, "a"));
  // Marking an id that was never stored counts as success.
  ASSERT_TRUE(local_state::mark_notification_handled(db_, "unknown"));
  // A dismissed notification delivered again must not come back; "a" is neither counted as new nor
  // listed.
  EXPECT_EQ(local_state::ingest_notifications(db_, batch).value(), 0);
  EXPECT_EQ(listed(), std::vector<std::string>{"b"});
  EXPECT_EQ(text("SELECT title || '/' || ifnull(subtitle, 'null') FROM notifications WHERE id = 'b'"), "title/null");
}

TEST_F(Notifications, FailuresNameTheirOperation) {
  // The first trigger refuses only "b", the middle row of three. "a" was stored before it and
  // stays, and "c" is not reached, so one row is left.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON notifications WHEN NEW.id = 'b' BEGIN SELECT RAISE(ABORT, 'no'); END;"
       "CREATE TRIGGER refuse_update BEFORE UPDATE ON notifications BEGIN SELECT RAISE(ABORT, 'no'); END;");
  auto r = local_state::ingest_notifications(
      db_, {row("a", "com.x", "2025-01-01"), row("b", "com.x", "2025-01-02"), row("c", "com.x", "2025-01-03")});
  EXPECT_EQ(r.error(), "ingest_notifications: no");
  EXPECT_EQ(count("SELECT count(*) FROM notifications"), 1);  // what came before stays
  EXPECT_EQ(local_state::mark_notification_handled(db_, "a").error(), "mark_notification_handled: no");
}

TEST_F(Notifications, MutedSourcesAreExactlyTheTrueOnes) {
  // A source is muted only if its key starts with "notif_muted:", colon included, and its value is
  // exactly "true" in lower case. The bare prefix therefore mutes the source with the empty name,
  // and 'notif_mutedcom.d' mutes nothing.
  exec(R"SQL(INSERT INTO settings (key, value) VALUES ('notif_muted:com.a', 'true'), ('notif_muted:com.b', 'false'),
             ('notif_muted:com.c', 'TRUE'), ('notif_muted:', 'true'), ('notif_mutedcom.d', 'true'))SQL");
  EXPECT_EQ(local_state::muted_notification_sources(db_).value(), (std::set<std::string>{"", "com.a"}));

  ASSERT_TRUE(local_state::ingest_notifications(db_, {row("a1", "com.a", "2025-01-01T00:00:01.000Z"),
                                                      row("b1", "com.b", "2025-01-01T00:00:02.000Z"),
                                                      row("a2", "com.a", "2025-01-01T00:00:03.000Z")}));
  EXPECT_EQ(listed(), std::vector<std::string>{"b1"});
  EXPECT_EQ(listed(std::nullopt, true), (std::vector<std::string>{"a2 muted", "b1", "a1 muted"}));
  // Asking for a muted source by name does not bring its notifications back; include_muted has to
  // be set as well.
  EXPECT_EQ(listed("com.a"), std::vector<std::string>{});
  EXPECT_EQ(listed("com.a", true), (std::vector<std::string>{"a2 muted", "a1 muted"}));
}

}  // namespace
