/*
 * Checks the purge that removes an excluded conversation together with the people known only
 * through it. The fixture stores two conversations whose members each have a different reason to
 * go or to stay, and the tests compare row counts and the reported figures before and after. The
 * status row decides whether a purge may run at all, and it outlives the purge. The last test
 * makes a delete fail to show that the purge is a single transaction.
 */
#include "local_state/purge.h"

#include <gtest/gtest.h>

#include "local_state/ingest.h"
#include "store_fixture.h"

namespace {

// Compared word for word with the returned error, so a change of wording in the purge has to be
// repeated here.
constexpr const char* kNotExcluded = "Conversation must be excluded before it can be purged.";

// G1 with u1 (only here, a second handle and an e-mail), u2 (also in G2), u3 (a Contacts
// card) and u4 ("important"); G2 with u2.
class Purge : public store_tests::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    auto doc = velto::parse_json(R"({"platforms":{"whatsapp":{"conversations":[
      {"conversationId":"G1","participants":[{"id":"u1","name":"Una","email":"una@example.com"},{"id":"u2","name":"Ben"},
        {"id":"u3","name":"Cy"},{"id":"u4","name":"Di"}],
       "messages":[{"id":"m1","text":"a","raw":{"x":1}},{"id":"m2","text":"b"}]},
      {"conversationId":"G2","participants":[{"id":"u2","name":"Ben"}],"messages":[{"id":"m3","text":"c"}]}]}}})");
    ASSERT_TRUE(doc);
    // Going through the ingest gives the store the derived rows too, such as participants, people
    // and identifiers, which the purge has to find again.
    auto r = local_state::ingest_velto_json(db_, *doc);
    ASSERT_TRUE(r) << r.error();
    // This second handle takes part in no conversation, so the purge can reach it only through
    // u1's person.
    run("INSERT INTO person_handles (id, person_id, platform) VALUES ('whatsapp:u1b', ?1, 'whatsapp')", person("u1"));
    run("UPDATE people SET contact_record_id = 5 WHERE id = ?1", person("u3"));
    run("UPDATE people SET designation = 'important' WHERE id = ?1", person("u4"));
    // The preference belongs to G1 and is expected to disappear along with it.
    exec("INSERT INTO channel_prefs (platform, conversation_id, pref) VALUES ('whatsapp', 'G1', 'muted')");
  }
  // A handle without a person gives "?" in place of an id, which keeps the callers free of
  // optionals.
  std::string person(const std::string& handle) {
    return text("SELECT person_id FROM person_handles WHERE id = 'whatsapp:" + handle + "'").value_or("?");
  }
  void mark(const char* conversation, const char* status) {
    // Replacing lets a test mark the same conversation again without clearing the earlier status
    // first.
    run("INSERT OR REPLACE INTO conversation_status (platform, conversation_id, status) VALUES ('whatsapp', ?1, ?2)",
        conversation, status);
  }
  // Every row of the tables a purge touches, as one figure that any change moves.
  std::string rows() {
    // The counts are joined with spaces instead of being added up, so one row more in a table
    // cannot hide one row less in another.
    return text("SELECT (SELECT COUNT(*) FROM messages) || ' ' || (SELECT COUNT(*) FROM message_raw) || ' ' || "
                "(SELECT COUNT(*) FROM conversations) || ' ' || (SELECT COUNT(*) FROM conversation_participants) || ' ' || "
                "(SELECT COUNT(*) FROM person_handles) || ' ' || (SELECT COUNT(*) FROM people) || ' ' || "
                "(SELECT COUNT(*) FROM person_identifiers) || ' ' || (SELECT COUNT(*) FROM channel_prefs)")
        .value_or("");
  }
};

