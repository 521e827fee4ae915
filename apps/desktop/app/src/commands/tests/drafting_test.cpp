// Drafting and triage: the conversation records built from the snapshot, the triage choice,
// and the commands as the page reaches them, through the harness with the fake program.
#include "commands/drafting.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <signal.h>

#include "connectors/tests/fake_intelligence.h"
#include "local_state/open.h"
#include "core/tests/fake_app.h"
#include "local_state_testing/store_fixture.h"

namespace {

using intelligence_testing::FakeIntelligence;
using velto::Json;

// Each entry is parsed, turned into a record and compared as dumped text, so the check covers key
// order and left-out optional fields as well as the values.
TEST(BuildConversationInput, FromSnapshotEntries) {
  struct Case {
    std::string platform;
    std::string entry;
    std::string want;
  };
  // The name is the entry's own string, even an empty one, then the first participant's, then
  // "Unknown"; the name 7 is no string, so that case falls through. An explicit isDM wins over the
  // participants. Without it, two WhatsApp participants make a direct chat and three do not, while
  // three on iMessage still do. An unreadCount of 1.5 or 18446744073709551615, which is above the
  // signed 64-bit range, is dropped. In messages, senderId stands in for a senderName that is
  // absent but not for one that is null, and the bare 7 still yields a message with empty text.
  const std::vector<Case> cases = {
      {"slack", R"({"conversationId":"D1","name":"Ana","participants":[{"name":"P"}],"isDM":false})",
       R"({"platform":"slack","conversationId":"D1","name":"Ana","isDm":false})"},
      {"whatsapp", R"({"participants":[{"name":"Pia"},{"name":"Bo"}]})",
       R"({"platform":"whatsapp","conversationId":"","name":"Pia","isDm":true})"},
      {"whatsapp", R"({"participants":[{"name":7},{},{}]})",
       R"({"platform":"whatsapp","conversationId":"","name":"Unknown","isDm":false})"},
      {"imessage", R"({"name":"","participants":[{},{},{}]})",
       R"({"platform":"imessage","conversationId":"","name":"","isDm":true})"},
      {"tinder", R"({"conversationId":5,"participants":{"a":1}})",
       R"({"platform":"tinder","conversationId":"","name":"Unknown","isDm":true})"},
      {"slack", R"({"unreadCount":3,"lastMessage":{"text":"yo"},"lastActivityAt":"2026-01-02"})",
       R"({"platform":"slack","conversationId":"","name":"Unknown","isDm":true,"unreadCount":3,"lastMessage":"yo","lastActivityAt":"2026-01-02"})"},
      {"slack", R"({"unreadCount":1.5,"lastMessage":"yo","lastActivityAt":9})",
       R"({"platform":"slack","conversationId":"","name":"Unknown","isDm":true})"},
      {"slack", R"({"unreadCount":18446744073709551615})",
       R"({"platform":"slack","conversationId":"","name":"Unknown","isDm":true})"},
      {"slack",
       R"({"messages":[{"senderName":"Ana","senderId":"u1","text":"hi","timestamp":"t1"},{"senderName":null,"senderId":"u2"},{"senderId":"u3","text":4},7]})",
       R"({"platform":"slack","conversationId":"","name":"Unknown","isDm":true,"messages":[{"sender":"Ana","text":"hi","timestamp":"t1"},{"text":""},{"sender":"u3","text":""},{"text":""}]})"},
      {"email", "[1]", R"({"platform":"email","conversationId":"","name":"Unknown","isDm":false})"},
  };
  for (const auto& c : cases) {
    // An entry that is not an object, such as the array in the email case, must still give a
    // record made of defaults rather than throw.
    auto got = connectors::intelligence::to_json(commands::build_conversation_input(c.platform, Json::parse(c.entry)));
    EXPECT_EQ(got.dump(), c.want) << c.entry;
  }
}

// There are 25 conversations and 20 come back: the two ties from May, then s21 down to s04. The
// four oldest Slack ones and the one without a time fall off the end.
TEST(TriageChoice, GreatestActivityFirstStableInPlatformOrder) {
  // A missing time leaves the key out altogether instead of storing null, which is the shape the
  // choice has to cope with.
  auto conv = [](const std::string& id, std::optional<std::string> at) {
    Json e{{"conversationId", id}};
    if (at) e["lastActivityAt"] = *at;
    return e;
  };
  Json slack = Json::array(), email = Json::array();
  slack.push_back(conv("s-tie", "2026-05"));
  email.push_back(conv("e-tie", "2026-05"));
  email.push_back(conv("e-none", std::nullopt));
  // The two-digit padding makes text order match number order, so s09 sorts below s10 both in its
  // id and in its time.
  for (int i = 0; i < 22; ++i) slack.push_back(conv(fmt::format("s{:02}", i), fmt::format("2026-04-{:02}", i)));
  // Slack is listed first, yet the tie goes to email, because the JSON object keeps its keys
  // sorted and the choice keeps that order for equal times. The number under sms and the string
  // under teams must add nothing and must not fail the call.
  Json platforms{{"slack", {{"conversations", slack}}}, {"email", {{"conversations", email}}}, {"sms", 5},
                 {"teams", {{"conversations", "none"}}}};
  std::vector<std::string> ids;
  for (const auto& c : commands::triage_choice(platforms)) ids.push_back(c.platform + ":" + c.conversation_id);
  std::vector<std::string> want = {"email:e-tie", "slack:s-tie"};
  // Counting from 21 down to 4 gives 18 ids, which with the two ties makes the 20 that are kept.
  for (int i = 21; i >= 4; --i) want.push_back(fmt::format("slack:s{:02}", i));
  EXPECT_EQ(ids, want);

  // Without lastActivityAt a conversation still comes in while there is room.
  Json few{{"email", {{"conversations", Json::array({conv("e-none", std::nullopt), conv("e1", "2026")})}}}};
  // The entry without a time is placed first in the input, so its last place in the result comes
  // from the ordering and not from where it stood.
  ids.clear();
  for (const auto& c : commands::triage_choice(few)) ids.push_back(c.conversation_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"e1", "e-none"}));
}

