/*
 * Tests the store's conversation side: lists, message reads, statuses, channel preferences and
 * their JSON forms. Rows mostly go in through raw SQL on the fixture's connection `db_`, so a test
 * can plant values the API itself might not write, and are then read back through the
 * `local_state` functions. Results are checked for success before they are dereferenced. The
 * expected lists and counts hold only if a test starts without rows left by another.
 */
#include "local_state/conversations.h"

#include <gtest/gtest.h>

#include "local_state/open.h"
#include "store_fixture.h"
#include "velto_testing/testing.h"

namespace {

class ConversationReads : public store_tests::StoreTest {};

TEST_F(ConversationReads, ListsNewestActivityFirstWithinTheLimit) {
  // Four rows with distinct roles: `d` is newest but on another platform, `c` has no activity
  // time, and `a` stores 2 in a flag column. The 2 must read as true, so the reader has to treat a
  // non-zero value as set and not compare with 1, while NULL stays absent instead of becoming
  // false.
  exec("INSERT INTO conversations (platform, conversation_id, last_activity_at, kind, has_replied) VALUES "
       "('slack','a','2024-01-02T00:00:00Z','person',2), ('slack','b','2024-01-03T00:00:00Z','feed',0), "
       "('slack','c',NULL,NULL,NULL), ('email','d','2024-01-05T00:00:00Z',NULL,NULL)");
  exec("INSERT INTO conversation_status (platform, conversation_id, status) VALUES ('slack','a','excluded')");

  auto all = local_state::list_conversations(db_, std::nullopt, 10);
  ASSERT_TRUE(all) << all.error();
  std::vector<std::string> ids;
  for (const auto& c : *all) ids.push_back(c.conversation_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"d", "b", "a", "c"}));  // excluded ones too; no time last
  EXPECT_EQ((*all)[2].has_replied, true);
  EXPECT_EQ((*all)[1].has_replied, false);
  EXPECT_EQ((*all)[3].has_replied, std::nullopt);

  // The limit counts rows after the platform filter. `d` is the newest of all, yet it takes no
  // slot here: of the three slack rows the two newest come back, `b` first and then `a`.
  auto slack = local_state::list_conversations(db_, std::string("slack"), 2);
  ASSERT_TRUE(slack);
  ASSERT_EQ(slack->size(), 2u);
  EXPECT_EQ((*slack)[0].conversation_id, "b");

  // In SQLite a negative LIMIT means no limit, so passing -5 straight through would return all
  // four rows. The read has to turn it into an empty, successful result.
  for (int64_t limit : {0, -5}) {
    auto none = local_state::list_conversations(db_, std::nullopt, limit);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty()) << limit;
  }
  auto other = local_state::list_conversations(db_, std::string("linkedin"), 10);
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->empty());
}

TEST_F(ConversationReads, AnUnreadableRowFailsTheList) {
  // SQLite's loose typing lets text into a numeric column, so the bad value surfaces only when the
  // row is read. One such row fails the whole call instead of being skipped or counted as zero.
  exec("INSERT INTO conversations (platform, conversation_id, unread_count) VALUES ('slack','a','many')");
  auto r = local_state::list_conversations(db_, std::nullopt, 10);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("collect: ")) << r.error();
}

TEST_F(ConversationReads, MessagesAreTheNewestUpToTheLimitOldestFirst) {
  // Message `m4` alone gets a sender flag, stored as 2; the others hold NULL. That gives one
  // present and one absent value inside the window read below.
  for (int i = 1; i <= 5; ++i)
    exec("INSERT INTO messages (platform, conversation_id, message_id, timestamp, is_from_me) VALUES ('slack','c','m" +
         std::to_string(i) + "','2024-01-0" + std::to_string(i) + "T00:00:00Z'," + (i == 4 ? "2" : "NULL") + ")");
  // Of `m1` to `m5` the limit keeps the newest three, which are then handed back in ascending
  // order: `m3`, `m4`, `m5`. Taking the first three in ascending order would give `m1` to `m3`
  // instead.
  auto r = local_state::get_messages(db_, "slack", "c", 3);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].message_id, "m3");
  EXPECT_EQ((*r)[2].message_id, "m5");
  EXPECT_EQ((*r)[1].is_from_me, true);
  auto j = local_state::to_json((*r)[0]);
  EXPECT_TRUE(j.at("isFromMe").is_null());
  EXPECT_EQ(j.at("messageId"), "m3");
  // Absent values keep their key and become null, so the count is the same for a sparse row and a
  // full one. A field added to the message JSON has to change this number.
  EXPECT_EQ(j.size(), 17u);
  auto none = local_state::get_messages(db_, "slack", "c", -1);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// One prepared reader serves conversation after conversation: each read is exactly the
