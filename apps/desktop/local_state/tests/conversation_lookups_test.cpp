// Single facts about stored conversations and messages: the newest message, an email
// thread's account, subject and senders, and the per-platform tallies.
#include "local_state/conversation_lookups.h"

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace {

// Seeds two email threads and one slack channel, so that each lookup has both a hit and a near
// miss.
class ConversationLookups : public store_tests::StoreTest {
 protected:
  // The base SetUp must come first, since exec needs the open database.
  void SetUp() override {
    StoreTest::SetUp();
    exec("INSERT INTO conversations (platform, conversation_id, name, subject, account_id) VALUES "
         "('email', 't1', 'Thread', 'Budget', 'email:me@x.com'), ('email', 't2', 'Only a name', NULL, NULL), "
         "('slack', 'C1', 'general', NULL, NULL)");
    // The last row reuses the channel id C1 under email and has the latest time of all. A lookup
    // that matched on the id alone would return it for slack.
    exec("INSERT INTO messages (platform, conversation_id, message_id, sender_id, is_from_me, timestamp) VALUES "
         "('email', 't1', 'm1', 'ann@x.com', 0, '2024-01-01T00:00:01Z'), "
         "('email', 't1', 'm2', 'bob@x.com', 0, '2024-01-01T00:00:03Z'), "
         "('email', 't1', 'm3', 'me@x.com', 1, '2024-01-01T00:00:05Z'), "
         "('slack', 'C1', '1.0', 'U1', 0, '2024-01-01T00:00:02Z'), "
         "('email', 'C1', 'same-id-other-platform', 'x', 0, '2024-01-01T00:00:09Z')");
  }
  // Folds the three outcomes into one text: an error, no value, or the value itself.
  static std::string text_of(const velto::Result<std::optional<std::string>>& r) {
    if (!r) return "error " + r.error();
    return r->value_or("none");
  }
};

TEST_F(ConversationLookups, SingleFactsOfAThread) {
  EXPECT_EQ(text_of(local_state::newest_message_id(db_, "email", "t1")), "m3");
  // The email message that shares the id C1 is newer, so this also checks that the platform is
  // part of the key.
  EXPECT_EQ(text_of(local_state::newest_message_id(db_, "slack", "C1")), "1.0");
  EXPECT_EQ(text_of(local_state::newest_message_id(db_, "slack", "C-empty")), "none");

  EXPECT_EQ(text_of(local_state::conversation_account_id(db_, "email", "t1")), "email:me@x.com");
  EXPECT_EQ(text_of(local_state::conversation_account_id(db_, "email", "t2")), "none");
  EXPECT_EQ(text_of(local_state::conversation_subject(db_, "email", "t1")), "Budget");
  // With no subject stored, the conversation's name is used in its place.
  EXPECT_EQ(text_of(local_state::conversation_subject(db_, "email", "t2")), "Only a name");
  EXPECT_EQ(text_of(local_state::conversation_subject(db_, "slack", "t1")), "none");

  // The newest message the user did not write.
  EXPECT_EQ(text_of(local_state::latest_incoming_sender(db_, "email", "t1")), "bob@x.com");
  EXPECT_EQ(text_of(local_state::latest_incoming_sender(db_, "email", "t2")), "none");

  auto mine = local_state::message_sender(db_, "email", "t1", "m3");
  ASSERT_TRUE(mine) << mine.error();
  // Two layers are checked: the query worked, and it found a message. A message that is not there
  // is an empty value, not an error.
  ASSERT_TRUE(*mine);
  EXPECT_EQ((*mine)->sender_id, "me@x.com");
  EXPECT_TRUE((*mine)->is_from_me);
  auto theirs = local_state::message_sender(db_, "email", "t1", "m1");
  ASSERT_TRUE(theirs && *theirs);
  EXPECT_EQ((*theirs)->sender_id, "ann@x.com");
  EXPECT_FALSE((*theirs)->is_from_me);
  // A message of another thread is not this thread's.
  auto elsewhere = local_state::message_sender(db_, "email", "t2", "m1");
  ASSERT_TRUE(elsewhere) << elsewhere.error();
  EXPECT_FALSE(*elsewhere);
}

TEST_F(ConversationLookups, AnUnreadableNewestIdFailsAndAMissingTableIsAnError) {
  // The id is stored as a blob, not text. Its time "2025" sorts after every "2024-..." value, so
  // this is the row that gets picked, and the read must fail instead of falling back to an older
  // message.
  exec("INSERT INTO messages (platform, conversation_id, message_id, timestamp) VALUES ('slack', 'C1', X'31', '2025')");
  // The first 26 characters are exactly "error Invalid column type "; what follows is not fixed by
  // this test.
  EXPECT_EQ(text_of(local_state::newest_message_id(db_, "slack", "C1")).substr(0, 26), "error Invalid column type ");
  exec("DROP TABLE messages");
  EXPECT_EQ(text_of(local_state::latest_incoming_sender(db_, "email", "t1")), "error no such table: messages");
  auto sender = local_state::message_sender(db_, "email", "t1", "m1");
  ASSERT_FALSE(sender);
  EXPECT_EQ(sender.error(), "no such table: messages");
}

TEST_F(ConversationLookups, TalliesPerPlatform) {
  std::string lines;
  for (const auto& t : local_state::message_tallies(db_))
    lines += t.platform + " " + std::to_string(t.conversations) + " " + std::to_string(t.messages) + " " + t.latest + "\n";
  // Email counts t1 with three messages and C1 with one. Thread t2 has no messages and is not
  // counted, although its conversation row exists.
  EXPECT_EQ(lines,
            "email 2 4 2024-01-01T00:00:09Z\n"
            "slack 1 1 2024-01-01T00:00:02Z\n");
  exec("DROP TABLE messages");
  // The tallies come back as a plain list with no place for an error, so a failed query looks the
  // same as an empty store.
  EXPECT_TRUE(local_state::message_tallies(db_).empty());
}

}  // namespace
