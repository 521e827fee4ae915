/*
 * Exercises the people tools end to end: a test inserts rows with plain SQL, calls a tool with
 * JSON arguments, and compares the JSON answer or the exact error text, often reading the tables
 * back to see what was stored. The inherited ok() and error_of() unwrap the two kinds of result,
 * and sql(), value() and count() reach the same store that the tools use. Tests that call
 * use_missing_store() do so at the end, since the tools cannot open the store after that. Answers
 * are compared in full where possible, so a changed field name, order or message fails here.
 */
#include "tools/people_tools.h"

#include <vector>

#include "tools_fixture.h"

namespace velto_mcp_test {
namespace {

using namespace velto_mcp;

// The helpers paste their arguments straight into SQL without escaping, so ids and names given to
// them must not contain a single quote.
class PeopleToolsTest : public ToolStoreTest {
 protected:
  // The extra columns and values are spliced in as raw SQL. Both must start with a comma, name the
  // same number of columns and values, and bring their own quotes: ", notes" goes with ", 'x'".
  void add_person(const std::string& id, const std::string& name, const std::string& extra_cols = "",
                  const std::string& extra_vals = "") {
    sql("INSERT INTO people (id, display_name" + extra_cols + ") VALUES ('" + id + "', '" + name + "'" +
         extra_vals + ")");
  }
  // Columns: id, person_id, platform, then the given optional columns.
  void add_handle(const std::string& id, const std::string& person, const std::string& platform,
                  const std::string& cols = "", const std::string& vals = "") {
    sql("INSERT INTO person_handles (id, person_id, platform" + cols + ") VALUES ('" + id + "', '" + person +
         "', '" + platform + "'" + vals + ")");
  }
  // Name and text are built from the id, so conversation "group" gets "name group" and "text
  // group", and a check can tell which row an answer came from. One participant row is added for
  // each handle id.
  void add_conversation(const std::string& platform, const std::string& id, const std::string& at,
                        const std::vector<std::string>& handles) {
    sql("INSERT INTO conversations (platform, conversation_id, name, last_activity_at, last_message_text) VALUES ('" +
         platform + "', '" + id + "', 'name " + id + "', '" + at + "', 'text " + id + "')");
    for (const auto& h : handles) {
      sql("INSERT INTO conversation_participants (platform, conversation_id, handle_id) VALUES ('" + platform +
           "', '" + id + "', '" + h + "')");
    }
  }
  // subject is an SQL literal while the other arguments are quoted here, so a caller passes
  // "'person:p'" with its quotes, or NULL without them. Confidence and the remaining columns are
  // left to the table's defaults.
  void add_suggestion(const std::string& id, const std::string& type, const std::string& source,
                      const std::string& subject = "NULL", const std::string& status = "pending") {
    sql("INSERT INTO suggestions (id, type, source, subject_ref, status) VALUES ('" + id + "', '" + type + "', '" +
         source + "', " + subject + ", '" + status + "')");
  }
  std::string status_of(const std::string& id) {
    return value("SELECT status FROM suggestions WHERE id = '" + id + "'");
  }
};

// The other tests call the tool functions directly; this one goes through the names a client
// sends, so a tool registered under the wrong name fails here.
TEST_F(PeopleToolsTest, ReachedByTheirToolNames) {
  add_person("person:p", "Pat");
  EXPECT_EQ(ok("get_profile", {{"personId", "person:p"}}).at("displayName"), "Pat");
  // Unknown arguments are ignored, and an empty table gives an empty array rather than null.
  EXPECT_EQ(ok("list_endpoints", {{"ignored", 1}}), json::array());
  const std::string id = ok("add_suggestion", {{"type", "enrich"}}).at("id");
  EXPECT_EQ(ok("list_suggestions").size(), 1u);
  // The outcome has to be "done" or "reject": add_suggestion stores the source as quarn, and
  // accepting such a suggestion is refused.
  EXPECT_EQ(ok("resolve_suggestion", {{"id", id}, {"outcome", "done"}}).at("status"), "done");
}

// Every accepted way to name a person must lead to the same card. Each handle below carries just
// the columns its cases need, so a match can come from one rule alone.
TEST_F(PeopleToolsTest, ProfileResolvesPersonIdsAndHandleReferences) {
  add_person("person:jane", "Jane");
  add_person("person:john", "John");
  add_person("person:sam", "Sam");
  add_person("person:alex-name", "Alex by name");
  add_person("person:alex-user", "Alex by user name");
  // No platform_user_id is set, so the bare reference 58203671 can match only through the handle
  // id, as platform, colon and reference.
  add_handle("instagram:58203671", "person:jane", "instagram", ", username", ", 'jane.doe'");
  // The stored address has capitals and no final slash, while the case below asks in lower case
  // with a slash. The match has to disregard both differences.
  add_handle("linkedin:abc", "person:john", "linkedin", ", profile_url", ", 'https://www.linkedin.com/in/John-Smith'");
  add_handle("slack:U123", "person:sam", "slack", ", platform_user_id", ", 'U123'");
  // The display-name match is stored first: the user-name match must still win.
  add_handle("instagram:1", "person:alex-name", "instagram", ", display_name", ", 'alex'");
  // Stored with a capital, so for the reference "alex" a user-name match that ignores case must
  // beat a display name that matches exactly.
  add_handle("instagram:2", "person:alex-user", "instagram", ", username", ", 'Alex'");

  struct Case {
    json args;
    std::string person;
  };
  // A personId wins over a platform given beside it. References are cleaned before matching: "
  // @jane.doe/ " loses its spaces, the at sign and the slash, and a profile address is reduced to
  // the same user name.
  const std::vector<Case> cases = {
      {{{"personId", "person:jane"}, {"platform", "ignored"}}, "person:jane"},
      {{{"platform", "instagram"}, {"ref", "https://www.instagram.com/jane.doe/"}}, "person:jane"},
      {{{"platform", "instagram"}, {"ref", " @jane.doe/ "}}, "person:jane"},
      {{{"platform", "instagram"}, {"ref", "instagram:58203671"}}, "person:jane"},
      {{{"platform", "instagram"}, {"ref", "58203671"}}, "person:jane"},
      {{{"platform", "instagram"}, {"username", "JANE.DOE"}}, "person:jane"},
      {{{"platform", "linkedin"}, {"ref", "https://www.linkedin.com/in/john-smith/"}}, "person:john"},
      {{{"platform", "slack"}, {"platformUserId", "U123"}}, "person:sam"},
      {{{"platform", "instagram"}, {"ref", "alex"}}, "person:alex-user"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ok(tool_get_profile(c.args)).value("personId", ""), c.person) << c.args.dump();
  }
}

// Refusals come in a fixed order: first a platform or personId is required, then a reference, and
// then the lookup itself may find nothing.
TEST_F(PeopleToolsTest, ProfileRefusals) {
  add_person("person:jane", "Jane");
  add_handle("instagram:1", "person:jane", "instagram", ", username", ", 'jane'");
  struct Case {
    json args;
    std::string error;
  };
  // Applies when a platform is given but no usable reference. A ref that is present but null also
  // ends here, even with a username beside it that would match: the fallback looks at whether the
  // key is there, not at its value.
  const std::string no_ref = "missing required arg: ref, username, platformUserId, or personId";
  // A personId that is not text counts as absent, so 5 leads to the message about the missing
  // platform. The slack case names a user that exists on instagram, which shows that lookups stay
  // within one platform.
  const std::vector<Case> cases = {
      {json::object(), "missing required arg: platform or personId"},
      {{{"personId", 5}, {"ref", "jane"}}, "missing required arg: platform or personId"},
      {{{"platform", "instagram"}}, no_ref},
      {{{"platform", "instagram"}, {"ref", nullptr}, {"username", "jane"}}, no_ref},
      {{{"platform", "instagram"}, {"ref", "nobody"}}, "no cached profile for instagram:nobody"},
      {{{"platform", "slack"}, {"ref", "jane"}}, "no cached profile for slack:jane"},
      {{{"personId", "person:none"}}, "no person found for person:none"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(tool_get_profile(c.args)), c.error) << c.args.dump();

  // Even with no arguments the store error comes first, because this tool opens the store before
  // it checks them. The add and resolve tools do it the other way round.
  use_missing_store();
  EXPECT_TRUE(error_of(tool_get_profile(json::object())).starts_with(kCannotOpen));
}

// Rows are inserted in an order that differs from the expected one, so the sorting has to come
// from the tool.
TEST_F(PeopleToolsTest, ProfileCardListsHandlesAndRecentConversations) {
  add_person("person:jane", "Jane", ", designation, notes, contact_record_id", ", 'important', 'met at PyCon', 42");
  // Slack is stored first but expected last, because handles are ordered by platform and then by
  // user name.
  add_handle("slack:U9", "person:jane", "slack", ", platform_user_id", ", 'U9'");
  // User names run against the ids here: handle b has "b-name" and handle a has "z-name", so b
  // comes first. Sorting by id would give the opposite.
  add_handle("instagram:b", "person:jane", "instagram", ", username", ", 'b-name'");
  add_handle("instagram:a", "person:jane", "instagram", ", username, email", ", 'z-name', 'j@x.org'");
  add_conversation("instagram", "old", "2026-01-01", {"instagram:a"});
  // Both instagram handles take part, so this conversation yields two rows, one for each handle.
  // The tool does not merge them.
  add_conversation("instagram", "group", "2026-02-01", {"instagram:a", "instagram:b"});
  // This is the newest conversation, so it would head the list if the excluded status were not
  // honoured.
  add_conversation("slack", "hidden", "2026-03-01", {"slack:U9"});
  sql("INSERT INTO conversation_status (platform, conversation_id, status) VALUES ('slack', 'hidden', 'excluded')");
  // Single digits keep the dates well formed, from 2025-06-01 to 2025-06-09. These nine are older
  // than the other conversations and push the total past the limit.
  for (int i = 1; i <= 9; ++i) {
    add_conversation("slack", "d" + std::to_string(i), "2025-06-0" + std::to_string(i), {"slack:U9"});
  }

  auto card = ok(tool_get_profile({{"personId", "person:jane"}}));
  EXPECT_EQ(card.at("contact"), json::parse(R"({"recordId":42,"sourceIndex":null})"));
  EXPECT_EQ(card.at("designation"), "important");
  EXPECT_EQ(card.at("notes"), "met at PyCon");
  ASSERT_EQ(card.at("handles").size(), 3u);
  EXPECT_EQ(card["handles"][0].at("id"), "instagram:b");
  EXPECT_EQ(card["handles"][1].at("id"), "instagram:a");
  EXPECT_EQ(card["handles"][2].at("id"), "slack:U9");
  EXPECT_EQ(card["handles"][1].at("email"), "j@x.org");
  // Fields without a value are still present as null, so a handle has eleven keys whatever was
  // stored.
  EXPECT_EQ(card["handles"][1].size(), 11u);

  const auto& convs = card.at("conversations");
  // Twelve rows qualify: "group" twice, "old" once and nine from the loop. The list stops at ten,
  // so the two oldest, d1 and d2, drop out.
  ASSERT_EQ(convs.size(), 10u);
  EXPECT_EQ(convs[0].at("conversationId"), "group");
  EXPECT_EQ(convs[1].at("conversationId"), "group");
  EXPECT_EQ(convs[2].at("conversationId"), "old");
  EXPECT_EQ(convs[0], json::parse(R"({"conversationId":"group","kind":null,"lastActivityAt":"2026-02-01",
    "lastMessageText":"text group","name":"name group","platform":"instagram"})"));
  for (const auto& c : convs) EXPECT_NE(c.at("conversationId"), "hidden");
}

// Every column of each row holds its own value, so a field read from another's column fails.
TEST_F(PeopleToolsTest, EachProfileEndpointAndSuggestionFieldComesFromItsOwnColumn) {
  add_person("p", "Pat", ", designation, notes, contact_record_id, contact_source_index", ", 'contact', 'nts', 7, 8");
  add_handle(
      "slack:U1", "p", "slack",
      ", account_id, platform_user_id, username, display_name, avatar_url, profile_url, email, phone, updated_at",
      ", 'acct', 'U1', 'pat', 'Pat S', 'av', 'pr', 'p@x', '+1', 'upd'");
  sql("INSERT INTO conversations (platform, conversation_id, name, kind, last_activity_at, last_message_text) VALUES "
      "('slack', 'D1', 'nm', 'dm', 'act', 'lmt')");
  sql("INSERT INTO conversation_participants (platform, conversation_id, handle_id) VALUES ('slack', 'D1', "
      "'slack:U1')");
  // Comparing the whole object also fails on a key that is added, renamed or lost, which checks on
  // single fields would miss.
  EXPECT_EQ(ok(tool_get_profile({{"personId", "p"}})), json::parse(R"({"contact":{"recordId":7,"sourceIndex":8},
    "conversations":[{"conversationId":"D1","kind":"dm","lastActivityAt":"act","lastMessageText":"lmt","name":"nm",
    "platform":"slack"}],"designation":"contact","displayName":"Pat","handles":[{"accountId":"acct",
    "avatarUrl":"av","displayName":"Pat S","email":"p@x","id":"slack:U1","phone":"+1","platform":"slack",
    "platformUserId":"U1","profileUrl":"pr","updatedAt":"upd","username":"pat"}],"notes":"nts","personId":"p"})"));

  // The enabled column is left out, and the row is still listed, so the table's default counts as
  // enabled. The account_id is stored but must not appear in the answer.
  sql("INSERT INTO endpoints (id, name, platform, conversation_id, account_id, kind, capabilities) VALUES "
      "('ep', 'Ada', 'telegram', 'D9', 'acct', 'gateway', 'caps')");
  EXPECT_EQ(ok(tool_list_endpoints()), json::parse(R"([{"capabilities":"caps","conversationId":"D9","id":"ep",
    "kind":"gateway","name":"Ada","platform":"telegram"}])"));

  // The status is none of those the tools set, which shows that the filter takes the given text as
  // it is. The result_ref is stored but not listed. 0.25 has an exact binary form, so comparing it
  // as a number is reliable.
  sql("INSERT INTO suggestions (id, type, subject_kind, subject_ref, proposed_json, rationale, confidence, source, "
      "status, result_ref, created_at) VALUES ('sug', 'enrich', 'person', 'p', 'prop', 'why', 0.25, 'ai', 'queued', "
      "'res', 'made')");
  EXPECT_EQ(ok(tool_list_suggestions({{"status", "queued"}})), json::parse(R"([{"confidence":0.25,
    "createdAt":"made","id":"sug","proposedJson":"prop","rationale":"why","source":"ai","status":"queued",
    "subjectKind":"person","subjectRef":"p","type":"enrich"}])"));
}

TEST_F(PeopleToolsTest, EndpointsListsEnabledOnesByName) {
  // Zed is stored before Ada and has the higher id, so the expected order can come from neither
  // insertion nor a descending id. Bob has enabled set to 0 and is left out, and absent columns
  // are listed as null.
  sql("INSERT INTO endpoints (id, name, platform, conversation_id, kind, capabilities, enabled) VALUES "
       "('ep_2', 'Zed', 'slack', 'D1', 'gateway', 'research', 1), ('ep_1', 'Ada', 'telegram', NULL, 'bot', NULL, 1), "
       "('ep_3', 'Bob', 'slack', 'D2', 'bot', NULL, 0)");
  EXPECT_EQ(ok(tool_list_endpoints()), json::parse(R"([
    {"capabilities":null,"conversationId":null,"id":"ep_1","kind":"bot","name":"Ada","platform":"telegram"},
    {"capabilities":"research","conversationId":"D1","id":"ep_2","kind":"gateway","name":"Zed","platform":"slack"}])"));
  use_missing_store();
  EXPECT_TRUE(error_of(tool_list_endpoints()).starts_with(kCannotOpen));
}

TEST_F(PeopleToolsTest, SuggestionsListByStatusConfidenceAndAge) {
  // sug_none has the newest date but no confidence, so it must come last. The two rows at 0.9 tie,
  // and the newer one goes first.
  sql("INSERT INTO suggestions (id, type, confidence, status, created_at, proposed_json) VALUES "
       "('sug_low', 'enrich', 0.5, 'pending', '2026-01-03', '{\"a\":1}'), "
       "('sug_none', 'enrich', NULL, 'pending', '2026-01-09', NULL), "
       "('sug_old', 'enrich', 0.9, 'pending', '2026-01-01', NULL), "
       "('sug_new', 'enrich', 0.9, 'pending', '2026-01-02', NULL), "
       "('sug_acc', 'enrich', 0.1, 'accepted', '2026-01-02', NULL)");
  // Without a status argument the tool lists pending suggestions, which is why sug_acc is missing
  // from this answer.
  auto pending = ok(tool_list_suggestions(json::object()));
  std::vector<std::string> ids;
  for (const auto& s : pending) ids.push_back(s.at("id"));
  EXPECT_EQ(ids, (std::vector<std::string>{"sug_new", "sug_old", "sug_low", "sug_none"}));
  EXPECT_EQ(pending[2], json::parse(R"({"confidence":0.5,"createdAt":"2026-01-03","id":"sug_low",
    "proposedJson":"{\"a\":1}","rationale":null,"source":"ai","status":"pending","subjectKind":null,
    "subjectRef":null,"type":"enrich"})"));
  auto accepted = ok(tool_list_suggestions({{"status", "accepted"}}));
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0].at("id"), "sug_acc");

  // Makes 120 rows with one status, more than the 100 that a single answer returns.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
       "INSERT INTO suggestions (id, type, status) SELECT 'sug_n' || i, 'enrich', 'done' FROM n");
  EXPECT_EQ(ok(tool_list_suggestions({{"status", "done"}})).size(), 100u);
}