// D0 stands before D1 so that a lookup which took the first conversation, instead of matching the
// id, would draft for the wrong one. D1 has no isDM, so the isDm in the request below is derived
// from its single participant.
const char* kSnapshot = R"({"platforms":{"slack":{"conversations":[
  {"conversationId":"D0","name":"Other"},
  {"conversationId":"D1","name":"Ana","participants":[{"name":"Ana"}],
   "messages":[{"senderName":"Ana","text":"lunch?","timestamp":"2026-01-01T10:00:00Z"}]}]}}})";

// An unindented dump escapes any newline inside a string, so a command stays on one line even when
// it carries the multi-line snapshot.
std::string invoke(const std::string& cmd, const Json& args) { return Json{{"cmd", cmd}, {"args", args}}.dump(); }

// The snapshot goes in as a string holding JSON, not as a nested object, which lets a test pass
// text that does not parse. The defaults name a conversation that kSnapshot contains.
Json draft_args(const std::string& data, const std::string& platform = "slack", const std::string& id = "D1") {
  return Json{{"data", data}, {"platform", platform}, {"conversationId", id}};
}

// Building the fixture does not put the fake program in place; a test has to call install for
// that, and ErrorTexts relies on its absence.
class DraftingThroughTheHarness : public velto_testing::HarnessStore {
 protected:
  DraftingThroughTheHarness() : HarnessStore(VELTO_COMMAND_HARNESS) {}
  // The base class is constructed before this member, so home already exists when its path is read
  // here.
  FakeIntelligence fake{home.velto_home()};
};

