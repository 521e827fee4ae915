/*
 * Checks the read side of the people store: the ordered and filtered list, the summary of one
 * person, the person behind a conversation, a person's messages, and the handle queries. The tests
 * seed rows through small SQL helpers and compare results with orders and values worked out by
 * hand. Several also compare two routes to the same answer, such as a list entry with the
 * single-person summary, or the page's directly written JSON text with the dump of its entries, so
 * a change to one route has to be matched in the other. Odd rows are seeded on purpose: dangling
 * memberships, missing times, blob keys and ids that are not valid UTF-8.
 */
#include "local_state/people_queries.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>

#include "local_state/agent_reads.h"
#include "velto/json_writer.h"
#include "store_fixture.h"

namespace {

using local_state::PersonSummary;

// Seeds people, handles and conversations with as few arguments as a test needs. The helpers do
// not check that the rows they refer to exist, which the tests use to store memberships and
// handles that point at nothing.
class PeopleQueries : public store_tests::StoreTest {
 protected:
  void person(const std::string& id, const char* name = nullptr, std::optional<int64_t> record = std::nullopt,
              const char* designation = nullptr) {
    // A null pointer becomes SQL NULL, while "" is stored as an empty string, so a test can tell a
    // missing name from an empty one. A name given as a C string ends at its first zero byte.
    run("INSERT INTO people (id, display_name, contact_record_id, designation) VALUES (?1, ?2, ?3, ?4)", id,
        name ? std::optional<std::string>(name) : std::nullopt, record,
        designation ? std::optional<std::string>(designation) : std::nullopt);
  }
  void handle(const std::string& id, const std::string& person_id, const char* display_name = nullptr) {
    // The platform is the part of the id before the colon, so "mail:b@x" is stored under "mail".
    run("INSERT INTO person_handles (id, person_id, platform, display_name) VALUES (?1, ?2, substr(?1, 1, "
        "instr(?1, ':') - 1), ?3)",
        id, person_id, display_name ? std::optional<std::string>(display_name) : std::nullopt);
  }
  // A conversation with its participants (handle ids).
  void conversation(const std::string& platform, const std::string& id, const std::optional<std::string>& at,
                    const std::vector<std::string>& members, bool excluded = false) {
    // Name and text are built from the id, so conversation "b4" reads back as "name b4" and "text
    // b4", and an expected preview can be written down without further setup.
    run("INSERT INTO conversations (platform, conversation_id, name, last_message_text, last_activity_at) VALUES "
        "(?1, ?2, 'name ' || ?2, 'text ' || ?2, ?3)",
        platform, id, at);
    for (const auto& h : members)
      run("INSERT INTO conversation_participants (platform, conversation_id, handle_id) VALUES (?1, ?2, ?3)",
          platform, id, h);
    // Exclusion is a row in a table of its own. The conversation and its participants stay stored,
    // so the reads have to look the status up.
    if (excluded)
      run("INSERT INTO conversation_status (platform, conversation_id, status) VALUES (?1, ?2, 'excluded')",
          platform, id);
  }
  std::vector<PersonSummary> list(const std::string& filter, int64_t limit = 1000) {
    auto r = local_state::list_people(db_, filter, limit);
    // A failed read is reported without stopping the test, and the caller then gets an empty list
    // to compare.
    EXPECT_TRUE(r) << r.error();
    return r ? r->summaries() : std::vector<PersonSummary>{};
  }
  static std::vector<std::string> ids(const std::vector<PersonSummary>& people) {
    std::vector<std::string> out;
    for (const auto& p : people) out.push_back(p.id);
    return out;
  }
};

// Seeds people who differ in one respect at a time, so that the place of each in the list can be
// traced to one rule.
TEST_F(PeopleQueries, ListOrderVisibilityPreviewsAndSinglePersonReads) {
  person("known", nullptr, 7);
  person("bea", "Bea");
  handle("slack:B", "bea");
  handle("mail:b@x", "bea");
  // Four conversations, one more than the previews hold, so "b1" must drop out of the entry while
  // "b4" leads it.
  for (int i = 1; i <= 4; ++i) conversation("slack", fmt::format("b{}", i), fmt::format("2026-03-0{}", i), {"slack:B"});
  person("cal", "Cal");
  handle("slack:C", "cal");
  conversation("slack", "c1", "2026-01-01", {"slack:C"});
  person("dee", "Dee");
  handle("slack:D1", "dee");
  handle("slack:D2", "dee");
  person("eve", "Eve");
  handle("slack:E", "eve");
  conversation("slack", "e1", "2026-06-01", {"slack:E"}, /*excluded=*/true);
  person("nil", "Nil");
  person("anon");
  handle("slack:A", "anon");
  conversation("slack", "a1", "2026-05-01", {"slack:A"});
  person("vip", "Vip", std::nullopt, "important");

  // Linked or designated first, then named, then by latest conversation, then by handles.
  EXPECT_EQ(ids(list("primary")), (std::vector<std::string>{"vip", "known", "bea", "cal", "anon"}));
  auto all = list("all");
  // The three people that "all" adds have no latest time, so their handle counts order them: "dee"
  // with 2, "eve" with 1, "nil" with 0.
  EXPECT_EQ(ids(all), (std::vector<std::string>{"vip", "known", "bea", "cal", "dee", "eve", "nil", "anon"}));
  EXPECT_EQ(ids(list("all", 3)), (std::vector<std::string>{"vip", "known", "bea"}));
  // SQLite reads a negative LIMIT as no limit, so passing the value straight through would return
  // everyone instead of nobody.
  EXPECT_TRUE(list("all", -1).empty());

  const PersonSummary& bea = all[2];
  EXPECT_EQ(bea.handle_count, 2);
  ASSERT_TRUE(bea.platforms);
  EXPECT_TRUE(*bea.platforms == "slack,mail" || *bea.platforms == "mail,slack") << *bea.platforms;
  EXPECT_EQ(bea.last_conversation_id, "b4");
  EXPECT_EQ(bea.last_conversation_name, "name b4");
  EXPECT_EQ(bea.last_message_text, "text b4");
  EXPECT_EQ(bea.last_platform, "slack");
  EXPECT_EQ(bea.last_activity_at, "2026-03-04");
  EXPECT_EQ(bea.previews, (std::vector<local_state::ConvPreview>{{"slack", "name b4", "text b4", "2026-03-04"},
                                                                  {"slack", "name b3", "text b3", "2026-03-03"},
                                                                  {"slack", "name b2", "text b2", "2026-03-02"}}));
  const PersonSummary& eve = all[5];  // only an excluded conversation
  EXPECT_TRUE(eve.previews.empty());
  EXPECT_EQ(eve.last_conversation_id, std::nullopt);
  EXPECT_EQ(eve.last_activity_at, std::nullopt);
  const PersonSummary& nil = all[6];
  EXPECT_EQ(nil.handle_count, 0);
  EXPECT_EQ(nil.platforms, std::nullopt);
  EXPECT_EQ(all[0].designation, "important");
  EXPECT_EQ(all[1].contact_record_id, 7);

  auto json = local_state::to_json(bea);
  EXPECT_EQ(json["displayName"], "Bea");
  EXPECT_EQ(json["handleCount"], 2);
  EXPECT_EQ(json["previews"][0], (velto::Json{{"platform", "slack"}, {"name", "name b4"}, {"text", "text b4"},
                                              {"at", "2026-03-04"}}));
  // An unset field is written as a JSON null, not left out.
  EXPECT_EQ(json["contactRecordId"], nullptr);

  // The single-person read must equal the list entry in every field compared by the struct's
  // equality, previews included.
  for (const auto& p : all) {
    auto one = local_state::person_summary(db_, p.id);
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(*one, std::optional<PersonSummary>(p)) << p.id;
  }
  // An unknown person is a successful read with no value, which keeps it distinct from a database
  // error.
  auto none = local_state::person_summary(db_, "nobody");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, std::nullopt);

