/*
 * Derives people, handles and identifiers from small JSON documents of conversations and reads the
 * resulting tables back with SQL. Several tests derive twice into the same store, because the
 * rules at stake concern what a later document may change in rows an earlier one left. The
 * remaining tests cover input that must add nothing and a statement that fails half way.
 */
#include "local_state/people.h"

#include <gtest/gtest.h>

#include "local_state/identity.h"
#include "local_state/open.h"
#include "store_fixture.h"
#include "velto_testing/testing.h"

namespace {

using velto::Json;

class People : public store_tests::StoreTest {
 protected:
  // A failed ingest is recorded as a test failure but does not stop the test, which goes on with
  // default counts.
  local_state::PeopleCounts derive(const std::string& doc) {
    auto r = local_state::ingest_people_from_conversations(db_, Json::parse(doc));
    EXPECT_TRUE(r) << r.error();
    return r.value_or(local_state::PeopleCounts{});
  }
  std::optional<std::string> person_of(const std::string& handle) {
    return text("SELECT person_id FROM person_handles WHERE id = '" + handle + "'");
  }
};

// One platform entry with the given conversations (JSON text of the array).
std::string doc(const std::string& platform, const std::string& conversations) {
  return R"({"platforms":{")" + platform + R"(":{"conversations":)" + conversations + "}}}";
}

TEST_F(People, OneParticipantInThreeConversationsIsOneHandleCountedThrice) {
  auto counts = derive(doc("slack", R"([{"conversationId":"a","participants":[{"id":"U1","name":"Ann"}]},
      {"conversationId":"b","participants":[{"id":"U1"}]},{"conversationId":"c","participants":[{"id":"U1"}]}])"));
  // The handles figure counts participant entries, not distinct handles: U1 appears in a, b and c,
  // so it is 3 while the table holds one row.
  EXPECT_EQ(counts.handles, 3u);
  EXPECT_EQ(counts.people_created, 1u);
  EXPECT_EQ(count("person_handles"), 1);
  // A new person's id is computed from the handle that created it, so the test can predict it.
  EXPECT_EQ(person_of("slack:U1"), local_state::new_person_id("slack:U1"));
}

TEST_F(People, IdentifiersJoinHandlesAndTheEmailIsAskedFirst) {
  derive(doc("slack", R"([{"conversationId":"a","participants":[{"id":"P","phone":"+1 555"},{"id":"Q","email":"q@x.org"}]}])"));
  const auto p = person_of("slack:P"), q = person_of("slack:Q");
  ASSERT_TRUE(p && q);
  ASSERT_NE(p, q);
  auto counts = derive(doc("linkedin", R"J([{"conversationId":"b","participants":[
      {"id":"L1","phone":"+1555","email":"Q@X.ORG"},{"id":"L2","phone":"+1 (555)"}]}])J"));
  EXPECT_EQ(counts.people_created, 0u);
  EXPECT_EQ(person_of("linkedin:L1"), q);  // e-mail before phone
  EXPECT_EQ(person_of("linkedin:L2"), p);
  // An existing handle stays with its person whatever its identifiers say now.
  derive(doc("slack", R"([{"conversationId":"a","participants":[{"id":"P","email":"q@x.org"}]}])"));
  EXPECT_EQ(person_of("slack:P"), p);
  // P's last document named this e-mail too, yet the identifier remains with its first owner.
  EXPECT_EQ(text("SELECT person_id FROM person_identifiers WHERE kind = 'email'"), q);
}

TEST_F(People, NamesAreSetOnCreationOnlyAndOpaqueOnesStayOffThePerson) {
  derive(doc("whatsapp", R"([{"conversationId":"a","participants":[{"id":"W1","name":"4915123","avatarUrl":"https://a/1"}]}])"));
  const auto w = person_of("whatsapp:W1");
  // An all-digit name is kept on the handle but withheld from the person, whose name stays NULL.
  EXPECT_EQ(text("SELECT display_name FROM people WHERE id = '" + *w + "'"), std::nullopt);
  EXPECT_EQ(text("SELECT display_name FROM person_handles WHERE id = 'whatsapp:W1'"), "4915123");
  derive(doc("whatsapp", R"([{"conversationId":"a","participants":[{"id":"W1","name":"Wanda"}]}])"));
  // The second document carries no avatarUrl, and a missing field does not erase the stored one.
  EXPECT_EQ(text("SELECT display_name || '|' || avatar_url FROM person_handles"), "Wanda|https://a/1");
  EXPECT_EQ(text("SELECT display_name FROM people"), std::nullopt);  // never renamed here
}

TEST_F(People, ChannelsExcludedAndKeylessParticipantsAddNothing) {
  ASSERT_TRUE(db_.exec("INSERT INTO conversation_status (platform, conversation_id, status) VALUES ('slack','x','excluded')"));
  // Conversation c is a channel, x was excluded just above, d's participant has a phone but
  // nothing that makes a handle, and e holds an object where an array is expected.
  auto counts = derive(doc("slack", R"([{"conversationId":"c","conversationType":"channel","participants":[{"id":"U1"}]},
      {"conversationId":"x","participants":[{"id":"U2"}]},
      {"conversationId":"d","participants":[{"name":"Nobody","phone":"+1 555"}]},
      {"conversationId":"e","participants":{"id":"U3"}}])"));
  EXPECT_EQ(counts.handles + counts.people_created, 0u);
  EXPECT_EQ(count("people") + count("person_handles") + count("person_identifiers"), 0);
  // A platforms value of the wrong type, or none at all, is a success with zero counts and not an
  // error.
  for (const char* none : {R"({"platforms":[]})", R"({"nothing":1})"}) {
    auto r = local_state::ingest_people_from_conversations(db_, Json::parse(none));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->handles, 0u);
  }
}

TEST_F(People, ADeletedHandleComesBackUnderItsPerson) {
  derive(doc("slack", R"([{"conversationId":"a","participants":[{"id":"U1","name":"Ann"}]}])"));
  ASSERT_TRUE(db_.exec("DELETE FROM person_handles"));
  // With the handle row gone, the id computed from "slack:U1" still leads to the existing person,
  // so nobody is created and "Other" does not replace "Ann".
  auto counts = derive(doc("slack", R"([{"conversationId":"a","participants":[{"id":"U1","name":"Other"}]}])"));
  EXPECT_EQ(counts.handles, 1u);
  EXPECT_EQ(counts.people_created, 0u);
  EXPECT_EQ(person_of("slack:U1"), local_state::new_person_id("slack:U1"));
  EXPECT_EQ(text("SELECT display_name FROM people"), "Ann");
}

TEST_F(People, AFailingStatementEndsTheDerivationWithItsPrefix) {
  ASSERT_TRUE(db_.exec("CREATE TRIGGER no_handles BEFORE INSERT ON person_handles BEGIN SELECT RAISE(ABORT, 'full'); END"));
  auto r = local_state::ingest_people_from_conversations(
      db_, Json::parse(doc("slack", R"([{"conversationId":"a","participants":[{"id":"U1"}]}])")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "upsert handle: full");
  // The person is inserted before the handle and no rollback follows, so a caller that needs all
  // or nothing has to provide the transaction.
  EXPECT_EQ(count("people"), 1);  // what ran before stays
}

}  // namespace