TEST_F(DraftingThroughTheHarness, ResidentDraftStreamsAndIsRecorded) {
  // One inner array answers one request, in order, and may hold several lines: the first sends a
  // token before its result. $ID stands bare where a number belongs, so a line is valid JSON only
  // once it has been filled in.
  Json script{{"replies", Json::array({Json::array({R"({"type":"token","streamId":"st-1","value":"Sure"})",
                                                    R"({"id":$ID,"ok":true,"result":{"conversationId":"D1","platform":"slack","reply":"Sure, noon?"}})"}),
                                       Json::array({R"({"id":$ID,"ok":true,"result":{"reply":"   "}})"}),
                                       Json::array({R"({"id":$ID,"ok":true,"result":{"reply":""}})"}),
                                       Json::array({R"({"id":$ID,"ok":true,"result":["not","an","object"]})"}),
                                       Json::array({R"({"id":$ID,"ok":false,"error":"model busy"})"})})}};
  fake.install(script);
  // Only the first command gets a tone and a stream id, so the later requests show that absent
  // options are left out.
  Json with_options = draft_args(kSnapshot);
  with_options["tone"] = "warm";
  with_options["streamId"] = "st-1";
  // All five commands go through one harness run; separate runs could not show that they share a
  // resident program.
  auto run = harness({invoke("draft_reply", with_options), invoke("draft_reply", draft_args(kSnapshot)),
                      invoke("draft_reply", draft_args(kSnapshot)), invoke("draft_reply", draft_args(kSnapshot)),
                      invoke("draft_reply", draft_args(kSnapshot))});
  ASSERT_EQ(run.answers.size(), 5u);

  const Json& first = run.answers[0].at("ok");
  ASSERT_TRUE(first.contains("actionId")) << first;
  // The id is generated, so it is taken from the answer and later matched against the stored row.
  const std::string action_id = first["actionId"];
  EXPECT_EQ(first, (Json{{"conversationId", "D1"}, {"platform", "slack"}, {"reply", "Sure, noon?"}, {"actionId", action_id}}));
  EXPECT_EQ(run.answers[1]["ok"]["reply"], "   ");
  EXPECT_TRUE(run.answers[1]["ok"].contains("actionId")) << "a reply of spaces is still a reply";
  EXPECT_EQ(run.answers[2], (Json{{"ok", {{"reply", ""}}}})) << "an empty reply is not recorded";
  // A result that is not an object is passed on unchanged. It has no reply to record, so it gains
  // no actionId.
  EXPECT_EQ(run.answers[3], (Json{{"ok", {"not", "an", "object"}}}));
  EXPECT_EQ(run.answers[4], (Json{{"error", "model busy"}}));

  // A single logged start for five drafts proves that the program was kept running between them.
  EXPECT_EQ(fake.logged("argv"), (std::vector<Json>{Json::array({"serve"})}));
  auto requests = fake.logged("request");
  ASSERT_EQ(requests.size(), 5u);
  // The fake logs a request as the raw line it received, so this compares text with sorted keys.
  // The stream id sits beside the payload and not inside it.
  EXPECT_EQ(requests[0],
            R"({"action":"draft","id":1,"payload":{"conversation":{"conversationId":"D1","isDm":true,"messages":[{"sender":"Ana","text":"lunch?","timestamp":"2026-01-01T10:00:00Z"}],"name":"Ana","platform":"slack"},"tone":"warm"},"streamId":"st-1"})");
  EXPECT_FALSE(Json::parse(requests[1].get<std::string>()).contains("streamId"));
  // The token line becomes an event and does not count as an answer, which is why five commands
  // still gave five answers.
  EXPECT_EQ(run.events, (std::vector<Json>{{{"event", "draft-token"}, {"payload", {{"streamId", "st-1"}, {"value", "Sure"}}}}}));

  velto::Db db = *local_state::open_store(home.db_path());
  // The columns are joined into one string per row. In SQL, joining with NULL gives NULL, so the
  // nullable columns need IFNULL or the whole row would be lost. Both drafts may share a
  // created_at; the descending payload then puts "Sure, noon?" before the spaces, since a space
  // sorts below a letter.
  auto st = db.prepare(
      "SELECT id || '|' || created_by || '|' || type || '|' || status || '|' || source_platform || '|' || "
      "source_conversation_id || '|' || IFNULL(source_message_id, '-') || '|' || IFNULL(from_connection_id, '-') "
      "|| '|' || target_kind || '|' || target_ref || '|' || payload FROM actions ORDER BY created_at, payload DESC");
  ASSERT_TRUE(st);
  std::vector<std::string> rows;
  // The loop stops on an error as well as after the last row; a read that broke off would show up
  // as missing rows in the comparison below.
  for (auto row = st->step(); row && *row; row = st->step()) rows.push_back(st->text(0));
  // Two rows for five commands: the empty reply, the array and the program's error left nothing in
  // the ledger.
  EXPECT_EQ(rows, (std::vector<std::string>{action_id + "|ai|reply|proposed|slack|D1|-|-|person|D1|Sure, noon?",
                                            run.answers[1]["ok"]["actionId"].get<std::string>() +
                                                "|ai|reply|proposed|slack|D1|-|-|person|D1|   "}));

  auto pid = fake.logged("pid").at(0).get<int>();
  // Signal 0 only asks whether the process exists. A killed process that nobody has reaped yet
  // still exists as a zombie, so state Z in its stat entry counts as ended too.
  EXPECT_TRUE(::kill(pid, 0) != 0 || velto_testing::read_file("/proc/" + std::to_string(pid) + "/stat").find(") Z") !=
                                         std::string::npos)
      << "the harness kills the resident program when its input ends";
}