  auto counts = local_state::people_counts(db_);
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->total, 8);
  // "known" and "anon" have no name, which leaves 6 of the 8.
  EXPECT_EQ(counts->named, 6);
}

// The list's corners: ties on the latest time broken by handles then id, untimed and
// excluded conversations, a conversation held through two handles, memberships of a handle
// or person that is not stored, and every limit of both filters reading as the same prefix.
TEST_F(PeopleQueries, TiesUntimedAndDanglingRowsReadTheSameAtEveryLimit) {
  person("k1", "K1", 1);
  person("k2", nullptr, std::nullopt, "contact");
  handle("slack:k2", "k2");
  conversation("slack", "t1", "2026-02-01", {"slack:k2"});
  // The designation "other" does not lift a person the way "contact" does for "k2". With no
  // handles, "k3" sorts after "n2" and is absent from the "primary" list.
  person("k3", "K3", std::nullopt, "other");
  person("ta", "Ta");
  handle("slack:ta", "ta");
  person("tb", "Tb");
  handle("slack:tb1", "tb");
  handle("slack:tb2", "tb");
  person("tc", "Tc");
  handle("slack:tc1", "tc");
  handle("mail:tc2", "tc");
  handle("slack:ghost", "ghost");  // no such person
  // Three people tie on this time. "tb" and "tc" have two handles each and go before "ta" with
  // one, and between those two the id decides. The last two members lead to no stored person and
  // must not add an entry or disturb the others.
  conversation("slack", "tie", "2026-03-01", {"slack:ta", "slack:tb1", "slack:tb2", "slack:tc1", "slack:ghost",
                                              "slack:nohandle"});
  run("INSERT INTO conversation_participants (platform, conversation_id, handle_id) VALUES ('slack', 'gone', "
      "'slack:ta')");  // no such conversation
  person("n1", "N1");
  handle("slack:n1", "n1");
  conversation("slack", "untimed", std::nullopt, {"slack:n1"});
  person("n2", "N2");
  handle("slack:n2", "n2");
  conversation("slack", "hidden", "2026-09-01", {"slack:n2"}, /*excluded=*/true);
  person("dup", "Dup");
  handle("slack:dup", "dup");
  handle("mail:dup", "dup");
  conversation("slack", "a1", "2026-05-01", {"slack:dup"});
  // Same time as "a1" on purpose: "mail" sorts before "slack" while "z1" sorts after "a1", so the
  // result shows that the platform is compared before the id.
  conversation("mail", "z1", "2026-05-01", {"mail:dup"});
  conversation("mail", "old", "2026-01-01", {"mail:dup"});
  conversation("mail", "older", "2025-01-01", {"mail:dup"});
  person("u1");
  handle("slack:u1", "u1");
  conversation("slack", "u1c", "2026-04-01", {"slack:u1"});
  person("u2");
  handle("slack:u2", "u2");
  conversation("slack", "u2c", std::nullopt, {"slack:u2"});
  // Unnamed people with nothing, listed last by "all" alone: a page of the visible list is
  // then small beside the store.
  std::vector<std::string> padding;
  // The two-digit ids make text order equal creation order, z00 to z29, so the padding can be
  // appended to the expected list as it stands. emplace_back returns the new string, which is
  // passed on as the id.
  for (int i = 0; i < 30; ++i) person(padding.emplace_back(fmt::format("z{:02}", i)));

  // "n1" is visible through a conversation without a time, whereas "n2" has just an excluded one
  // and appears under "all" alone. "u1" has a later conversation than "tb" but no name, so it
  // still follows the named people.
  const std::vector<std::string> primary = {"k1", "k2", "dup", "tb", "tc", "ta", "n1", "u1", "u2"};
  std::vector<std::string> all = {"k1", "k2", "dup", "tb", "tc", "ta", "n1", "n2", "k3", "u1", "u2"};
  all.insert(all.end(), padding.begin(), padding.end());
  const auto full = list("all");
  ASSERT_EQ(ids(full), all);
  for (const auto& [filter, want] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"primary", primary}, {"all", all}}) {
    // Runs from 0 to one past the end, which for the 9 primary people means limits 0 to 10. A
    // shortcut taken for small pages must give the same order as reading the whole list.
    for (size_t limit = 0; limit <= want.size() + 1; ++limit) {
      const auto got = list(filter, static_cast<int64_t>(limit));
      // std::min keeps the expected prefix inside the vector for the limit that is one past its
      // end.
      ASSERT_EQ(ids(got), std::vector<std::string>(want.begin(), want.begin() + std::min(limit, want.size())))
          << filter << " " << limit;
      auto page = local_state::list_people(db_, filter, static_cast<int64_t>(limit));
      ASSERT_TRUE(page) << page.error();
      // The page can give an entry as JSON directly or through its summary, and both forms have to
      // agree.
      for (size_t i = 0; i < page->size(); ++i) {
        EXPECT_EQ(page->json(i), local_state::to_json(page->summary(i))) << filter << " " << limit << " " << i;
      }
      for (const auto& p : got) {
        auto one = local_state::person_summary(db_, p.id);
        ASSERT_TRUE(one) << one.error();
        EXPECT_EQ(*one, std::optional<PersonSummary>(p)) << filter << " " << limit << " " << p.id;
      }
    }
  }

  // The largest possible limit must behave like no limit, so arithmetic on it, such as adding one
  // to detect a further page, must not overflow.
  EXPECT_EQ(ids(list("primary", std::numeric_limits<int64_t>::max())), primary);

  const PersonSummary& dup = full[2];
  EXPECT_EQ(dup.last_platform, "mail");  // equal times: by platform, then id
  EXPECT_EQ(dup.last_conversation_id, "z1");
  EXPECT_EQ(dup.platforms, "slack,mail");  // in the handles' stored order
  // "dup" has four timed conversations across two handles. The three newest are kept after merging
  // both handles, so "older" drops out.
  EXPECT_EQ(dup.previews, (std::vector<local_state::ConvPreview>{{"mail", "name z1", "text z1", "2026-05-01"},
                                                                 {"slack", "name a1", "text a1", "2026-05-01"},
                                                                 {"mail", "name old", "text old", "2026-01-01"}}));
  const PersonSummary& tb = full[3];  // two handles in one conversation: two memberships
  EXPECT_EQ(tb.handle_count, 2);
  EXPECT_EQ(tb.platforms, "slack");
  // The repeated membership takes up two of the preview places; the entry is not reduced to
  // distinct conversations.
  EXPECT_EQ(tb.previews, (std::vector<local_state::ConvPreview>{{"slack", "name tie", "text tie", "2026-03-01"},
                                                                {"slack", "name tie", "text tie", "2026-03-01"}}));
  EXPECT_EQ(full[5].previews.size(), 1u);  // ta: the conversation that is not stored is not counted
  const PersonSummary& n1 = full[6];
  // A conversation without a time still supplies the last conversation's id, so a missing activity
  // time does not mean there is no conversation.
  EXPECT_EQ(n1.last_conversation_id, "untimed");
  EXPECT_EQ(n1.last_activity_at, std::nullopt);
  EXPECT_EQ(full[7].last_conversation_id, std::nullopt);  // n2: only an excluded conversation
}