TEST_F(Purge, OnlyAnExcludedConversationIsPurged) {
  const std::string before = rows();
  // The element type is spelled out because string literals and nullptr do not deduce to one type.
  // The null entry stands for a conversation without any status row.
  for (const char* status : std::initializer_list<const char*>{"done", "inbox", nullptr}) {
    SCOPED_TRACE(status ? status : "(no status row)");
    if (status) mark("G1", status);
    auto r = local_state::purge_excluded_conversation(db_, "whatsapp", "G1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kNotExcluded);
    EXPECT_EQ(rows(), before);
    // The null round marks nothing, so it depends on this delete to start without a status.
    exec("DELETE FROM conversation_status");
  }
}

TEST_F(Purge, DeletesTheConversationAndThePeopleKnownOnlyThroughIt) {
  // Counted before the purge, as the person and its identifiers are gone afterwards. Reading the
  // number also leaves the test independent of how many identifiers the ingest derives.
  const int64_t identifiers = FreshStore::count("SELECT COUNT(*) FROM person_identifiers WHERE person_id = '" + person("u1") + "'");
  ASSERT_GE(identifiers, 1);
  // These ids are looked up through the handles, so they are taken while all the handles are still
  // known to exist.
  const std::string kept[] = {person("u2"), person("u3"), person("u4")};
  mark("G1", "excluded");

  auto r = local_state::purge_excluded_conversation(db_, "whatsapp", "G1");
  ASSERT_TRUE(r) << r.error();
  // The figures follow from the fixture: messages m1 and m2, raw data on m1 only, participants u1
  // to u4, the handles u1 and u1b, and the single person behind them. Comparing text also fixes
  // the key names and their order.
  EXPECT_EQ(velto::json_text(local_state::to_json(*r)),
            R"({"messagesDeleted":2,"rawDeleted":1,"conversationsDeleted":1,"participantsDeleted":4,"handlesDeleted":2,)"
            R"("peopleDeleted":1,"identifiersDeleted":)" + std::to_string(identifiers) + "}");
  EXPECT_EQ(FreshStore::count("SELECT COUNT(*) FROM messages WHERE conversation_id = 'G1'"), 0);
  EXPECT_EQ(FreshStore::count("SELECT COUNT(*) FROM channel_prefs"), 0);
  // The pattern covers u1 as well as u1b.
  EXPECT_EQ(FreshStore::count("SELECT COUNT(*) FROM person_handles WHERE id LIKE 'whatsapp:u1%'"), 0);
  // Another conversation's member, a Contacts card and an important person stay, handles and all.
  for (const std::string& id : kept) {
    EXPECT_EQ(FreshStore::count("SELECT COUNT(*) FROM people WHERE id = '" + id + "'"), 1) << id;
    EXPECT_EQ(FreshStore::count("SELECT COUNT(*) FROM person_handles WHERE person_id = '" + id + "'"), 1) << id;
  }
  EXPECT_EQ(FreshStore::count("SELECT COUNT(*) FROM messages WHERE conversation_id = 'G2'"), 1);
  // The status must survive, since the second purge below is accepted only for a conversation
  // still marked excluded.
  EXPECT_EQ(text("SELECT status FROM conversation_status WHERE conversation_id = 'G1'"), "excluded");

  // Again: nothing is left to delete, and the tombstone still stands.
  r = local_state::purge_excluded_conversation(db_, "whatsapp", "G1");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(velto::json_text(local_state::to_json(*r)),
            R"({"messagesDeleted":0,"rawDeleted":0,"conversationsDeleted":0,"participantsDeleted":0,"handlesDeleted":0,)"
            R"("peopleDeleted":0,"identifiersDeleted":0})");
  EXPECT_EQ(text("SELECT status FROM conversation_status WHERE conversation_id = 'G1'"), "excluded");
}

TEST_F(Purge, AnExcludedConversationWithNothingStoredPurgesToZeros) {
  // The status row alone admits a purge; the conversation itself need not be stored.
  mark("NEVER", "excluded");
  auto r = local_state::purge_excluded_conversation(db_, "whatsapp", "NEVER");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->conversation.messages + r->conversation.conversations + r->people + r->handles, 0);
}

TEST_F(Purge, AFailureRollsEverythingBack) {
  mark("G1", "excluded");
  const std::string before = rows();
  // The trigger aborts the delete of u1's person, so whatever the purge has removed by then must
  // come back for the counts to match.
  exec("CREATE TEMP TRIGGER keep_people BEFORE DELETE ON people BEGIN SELECT RAISE(ABORT, 'people are precious'); END");
  auto r = local_state::purge_excluded_conversation(db_, "whatsapp", "G1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "delete person: people are precious");
  EXPECT_EQ(rows(), before);
  // A transaction left open would make the next BEGIN on this connection fail.
  EXPECT_FALSE(db_.in_transaction());
}

}  // namespace
