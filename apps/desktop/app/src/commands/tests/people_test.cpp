// The people commands as the page reaches them, through the headless harness, with an
// AddressBook source under the test's HOME and the fake intelligence program in the base
// directory's bin.
#include "commands/people.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "connectors/contacts.h"
#include "connectors/tests/addressbook_fixture.h"
#include "connectors/tests/fake_intelligence.h"
#include "local_state/open.h"
#include "local_state_testing/store_fixture.h"

namespace {

using intelligence_testing::FakeIntelligence;
using velto::Json;

// Source index 0: nine Bergs (Anna with a phone, an address, a social profile), four Lunds
// (Ada with an organisation), and Zoe Quist, whose phone and address the seeding tests use.
void make_book(const std::filesystem::path& home) {
  // ZOWNER in the detail tables refers to Z_PK of ZABCDRECORD. The Z_PRIMARYKEY row is the key
  // counter for social profiles, which link_contact needs for its write-back; without it the
  // insert fails, as source B shows. Anna's phone has spaces and her address has capitals on
  // purpose, so that a normalised copy can be told from the card's own text.
  contacts_testing::make_source(home, "A", R"SQL(
    INSERT INTO ZABCDRECORD (Z_PK, ZFIRSTNAME, ZLASTNAME, ZORGANIZATION) VALUES
      (1, 'Anna', 'Berg', NULL), (2, 'Bo', 'Berg', NULL), (3, 'Cia', 'Berg', NULL), (4, 'Dan', 'Berg', NULL),
      (5, 'Eva', 'Berg', NULL), (6, 'Finn', 'Berg', NULL), (7, 'Gro', 'Berg', NULL), (8, 'Hans', 'Berg', NULL),
      (9, 'Ida', 'Berg', NULL), (10, 'Ada', 'Lund', 'Lund AB'), (11, 'Bea', 'Lund', NULL), (12, 'Cy', 'Lund', NULL),
      (13, 'Di', 'Lund', NULL), (14, 'Zoe', 'Quist', NULL);
    INSERT INTO ZABCDPHONENUMBER (ZOWNER, ZFULLNUMBER) VALUES (1, '912 34 567'), (14, '+1 212 555 0100');
    INSERT INTO ZABCDEMAILADDRESS (ZOWNER, ZADDRESS) VALUES
      (1, 'Anna@Example.com'), (10, 'ada@lund.example'), (14, 'zoe@example.com');
    INSERT INTO ZABCDSOCIALPROFILE (Z_PK, Z_ENT, ZOWNER, ZSERVICENAME, ZUSERNAME) VALUES (1, 31, 1, 'x', 'annab');
    INSERT INTO Z_PRIMARYKEY (Z_ENT, Z_NAME, Z_SUPER, Z_MAX) VALUES (31, 'ABCDSocialProfile', 0, 40);
  )SQL");
}

// Commands go through the harness, while value() looks at the store directly, so a test can
// compare what a command answered with what it left behind. one() suits a single answer; where
// later commands must see the effect of earlier ones, the tests hand run() the whole list and pick
// the answers by position.
class PeopleCommands : public velto_testing::HarnessStore {
 protected:
  PeopleCommands() : HarnessStore(VELTO_COMMAND_HARNESS) {}

  Json one(const std::string& line) { return run({line})[0]; }