// Every read of a person's handles and conversations keeps the order they were stored in,
// not that of their ids, which is what the indexes over them hold.
TEST_F(PeopleQueries, ReadsKeepTheStoredOrderOfHandlesWhateverTheirIds) {
  person("p", "Pat", 7);
  // Stored as zz, aa, mm, while an index on the id would return aa, mm, zz. A query that switches
  // to such an index without an explicit order would change the results below.
  for (const char* h : {"zz:p", "aa:p", "mm:p"}) handle(h, "p");
  // "c1" is stored before "c2" but is expected after it: the tie follows the stored order of the
  // handles, in which "zz:p" comes first, not that of the conversations.
  conversation("aa", "c1", "2026-01-01", {"aa:p"});
  conversation("zz", "c2", "2026-01-01", {"zz:p"});  // the same time: stored order breaks the tie
  for (const char* filter : {"all", "primary"}) {
    const auto got = list(filter);
    ASSERT_EQ(got.size(), 1u) << filter;
    EXPECT_EQ(got[0].platforms, "zz,aa,mm") << filter;
  }
  auto one = local_state::person_summary(db_, "p");
  // The first test is for a successful read, the second for a person having been found; both are
  // needed before reading the fields.
  ASSERT_TRUE(one && *one);
  EXPECT_EQ((*one)->platforms, "zz,aa,mm");

  auto thread = local_state::person_messages(db_, "p", 10);
  ASSERT_TRUE(thread) << thread.error();
  std::vector<std::string> conversations;
  for (const auto& c : thread->conversations) conversations.push_back(c.platform + "/" + c.conversation_id);
  EXPECT_EQ(conversations, (std::vector<std::string>{"zz/c2", "aa/c1"}));

  // The agent reads use their own queries, so the same order is checked again for their platforms,
  // their handle JSON and their conversations.
  auto agents = local_state::people_with_handles(db_, std::nullopt, 10);
  ASSERT_TRUE(agents) << agents.error();
  ASSERT_FALSE(agents->empty());
  EXPECT_EQ(agents->front().platforms.value, "zz,aa,mm");
  std::vector<std::string> handle_ids;
  for (const auto& h : velto::Json::parse(agents->front().handles_json.value.value_or("")))
    handle_ids.push_back(h["id"]);
  EXPECT_EQ(handle_ids, (std::vector<std::string>{"zz:p", "aa:p", "mm:p"}));
  auto recent = local_state::person_recent_conversations(db_, "p");
  ASSERT_TRUE(recent) << recent.error();
  conversations.clear();
  for (const auto& c : *recent) conversations.push_back(c.platform.value + "/" + c.conversation_id.value);
  EXPECT_EQ(conversations, (std::vector<std::string>{"zz/c2", "aa/c1"}));
}