// store's message read turned round, and the sizes count the same rows.
TEST_F(ConversationReads, RecentMessagesAreTheMessageReadNewestFirstWithTheirSizes) {
  // Odd numbers go to conversation `a` (`m1`, `m3`, `m5`) and even ones to `b` (`m2`, `m4`). Each
  // text is as many bytes long as its number, so a size taken from the wrong row shows up. The
  // name on `m3` has three letters but four UTF-8 bytes, which tells bytes from characters.
  for (int i = 1; i <= 5; ++i)
    run("INSERT INTO messages (platform, conversation_id, message_id, timestamp, text, sender_name) "
        "VALUES ('slack', ?1, ?2, ?3, ?4, ?5)",
        std::string(i % 2 ? "a" : "b"), "m" + std::to_string(i), "2024-01-0" + std::to_string(i) + "T00:00:00Z",
        std::string(i, 'x'), std::string(i == 3 ? "Zoë" : ""));
  auto recent = local_state::RecentMessages::prepare(db_);
  ASSERT_TRUE(recent) << recent.error();
  struct Case {
    std::string conversation;
    int64_t limit;
  };
  // The order matters, since all cases share one prepared reader: `a` returns after `b` with
  // another limit, and an unknown conversation sits between reads that find rows. Bindings or rows
  // left over from an earlier read would show in the next one.
  for (const Case& c : {Case{"a", 2}, Case{"b", 10}, Case{"a", 10}, Case{"none", 5}, Case{"a", -1}, Case{"a", 0}}) {
    SCOPED_TRACE(c.conversation + " " + std::to_string(c.limit));
    auto want = local_state::get_messages(db_, "slack", c.conversation, c.limit);
    ASSERT_TRUE(want) << want.error();
    auto got = recent->newest("slack", c.conversation, c.limit);
    ASSERT_TRUE(got) << got.error();
    std::vector<std::string> want_ids, got_ids;
    // The plain read returns oldest first, so it is walked backwards to get the order expected of
    // the reader. For `a` with limit 2 that is `m5`, `m3`.
    for (auto it = want->rbegin(); it != want->rend(); ++it) want_ids.push_back(it->message_id);
    for (const auto& m : *got) got_ids.push_back(m.message_id);
    EXPECT_EQ(got_ids, want_ids);
    auto sizes = recent->sizes("slack", c.conversation, c.limit);
    ASSERT_TRUE(sizes) << sizes.error();
    EXPECT_EQ(sizes->count, static_cast<int64_t>(want->size()));
    // the id twice, and each present text (an empty one too) in bytes with room for its key
    int64_t bytes = 0;
    // For `a` with limit 2, `m3` costs 4 + (32+3) + (32+20) + (32+4) = 127 and `m5` costs 4 +
    // (32+5) + (32+20) + (32+0) = 125, so 252 in all. The three optional fields can be
    // dereferenced because the insert above fills them in every row; columns left NULL add nothing
    // to the sum.
    for (const auto& m : *want)
      bytes += 2 * static_cast<int64_t>(m.message_id.size()) + (32 + static_cast<int64_t>(m.text->size())) +
               (32 + static_cast<int64_t>(m.timestamp->size())) + (32 + static_cast<int64_t>(m.sender_name->size()));
    EXPECT_EQ(sizes->bytes, bytes);
  }
}

// The data version moves with another connection's commit, never with the reader's own.
TEST_F(ConversationReads, TheDataVersionMovesOnlyForAnotherConnectionsWrites) {
  auto before = local_state::data_version(db_);
  ASSERT_TRUE(before) << before.error();
  exec("INSERT INTO channel_prefs (platform, conversation_id, pref) VALUES ('slack', 'a', 'muted')");
  auto own = local_state::data_version(db_);
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(*own, *before);
  {
    // This second connection must open the same store as `db_`, or its commit could not be
    // noticed. The insert commits on its own, outside a transaction, before the block ends and the
    // connection goes away.
    auto other = local_state::init();
    ASSERT_TRUE(other) << other.error();
    ASSERT_TRUE(other->exec("INSERT INTO channel_prefs (platform, conversation_id, pref) VALUES ('slack', 'b', 'muted')"));
  }
  auto after = local_state::data_version(db_);
  ASSERT_TRUE(after) << after.error();
  // Only a difference is asserted. The version tells a reader that something changed since its
  // last look, not how much or in which direction.
  EXPECT_NE(*after, *own);
}