// Arguments of the wrong type are dropped rather than refused, except for type itself, which must
// be text.
TEST_F(PeopleToolsTest, AddSuggestionStoresAnAgentsPendingProposal) {
  struct Case {
    json args;
    std::string confidence;
    std::string proposed;
  };
  // A numeric 1 is stored as the real 1.0, while the text "0.5" is not taken as a number and
  // leaves NULL. A proposedJson given as an object is dropped too, since only text is stored. An
  // empty type is accepted, because it is still text.
  const std::vector<Case> cases = {
      {{{"type", "promote_contact"}, {"subjectKind", "person"}, {"subjectRef", "person:a"}, {"rationale", "often"},
        {"proposedJson", "{\"x\":1}"}, {"confidence", 1}},
       "1.0", "{\"x\":1}"},
      {{{"type", "enrich"}, {"confidence", "0.5"}, {"proposedJson", {{"x", 1}}}}, "NULL", "NULL"},
      {{{"type", ""}, {"confidence", 0.25}}, "0.25", "NULL"},
  };
  for (const auto& c : cases) {
    auto result = ok(tool_add_suggestion(c.args));
    const std::string id = result.value("id", "");
    EXPECT_EQ(result.value("status", ""), "pending");
    EXPECT_EQ(id.size(), 16u);
    // The search starts at position 4, so an id is a prefix of four characters followed by twelve
    // lower-case hex digits. The prefix itself is not compared.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 4), std::string::npos) << id;
    const std::string where = " FROM suggestions WHERE id = '" + id + "'";
    // SQLite's quote() writes a real with its decimal point, so 1.0 is told apart from an integer
    // 1, and a missing value reads as NULL.
    EXPECT_EQ(value("SELECT quote(confidence)" + where), c.confidence) << c.args.dump();
    EXPECT_EQ(value("SELECT proposed_json" + where), c.proposed);
    // In SQL, joining text with NULL gives NULL, so one comparison proves that all three columns
    // are set.
    EXPECT_EQ(value("SELECT source || '/' || status || '/' || type" + where),
              "quarn/pending/" + c.args.at("type").get<std::string>());
  }
  // The three parts "person", "person:a" and "often" run together without a separator, which gives
  // "personperson:aoften".
  EXPECT_EQ(value("SELECT subject_kind || subject_ref || rationale FROM suggestions WHERE type = 'promote_contact'"),
            "personperson:aoften");

  // With the store gone, a type that is not text still gets the argument error, so that check runs
  // before the store is opened.
  use_missing_store();
  EXPECT_EQ(error_of(tool_add_suggestion({{"type", 3}})), "missing required arg: type");
  EXPECT_TRUE(error_of(tool_add_suggestion({{"type", "enrich"}})).starts_with(kCannotOpen));
}