// An excluded conversation is left out of an entry however its platform and id might be
// confused with a shown one's: the same id on another platform, or texts that run together.
TEST_F(PeopleQueries, AnExcludedConversationIsLeftOutOfEveryEntry) {
  person("k", "K", 1);
  handle("slack:k", "k");
  handle("mail:k", "k");
  conversation("slack", "seen", "2026-01-01", {"slack:k"});
  // Shares the id "seen" with the shown conversation on the other platform. Matching the status on
  // the id alone would hide both.
  conversation("mail", "seen", "2026-02-01", {"mail:k"}, /*excluded=*/true);
  conversation("slack", "hidden", "2026-06-01", {"slack:k"}, /*excluded=*/true);
  person("n", "N");
  handle("slack:n", "n");
  handle("sl:n", "n");
  conversation("slack", "x", "2026-05-01", {"slack:n"});
  // "sl" and "ackx" joined give "slackx", the same text as "slack" and "x". A lookup keyed on the
  // joined text with no separator would hide "x" as well.
  conversation("sl", "ackx", "2026-08-01", {"sl:n"}, /*excluded=*/true);
  // A status whose keys are blobs of the same bytes names no conversation, as in SQL.
  conversation("slack", "blob", "2026-07-01", {"slack:n"});
  // SQLite never treats a blob as equal to a text, even with the same bytes, so this row excludes
  // nothing and "blob" stays the latest conversation of "n".
  exec("INSERT INTO conversation_status (platform, conversation_id, status) VALUES (CAST('slack' AS BLOB), "
       "CAST('blob' AS BLOB), 'excluded')");
  for (int i = 0; i < 30; ++i) person(fmt::format("z{:02}", i));  // the page is small beside the store

  for (const auto& filter : {"primary", "all"}) {
    const auto got = list(filter, 2);
    // "k" is linked to a card and leads, although the conversations shown for "n" are later.
    ASSERT_EQ(ids(got), (std::vector<std::string>{"k", "n"})) << filter;
    EXPECT_EQ(got[0].previews, (std::vector<local_state::ConvPreview>{{"slack", "name seen", "text seen", "2026-01-01"}}))
        << filter;
    EXPECT_EQ(got[1].previews, (std::vector<local_state::ConvPreview>{{"slack", "name blob", "text blob", "2026-07-01"},
                                                                      {"slack", "name x", "text x", "2026-05-01"}}))
        << filter;
    for (const auto& p : got) {
      auto one = local_state::person_summary(db_, p.id);
      ASSERT_TRUE(one) << one.error();
      EXPECT_EQ(*one, std::optional<PersonSummary>(p)) << filter << " " << p.id;
    }
  }
}