TEST_F(DraftingThroughTheHarness, ErrorTexts) {
  const std::string bin = (home.velto_home() / "bin" / "velto-intelligence").string();
  struct Case {
    std::string line;
    std::string want;
  };
  // The cases follow the order of the checks: the JSON, the platforms object, the platform, the
  // conversation, and the program last. An array for platforms counts as none, while an empty
  // object is enough for triage to get as far as starting the program.
  const std::vector<Case> cases = {
      {invoke("draft_reply", draft_args("{nope")), "Invalid JSON: "},
      {invoke("draft_reply", draft_args("{}")), "No platforms in data"},
      {invoke("draft_reply", draft_args(R"({"platforms":[]})")), "No platforms in data"},
      {invoke("draft_reply", draft_args(R"({"platforms":{}})")), "Platform slack not found"},
      {invoke("draft_reply", draft_args(R"({"platforms":{"slack":{}}})")), "Conversation D1 not found"},
      {invoke("draft_reply", draft_args(kSnapshot, "slack", "D9")), "Conversation D9 not found"},
      {invoke("draft_reply", draft_args(kSnapshot)), "Draft failed: " + connectors::intelligence::not_found_text(bin)},
      {invoke("triage_conversations", Json{{"data", "{}"}}), "No platforms in data"},
      {invoke("triage_conversations", Json{{"data", R"({"platforms":{}})"}}),
       "Triage failed: " + connectors::intelligence::not_found_text(bin)},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(c.line);
  auto answers = run(lines);
  ASSERT_EQ(answers.size(), cases.size());
  // Answers are matched to cases by position, so the size check above has to stop the test before
  // an index could run past the end.
  for (size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(answers[i].contains("error")) << cases[i].line << " answered " << answers[i];
    // Only the start is compared, because the parser's own message follows "Invalid JSON: ".
    EXPECT_TRUE(answers[i]["error"].get<std::string>().starts_with(cases[i].want))
        << cases[i].line << " answered " << answers[i];
  }
}

TEST_F(DraftingThroughTheHarness, ADraftThatCannotBeRecordedIsTheError) {
  // The trigger refuses inserts into actions and nothing else, so the store still opens and the
  // draft is made before recording it fails.
  seed("CREATE TRIGGER no_drafts BEFORE INSERT ON actions BEGIN SELECT RAISE(ABORT, 'ledger closed'); END;");
  fake.install({{"replies", Json::array({Json::array({R"({"id":$ID,"ok":true,"result":{"reply":"Hi"}})"})})}});
  auto answers = run({invoke("draft_reply", draft_args(kSnapshot))});
  ASSERT_EQ(answers.size(), 1u);
  // The program did answer "Hi", but the caller gets only the error: a draft without a ledger row
  // is not handed out.
  EXPECT_EQ(answers[0], (Json{{"error", "Failed to add action: ledger closed"}}));
}

TEST_F(DraftingThroughTheHarness, TriageThroughTheResidentProgram) {
  fake.install({{"replies", Json::array({Json::array({R"({"id":$ID,"ok":true,"result":{"headline":"calm"}})"})})}});
  auto answers = run({invoke("triage_conversations", Json{{"data", R"({"platforms":{}})"}, {"context", "Monday"}})});
  EXPECT_EQ(answers, (std::vector<Json>{{{"ok", {{"headline", "calm"}}}}}));
  // With no platforms the program is still asked, with an empty conversation list and the context
  // passed along.
  EXPECT_EQ(fake.logged("request"),
            (std::vector<Json>{R"({"action":"triage","id":1,"payload":{"context":"Monday","conversations":[]}})"}));
}

// The one-shot run takes over when the resident client's lock is poisoned.
TEST(DraftingFallback, OneShotWhenTheSidecarLockIsPoisoned) {
  // The home is declared first so that it outlives the fake and the store that live inside it.
  velto_testing::TestHome home;
  FakeIntelligence fake{home.velto_home()};
  // A one-shot run prints the bare result, without the id and ok wrapping of the resident
  // program's lines.
  fake.install({{"stdout", R"({"conversationId":"D1","platform":"slack","reply":"Ok"})"}});
  auto db = local_state::open_store(home.db_path());
  ASSERT_TRUE(db) << db.error();
  shell_testing::FakeApp app;
  velto_app::SidecarState sidecar_state(app);
  // The poison mark stays after this statement, so all three drafts below take the one-shot route.
  sidecar_state.client.lock()->poison();
  // The store is moved into the state here; db must not be used after this line.
  velto_app::AppState app_state(std::move(*db));
  auto r = commands::draft_reply(sidecar_state, app_state, kSnapshot, "slack", "D1", std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt, "ignored");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["reply"], "Ok");
  EXPECT_TRUE((*r)["actionId"].get<std::string>().starts_with("act_"));
  // The argument is "draft" and not "serve", which proves that the resident program was never
  // started.
  EXPECT_EQ(fake.logged("argv"), (std::vector<Json>{Json::array({"draft"})}));

  // The program would wait 30 seconds against a limit of one, so the test ends soon only if the
  // limit really cuts the run short.
  fake.set_script({{"delayMs", 30000}});
  auto slow = commands::draft_reply(sidecar_state, app_state, kSnapshot, "slack", "D1", std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt, std::nullopt,
                                    {.draft = std::chrono::seconds(1)});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "Draft failed: velto-intelligence timed out after 1s");

  // Now the store's lock is poisoned as well. The program answers normally again, so the failure
  // can come only from recording the draft.
  app_state.db.lock()->poison();
  fake.set_script({{"stdout", R"({"conversationId":"D1","platform":"slack","reply":"Ok"})"}});
  auto unrecorded = commands::draft_reply(sidecar_state, app_state, kSnapshot, "slack", "D1", std::nullopt,
                                          std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(unrecorded);
  EXPECT_EQ(unrecorded.error(), "Lock error: poisoned lock: another task failed inside");
}

}  // namespace