// Runs each case on a fresh pending row and checks both the answer and the stored status, since a
// refusal must also leave the row pending.
TEST_F(PeopleToolsTest, ResolveSuggestionOutcomes) {
  add_person("person:p", "Pat");
  struct Case {
    std::string type;
    std::string source;
    std::string subject;  // SQL literal
    json args;            // "id" is added
    std::string status;   // stored afterwards
    std::string error;    // empty: success with that status
  };
  const std::string agent_refusal = "suggestions proposed by agents are accepted by the user in Velto";
  // The message quotes the suggestion's own type, so the expected text has to be built for each
  // case.
  auto desktop_refusal = [](const std::string& type) {
    return "'" + type +
           "' suggestions must be accepted on the Velto desktop (they need merge/send logic the MCP can't run). "
           "You may reject or leave it pending.";
  };
  // A missing outcome, or one that is not text, counts as accept. Text must be exactly accept,
  // reject or done, so "Accept" and "accepted" are refused. The refusal by type comes before the
  // refusal by source: merge_person from quarn gets the desktop message. Rejecting and marking
  // done work for kinds and sources that cannot be accepted here.
  const std::vector<Case> cases = {
      {"enrich", "ai", "NULL", json::object(), "accepted", ""},
      {"enrich", "ai", "NULL", {{"outcome", 5}}, "accepted", ""},
      {"enrich", "ai", "NULL", {{"outcome", "reject"}}, "rejected", ""},
      {"enrich", "ai", "NULL", {{"outcome", "done"}}, "done", ""},
      {"merge_person", "ai", "'a|b'", {{"outcome", "accept"}}, "pending", desktop_refusal("merge_person")},
      {"reply_draft", "user", "NULL", {{"outcome", "accept"}}, "pending", desktop_refusal("reply_draft")},
      {"reply", "ai", "NULL", json::object(), "pending", desktop_refusal("reply")},
      {"merge_person", "ai", "'a|b'", {{"outcome", "reject"}}, "rejected", ""},
      {"enrich", "ai", "NULL", {{"outcome", "snooze"}}, "pending",
       "invalid outcome 'snooze': must be accept, reject, or done"},
      {"enrich", "ai", "NULL", {{"outcome", "Accept"}}, "pending",
       "invalid outcome 'Accept': must be accept, reject, or done"},
      {"enrich", "ai", "NULL", {{"outcome", "accepted"}}, "pending",
       "invalid outcome 'accepted': must be accept, reject, or done"},
      {"enrich", "quarn", "NULL", {{"outcome", "accept"}}, "pending", agent_refusal},
      {"merge_person", "quarn", "NULL", json::object(), "pending", desktop_refusal("merge_person")},
      {"promote_contact", "quarn", "'person:p'", json::object(), "pending", agent_refusal},
      {"enrich", "quarn", "NULL", {{"outcome", "reject"}}, "rejected", ""},
      {"enrich", "quarn", "NULL", {{"outcome", "done"}}, "done", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new id per case keeps one case's status from reaching the next. The first id, sug_case0,
    // is used again at the end of the test.
    const std::string id = "sug_case" + std::to_string(n++);
    add_suggestion(id, c.type, c.source, c.subject);
    json args = c.args;
    args["id"] = id;
    auto outcome = tool_resolve_suggestion(args);
    if (c.error.empty()) {
      EXPECT_EQ(ok(outcome), (json{{"id", id}, {"status", c.status}})) << args.dump();
    } else {
      EXPECT_EQ(error_of(outcome), c.error) << args.dump();
    }
    EXPECT_EQ(status_of(id), c.status) << args.dump();
  }
  // The refused promotion changed nobody.
  EXPECT_EQ(value("SELECT designation FROM people WHERE id = 'person:p'"), "NULL");

  EXPECT_EQ(error_of(tool_resolve_suggestion({{"id", "sug_unknown"}})), "suggestion not found");
  use_missing_store();
  EXPECT_EQ(error_of(tool_resolve_suggestion({{"outcome", "done"}})), "missing required arg: id");
  EXPECT_TRUE(error_of(tool_resolve_suggestion({{"id", "sug_case0"}})).starts_with(kCannotOpen));
}

// Accepting a promotion sets the person's designation, and accepting a mute writes a setting. The
// steps build on each other's stored state, so their order matters.
TEST_F(PeopleToolsTest, AcceptingAppliesOnlyTheTrivialKinds) {
  add_person("person:p", "Pat");
  add_suggestion("sug_promote", "promote_contact", "ai", "'person:p'");
  add_suggestion("sug_promote_quarn", "promote_contact", "quarn", "'person:p'");
  add_suggestion("sug_mute", "mute_notification", "ai", "'com.example.app'");
  // Has no subject, so there is no app to mute. Accepting it must succeed without writing a
  // setting.
  add_suggestion("sug_mute_none", "mute_notification", "ai");

  // Refusals and non-accepting outcomes apply nothing.
  EXPECT_FALSE(tool_resolve_suggestion({{"id", "sug_promote_quarn"}}));
  EXPECT_FALSE(tool_resolve_suggestion({{"id", "sug_promote"}, {"outcome", "snooze"}}));
  ok(tool_resolve_suggestion({{"id", "sug_promote"}, {"outcome", "reject"}}));
  EXPECT_EQ(value("SELECT designation FROM people WHERE id = 'person:p'"), "NULL");

  // A resolved suggestion may be accepted later, which applies it.
  ok(tool_resolve_suggestion({{"id", "sug_promote"}, {"outcome", "accept"}}));
  EXPECT_EQ(value("SELECT designation FROM people WHERE id = 'person:p'"), "contact");

  // Accepting twice must neither fail nor add a second setting, which the count of 1 below checks.
  ok(tool_resolve_suggestion({{"id", "sug_mute"}}));
  ok(tool_resolve_suggestion({{"id", "sug_mute"}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key = 'notif_muted:com.example.app' AND value = 'true'"), 1);
  EXPECT_EQ(value("SELECT result_ref FROM suggestions WHERE id = 'sug_mute'"),
            "muted (open Notification Settings to finish)");
  // Changing the outcome later updates the status but keeps the note left by the earlier accept.
  ok(tool_resolve_suggestion({{"id", "sug_mute"}, {"outcome", "done"}}));
  EXPECT_EQ(value("SELECT status || ': ' || result_ref FROM suggestions WHERE id = 'sug_mute'"),
            "done: muted (open Notification Settings to finish)");
  EXPECT_EQ(value("SELECT result_ref FROM suggestions WHERE id = 'sug_promote'"), "NULL");
  // The count stays at 1, the row from sug_mute, so no setting with an empty app name was added.
  ok(tool_resolve_suggestion({{"id", "sug_mute_none"}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key LIKE 'notif_muted:%'"), 1);

  // A failing change leaves the status as it was.
  add_suggestion("sug_promote_again", "promote_contact", "ai", "'person:p'");
  // The trigger fires on any UPDATE that names the column, even though this person is already a
  // contact. Its message becomes the tool's error, and the status must still be pending, so the
  // two changes succeed or fail together.
  sql("CREATE TRIGGER refuse_designation BEFORE UPDATE OF designation ON people "
       "BEGIN SELECT RAISE(ABORT, 'designation refused'); END");
  EXPECT_EQ(error_of(tool_resolve_suggestion({{"id", "sug_promote_again"}})), "designation refused");
  EXPECT_EQ(status_of("sug_promote_again"), "pending");
}

}  // namespace
}  // namespace velto_mcp_test