// The entries are read by the people's ids passed as JSON text, with a rowid for an id that
// JSON text cannot carry back byte for byte.
TEST_F(PeopleQueries, PeopleWithIdsOfAnyBytesGetTheirHandlesAndConversations) {
  // Covers characters that JSON must escape, an id that looks like JSON itself, a zero byte and
  // bytes that are not UTF-8. The explicit length of 8 keeps what follows the zero byte, where a
  // plain literal would end.
  const std::vector<std::string> odd = {"plain",     "quote\"d", "back\\slash", "line\nbreak", "bell\x07",
                                        "caf\xc3\xa9", "[1]",      std::string("nul\0byte", 8), "bad\xff\xfeutf8"};
  for (size_t i = 0; i < odd.size(); ++i) {
    // The even ones linked to a card (read as known), the odd ones met by the walk.
    person(odd[i], fmt::format("Name {}", i).c_str(), i % 2 == 0 ? std::optional<int64_t>(i + 1) : std::nullopt);
    const std::string h = fmt::format("slack:h{}", i);
    handle(h, odd[i]);
    // The day counts down from 20 as i grows, so within each group the latest conversation belongs
    // to the lowest index and the expected order follows the vector.
    conversation("slack", fmt::format("c{}", i), fmt::format("2026-01-{:02}", 20 - i), {h});
  }
  for (int i = 0; i < 30; ++i) person(fmt::format("z{:02}", i));  // the page is small beside the store

  std::vector<std::string> want;
  // Indexes 0, 2, 4, 6 and 8 are linked and come first, then 1, 3, 5 and 7. Both groups therefore
  // include ids that need escaping.
  for (size_t i = 0; i < odd.size(); i += 2) want.push_back(odd[i]);
  for (size_t i = 1; i < odd.size(); i += 2) want.push_back(odd[i]);
  for (const auto& filter : {"primary", "all"}) {
    const auto got = list(filter, static_cast<int64_t>(odd.size()));
    ASSERT_EQ(ids(got), want) << filter;
    for (const auto& p : got) {
      // Finds the seeded position from the returned id. The comparison above has already
      // established that the id is in the vector, so the index is in range.
      const size_t i = std::find(odd.begin(), odd.end(), p.id) - odd.begin();
      EXPECT_EQ(p.handle_count, 1) << filter << " " << i;
      EXPECT_EQ(p.last_conversation_id, fmt::format("c{}", i)) << filter << " " << i;
      auto one = local_state::person_summary(db_, p.id);
      ASSERT_TRUE(one) << one.error();
      EXPECT_EQ(*one, std::optional<PersonSummary>(p)) << filter << " " << i;
    }
  }
}

// The list's text is written straight from its blocks; it must be the dump of its entries'
// Json, byte for byte, whatever the stored texts hold.
TEST_F(PeopleQueries, TheListsTextIsTheDumpOfItsEntries) {
  // Texts that a JSON writer may get wrong: an empty one, escapes, control characters, a zero
  // byte, multi-byte characters, and cut, overlong or surrogate byte sequences. The literal is
  // split before the "e" because a hex escape takes in every hex digit that follows, and "e" is
  // one.
  const std::vector<std::string> awkward = {"",
                                            "quote\" back\\slash /",
                                            "\b\f\n\r\t\x01\x1f\x7f",
                                            std::string("nul\0in", 6),
                                            "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80",
                                            "bad \xFF\xFE cut \xF0\x9F\x98",
                                            "\xED\xA0\x80 surrogate \xC0\xAF overlong"};
  const char* designations[] = {"contact", "important", nullptr};
  // Four records against three designations, so the pairings shift from person to person. The two
  // extremes test the integer output, and 0 has to stay distinct from null.
  const std::optional<int64_t> records[] = {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(),
                                            0, std::nullopt};
  for (size_t i = 0; i < awkward.size(); ++i) {
    // The number at the end keeps the ids apart, whatever the awkward text does.
    const std::string id = "id " + awkward[i] + std::to_string(i);
    // c_str() ends at the zero byte, so for that text the name is shortened to "nul", while the id
    // built above keeps all its bytes.
    person(id, i % 3 == 2 ? nullptr : awkward[i].c_str(), records[i % 4], designations[i % 3]);
    const std::string h = "sl" + awkward[i] + ":" + std::to_string(i);
    handle(h, id);
    // Zero to four conversations, named and texted by the awkward strings or not at all.
    for (size_t k = 0; k < i % 5; ++k) {
      // The index wraps around the list, so a person's conversations carry different texts from
      // the person's own. With i = 4 and k = 3 it returns to entry 0, the empty string, and the id
      // is just "3".
      const std::string cid = awkward[(i + k) % awkward.size()] + std::to_string(k);
      // None of the awkward strings contains a colon, so the first one found is the separator
      // added above.
      const std::string platform = h.substr(0, h.find(':'));
      conversation(platform, cid, k == 1 ? std::nullopt : std::optional<std::string>(fmt::format("2026-02-0{}", k)),
                   {h});
      // Replaces the generated name and text with NULL for the third conversation and with an
      // awkward string for the fourth, so both kinds reach the previews.
      if (k == 2) run("UPDATE conversations SET name = NULL, last_message_text = NULL WHERE conversation_id = ?1", cid);
      if (k == 3) run("UPDATE conversations SET name = ?2, last_message_text = ?2 WHERE conversation_id = ?1", cid,
                      awkward[k]);
    }
  }
  person("bare");
  for (const char* filter : {"all", "primary"}) {
    // Limit 0 checks that an empty page is still written as an array, and 1000 is more than the
    // store holds.
    for (int64_t limit : {0, 1, 4, 1000}) {
      auto page = local_state::list_people(db_, filter, limit);
      ASSERT_TRUE(page) << page.error();
      velto::Json want = velto::Json::array();
      for (size_t i = 0; i < page->size(); ++i) want.push_back(local_state::to_json(page->summary(i)));
      // The writer starts behind text that is already in the string. write_json has to append
      // there and leave the prefix as it is.
      std::string got = "{\"a\":";
      velto::JsonWriter w(got);
      page->write_json(w);
      EXPECT_EQ(got, "{\"a\":" + velto::json_text(want)) << filter << " " << limit;
    }
  }
  // The member names and their order as the page reads them, in full.
  person("one", "One", 5, "contact");
  handle("mail:one", "one");
  conversation("mail", "c1", "2026-03-01", {"mail:one"});
  auto all = local_state::list_people(db_, "all", 1000);
  ASSERT_TRUE(all) << all.error();
  std::string got;
  velto::JsonWriter w(got);
  all->write_json(w);
  // The members come in alphabetical order, in the entry and in its previews. Comparing with the
  // dump alone would not notice a name changed in both forms.
  EXPECT_NE(got.find(R"({"contactRecordId":5,"designation":"contact","displayName":"One","handleCount":1,"id":"one",)"
                     R"("lastActivityAt":"2026-03-01","lastConversationId":"c1","lastConversationName":"name c1",)"
                     R"("lastMessageText":"text c1","lastPlatform":"mail","platforms":"mail","previews":[{"at":)"
                     R"("2026-03-01","name":"name c1","platform":"mail","text":"text c1"}]})"),
            std::string::npos)
      << got;
  // "bare" has no name, handles or conversations and so ends the "all" list, which is why the text
  // must finish with its entry and the closing bracket. Absent values are null, but the previews
  // are an empty array.
  EXPECT_TRUE(got.ends_with(R"(,{"contactRecordId":null,"designation":null,"displayName":null,"handleCount":0,)"
                            R"("id":"bare","lastActivityAt":null,"lastConversationId":null,)"
                            R"("lastConversationName":null,"lastMessageText":null,"lastPlatform":null,)"
                            R"("platforms":null,"previews":[]}])"))
      << got;
}