TEST_F(ConversationReads, StatusesLeaveOutTheInboxAndExcludedKeysAreASet) {
  auto empty = local_state::excluded_conversation_keys(db_);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // Three stored statuses separate the two reads: the status list drops the `inbox` row and keeps
  // two, while the key set keeps just `b`, because a snoozed conversation does not count as
  // excluded.
  exec("INSERT INTO conversation_status (platform, conversation_id, status, snoozed_until) VALUES "
       "('slack','a','inbox',NULL), ('slack','b','excluded',NULL), ('email','c','snoozed','2030-01-01T00:00:00Z')");
  auto st = local_state::get_conversation_statuses(db_);
  ASSERT_TRUE(st) << st.error();
  ASSERT_EQ(st->size(), 2u);
  for (const auto& s : *st) EXPECT_NE(s.status, "inbox");
  auto ex = local_state::excluded_conversation_keys(db_);
  ASSERT_TRUE(ex);
  EXPECT_EQ(*ex, (std::set<local_state::ConversationKey>{{"slack", "b"}}));
}

TEST_F(ConversationReads, ChannelPreferencesSetOnlyImportantOrMuted) {
  ASSERT_TRUE(local_state::set_channel_pref(db_, "slack", "a", std::string("muted")));
  ASSERT_TRUE(local_state::set_channel_pref(db_, "slack", "b", std::string("muted")));
  // Backdating makes the next write visible. The stored times go down to whole seconds, so two
  // writes within the same second could otherwise carry equal stamps and the check further down
  // would prove nothing.
  exec("UPDATE channel_prefs SET updated_at = '2000-01-01 00:00:00'");
  // Setting a key that already has a preference replaces the value in place and renews its time;
  // the list below still holds one entry for `a`.
  ASSERT_TRUE(local_state::set_channel_pref(db_, "slack", "a", std::string("important")));
  auto prefs = local_state::list_channel_prefs(db_);
  ASSERT_TRUE(prefs) << prefs.error();
  // Copying into a set makes the comparison independent of the order in which the list is
  // returned.
  std::set<local_state::ChannelPref> got(prefs->begin(), prefs->end());
  EXPECT_EQ(got, (std::set<local_state::ChannelPref>{{"slack", "a", "important"}, {"slack", "b", "muted"}}));
  auto st = db_.prepare("SELECT updated_at FROM channel_prefs WHERE conversation_id = 'a'");
  ASSERT_TRUE(st->step().value_or(false));
  EXPECT_NE(st->text(0), "2000-01-01 00:00:00");

  // Anything but the two exact words clears, and clearing nothing succeeds.
  for (std::optional<std::string> clear : {std::optional<std::string>("Muted"), std::optional<std::string>(""),
                                           std::optional<std::string>()}) {
    // Each round stores the preference first, so there is something to clear. The one entry left
    // afterwards is `a`, which shows that clearing touches just the given conversation.
    ASSERT_TRUE(local_state::set_channel_pref(db_, "slack", "b", std::string("muted")));
    ASSERT_TRUE(local_state::set_channel_pref(db_, "slack", "b", clear));
    auto left = local_state::list_channel_prefs(db_);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->size(), 1u) << clear.value_or("<none>");
  }
  EXPECT_TRUE(local_state::set_channel_pref(db_, "slack", "zzz", std::nullopt));
}

TEST_F(ConversationReads, ConversationJsonCarriesEveryKey) {
  exec("INSERT INTO conversations (platform, conversation_id, participants_json, created_at_platform) VALUES "
       "('slack','a','[{\"id\":\"u1\"}]','2020-01-01T00:00:00Z')");
  auto r = local_state::list_conversations(db_, std::nullopt, 1);
  ASSERT_TRUE(r && r->size() == 1);
  auto j = local_state::to_json(r->front());
  EXPECT_EQ(j.size(), 18u);
  EXPECT_EQ(j.at("participantsJson"), "[{\"id\":\"u1\"}]");  // the stored text, not parsed
  // The JSON key differs from the column: the value comes from `created_at_platform`, the time
  // given by the platform.
  EXPECT_EQ(j.at("createdAt"), "2020-01-01T00:00:00Z");
  EXPECT_TRUE(j.at("accountId").is_null());
  // The insert names no unread count, yet the JSON carries 0, whereas the equally unnamed account
  // id is null. Readers of the JSON can treat the count as a plain number.
  EXPECT_EQ(j.at("unreadCount"), 0);
}

}  // namespace
