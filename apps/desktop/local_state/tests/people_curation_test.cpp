/*
 * Checks the operations that edit who is who in the local store: merging two people, linking or
 * repointing a handle to a contact card, setting a designation and removing people left without
 * handles. The tests seed rows with direct SQL, call the curation functions, and then mostly read
 * the tables back with SQL instead of trusting the returned value alone. The designation and
 * orphan tests go one step further and pass the changed store through the people list and the
 * conversation ingest, where the edit has to show its effect.
 */
#include "local_state/people_curation.h"

#include <gtest/gtest.h>

#include "local_state/identity.h"
#include "local_state/people.h"
#include "local_state/people_queries.h"
#include "store_fixture.h"

namespace {

class PeopleCuration : public store_tests::StoreTest {
 protected:
  void person(const std::string& id, const std::optional<std::string>& name = std::nullopt) {
    run("INSERT INTO people (id, display_name) VALUES (?1, ?2)", id, name);
  }
  void handle(const std::string& id, const std::string& person_id) {
    // The platform is cut from the id: for "slack:F" instr gives 6, so substr takes the first 5
    // characters, "slack". Ids passed here therefore need a colon.
    run("INSERT INTO person_handles (id, person_id, platform) VALUES (?1, ?2, substr(?1, 1, instr(?1, ':') - 1))", id,
        person_id);
  }
  void identifier(const std::string& kind, const std::string& value, const std::string& person_id) {
    run("INSERT INTO person_identifiers (kind, value, person_id) VALUES (?1, ?2, ?3)", kind, value, person_id);
  }
  std::optional<std::string> owner(const std::string& handle_id) {
    // The id is pasted into the SQL text, so the ids used with this helper must not contain a
    // single quote.
    return text("SELECT person_id FROM person_handles WHERE id = '" + handle_id + "'");
  }
  std::optional<std::string> name_of(const std::string& person_id) {
    return text("SELECT display_name FROM people WHERE id = '" + person_id + "'");
  }
};

TEST_F(PeopleCuration, MergeMovesEverythingCarriesANameOnlyIntoNoNameAndDropsOrphans) {
  struct Case {
    // NULL and the empty string both count as no name: "Ann" replaces either of them but leaves
    // "Bo" alone.
    std::optional<std::string> from_name, into_name, want;
  };
  const std::vector<Case> cases = {
      {"Ann", std::nullopt, "Ann"}, {"Ann", "", "Ann"}, {"Ann", "Bo", "Bo"}, {std::nullopt, "Bo", "Bo"}};
  for (const Case& c : cases) {
    // The cases share one store, so the rows of the previous case have to go first or the counts
    // below would include them.
    exec("DELETE FROM people; DELETE FROM person_handles; DELETE FROM person_identifiers;");
    person("from", c.from_name);
    person("into", c.into_name);
    person("stray", "Nobody's");  // no handles: goes with the merge's orphan removal
    handle("slack:F", "from");
    handle("mail:f@x", "from");
    handle("slack:I", "into");
    identifier("email", "f@x", "from");
    ASSERT_TRUE(local_state::merge_people(db_, "from", "into"));
    EXPECT_EQ(name_of("into"), c.want) << c.from_name.value_or("NULL") << " into " << c.into_name.value_or("NULL");
    // By this point "from" has given up its handles, so it is gone along with "stray".
    EXPECT_EQ(FreshStore::count("SELECT COUNT(*) FROM people WHERE id IN ('from', 'stray')"), 0);
    // Two handles moved over, plus the one "into" had from the start.
    EXPECT_EQ(FreshStore::count("SELECT COUNT(*) FROM person_handles WHERE person_id = 'into'"), 3);
    EXPECT_EQ(text("SELECT person_id FROM person_identifiers WHERE value = 'f@x'"), "into");
  }

  // Into itself, and from a person that does not exist: nothing to do, no failure.
  EXPECT_TRUE(local_state::merge_people(db_, "into", "into"));
  // "into" is the one person left from the last case. A self-merge that went on to delete its
  // source would leave none.
  EXPECT_EQ(count("people"), 1);
  EXPECT_TRUE(local_state::merge_people(db_, "ghost", "into"));
  EXPECT_EQ(FreshStore::count("SELECT COUNT(*) FROM person_handles WHERE person_id = 'into'"), 3);
}

TEST_F(PeopleCuration, AFailedMergeNamesItsStep) {
  person("from", "Ann");
  person("into");
  // The trigger below fires for a row being updated, so the merge needs a handle to move before it
  // can fail.
  handle("slack:F", "from");
  exec("CREATE TRIGGER no_moves BEFORE UPDATE ON person_handles BEGIN SELECT RAISE(FAIL, 'blocked'); END;");
  auto r = local_state::merge_people(db_, "from", "into");
  ASSERT_FALSE(r);
  // The error is the step's name, a colon and SQLite's message, which here is the text given to
  // RAISE.
  EXPECT_EQ(r.error(), "repoint handles: blocked");
  EXPECT_EQ(name_of("into"), "Ann");  // the step before it stays
  EXPECT_EQ(owner("slack:F"), "from");
}

TEST_F(PeopleCuration, LinkHandleToContact) {
  // No handle yet: one is made with its person, then linked under the card's name.
  auto id = local_state::link_handle_to_contact(db_, "slack", "U9", "Card Name", 42, 1, {"  Ann@X.org ", "   "},
                                                {"+1 (555) 010", "n/a"});
  ASSERT_TRUE(id) << id.error();
  // The id of a new person is derived from the handle id, which lets the test predict it.
  EXPECT_EQ(*id, local_state::new_person_id("slack:U9"));
  EXPECT_EQ(text("SELECT platform_user_id FROM person_handles WHERE id = 'slack:U9'"), "U9");
  EXPECT_EQ(name_of(*id), "Card Name");
  EXPECT_EQ(FreshStore::count("SELECT contact_record_id FROM people WHERE id = '" + *id + "'"), 42);
  // Two of the four values survive: the blank email and "n/a", which has no digits, are dropped.
  // The others are stored normalized, the email trimmed and lower-cased, the phone reduced to its
  // plus sign and digits.
  EXPECT_EQ(FreshStore::count("SELECT COUNT(*) FROM person_identifiers WHERE person_id = '" + *id + "'"), 2);
  EXPECT_EQ(text("SELECT person_id FROM person_identifiers WHERE kind = 'email' AND value = 'ann@x.org'"), *id);
  EXPECT_EQ(text("SELECT person_id FROM person_identifiers WHERE kind = 'phone' AND value = '+1555010'"), *id);

  // Again, to another card: the same person, relinked and renamed; a held identifier stays.
  person("other");
  identifier("email", "taken@x", "other");
  auto again = local_state::link_handle_to_contact(db_, "slack", "U9", "New Card", 43, 1, {"taken@x"}, {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *id);
  EXPECT_EQ(name_of(*id), "New Card");
  EXPECT_EQ(FreshStore::count("SELECT contact_record_id FROM people WHERE id = '" + *id + "'"), 43);
  // Linking does not take an identifier away from the person who holds it, even when the card
  // lists the same address.
  EXPECT_EQ(text("SELECT person_id FROM person_identifiers WHERE value = 'taken@x'"), "other");

  // A handle that already has a (multi-handle) person links that person as a whole.
  person("multi", "M");
  handle("mail:m@x", "multi");
  handle("slack:M", "multi");
  // Platform and user id join into "mail:m@x". Its person also owns "slack:M", and both handles
  // must still be together afterwards.
  auto linked = local_state::link_handle_to_contact(db_, "mail", "m@x", "Em", 5, 0, {}, {});
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ(*linked, "multi");
  EXPECT_EQ(FreshStore::count("SELECT COUNT(*) FROM person_handles WHERE person_id = 'multi'"), 2);
}

TEST_F(PeopleCuration, RepointHandlesToOneContactPerson) {
  person("a", "A");
  person("b", "B");
  handle("slack:A", "a");
  handle("mail:b@x", "b");
  // Repointing moves one handle to a person whose id is computed from the numbers 0 and 7, so
  // handles of two different people meet there through separate calls.
  ASSERT_TRUE(local_state::repoint_handle_to_contact(db_, "slack:A", "Card", 7, 0, {"b@x"}, {}));
  ASSERT_TRUE(local_state::repoint_handle_to_contact(db_, "mail:b@x", "Card Renamed", 7, 0, {}, {"+44 20"}));
  // A handle that is not stored is no error, and the contact's person keeps its two handles.
  ASSERT_TRUE(local_state::repoint_handle_to_contact(db_, "slack:none", "Card Renamed", 7, 0, {}, {}));
  const std::string contact = local_state::contact_person_id(0, 7);
  EXPECT_EQ(owner("slack:A"), contact);
  EXPECT_EQ(owner("mail:b@x"), contact);
  EXPECT_EQ(name_of(contact), "Card Renamed");
  EXPECT_EQ(text("SELECT person_id FROM person_identifiers WHERE value = '+4420'"), contact);
  EXPECT_EQ(FreshStore::count("SELECT COUNT(*) FROM people WHERE id IN ('a', 'b')"), 2);  // until orphans are removed
  auto removed = local_state::delete_orphan_people(db_);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, 2);
}

TEST_F(PeopleCuration, DesignationMakesVisibleAndClears) {
  person("p", "Pat");
  // "p" has no handles or conversations, so the designation is what brings it into the "primary"
  // list.
  ASSERT_TRUE(local_state::set_person_designation(db_, "p", std::optional<std::string>("important")));
  auto listed = local_state::list_people(db_, "primary", 10);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->summary(0).designation, "important");
  ASSERT_TRUE(local_state::set_person_designation(db_, "p", std::nullopt));
  EXPECT_EQ(FreshStore::count("SELECT designation IS NULL FROM people WHERE id = 'p'"), 1);
  // Designating a person who does not exist succeeds, so callers cannot use the result as proof
  // that the person is there.
  EXPECT_TRUE(local_state::set_person_designation(db_, "nobody", std::optional<std::string>("contact")));
}