  // The first column of the first row, as text ("(none)" without a row, "NULL" for null).
  std::string value(const std::string& sql) {
    // The store is opened anew for each query and closed on return. A statement that cannot be
    // prepared also yields "(none)", but its EXPECT has failed the test by then, so that text is
    // not mistaken for an empty result.
    auto db = local_state::init();
    EXPECT_TRUE(db) << db.error();
    if (!db) return "(no store)";
    auto st = db->prepare(sql);
    EXPECT_TRUE(st) << st.error() << " in " << sql;
    if (!st || !st->step().value_or(false)) return "(none)";
    return st->is_null(0) ? "NULL" : st->text(0);
  }
};

// dump() without an indent escapes line breaks inside strings, so a request stays on one line.
std::string cmd(const std::string& name, const Json& args = Json::object()) {
  return Json{{"cmd", name}, {"args", args}}.dump();
}

// The cases run in order on one store, and each link stays in place for the next. slack:U1 is
// linked twice, first to card 2 and then to card 3, so the later link must win on the same person.
TEST_F(PeopleCommands, LinkContact) {
  make_book(home.home());
  // Source index 1 has no key counter for social profiles, so writing to it fails.
  contacts_testing::make_source(home.home(), "B", "INSERT INTO ZABCDRECORD (Z_PK, ZFIRSTNAME) VALUES (1, 'Bert');");
  // Only slack:U1 is known beforehand. For the other participants the link has to create the
  // handle and its person.
  seed(R"SQL(
    INSERT INTO people (id, display_name) VALUES ('p_old', 'Old Name');
    INSERT INTO person_handles (id, person_id, platform) VALUES ('slack:U1', 'p_old', 'slack');
  )SQL");
  struct Case {
    // An empty person_of marks a case that must fail, and the loop then skips the look at the
    // person.
    Json args;
    Json want;
    std::string person_of;  // the handle whose person must now carry the card
    std::string name;       // the person's name after the link
  };
  // The answer names the participant by participantName when it is given, even when empty (hence
  // the two spaces before the arrow), and by participantId otherwise. A write-back that fails is
  // only reported in the text: Bert's link still holds. An unknown record and a negative source
  // index get the same error.
  const std::vector<Case> cases = {
      {{{"platform", "whatsapp"}, {"participantId", "4791234567"}, {"participantName", "Anna WA"}, {"recordId", 1},
        {"sourceIndex", 0}},
       {{"ok", "Linked Anna WA → Anna Berg"}}, "whatsapp:4791234567", "Anna Berg"},
      {{{"platform", "slack"}, {"participantId", "U1"}, {"recordId", 2}, {"sourceIndex", 0}},
       {{"ok", "Linked U1 → Bo Berg"}}, "slack:U1", "Bo Berg"},
      {{{"platform", "slack"}, {"participantId", "U1"}, {"participantName", ""}, {"recordId", 3}, {"sourceIndex", 0}},
       {{"ok", "Linked  → Cia Berg"}}, "slack:U1", "Cia Berg"},
      {{{"platform", "telegram"}, {"participantId", "tg42"}, {"participantUsername", ""}, {"recordId", 4},
        {"sourceIndex", 0}, {"writeBack", true}},
       {{"ok", "Linked tg42 → Dan Berg · added handle to Contacts"}}, "telegram:tg42", "Dan Berg"},
      {{{"platform", "x"}, {"participantId", "99"}, {"participantUsername", "eva_b"}, {"recordId", 5},
        {"sourceIndex", 0}, {"writeBack", true}},
       {{"ok", "Linked 99 → Eva Berg · added handle to Contacts"}}, "x:99", "Eva Berg"},
      {{{"platform", "slack"}, {"participantId", "U7"}, {"recordId", 1}, {"sourceIndex", 1}, {"writeBack", true}},
       {{"ok", "Linked U7 → Bert · write-back skipped: Failed to insert social profile: ZABCDSOCIALPROFILE has no row in "
                "Z_PRIMARYKEY"}}, "slack:U7",
       "Bert"},
      {{{"platform", "slack"}, {"participantId", "U8"}, {"recordId", 99}, {"sourceIndex", 0}},
       {{"error", "Contact not found"}}, "", ""},
      {{{"platform", "slack"}, {"participantId", "U8"}, {"recordId", 1}, {"sourceIndex", -1}},
       {{"error", "Contact not found"}}, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(one(cmd("link_contact", c.args)), c.want) << c.args;
    if (c.person_of.empty()) continue;
    const std::string person = "(SELECT person_id FROM person_handles WHERE id = '" + c.person_of + "')";
    // One text carries all three columns, for example "Anna Berg/1/0" for record 1 of source 0. In
    // SQL, joining with a null gives null, so a missing column turns the whole value into "NULL"
    // and the comparison fails.
    EXPECT_EQ(value("SELECT display_name || '/' || contact_record_id || '/' || contact_source_index FROM people "
                    "WHERE id = " + person),
              c.name + "/" + c.args["recordId"].dump() + "/" + c.args["sourceIndex"].dump())
        << c.args;
  }
  EXPECT_EQ(value("SELECT person_id FROM person_handles WHERE id = 'slack:U1'"), "p_old");  // renamed, not replaced
  // U8 appears only in the two failing cases, so a failed link must leave no handle behind.
  EXPECT_EQ(value("SELECT COUNT(*) FROM person_handles WHERE id = 'slack:U8'"), "0");
  EXPECT_EQ(value("SELECT group_concat(kind || '=' || value, ' ') FROM (SELECT * FROM person_identifiers WHERE "
                  "person_id = (SELECT person_id FROM person_handles WHERE id = 'whatsapp:4791234567') ORDER BY kind)"),
            "email=anna@example.com phone=91234567");

  // The write-backs landed on their cards: the participant id for an empty username.
  auto book = velto::Db::open((contacts_testing::sources_dir(home.home()) / "A" / "AddressBook-v22.abcddb").string(),
                              SQLITE_OPEN_READONLY);
  ASSERT_TRUE(book) << book.error();
  // Owners 4 and 5 are the cards written to by the telegram and x cases. Anna's profile was there
  // from the start and is filtered out.
  auto st = book->prepare("SELECT group_concat(ZOWNER || ':' || ZSERVICENAME || ':' || ZUSERNAME, ' ') FROM "
                          "(SELECT * FROM ZABCDSOCIALPROFILE WHERE ZOWNER IN (4, 5) ORDER BY ZOWNER)");
  ASSERT_TRUE(st && st->step().value_or(false));
  EXPECT_EQ(st->text(0), "4:telegram:tg42 5:x:eva_b");
}

// names and confidences run in parallel, in the order the suggestions must be listed.
struct MatchCase {
  std::string label;
  Json args;
  std::optional<Json> program;  // the program's answer; none: not installed
  std::vector<std::string> names;
  std::vector<int> confidences;
  std::string ai_reason;  // the first card's reason when the program picked it
};

// Cards are found by searching the contacts, and the program may then move one of them to the top.
// Each case compares names, confidences, source and reason, so it shows both the order and who
// decided it.
TEST_F(PeopleCommands, SuggestPersonMatches) {
  make_book(home.home());
  FakeIntelligence fake(home.velto_home());
  // The book has nine Bergs and only eight are expected: the list is cut at eight, and Ida, the
  // ninth by name, drops out. Candidate ids run from 0, so 8 is the first one out of range.
  const std::vector<std::string> bergs = {"Anna Berg", "Bo Berg",   "Cia Berg", "Dan Berg",
                                          "Eva Berg",  "Finn Berg", "Gro Berg", "Hans Berg"};
  // The values start at 65 and fall by 12 for each place, but not below 15: the fifth card gets 65
  // - 48 = 17, and the sixth would get 5 and is held at 15.
  const std::vector<int> by_position = {65, 53, 41, 29, 17, 15, 15, 15};
  // In the second case candidate 2, Cy, moves to the front with the program's own 91. The others
  // close up behind and are scored by their new places, so Ada in second place gets 53 and not 65.
  // The name and the handle are matched without their outer spaces.
  const std::vector<MatchCase> cases = {
      {"four cards, no program", {{"name", "lund"}}, std::nullopt,
       {"Ada Lund", "Bea Lund", "Cy Lund", "Di Lund"}, {65, 53, 41, 29}, ""},
      {"the program picks the third",
       {{"name", " lund "}, {"platform", "slack"}, {"handle", "@cy"}, {"context", "met at work"}},
       Json{{"candidateId", 2}, {"confidence", 91}, {"reason", "same team"}},
       {"Cy Lund", "Ada Lund", "Bea Lund", "Di Lund"}, {91, 53, 41, 29}, "same team"},
      {"candidate 8 of 8 is no pick", {{"name", "berg"}}, Json{{"candidateId", 8}, {"confidence", 99}, {"reason", "?"}},
       bergs, by_position, ""},
      {"a negative candidate is no pick", {{"name", "berg"}},
       Json{{"candidateId", -1}, {"confidence", 99}, {"reason", "?"}}, bergs, by_position, ""},
      {"only the handle matches", {{"name", "Nobody Here"}, {"handle", " quist "}}, std::nullopt, {"Zoe Quist"}, {65},
       ""},
      {"a blank name lists the first cards and not the handle's", {{"name", "  "}, {"handle", "quist"}}, std::nullopt,
       {"Ada Lund", "Anna Berg", "Bea Lund", "Bo Berg", "Cia Berg", "Cy Lund", "Dan Berg", "Di Lund"}, by_position,
       ""},
      {"nothing matches", {{"name", "Nobody Here"}}, Json{{"candidateId", 0}, {"confidence", 50}, {"reason", "?"}}, {},
       {}, ""},
  };
  for (const auto& c : cases) {
    // The fake stays in place between cases, so a case without a program has to remove it
    // explicitly.
    if (c.program) fake.install(Json{{"stdout", c.program->dump()}});
    else fake.remove();
    auto a = one(cmd("suggest_person_matches", c.args));
    ASSERT_TRUE(a.contains("ok")) << c.label << ": " << a;
    // This tells whether the program is installed, not whether its pick was used: it is true for
    // the out-of-range picks and even when no card matches.
    EXPECT_EQ(a["ok"]["aiAvailable"], c.program.has_value()) << c.label;
    std::vector<std::string> names;
    std::vector<int> confidences;
    for (const auto& s : a["ok"]["suggestions"]) {
      names.push_back(s["name"]);
      confidences.push_back(s["confidence"]);
    }
    EXPECT_EQ(names, c.names) << c.label;
    EXPECT_EQ(confidences, c.confidences) << c.label;
    for (size_t k = 0; k < names.size(); ++k) {
      // Only the first card can carry the program's reason. With an empty ai_reason, every card
      // must still read as a plain search result.
      const bool ai = k == 0 && !c.ai_reason.empty();
      EXPECT_EQ(a["ok"]["suggestions"][k]["source"], ai ? "ai" : "search") << c.label << " " << k;
      EXPECT_EQ(a["ok"]["suggestions"][k]["reason"], ai ? c.ai_reason : "name search match") << c.label << " " << k;
    }
  }

  // What the program was asked in the second case: the name as given, cards by position.
  auto stdin_of = fake.logged("stdin");
  // The log keeps growing across cases. The first case has no program, so the first entry comes
  // from the second case.
  ASSERT_FALSE(stdin_of.empty());
  // The ids are list positions, not record ids, because the program's candidateId is read as a
  // position. Cards without addresses or an organisation leave those keys out. Comparing parsed
  // values keeps member order out of the check.
  EXPECT_EQ(Json::parse(stdin_of.front().get<std::string>()),
            Json::parse(R"({"person":{"name":" lund ","platform":"slack","handle":"@cy","context":"met at work"},
              "candidates":[{"id":0,"name":"Ada Lund","emails":["ada@lund.example"],"organization":"Lund AB"},
              {"id":1,"name":"Bea Lund"},{"id":2,"name":"Cy Lund"},{"id":3,"name":"Di Lund"}]})"));
  // Four cases install the program, but the last one has no cards to offer: the calls are " lund "
  // and the two "berg" cases.
  EXPECT_EQ(stdin_of.size(), 3u);  // the program is not asked when nothing matches

  // A card's whole entry.
  fake.remove();
  // Here the address keeps the card's capitals, and a missing organisation is an explicit null,
  // unlike in the program's input.
  auto anna = one(cmd("suggest_person_matches", {{"name", "Anna Berg"}}));
  EXPECT_EQ(anna["ok"]["suggestions"][0],
            Json::parse(R"({"recordId":1,"sourceIndex":0,"name":"Anna Berg","emails":["Anna@Example.com"],
              "organization":null,"confidence":65,"reason":"name search match","source":"search"})"));
}

TEST_F(PeopleCommands, AProgramThatNeverAnswersCountsAsNoPick) {
  make_book(home.home());
  FakeIntelligence fake(home.velto_home());
  // The late answer is a valid pick with confidence 99. If the call waited for it, the first card
  // would show source "ai", so the checks below would notice.
  fake.install(Json{{"delayMs", 30000}, {"stdout", R"({"candidateId":0,"confidence":99,"reason":"late"})"}});
  const auto started = std::chrono::steady_clock::now();
  // Called directly and not through the harness, since the time limit is an argument of the
  // function.
  auto a = commands::suggest_person_matches("lund", std::nullopt, std::nullopt, std::nullopt,
                                            std::chrono::milliseconds(300));
  // The bound lies well above the 300 ms limit, to allow for a slow machine, and below the fake's
  // 30 seconds, so waiting for the full answer fails here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(a["aiAvailable"], true);
  ASSERT_EQ(a["suggestions"].size(), 4u);
  // Falling back means the plain search order and scores, with the first card at 65 as if there
  // were no program.
  EXPECT_EQ(a["suggestions"][0]["source"], "search");
  EXPECT_EQ(a["suggestions"][0]["confidence"], 65);
}

TEST_F(PeopleCommands, MergeSuggestions) {
  // p1 and p2 differ in case and a middle initial and must still pair up; p3 and p4 have the same
  // name. 'Anna Bergström' shares only the beginning of the surname with 'Anna Berg' and must pair
  // with neither.
  seed(R"SQL(
    INSERT INTO people (id, display_name) VALUES ('p1', 'Anna Berg'), ('p2', 'anna m. berg'), ('p3', 'Carl Ek'),
      ('p4', 'Carl Ek'), ('p5', 'Anna Bergström');
    INSERT INTO person_handles (id, person_id, platform) VALUES ('slack:A', 'p1', 'slack'), ('email:a', 'p2', 'email'),
      ('slack:C', 'p3', 'slack'), ('email:c', 'p4', 'email'), ('slack:B', 'p5', 'slack');
  )SQL");
  auto pairs = one(cmd("suggest_person_merges"));
  ASSERT_TRUE(pairs.contains("ok")) << pairs;
  std::vector<std::string> found;
  for (const auto& p : pairs["ok"]["suggestions"]) found.push_back(p["a"]["id"].get<std::string>() + "+" + p["b"]["id"].get<std::string>());
  EXPECT_EQ(found, (std::vector<std::string>{"p1+p2", "p3+p4"}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM suggestions"), "0");  // computed, not queued

  // Listing also queues the pairs it finds. Two runs show that a pair already queued is recognised
  // and not inserted again.
  auto a = run({cmd("list_merge_suggestions"), cmd("list_merge_suggestions")});
  ASSERT_EQ(a[1]["ok"]["suggestions"].size(), 2u) << a[1];
  EXPECT_EQ(value("SELECT COUNT(*) FROM suggestions"), "2");  // the second run added none
  // A default Json is null, so is_null() below tells that no suggestion matched. Searching by id
  // avoids relying on the order of the list.
  Json first;
  for (const auto& s : a[1]["ok"]["suggestions"])
    if (s["a"]["id"] == "p2") first = s;
  ASSERT_FALSE(first.is_null()) << a[1];
  // The queued form turns the computed pair round: suggest_person_merges gave p1+p2, while here a
  // is p2 and b is p1, the person to keep.
  EXPECT_EQ(first["b"]["id"], "p1");
  EXPECT_EQ(first["b"]["displayName"], "Anna Berg");
  EXPECT_TRUE(first["rationale"].is_string());

  // Rejected stays out; a deleted person to keep is null.
  const std::string carl = value("SELECT id FROM suggestions WHERE subject_ref = 'p3|p4'");
  // p1 and p2 both remain and their names still match, so the next listing would find the pair
  // again. Its absence there shows that the rejection is remembered.
  auto after = run({cmd("resolve_suggestion", {{"id", first["id"]}, {"outcome", "reject"}})});
  ASSERT_TRUE(after[0].contains("ok")) << after[0];
  seed("DELETE FROM people WHERE id = 'p3'");
  auto listed = one(cmd("list_merge_suggestions"));
  // Only the Carl pair is left. It keeps its id and its a side, p4, although p3 is gone.
  ASSERT_EQ(listed["ok"]["suggestions"].size(), 1u) << listed;
  EXPECT_EQ(listed["ok"]["suggestions"][0]["id"], carl);
  EXPECT_EQ(listed["ok"]["suggestions"][0]["a"]["id"], "p4");
  EXPECT_EQ(listed["ok"]["suggestions"][0]["b"], nullptr);
}

TEST_F(PeopleCommands, PeopleBeyondTheFirstFiveThousandAreFound) {
  // 5,000 linked people sort before the two unlinked namesakes and their conversation.
  seed(R"SQL(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)
    INSERT INTO people (id, display_name, contact_record_id) SELECT 'linked' || i, 'Person' || i, i FROM n;
    INSERT INTO people (id, display_name) VALUES ('zz1', 'Zed Ström'), ('zz2', 'zed ström');
    INSERT INTO person_handles (id, person_id, platform) VALUES ('slack:Z1', 'zz1', 'slack'), ('email:z2', 'zz2', 'email');
    INSERT INTO conversation_participants (platform, conversation_id, handle_id) VALUES ('slack', 'D1', 'slack:Z1');
  )SQL");
  // A search that stopped after 5,000 people would see neither namesake and find no pair. The
  // numbered names are all different, so the Ström pair, equal apart from case, is the only one
  // expected. The third command asks for a person who also lies past that mark.
  auto a = run({cmd("suggest_person_merges"), cmd("list_merge_suggestions"),
                cmd("db_person_for_conversation", {{"platform", "slack"}, {"conversationId", "D1"}})});
  ASSERT_EQ(a[0]["ok"]["suggestions"].size(), 1u) << a[0];
  EXPECT_EQ(a[0]["ok"]["suggestions"][0]["b"]["id"], "zz2");
  ASSERT_EQ(a[1]["ok"]["suggestions"].size(), 1u) << a[1];
  EXPECT_EQ(a[1]["ok"]["suggestions"][0]["a"]["id"], "zz2");
  EXPECT_EQ(a[1]["ok"]["suggestions"][0]["b"]["id"], "zz1");
  EXPECT_EQ(a[2]["ok"]["id"], "zz1");
}

// All the commands run in one list and a[n] is the answer to the nth, counted from 0. Order
// matters: a[7] designates p2, a[8] shows the effect, a[9] clears it, and a[10] merges p2 into p1
// before a[11] reads the result. Inserting a command shifts every later index.
TEST_F(PeopleCommands, ReadsAndCuration) {
  seed(R"SQL(
    INSERT INTO people (id, display_name) VALUES ('p1', 'Ana'), ('p2', NULL), ('p3', 'Solo');
    INSERT INTO person_handles (id, person_id, platform) VALUES ('slack:A', 'p1', 'slack'), ('email:a', 'p2', 'email'),
      ('slack:me', 'p3', 'slack');
    INSERT INTO conversations (platform, conversation_id, name) VALUES ('slack', 'D1', 'Ana'), ('slack', 'D2', 'Me');
    INSERT INTO conversation_participants (platform, conversation_id, handle_id) VALUES ('slack', 'D1', 'slack:A'),
      ('slack', 'D2', 'slack:me');
    INSERT INTO messages (platform, conversation_id, message_id, sender_id, text, timestamp) VALUES
      ('slack', 'D1', 'm1', 'A', 'one', '2026-01-01T10:00:00Z'), ('slack', 'D1', 'm2', 'A', 'two', '2026-01-01T11:00:00Z');
  )SQL");
  auto a = run({cmd("db_list_people"), cmd("db_list_people", {{"filter", "all"}}),
                cmd("db_list_people", {{"limit", -1}}), cmd("db_person_for_conversation", {{"platform", "slack"}, {"conversationId", "D2"}}),
                cmd("db_person_messages", {{"personId", "p1"}}), cmd("db_person_messages", {{"personId", "p1"}, {"limit", 1}}),
                cmd("db_person_messages", {{"personId", "p1"}, {"limit", -3}}),
                cmd("set_person_designation", {{"personId", "p2"}, {"designation", "important"}}),
                cmd("db_list_people"), cmd("set_person_designation", {{"personId", "p2"}, {"designation", nullptr}}),
                cmd("merge_people", {{"fromId", "p2"}, {"intoId", "p1"}}), cmd("db_get_person", {{"personId", "p1"}}),
                cmd("merge_people", {{"fromId", "p1"}, {"intoId", "p1"}}), cmd("db_get_person", {{"personId", "p1"}})});
  auto ids = [](const Json& answer) {
    std::vector<std::string> out;
    for (const auto& p : answer["ok"]["people"]) out.push_back(p["id"]);
    return out;
  };
  // The order of people without a designation is not part of the check, so their ids are sorted
  // before comparing.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // p2 takes part in nothing and is neither linked nor designated.
  EXPECT_EQ(sorted(ids(a[0])), (std::vector<std::string>{"p1", "p3"}));
  // The totals describe the whole table, not the filtered list: three people, of whom p2 has no
  // name. They therefore match the "all" listing, and the negative limit leaves them alone too.
  EXPECT_EQ(a[0]["ok"]["total"], 3);
  EXPECT_EQ(a[0]["ok"]["namedTotal"], 2);
  EXPECT_EQ(ids(a[1]).size(), 3u);
  EXPECT_EQ(a[1]["ok"]["total"], a[0]["ok"]["total"]);
  EXPECT_EQ(a[1]["ok"]["namedTotal"], a[0]["ok"]["namedTotal"]);
  // SQLite takes a negative LIMIT as no limit, so passing -1 straight on would list everybody.
  EXPECT_EQ(ids(a[2]), std::vector<std::string>{});  // a negative limit lists nobody
  EXPECT_EQ(a[2]["ok"]["total"], 3);
  EXPECT_EQ(a[3], (Json{{"ok", nullptr}}));  // only the user's own handle takes part
  EXPECT_EQ(a[4]["ok"]["messages"].size(), 2u);
  EXPECT_EQ(a[4]["ok"]["platforms"], Json::array({"slack"}));
  ASSERT_EQ(a[5]["ok"]["messages"].size(), 1u);
  // A limit of 1 must keep the newest message, the one from 11:00, and not the first one stored.
  EXPECT_EQ(a[5]["ok"]["messages"][0]["text"], "two");
  // A negative limit empties the messages only; the person's conversation is still reported.
  EXPECT_EQ(a[6]["ok"]["messages"], Json::array());
  EXPECT_EQ(a[6]["ok"]["conversations"].size(), 1u);
  EXPECT_EQ(a[7], (Json{{"ok", nullptr}}));
  // The designation alone brings p2 into the default list, which left it out in a[0].
  ASSERT_EQ(ids(a[8]).size(), 3u);
  EXPECT_EQ(ids(a[8])[0], "p2");  // designated first
  EXPECT_EQ(a[10], (Json{{"ok", nullptr}}));
  std::vector<std::string> handles;
  for (const auto& h : a[11]["ok"]) handles.push_back(h["id"]);
  // p1 now holds its own handle and the one that came from p2, listed by id.
  EXPECT_EQ(handles, (std::vector<std::string>{"email:a", "slack:A"}));
  EXPECT_EQ(a[13], a[11]);  // merged into itself: nothing moves
  // The person merged away is deleted, not left without handles.
  EXPECT_EQ(value("SELECT COUNT(*) FROM people WHERE id = 'p2'"), "0");
  // value() gives "NULL" for an existing row and "(none)" for a missing one, so this also shows
  // that p1 outlived the merge into itself.
  EXPECT_EQ(value("SELECT designation FROM people WHERE id = 'p1'"), "NULL");
}

// The list's answer is written as text of its own: the bytes the page gets, escapes,
// replaced bytes, numbers and member order included.
TEST_F(PeopleCommands, TheListsAnswerByteForByte) {
  // Each odd value tests one step of the writer. The name has quotes, a backslash, a line feed,
  // the control character 1, a four-byte emoji and a lone FF byte, which is not valid UTF-8; the
  // CAST from a blob gets it into a text column. 9007199254740993 is 2^53 + 1, which a double
  // cannot hold, so passing it through one would change the last digit.
  seed(R"SQL(
    INSERT INTO people (id, display_name, contact_record_id, designation) VALUES
      ('p1', 'A "q" \ ' || char(10, 1) || CAST(X'F09F9880FF' AS TEXT), 9007199254740993, 'important'),
      ('p2', NULL, NULL, NULL);
    INSERT INTO person_handles (id, person_id, platform) VALUES ('slack:A', 'p1', 'slack');
    INSERT INTO conversations (platform, conversation_id, name, last_activity_at) VALUES
      ('slack', 'D1', 'Tab' || char(9), '2026-01-01T10:00:00Z');
    INSERT INTO conversation_participants (platform, conversation_id, handle_id) VALUES ('slack', 'D1', 'slack:A');
  )SQL");
  const std::string p1 =
      "{\"contactRecordId\":9007199254740993,\"designation\":\"important\",\"displayName\":\"A \\\"q\\\" \\\\ "
      "\\n\\u0001\xF0\x9F\x98\x80\xEF\xBF\xBD\",\"handleCount\":1,\"id\":\"p1\",\"lastActivityAt\":"
      "\"2026-01-01T10:00:00Z\",\"lastConversationId\":\"D1\",\"lastConversationName\":\"Tab\\t\","
      "\"lastMessageText\":null,\"lastPlatform\":\"slack\",\"platforms\":\"slack\",\"previews\":[{\"at\":"
      "\"2026-01-01T10:00:00Z\",\"name\":\"Tab\\t\",\"platform\":\"slack\",\"text\":null}]}";
  // A person with nothing attached still has every member: nulls, a count of 0 and an empty
  // previews array, so the page finds the same keys for everyone.
  const std::string p2 =
      R"({"contactRecordId":null,"designation":null,"displayName":null,"handleCount":0,"id":"p2",)"
      R"("lastActivityAt":null,"lastConversationId":null,"lastConversationName":null,"lastMessageText":null,)"
      R"("lastPlatform":null,"platforms":null,"previews":[]})";
  // harness() gives the raw answer lines. run() returns parsed Json, in which differences in
  // escaping or member order would be lost.
  const auto a = harness({cmd("db_list_people", {{"filter", "all"}}), cmd("db_list_people"),
                          cmd("db_list_people", {{"limit", 0}})});
  ASSERT_EQ(a.answer_lines.size(), 3u) << a.err;
  EXPECT_EQ(a.answer_lines[0], R"({"ok":{"namedTotal":1,"people":[)" + p1 + "," + p2 + R"(],"total":2}})");
  // The default filter drops p2 from the list but not from total. With limit 0, below, both counts
  // stay and people is an empty array, not null.
  EXPECT_EQ(a.answer_lines[1], R"({"ok":{"namedTotal":1,"people":[)" + p1 + R"(],"total":2}})");
  EXPECT_EQ(a.answer_lines[2], R"({"ok":{"namedTotal":1,"people":[],"total":2}})");
}

// Two people stand for the same contact, one known by phone number and one by address, and a third
// matches nobody. Seeding must join the first two under the contact and leave the third as it is.
TEST_F(PeopleCommands, SeedingFromContacts) {
  make_book(home.home());
  seed(R"SQL(
    INSERT INTO people (id, display_name) VALUES ('pa', '+12125550100'), ('pb', 'zoe'), ('pc', 'Other');
    INSERT INTO person_handles (id, person_id, platform, platform_user_id, username) VALUES
      ('imessage:+12125550100', 'pa', 'imessage', '+12125550100', NULL),
      ('email:zoe@example.com', 'pb', 'email', 'zoe@example.com', NULL),
      ('slack:U9', 'pc', 'slack', 'U9', 'nobody');
  )SQL");
  // The expected contactsLoaded comes from the same lookup, built here, so the check does not
  // depend on how contacts are counted.
  auto lookup = connectors::contacts::build_contact_lookup();
  ASSERT_TRUE(lookup) << lookup.error();
  auto a = run({cmd("preview_contact_seed"), cmd("apply_contact_seed"), cmd("apply_contact_seed")});
  // Three handles, of which the phone and the address both lead to Zoe: two matches, one person.
  // The card's number is written '+1 212 555 0100' and the handle's without spaces, so spacing
  // must not matter. Samples follow the store's order here, with imessage first.
  EXPECT_EQ(a[0]["ok"], (Json{{"totalHandles", 3}, {"matchedHandles", 2}, {"distinctPeople", 1},
                              {"contactsLoaded", lookup->total_contacts},
                              {"samples", Json::parse(R"([
                                {"handle":"imessage:+12125550100","platform":"imessage","contact":"Zoe Quist"},
                                {"handle":"email:zoe@example.com","platform":"email","contact":"Zoe Quist"}])")}}));
  // Both handles move to the person contact:0:14, which leaves pa and pb without any, so two
  // orphans go. That person and pc remain, making two.
  EXPECT_EQ(a[1]["ok"], (Json{{"applied", 2}, {"orphansRemoved", 2}, {"peopleNow", 2}}));
  // The person's id is made of the source index and the record id, so a second run meets the same
  // person again: it applies the same two handles, adds nobody and finds no orphans.
  EXPECT_EQ(a[2]["ok"], (Json{{"applied", 2}, {"orphansRemoved", 0}, {"peopleNow", 2}}));
  // By handle id the order is email, imessage, slack, so the last entry, pc, is the handle without
  // a contact.
  EXPECT_EQ(value("SELECT group_concat(person_id, ' ') FROM (SELECT person_id FROM person_handles ORDER BY id)"),
            "contact:0:14 contact:0:14 pc");
  EXPECT_EQ(value("SELECT display_name || '/' || contact_record_id FROM people WHERE id = 'contact:0:14'"),
            "Zoe Quist/14");
}

TEST_F(PeopleCommands, SeedingEdges) {
  // No handles at all: zeros, and the people without handles still go.
  make_book(home.home());
  // One person without a handle: there is nothing to match, yet the clean-up must still run.
  seed("INSERT INTO people (id, display_name) VALUES ('lonely', 'Nobody');");
  auto empty = run({cmd("preview_contact_seed"), cmd("apply_contact_seed")});
  EXPECT_EQ(empty[0]["ok"]["totalHandles"], 0);
  EXPECT_EQ(empty[0]["ok"]["matchedHandles"], 0);
  EXPECT_EQ(empty[0]["ok"]["samples"], Json::array());
  // One orphan removed and nobody left: the clean-up does not depend on anything having been
  // applied.
  EXPECT_EQ(empty[1]["ok"], (Json{{"applied", 0}, {"orphansRemoved", 1}, {"peopleNow", 0}}));

  // More than 15 matches: the first 15 in handle order.
  seed(R"SQL(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 17)
    INSERT INTO person_handles (id, person_id, platform, email) SELECT printf('email:z%02d', i), 'p' || i, 'email',
      'ZOE@example.com' FROM n;
  )SQL");
  // The 17 handles have no rows in people, as the preview works from the handles alone. The
  // address sits in the email column, in other capitals than on the card, and must match all the
  // same. The two-digit numbers make text order equal number order, so z01 to z15 are the first
  // fifteen.
  auto many = one(cmd("preview_contact_seed"));
  ASSERT_EQ(many["ok"]["samples"].size(), 15u) << many;
  EXPECT_EQ(many["ok"]["samples"][0]["handle"], "email:z01");
  EXPECT_EQ(many["ok"]["samples"][14]["handle"], "email:z15");
  // The cap holds for the samples only: all 17 matches are counted, and all lead to Zoe, hence one
  // person.
  EXPECT_EQ(many["ok"]["matchedHandles"], 17);
  EXPECT_EQ(many["ok"]["distinctPeople"], 1);
}

TEST_F(PeopleCommands, SeedingWithoutContactsChangesNothing) {
  // 'lonely' has no handle, so an apply that got as far as the clean-up would delete that row.
  seed(R"SQL(
    INSERT INTO people (id, display_name) VALUES ('pa', 'A'), ('lonely', 'Nobody');
    INSERT INTO person_handles (id, person_id, platform, platform_user_id) VALUES ('email:a@x', 'pa', 'email', 'a@x');
  )SQL");
  auto a = run({cmd("preview_contact_seed"), cmd("apply_contact_seed"),
                cmd("suggest_person_matches", {{"name", "anna"}})});
  EXPECT_EQ(a[0], (Json{{"error", "No AddressBook databases found"}}));
  EXPECT_EQ(a[1], (Json{{"error", "No AddressBook databases found"}}));
  EXPECT_EQ(a[2]["ok"]["suggestions"], Json::array());  // matching never fails
  // Both people are still there, so the apply gave up before removing orphans.
  EXPECT_EQ(value("SELECT COUNT(*) FROM people"), "2");
}

}  // namespace