TEST_F(PeopleQueries, PersonForConversation) {
  // The user's own person has a name on purpose: a rule that merely preferred named participants
  // would pick it over "unnamed" in conversation "one".
  person("me_person", "Me");
  handle("slack:me", "me_person");
  person("unnamed");
  handle("slack:U", "unnamed");
  person("named", "Nora");
  handle("slack:N", "named");
  conversation("slack", "one", "2026-01-01", {"slack:me", "slack:U"});
  conversation("slack", "two", "2026-01-01", {"slack:U", "slack:N", "slack:me"});
  conversation("slack", "empty", "2026-01-01", {});

  struct Case {
    std::string conversation;
    std::optional<std::string> want;
  };
  // In "two" the named "Nora" wins over "unnamed", who is listed earlier. A conversation without
  // participants and one that is not stored both give no person and no error.
  for (const Case& c : std::vector<Case>{{"one", "unnamed"}, {"two", "named"}, {"empty", std::nullopt}, {"nope", std::nullopt}}) {
    auto got = local_state::person_for_conversation(db_, "slack", c.conversation);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got ? std::optional<std::string>((*got)->id) : std::nullopt, c.want) << c.conversation;
  }
}

TEST_F(PeopleQueries, APersonPastTheFirstFiveThousandIsFound) {
  // The recursion starts at 1 and adds rows while i is below 5001, which makes 5001 named people.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5001) "
       "INSERT INTO people (id, display_name) SELECT 'p' || i, 'Name ' || i FROM n");
  person("last");  // unnamed: listed after every named person
  handle("slack:L", "last");
  conversation("slack", "L1", "2026-01-01", {"slack:L"});
  // "last" stands at position 5002, outside this page. Finding the person by searching a list
  // capped at 5000 would miss it, so the lookup must not depend on such a page.
  EXPECT_EQ(list("all", 5000).size(), 5000u);
  auto got = local_state::person_for_conversation(db_, "slack", "L1");
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->id, "last");
  EXPECT_EQ((*got)->last_conversation_id, "L1");
}

