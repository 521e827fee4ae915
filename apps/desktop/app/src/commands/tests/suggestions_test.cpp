// The suggestion queue as the page reaches it: through the real command table and dispatcher
// of the headless harness, over a store the test fills beforehand.
#include <gtest/gtest.h>

#include <regex>

#include "local_state/open.h"
#include "local_state_testing/store_fixture.h"
#include "velto_testing/testing.h"

namespace {

using velto::Json;

// Exercises adding, listing and resolving suggestions by sending batches of JSON command lines and
// matching the answers by position. The first test creates its rows through the commands
// themselves; the other three insert theirs with SQL before the batch runs. Commands in a batch
// take effect in order on one store, so a later list or get shows what the earlier ones changed.
// Effects on people and their handles are read back by SQL once the batch has ended. Listings are
// reduced to their ids, so one comparison covers both membership and order.
class SuggestionQueue : public velto_testing::HarnessStore {
 protected:
  SuggestionQueue() : HarnessStore(VELTO_COMMAND_HARNESS) {}
  static std::vector<std::string> ids_of(const Json& answer) {
    std::vector<std::string> out;
    // at() throws when the answer has no "ok", so an error answer fails the test instead of
    // passing for an empty list.
    for (const auto& s : answer.at("ok")) out.push_back(s.at("id"));
    return out;
  }
};

TEST_F(SuggestionQueue, AddWithOnlyATypeAndTheRecordsKeyOrder) {
  // harness() is used here because the key order below needs the raw answer lines as well as the
  // parsed answers.
  auto r = harness({R"({"cmd":"add_suggestion","args":{"suggestionType":"enrich"}})",
                    R"({"cmd":"add_suggestion","args":{"suggestionType":"designate","subjectKind":"person",)"
                    R"("subjectRef":"person:1","proposedJson":"{\"x\":1}","rationale":"why","confidence":1,)"
                    R"("source":"user"}})",
                    R"({"cmd":"add_suggestion","args":{"subjectRef":"x"}})",
                    R"({"cmd":"add_suggestion","args":{"suggestionType":"enrich","confidence":"high"}})"});
  ASSERT_EQ(r.answers.size(), 4u);
  const Json& s = r.answers[0]["ok"];
  EXPECT_TRUE(std::regex_match(s["id"].get<std::string>(), std::regex("sug_[0-9a-f]{12}"))) << s;
  EXPECT_EQ(s["type"], "enrich");
  EXPECT_EQ(s["status"], "pending");
  EXPECT_EQ(s["source"], "ai");
  // Fields left out of the call come back as explicit nulls; the loop below proves that their keys
  // are present.
  for (const char* key : {"subject_kind", "subject_ref", "proposed_json", "rationale", "confidence", "result_ref"})
    EXPECT_EQ(s[key], nullptr) << key;
  // Each search starts just past the previous hit, so a key that comes too early is not found. The
  // quotes and colon are part of the needle, which keeps a value or a longer key from matching.
  size_t at = 0;
  for (const char* key : {"id", "type", "subject_kind", "subject_ref", "proposed_json", "rationale", "confidence",
                          "source", "status", "result_ref", "created_at", "updated_at"}) {
    const size_t next = r.answer_lines[0].find(std::string("\"") + key + "\":", at);
    // This has to stop the test: npos + 1 wraps to 0, and the following searches would start again
    // from the front of the line.
    ASSERT_NE(next, std::string::npos) << key << " after offset " << at << " in " << r.answer_lines[0];
    at = next + 1;
  }
  const Json& full = r.answers[1]["ok"];
  // The proposal is returned as the string it was sent as, not as a nested object.
  EXPECT_EQ(full["proposed_json"], "{\"x\":1}");
  EXPECT_EQ(full["confidence"], 1.0);
  EXPECT_EQ(full["source"], "user");
  EXPECT_EQ(full["subject_ref"], "person:1");
  EXPECT_EQ(r.answers[2]["error"],
            "invalid args `suggestionType` for command `add_suggestion`: command add_suggestion missing required key "
            "suggestionType");
  // For a confidence of the wrong type only the presence of an error is checked, not its wording.
  EXPECT_TRUE(r.answers[3].contains("error")) << r.answers[3];
}

TEST_F(SuggestionQueue, ListsByStatusSurestThenNewest) {
  // The dates work against the confidences: sug_none_new is the newest row but has no confidence,
  // so it must still come after both 0.5 rows. sug_done has the highest confidence and would lead
  // the default list if that were not limited to pending rows.
  seed(R"SQL(
    INSERT INTO suggestions (id, type, confidence, status, created_at) VALUES
      ('sug_none_new', 'enrich', NULL, 'pending', '2026-01-03 00:00:00'),
      ('sug_half_old', 'enrich', 0.5, 'pending', '2026-01-01 00:00:00'),
      ('sug_high', 'enrich', 0.9, 'pending', '2026-01-01 00:00:00'),
      ('sug_half_new', 'enrich', 0.5, 'pending', '2026-01-02 00:00:00'),
      ('sug_none_old', 'enrich', NULL, 'pending', '2026-01-01 00:00:00'),
      ('sug_done', 'enrich', 1.0, 'done', '2026-01-01 00:00:00');
  )SQL");
  auto a = run({R"({"cmd":"list_suggestions"})", R"({"cmd":"list_suggestions","args":{"status":"done"}})",
                R"({"cmd":"list_suggestions","args":{"status":"snoozed"}})"});
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(ids_of(a[0]), (std::vector<std::string>{"sug_high", "sug_half_new", "sug_half_old", "sug_none_new",
                                                    "sug_none_old"}));
  EXPECT_EQ(ids_of(a[1]), (std::vector<std::string>{"sug_done"}));
  // An unfamiliar status gives an empty list, not an error.
  EXPECT_EQ(a[2]["ok"], Json::array());
}

TEST_F(SuggestionQueue, ResolvingCarriesOutEachChangeOnce) {
  seed(R"SQL(
    INSERT INTO suggestions (id, type, subject_ref, proposed_json) VALUES
      ('sug_reply', 'reply_draft', NULL, '{"platform":"slack","conversationId":"D1","text":"Sure, Friday works"}'),
      ('sug_reply_bad', 'reply', NULL, '{"platform":"slack","conversationId":"D1"}'),
      ('sug_reply_text', 'reply', NULL, 'not json'),
      ('sug_mute', 'mute_notification', 'com.example.app', NULL),
      ('sug_promote', 'promote_contact', 'person:p', NULL),
      ('sug_promote_none', 'promote_contact', NULL, NULL),
      ('sug_merge', 'merge_person', 'person:a|person:b', '{"fromId":"person:b","intoId":"person:a"}'),
      ('sug_reject', 'enrich', NULL, NULL),
      ('sug_done', 'enrich', NULL, NULL),
      ('sug_asis', 'merge_person', NULL, '{"fromId":"person:b","intoId":"person:a"}');
    INSERT INTO people (id, display_name) VALUES ('person:p', 'Pat'), ('person:a', 'Ann'), ('person:b', 'Ann');
    INSERT INTO person_handles (id, person_id, platform) VALUES ('slack:A', 'person:a', 'slack'),
      ('mail:b@x', 'person:b', 'mail'), ('slack:P', 'person:p', 'slack');
  )SQL");
  auto resolve = [](const std::string& id, const std::string& outcome) {
    // The values are spliced in unescaped, so they must hold no quotes or backslashes.
    return R"({"cmd":"resolve_suggestion","args":{"id":")" + id + R"(","outcome":")" + outcome + R"("}})";
  };
  // The order matters: the actions are listed right after the double accept, before any other
  // suggestion is resolved, and the final list comes last to show what is still pending.
  auto a = run({
      resolve("sug_reply", "accept"),                 // 0
      resolve("sug_reply", "accept"),                 // 1: already accepted, nothing again
      R"({"cmd":"list_actions"})",                    // 2
      resolve("sug_reply_bad", "accept"),             // 3
      resolve("sug_reply_text", "accept"),            // 4
      resolve("sug_mute", "accept"),                  // 5
      R"({"cmd":"get_setting","args":{"key":"notif_muted:com.example.app"}})",  // 6
      resolve("sug_promote", "accept"),               // 7
      resolve("sug_promote_none", "accept"),          // 8
      resolve("sug_reject", "reject"),                // 9
      resolve("sug_done", "done"),                    // 10
      resolve("sug_asis", "accepted"),                // 11
      resolve("sug_asis", "Reject"),                  // 12
      resolve("sug_nothing", "accept"),               // 13
      resolve("sug_merge", "accept"),                 // 14
      R"({"cmd":"list_suggestions"})",                // 15
  });
  ASSERT_EQ(a.size(), 16u);
  const Json& reply = a[0]["ok"];
  EXPECT_EQ(reply["status"], "accepted");
  ASSERT_TRUE(reply["result_ref"].is_string()) << reply;
  // The whole record is compared, so a second accept that made another action would show up as a
  // different result_ref.
  EXPECT_EQ(a[1]["ok"], reply);
  ASSERT_EQ(a[2]["ok"].size(), 1u) << a[2];
  const Json& action = a[2]["ok"][0];
  EXPECT_EQ(action["id"], reply["result_ref"]);
  EXPECT_EQ(action["created_by"], "ai");
  EXPECT_EQ(action["type"], "reply");
  // Accepting a draft only puts a proposed action in the ledger; the reply is not yet approved.
  EXPECT_EQ(action["status"], "proposed");
  EXPECT_EQ(action["source_platform"], "slack");
  EXPECT_EQ(action["source_conversation_id"], "D1");
  EXPECT_EQ(action["target_kind"], "person");
  // The proposal's conversationId fills both the source conversation and the target, even though
  // target_kind says "person".
  EXPECT_EQ(action["target_ref"], "D1");
  EXPECT_EQ(action["payload"], "Sure, Friday works");
  EXPECT_EQ(action["source_message_id"], nullptr);
  // These lack a text, valid JSON and a subject_ref in turn. Each is still accepted, and the null
  // result_ref shows that nothing came of it.
  for (int i : {3, 4, 8}) {
    EXPECT_EQ(a[i]["ok"]["status"], "accepted") << i;
    EXPECT_EQ(a[i]["ok"]["result_ref"], nullptr) << i;
  }
  EXPECT_EQ(a[5]["ok"]["status"], "accepted");
  EXPECT_EQ(a[5]["ok"]["result_ref"], "muted (open Notification Settings to finish)");
  // The setting's key ends in the suggestion's subject_ref, and its value is the string "true",
  // not a boolean.
  EXPECT_EQ(a[6]["ok"], "true");
  EXPECT_EQ(a[7]["ok"]["status"], "accepted");
  EXPECT_EQ(a[9]["ok"]["status"], "rejected");
  EXPECT_EQ(a[10]["ok"]["status"], "done");
  // Outcomes are matched exactly: the stored status "accepted" is refused as an outcome, and so is
  // a capitalised "Reject".
  EXPECT_EQ(a[11], (Json{{"error", "invalid outcome 'accepted': must be accept, reject, or done"}}));
  EXPECT_EQ(a[12], (Json{{"error", "invalid outcome 'Reject': must be accept, reject, or done"}}));
  EXPECT_EQ(a[13], (Json{{"error", "Failed to load suggestion: Query returned no rows"}}));
  EXPECT_EQ(a[14]["ok"]["status"], "accepted");
  EXPECT_EQ(ids_of(a[15]), (std::vector<std::string>{"sug_asis"}));  // the refused outcomes changed nothing

  auto db = local_state::init();
  ASSERT_TRUE(db) << db.error();
  // Scalar subqueries always yield one row, so a missing person would fail the value checks below
  // rather than the step.
  auto st = db->prepare(
      "SELECT (SELECT designation FROM people WHERE id = 'person:p'), (SELECT person_id FROM person_handles WHERE id "
      "= 'mail:b@x'), (SELECT COUNT(*) FROM people WHERE id = 'person:b')");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->step().value_or(false));
  EXPECT_EQ(st->text(0), "contact");
  // The merge moved the handle to person:a and then left no row for person:b.
  EXPECT_EQ(st->text(1), "person:a");
  EXPECT_EQ(st->int64(2), 0);
}

