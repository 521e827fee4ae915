/*
 * Runs the inbox, person, message and endpoint reads on rows written with raw SQL and compares the
 * answers with structs built by hand. Rows go in through exec and are read back through db_, so
 * both work on the one store the fixture holds. Conversation and person fields are cells that can
 * each carry an error, built here with clean and some, while a Message holds plain values. A read
 * that fails as a whole answers through error() instead, so each result is checked before it is
 * opened.
 */
#include "local_state/agent_reads.h"

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace {

using local_state::Cell;
using velto_testing::clean;
using velto_testing::some;

class AgentReads : public store_tests::StoreTest {};

// Every column holds its own value (the newest message's three derived ones too: 0, 1 and
// NULL for a time SQLite cannot read), so two fields read from each other's column fail.
TEST_F(AgentReads, EachInboxColumnReadsIntoItsOwnField) {
  exec(
      "INSERT INTO conversations (platform, conversation_id, name, last_activity_at, unread_count, "
      "last_message_text, participants_json, unsubscribe_json) VALUES ('zz', 'full', 'nm', 'act', 3, 'lmt', "
      "'parts', 'unsub')");
  exec("INSERT INTO conversation_status (platform, conversation_id, status) VALUES ('zz', 'full', 'waiting')");
  // This one row is what makes has_messages 1 and last_is_from_me 0. SQLite's date functions give
  // NULL for 'yesterday', so within_reply_window is nullopt, which a real time inside or outside
  // the window could not show.
  exec(
      "INSERT INTO messages (platform, conversation_id, message_id, timestamp, is_from_me) VALUES "
      "('zz', 'full', 'm', 'yesterday', 0)");
  const local_state::InboxConversation want{.platform = clean<std::string>("zz"),
                                            .conversation_id = clean<std::string>("full"),
                                            .name = some("nm"),
                                            .last_activity_at = some("act"),
                                            .unread_count = clean<int64_t>(3),
                                            .last_message_text = some("lmt"),
                                            .status = some("waiting"),
                                            .last_is_from_me = clean<std::optional<int64_t>>(0),
                                            .has_messages = clean<int64_t>(1),
                                            .within_reply_window = clean<std::optional<int64_t>>(std::nullopt),
                                            .participants_json = some("parts"),
                                            .unsubscribe_json = some("unsub")};
  auto got = local_state::inbox_conversations(db_, std::nullopt, 10);
  ASSERT_TRUE(got) << got.error();
  // The size is asserted before front() is used, since front() on an empty vector is undefined. It
  // also catches a conversation doubled by its status or message row.
  ASSERT_EQ(got->size(), 1u);
  EXPECT_TRUE(got->front() == want);

  // A bad cell stays in its field and names its column; the others read as before.
  exec("UPDATE conversations SET unread_count = 'many'");
  // SQLite keeps text that does not look like a number as text, even in an integer column, so the
  // update succeeds and the mismatch only appears at this read.
  got = local_state::inbox_conversations(db_, std::nullopt, 10);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 1u);
  // The index counts from zero: platform 0, conversation_id 1, name 2, last_activity_at 3,
  // unread_count 4.
  EXPECT_TRUE(got->front().unread_count.error.starts_with("Invalid column type Text at index: 4"))
      << got->front().unread_count.error;
  EXPECT_EQ(got->front().last_message_text, some("lmt"));
}

// The list and the card read a person's own fields alike; the list adds its handles'.
TEST_F(AgentReads, ThePersonListAndCardShareTheirFields) {
  exec(
      "INSERT INTO people (id, display_name, designation, notes, contact_record_id, contact_source_index) VALUES "
      "('p', 'Pat', 'contact', 'nts', 7, 8)");
  exec("INSERT INTO person_handles (id, person_id, platform) VALUES ('slack:U1', 'p', 'slack')");
  const local_state::PersonCard want{.id = clean<std::string>("p"),
                                     .display_name = some("Pat"),
                                     .designation = some("contact"),
                                     .notes = some("nts"),
                                     .contact_record_id = clean<std::optional<int64_t>>(7),
                                     .contact_source_index = clean<std::optional<int64_t>>(8)};
  auto card = local_state::person_card(db_, "p");
  ASSERT_TRUE(card) << card.error();
  // The answer has two layers: the outer one holds a failed query, the inner one is empty when no
  // person has the id. An unknown id such as "nobody" is therefore a success holding nullopt, not
  // an error.
  ASSERT_TRUE(*card);
  EXPECT_TRUE(**card == want);
  EXPECT_EQ(local_state::person_card(db_, "nobody").value(), std::nullopt);

  auto people = local_state::people_with_handles(db_, std::nullopt, 10);
  ASSERT_TRUE(people) << people.error();
  ASSERT_EQ(people->size(), 1u);
  EXPECT_TRUE(people->front().card == want);
  EXPECT_EQ(people->front().platforms, some("slack"));
}

// A message after a cursor comes with its row id; a read that cannot run answers SQLite's text alone.
TEST_F(AgentReads, MessagesAfterACursorCarryTheirRowIds) {
  exec("INSERT INTO conversations (platform, conversation_id) VALUES ('zz', 'c')");
  exec(
      "INSERT INTO messages (platform, conversation_id, message_id, sender_id, text) VALUES "
      "('zz', 'c', 'm1', 's1', 'one'), ('zz', 'c', 'm2', 's2', 'two')");
  // Row ids in a new SQLite table start at 1, so a cursor of 0 lies before both messages.
  auto got = local_state::messages_after(db_, {.platform = "zz"}, 0, 10);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 2u);
  // The row id is looked up by message id instead of being written as a number, so the test does
  // not rest on how SQLite hands them out. Naming FreshStore picks that class's count, whatever a
  // class derived from it declares.
  EXPECT_EQ((*got)[0].rowid, FreshStore::count("SELECT rowid FROM messages WHERE message_id = 'm1'"));
  EXPECT_EQ((*got)[1].rowid, FreshStore::count("SELECT rowid FROM messages WHERE message_id = 'm2'"));
  const local_state::Message m2{
      .platform = "zz", .conversation_id = "c", .message_id = "m2", .sender_id = "s2", .text = "two"};
  EXPECT_TRUE((*got)[1].message == m2);

  // Without its table the query cannot be prepared. The whole error is compared, so a step name
  // put in front of SQLite's message would fail here.
  exec("DROP TABLE endpoints");
  EXPECT_EQ(local_state::enabled_endpoints(db_).error(), "no such table: endpoints");
}

}  // namespace