// Who wrote a message is what the store says of it: in a group of three, the third member's
// messages are not the user's, whatever their names.
TEST_F(PeopleQueries, PersonMessagesFromMeOrderAndLimit) {
  person("p", "Pat");
  person("q", "Quinn");
  // The display name equals the sender name of a message below from sender "other", so a match on
  // names would mislead.
  handle("slack:P", "p", "Pat Q");
  handle("slack:Q", "q", "Quinn");
  run("UPDATE person_handles SET username = 'patq', email = 'pat@x' WHERE id = 'slack:P'");
  conversation("slack", "c1", "2026-01-01", {"slack:P", "slack:Q", "slack:me"});
  // from_me is the expected answer; the other fields are stored as they are.
  struct Msg {
    std::optional<std::string> sender_id, sender_name, timestamp;
    std::optional<int64_t> is_from_me;
    bool from_me;
  };
  // A message is the user's when its sender id is "me" or its stored flag is exactly 1. So "me"
  // with flag 0 is the user's, a missing sender with flag 1 is too, and flag 2 is not. The sender
  // name "Me" decides nothing.
  const std::vector<Msg> msgs = {
      {"P", "Pat Q", "2026-01-01T10:00:09Z", 0, false},              // the person
      {"Q", "Quinn", "2026-01-01T10:00:08Z", std::nullopt, false},   // the group's third member
      {"me", "Me", "2026-01-01T10:00:07Z", std::nullopt, true},      // the user, by sender id
      {std::nullopt, "Bot", "2026-01-01T10:00:06Z", std::nullopt, false},
      {"other", "Pat Q", "2026-01-01T10:00:05Z", std::nullopt, false},
      {"other", "Someone", "2026-01-01T10:00:04Z", 0, false},
      {std::nullopt, std::nullopt, "2026-01-01T10:00:03Z", 1, true},  // the user's reply as stored
      {"U9", "Me", "2026-01-01T10:00:02Z", 1, true},
      {"me", std::nullopt, "2026-01-01T10:00:01Z", 0, true},
      {"Q", "Quinn", "2026-01-01T10:00:00Z", 2, false},
  };
  int n = 0;
  for (const auto& m : msgs)
    run("INSERT INTO messages (platform, conversation_id, message_id, sender_id, sender_name, text, timestamp, "
        "is_from_me) VALUES ('slack', 'c1', ?1, ?2, ?3, ?1, ?4, ?5)",
        fmt::format("m{}", n++), m.sender_id, m.sender_name, m.timestamp, m.is_from_me);
  // One conversation supplies at most six messages at this limit, although ten are stored, so m0
  // to m5 come back.
  auto t = local_state::person_messages(db_, "p", 12);
  ASSERT_TRUE(t) << t.error();
  // Six a conversation, newest first.
  ASSERT_EQ(t->messages.size(), 6u);
  for (size_t i = 0; i < t->messages.size(); ++i) {
    EXPECT_EQ(t->messages[i].timestamp, msgs[i].timestamp);
    EXPECT_EQ(t->messages[i].from_me, msgs[i].from_me) << i;
  }
  // The older ones, read alone.
  run("DELETE FROM messages WHERE message_id IN ('m0', 'm1', 'm2', 'm3', 'm4', 'm5')");
  t = local_state::person_messages(db_, "p", 12);
  ASSERT_TRUE(t) << t.error();
  ASSERT_EQ(t->messages.size(), 4u);
  for (size_t i = 0; i < t->messages.size(); ++i) {
    // m0 to m5 are deleted, so result 0 corresponds to entry 6 of the table.
    EXPECT_EQ(t->messages[i].timestamp, msgs[i + 6].timestamp);
    EXPECT_EQ(t->messages[i].from_me, msgs[i + 6].from_me) << i + 6;
  }
  run("DELETE FROM messages");

  // Three conversations of ten messages: six read from each, twelve kept, newest first,
  // untimed ones last.
  for (const char* c : {"c2", "c3", "c4"}) {
    // These conversations are on "mail" but have the person's "slack" handle as member, so
    // membership has to be followed through the handle id and not through its platform.
    conversation("mail", c, std::nullopt, {"slack:P"});
    // Messages 0 to 8 get times such as "2026-02-08c4", and message 9 gets none. The conversation
    // id at the end makes the times distinct, so the newest is unambiguous when compared as text.
    for (int i = 0; i < 10; ++i)
      run("INSERT INTO messages (platform, conversation_id, message_id, timestamp) VALUES ('mail', ?1, ?2, ?3)", c,
          fmt::format("{}-{}", c, i), i == 9 ? std::nullopt : std::optional<std::string>(fmt::format("2026-02-0{}{}", i, c)));
  }
  auto big = local_state::person_messages(db_, "p", 12);
  ASSERT_TRUE(big) << big.error();
  // The person's one handle is on "slack", so "mail" comes from the conversations. "c1" still
  // counts although its messages were deleted.
  EXPECT_EQ(big->platforms, (std::vector<std::string>{"mail", "slack"}));
  EXPECT_EQ(big->conversations.size(), 4u);
  ASSERT_EQ(big->messages.size(), 12u);
  for (size_t i = 1; i < big->messages.size(); ++i) {
    const auto& a = big->messages[i - 1].timestamp;
    const auto& b = big->messages[i].timestamp;
    // Accepts equal or falling times and untimed messages at the end, but fails when a timed
    // message follows an untimed one.
    EXPECT_TRUE(!b || (a && *a >= *b)) << i;
  }
  EXPECT_EQ(big->messages[0].timestamp, "2026-02-08c4");

  // A negative limit yields no messages but still lists the conversations.
  auto none = local_state::person_messages(db_, "p", -1);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->messages.empty());
  EXPECT_EQ(none->conversations.size(), 4u);
  auto nobody = local_state::person_messages(db_, "nobody", 12);
  ASSERT_TRUE(nobody) << nobody.error();
  EXPECT_TRUE(nobody->conversations.empty() && nobody->messages.empty());
}