TEST_F(SuggestionQueue, AFailedMergeAnswersItsErrorAndStaysPending) {
  // The trigger fires once per updated row, so person:b needs a handle for the merge to fail.
  // RAISE(FAIL) does not undo earlier changes by itself, so SQLite alone does not guarantee the
  // pending status checked below.
  seed(R"SQL(
    INSERT INTO suggestions (id, type, proposed_json) VALUES
      ('sug_merge', 'merge_person', '{"fromId":"person:b","intoId":"person:a"}');
    INSERT INTO people (id) VALUES ('person:a'), ('person:b');
    INSERT INTO person_handles (id, person_id, platform) VALUES ('mail:b@x', 'person:b', 'mail');
    CREATE TRIGGER no_moves BEFORE UPDATE ON person_handles BEGIN SELECT RAISE(FAIL, 'handles are locked'); END;
  )SQL");
  auto a = run({R"({"cmd":"resolve_suggestion","args":{"id":"sug_merge","outcome":"accept"}})",
                R"({"cmd":"list_suggestions"})"});
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0], (Json{{"error", "repoint handles: handles are locked"}}));
  ASSERT_EQ(a[1]["ok"].size(), 1u);
  EXPECT_EQ(a[1]["ok"][0]["status"], "pending");
}

}  // namespace