TEST_F(PeopleCuration, OrphanRemovalTakesItsIdentifiersSoANewParticipantGetsANewPerson) {
  person("gone", "Gone");
  identifier("email", "ann@x.org", "gone");
  identifier("phone", "+1555", "vanished");  // names a person who no longer exists
  person("kept", "Kept");
  handle("slack:K", "kept");
  identifier("email", "kept@x.org", "kept");
  auto removed = local_state::delete_orphan_people(db_);
  ASSERT_TRUE(removed) << removed.error();
  // The result counts people, not identifiers: "gone" is the one person removed, although two
  // identifier rows go as well.
  EXPECT_EQ(*removed, 1);
  EXPECT_EQ(count("person_identifiers"), 1);

  // The participant's email matches the removed identifier once lower-cased. A row left behind
  // could tie the new handle to "gone" instead of a newly created person.
  auto r = local_state::ingest_people_from_conversations(
      db_, velto::Json::parse(R"({"platforms":{"mail":{"conversations":[{"conversationId":"c",
        "participants":[{"id":"ann@x.org","email":"Ann@X.org","name":"Ann"}]}]}}})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->people_created, 1u);
  EXPECT_EQ(owner("mail:ann@x.org"), local_state::new_person_id("mail:ann@x.org"));
}

}  // namespace
