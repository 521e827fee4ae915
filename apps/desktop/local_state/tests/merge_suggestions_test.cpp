/*
 * Checks how people who share a name are paired and how those pairs become pending merge
 * suggestions. A name is reduced to a key, people with equal keys are paired in reading order up
 * to a cap, and a sync writes a suggestion for each pair not already pending or turned down. The
 * tests insert people, call one of these steps on the shared `db_`, and compare the pairs, counts
 * or stored rows. The last test uses the writer by itself.
 */
#include "local_state/merge_suggestions.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

#include "local_state/suggestions.h"
#include "store_fixture.h"

namespace {

using Key = std::optional<std::pair<std::string, std::string>>;

// The key is the first and last of the words that hold at least one letter, in lower case. "Ann
// Lee 2" loses its "2", but "Lee2" stays whole because it has letters. A single word stands for
// both ends, punctuation is kept, and a name with no letter in it has no key.
TEST(SameNameKey, FirstAndLastWordThatHoldALetter) {
  struct Case {
    std::string name;
    Key want;
  };
  const std::vector<Case> cases = {
      {"Ann Lee", std::pair{"ann", "lee"}},
      {"  ANN \t\u3000 lee ", std::pair{"ann", "lee"}},  // Unicode white space between words
      {"Ann Marie Lee", std::pair{"ann", "lee"}},
      {"Ann Lee 2", std::pair{"ann", "lee"}},
      {"Ann Lee !!", std::pair{"ann", "lee"}},
      {"Ann Lee2", std::pair{"ann", "lee2"}},
      {"Ann", std::pair{"ann", "ann"}},
      {"ÉMILE Zola", std::pair{"émile", "zola"}},
      {"Hans MÜLLER", std::pair{"hans", "müller"}},  // a letter past ASCII inside a word
      {"ZOË O'BRIEN-Ng", std::pair{"zoë", "o'brien-ng"}},
      {"ΑΝΝΑ Lee", std::pair{"αννα", "lee"}},
      {"ANN\x0bLEE", std::pair{"ann", "lee"}},  // vertical tab is white space
      {"Ann, Lee.", std::pair{"ann,", "lee."}},
      {"123 456", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(local_state::same_name_key(c.name), c.want) << c.name;
  // The two ids are put in order before they are joined, so a pair has one reference whichever
  // person comes first.
  EXPECT_EQ(local_state::merge_pair_key("person:b", "person:a"), "person:a|person:b");
  EXPECT_EQ(local_state::merge_pair_key("person:a", "person:b"), "person:a|person:b");
}

class MergeSuggestions : public store_tests::StoreTest {
 protected:
  void person(const std::string& id, const std::optional<std::string>& name,
              std::optional<int64_t> record = std::nullopt) {
    run("INSERT INTO people (id, display_name, contact_record_id) VALUES (?1, ?2, ?3)", id, name, record);
  }
  // A failure is noted and an empty list returned, so the calling test goes on and reports its own
  // mismatch as well.
  std::vector<std::pair<std::string, std::string>> pairs(int64_t max) {
    auto r = local_state::suggest_person_merges(db_, max);
    EXPECT_TRUE(r) << r.error();
    return r.value_or(std::vector<std::pair<std::string, std::string>>{});
  }
  // Gives -1 on failure, a number no successful sync returns, so the caller's comparison fails
  // too.
  int64_t sync(int64_t max = 50) {
    auto r = local_state::sync_person_merge_suggestions(db_, max);
    EXPECT_TRUE(r) << r.error();
    return r.value_or(-1);
  }
  // Sixty pairs, pair i being (p<i>a, p<i>b), in reading order.
  void sixty_pairs() {
    // Numbers are padded to two digits so that ids sort as text in number order. The tests rely on
    // this to split the pairs in SQL: "p49a|p49b" sorts below 'p50', and pairs 50 to 59 do not.
    for (int i = 0; i < 60; ++i) {
      person(fmt::format("p{:02}a", i), fmt::format("Name{} Family", i));
      person(fmt::format("p{:02}b", i), fmt::format("name{}   FAMILY", i));
    }
  }
};

TEST_F(MergeSuggestions, PairsInReadingOrderUnderTheCap) {
  person("a1", "Ann Lee");
  person("x", "Ann");
  person("a2", "ann  marie lee");
  person("y", "Ann Ann");
  person("z", "Ann Smith");
  person("a3", "ANN LEE 2");
  person("blank", "   ");
  person("unnamed", std::nullopt);
  using P = std::pair<std::string, std::string>;
  // Pairs are ordered by the member read first, then by the second. "Ann" and "Ann Ann" both have
  // the key (ann, ann) and so match, while "Ann Smith" matches nobody. The blank name and the
  // missing one have no key and are not paired even with each other.
  EXPECT_EQ(pairs(50), (std::vector<P>{{"a1", "a2"}, {"a1", "a3"}, {"x", "y"}, {"a2", "a3"}}));
  EXPECT_EQ(pairs(2), (std::vector<P>{{"a1", "a2"}, {"a1", "a3"}}));
  EXPECT_TRUE(pairs(0).empty());

  exec("DELETE FROM people");
  sixty_pairs();
  auto capped = pairs(50);
  ASSERT_EQ(capped.size(), 50u);
  EXPECT_EQ(capped.back(), (P{"p49a", "p49b"}));
}

TEST_F(MergeSuggestions, SyncAddsOncePassesOverTurnedDownPairsAndCountsOnlyAdded) {
  sixty_pairs();
  // Pairs 0 to 49 fill the default cap of 50, so nothing whose reference starts with p5 is stored
  // yet.
  EXPECT_EQ(sync(), 50);
  EXPECT_EQ(FreshStore::count("SELECT COUNT(*) FROM suggestions WHERE subject_ref LIKE 'p5%'"), 0);
  // Already pending: passed over uncounted, so the remaining ten are proposed.
  EXPECT_EQ(sync(), 10);
  EXPECT_EQ(sync(), 0);
  // Turns down pairs 0 to 49 and removes the rows of the other ten. The next sync has to step over
  // fifty rejected pairs without counting them against its cap, or it would never reach these ten.
  exec("UPDATE suggestions SET status = 'rejected' WHERE subject_ref < 'p50'");
  exec("DELETE FROM suggestions WHERE subject_ref >= 'p50'");
  EXPECT_EQ(sync(), 10);  // the first fifty stay rejected
  EXPECT_EQ(FreshStore::count("SELECT COUNT(*) FROM suggestions WHERE status = 'pending'"), 10);
  exec("UPDATE suggestions SET status = 'accepted' WHERE subject_ref = 'p55a|p55b'");
  EXPECT_EQ(sync(), 1);  // both still exist after an accepted merge: proposed again
}

// Ids that hold "|" can give two pairs one queue reference: the second is passed over as
// already proposed, by a first sync on an empty queue as by any later one.
TEST_F(MergeSuggestions, TwoPairsOfOneReferenceAreProposedOnce) {
  for (const char* id : {"a|b", "c", "a", "b|c"}) person(id, "Ann Lee");
  EXPECT_EQ(sync(), 5);  // six pairs; (a|b, c) and (a, b|c) are both "a|b|c"
  EXPECT_EQ(FreshStore::count("SELECT COUNT(*) FROM suggestions WHERE subject_ref = 'a|b|c'"), 1);
  EXPECT_EQ(sync(), 0);
  // Four of the five rows go and the shared reference stays. The sync puts the four back, and the
  // one remaining row still holds off both of its pairs.
  exec("DELETE FROM suggestions WHERE subject_ref <> 'a|b|c'");
  EXPECT_EQ(sync(), 4);
}

TEST_F(MergeSuggestions, TheSuggestionKeepsTheContactsLinkedPersonAndSaysWhy) {
  person("person:2", "Ann Lee", 99);
  person("person:1", "ann lee");
  run("INSERT INTO person_handles (id, person_id, platform) VALUES ('slack:A', 'person:2', 'slack')");
  person("person:3", "Bo Ek");
  person("person:4", "Bo Ek");
  run("INSERT INTO person_handles (id, person_id, platform) VALUES ('imessage:B', 'person:3', 'imessage')");
  EXPECT_EQ(sync(), 2);
  auto listed = local_state::list_suggestions(db_, std::nullopt);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  std::map<std::string, local_state::Suggestion> by_ref;
  // Looked up by reference, so the test does not depend on the order of the listing.
  for (const auto& s : *listed) by_ref[s.subject_ref.value_or("")] = s;

  // The reference is in sorted order whichever person survives: here it begins with person:1, yet
  // person:1 is the one merged into person:2, who has the contact record.
  const auto& linked = by_ref.at("person:1|person:2");
  EXPECT_EQ(linked.type, "merge_person");
  EXPECT_EQ(linked.subject_kind, "person");
  EXPECT_EQ(linked.source, "quarn");
  EXPECT_EQ(linked.confidence, 0.7);
  EXPECT_EQ(linked.proposed_json,
            R"({"aName":"Ann Lee","bName":"ann lee","fromId":"person:1","intoId":"person:2"})");
  // Only person:2 has a handle, so one linked platform within the pair is enough to be named in
  // the reason.
  EXPECT_EQ(linked.rationale, "Same name (Ann Lee) across slack");
  // Neither linked: the one read first survives.
  const auto& plain = by_ref.at("person:3|person:4");
  EXPECT_EQ(plain.proposed_json, R"({"aName":"Bo Ek","bName":"Bo Ek","fromId":"person:4","intoId":"person:3"})");
  EXPECT_EQ(plain.rationale, "Same name (Bo Ek) across imessage");
}

// The writer reuses its statements: every row is stored whole with its own drawn id, and a
// failed insert leaves the writer usable for the next one.
TEST_F(MergeSuggestions, TheWriterStoresEachSuggestionWholeAndSurvivesAFailedInsert) {
  auto writer = local_state::SuggestionWriter::open(db_);
  ASSERT_TRUE(writer) << writer.error();
  const std::vector<local_state::NewSuggestion> cases = {
      {.type = "merge_person", .subject_kind = "person", .subject_ref = "a|b", .proposed_json = "{}",
       .rationale = "why", .confidence = 0.7, .source = "quarn"},
      {.type = "reply_draft", .source = "agent"},  // every optional column left empty
      {.type = "promote_contact", .subject_ref = "person:1", .confidence = 0.25, .source = "quarn"},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    auto id = writer->add(c);
    ASSERT_TRUE(id) << id.error();
    // The prefix takes four characters, which leaves twelve for the drawn part.
    EXPECT_TRUE(id->starts_with("sug_") && id->size() == 16) << *id;
    ids.push_back(*id);
  }
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    auto stored = local_state::get_suggestion(db_, ids[i]);
    ASSERT_TRUE(stored) << stored.error();
    // Compares just the part the caller supplied; the status is set by the store and checked on
    // its own.
    EXPECT_EQ(static_cast<const local_state::NewSuggestion&>(*stored), cases[i]) << i;
    EXPECT_EQ(stored->status, "pending");
  }

  // The trigger makes the insert fail while it runs, after the statement was prepared, which is
  // the case where a reused statement must be made ready again.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON suggestions BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto refused = writer->add(cases[0]);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to add suggestion: refused");
  exec("DROP TRIGGER refuse");
  auto again = writer->add(cases[1]);
  ASSERT_TRUE(again) << again.error();
  // Three rows from the loop and one added after the trigger was dropped; the refused insert left
  // none.
  EXPECT_EQ(FreshStore::count("SELECT COUNT(*) FROM suggestions"), 4);
}

}  // namespace