// A message without text carries what describes it, as the Inbox rows have it: its type and
// its attachments (a stored list, else none).
TEST_F(PeopleQueries, PersonMessagesCarryTypeAndAttachments) {
  person("p", "Pat");
  handle("imessage:+1555", "p");
  conversation("imessage", "c1", "2026-01-01", {"imessage:+1555"});
  struct Case {
    const char* what;
    std::optional<std::string> text, type, attachments;
    velto::Json want_type, want_attachments;
  };
  const velto::Json photo = velto::Json::parse(R"([{"mime":"image/jpeg","name":"a.jpg","type":"image"}])");
  // A missing type becomes null, whereas attachments are always an array: broken JSON and a lone
  // object both give an empty one instead of failing the read.
  const std::vector<Case> cases = {
      {"a photo alone", std::nullopt, "text", photo.dump(), "text", photo},
      {"text without attachments", "hi", "text", std::nullopt, "text", velto::Json::array()},
      {"no type", std::nullopt, std::nullopt, R"([{"type":"video"}])", nullptr,
       velto::Json::parse(R"([{"type":"video"}])")},
      {"a list that is not JSON", std::nullopt, "image", "[{", "image", velto::Json::array()},
      {"an object, not a list", std::nullopt, "image", R"({"type":"image"})", "image", velto::Json::array()},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The seconds count down from 9, so newest first returns the messages in the order of the
    // cases. The five cases also fit within the six messages read from a conversation at this
    // limit; more than six would not all come back.
    run("INSERT INTO messages (platform, conversation_id, message_id, text, type, attachments_json, timestamp) "
        "VALUES ('imessage', 'c1', ?1, ?2, ?3, ?4, ?5)",
        fmt::format("m{}", n), c.text, c.type, c.attachments, fmt::format("2026-01-01T10:00:0{}Z", 9 - n));
    ++n;
  }
  auto t = local_state::person_messages(db_, "p", 12);
  ASSERT_TRUE(t) << t.error();
  const velto::Json answer = local_state::to_json(*t);
  ASSERT_EQ(answer["messages"].size(), cases.size()) << answer;
  for (size_t i = 0; i < cases.size(); ++i) {
    const velto::Json& m = answer["messages"][i];
    EXPECT_EQ(m["text"], cases[i].text ? velto::Json(*cases[i].text) : velto::Json(nullptr)) << cases[i].what;
    EXPECT_EQ(m["type"], cases[i].want_type) << cases[i].what;
    EXPECT_EQ(m["attachments"], cases[i].want_attachments) << cases[i].what;
  }
}

// A group's card names the other members' messages: the answer says which conversation is a
// group and who sent each message, as stored.
TEST_F(PeopleQueries, PersonThreadSaysWhichConversationIsAGroupAndWhoWrote) {
  person("p", "Pat");
  handle("imessage:+1555", "p");
  // The second member has no stored handle or person, so the name shown for that member's message
  // can come from the message alone.
  conversation("imessage", "g1", "2026-01-02", {"imessage:+1555", "imessage:bo@x"});
  conversation("imessage", "d1", "2026-01-01", {"imessage:+1555"});
  // The helper leaves the type unset, so "d1" is expected to answer null while "g1" gives the
  // stored text.
  run("UPDATE conversations SET conversation_type = 'group_dm' WHERE conversation_id = 'g1'");
  run("INSERT INTO messages (platform, conversation_id, message_id, sender_id, sender_name, text, timestamp, is_from_me) "
      "VALUES ('imessage', 'g1', 'm1', 'bo@x', 'Bo', 'hi', '2026-01-02T10:00:02Z', 0),"
      " ('imessage', 'g1', 'm2', 'me', NULL, 'yo', '2026-01-02T10:00:01Z', 1),"
      " ('imessage', 'd1', 'm3', '+1555', NULL, 'hey', '2026-01-01T10:00:00Z', 0)");
  auto t = local_state::person_messages(db_, "p", 12);
  ASSERT_TRUE(t) << t.error();
  const velto::Json answer = local_state::to_json(*t);
  EXPECT_EQ(answer["conversations"], velto::Json::parse(
                                         R"([{"platform":"imessage","conversationId":"g1","name":"name g1","conversationType":"group_dm"},)"
                                         R"({"platform":"imessage","conversationId":"d1","name":"name d1","conversationType":null}])"));
  std::vector<std::pair<velto::Json, velto::Json>> senders;
  for (const auto& m : answer["messages"]) senders.emplace_back(m["senderId"], m["senderName"]);
  // The sender's name is not filled in from elsewhere: the message from "+1555" keeps a null name
  // although that handle belongs to "Pat".
  EXPECT_EQ(senders, (std::vector<std::pair<velto::Json, velto::Json>>{
                         {"bo@x", "Bo"}, {"me", nullptr}, {"+1555", nullptr}}));
}

TEST_F(PeopleQueries, HandlesOfOnePersonAndOfAll) {
  person("p", "Pat");
  handle("slack:P", "p");
  handle("imessage:+1555", "p");
  person("q");
  handle("mail:q@x", "q");
  auto mine = local_state::get_person_handles(db_, "p");
  ASSERT_TRUE(mine) << mine.error();
  ASSERT_EQ(mine->size(), 2u);
  // The "imessage" handle comes first although "slack" was stored first, so this read does not
  // keep the stored order that the summaries use.
  EXPECT_EQ((*mine)[0].platform, "imessage");
  EXPECT_EQ(local_state::to_json((*mine)[1])["personId"], "p");
  auto every = local_state::list_all_handles(db_);
  ASSERT_TRUE(every) << every.error();
  EXPECT_EQ(every->size(), 3u);
}

}  // namespace
