/*
 * Runs the action ledger's commands against a real SQLite store and checks both the records they
 * return and what is left in the table. Rows are mostly planted by raw SQL, so that ids, statuses
 * and times are known, and then the commands are called with the database taken from the locked
 * state. Refusals come back as error texts, which are compared word for word, and the record is
 * often read again to show that a refusal wrote nothing. One test settles actions as the carrier
 * does and compares the page's listing with that of a separate agent program on the same database
 * file. The last poisons the lock and goes through with_store instead.
 */
#include "commands/ledger.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>

#include "commands/carry_out.h"
#include "commands/transports.h"
#include "local_state/open.h"
#include "velto/process.h"
#include "velto_testing/testing.h"

namespace {

using velto::OrderedJson;
using velto_app::AppState;

class LedgerCommands : public ::testing::Test {
 protected:
  // A failed assertion here makes GoogleTest skip the test body, so tests can use state without
  // checking it for null.
  void SetUp() override {
    auto db = local_state::init();
    ASSERT_TRUE(db) << db.error();
    state = std::make_unique<AppState>(std::move(*db));
  }
  // Holds the lock for this one statement only. A failed assertion returns from this helper but
  // does not stop the calling test.
  void sql(const std::string& text) {
    auto db = state->db.lock();
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->exec(text)) << (*db)->errmsg() << "\n" << text;
  }
  // An action with a known id, status and creation time.
  void seed(const std::string& id, const std::string& status, const std::string& created_at,
            const std::string& extra_columns = "", const std::string& extra_values = "") {
    // The extra texts are pasted in after the fixed columns, so each must begin with a comma and
    // both must list the same number of items, as in ", payload" with ", 'old text'". updated_at
    // starts equal to created_at, which lets a test see that a later change touched it.
    sql(fmt::format("INSERT INTO actions (id, created_by, type, status, created_at, updated_at{}) VALUES "
                    "('{}', 'ai', 'reply', '{}', '{}', '{}'{})",
                    extra_columns, id, status, created_at, created_at, extra_values));
  }
  // The guard returned by lock() is a temporary that lives until the end of the full expression,
  // so the store stays locked throughout the call. On failure this returns a null value, because
  // fatal assertions cannot be used in a function that returns something; callers check
  // is_object().
  OrderedJson add(const std::optional<std::string>& created_by, const std::string& type) {
    auto a = commands::add_action(**state->db.lock(), created_by, type, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(a) << a.error();
    return a ? *a : OrderedJson();
  }
  // The stored record of one action, read through the listing.
  OrderedJson find(const std::string& id) {
    // The limit of 1000 is given because the default of 50 could cut off the action being looked
    // for.
    auto all = commands::list_actions(**state->db.lock(), std::nullopt, 1000);
    EXPECT_TRUE(all) << all.error();
    for (const auto& a : all.value_or(OrderedJson::array())) {
      if (a["id"] == id) return a;
    }
    // An unknown id gives JSON null, not a failure, so a comparison with an expected value is what
    // reports it.
    return nullptr;
  }
  // Keeps the order of the listing, so comparing the result checks the sorting as well as the
  // selection.
  static std::vector<std::string> ids(const OrderedJson& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a["id"]);
    return out;
  }

  // Must stay above state: members are built in order and destroyed in reverse, so the home exists
  // before the store is opened and outlives it.
  velto_testing::TestHome home;
  std::unique_ptr<AppState> state;
};

TEST_F(LedgerCommands, AddRecordsAProposedActionInTheDesktopForm) {
  OrderedJson a = add(std::nullopt, "reply");
  ASSERT_TRUE(a.is_object());
  std::vector<std::string> keys;
  for (const auto& [k, v] : a.items()) keys.push_back(k);
  // Compared as a list, so the order of the keys counts as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "created_by", "type", "source_platform", "source_conversation_id",
                                            "source_message_id", "from_connection_id", "target_kind", "target_ref",
                                            "payload", "status", "result", "error", "created_at", "updated_at",
                                            "outcomeUnknown", "isSend", "target_name"}));
  // regex_match must cover the whole id: "act_" and exactly 12 lowercase hex digits, 16 characters
  // in all.
  EXPECT_TRUE(std::regex_match(a["id"].get<std::string>(), std::regex("act_[0-9a-f]{12}"))) << a["id"];
  EXPECT_EQ(a["created_by"], "user");  // the default creator
  EXPECT_EQ(a["status"], "proposed");
  EXPECT_EQ(a["payload"], nullptr);
  EXPECT_EQ(a["target_name"], nullptr);

  sql("INSERT INTO conversations (platform, conversation_id, name) VALUES ('slack', 'D1', 'Ana Ruiz')");
  // The arguments follow the record's key order from created_by to payload, so the nullopt here is
  // target_ref.
  auto full = commands::add_action(**state->db.lock(), "quarn", "not-a-known-type", "slack", "D1", "m9", "conn_1",
                                   "person", std::nullopt, "Hi Ana");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ((*full)["created_by"], "quarn");
  EXPECT_EQ((*full)["type"], "not-a-known-type");  // stored unchanged, no policy here
  EXPECT_EQ((*full)["source_message_id"], "m9");
  EXPECT_EQ((*full)["from_connection_id"], "conn_1");
  EXPECT_EQ((*full)["payload"], "Hi Ana");
  EXPECT_EQ((*full)["target_name"], "Ana Ruiz");  // no target: the source conversation's name
}

TEST_F(LedgerCommands, ListIsNewestFirstFilteredAndLimited) {
  sql("INSERT INTO conversations (platform, conversation_id, name) VALUES ('slack', 'C7', 'general')");
  // Makes 55 drafts one minute apart, act_p00 at 00:00 up to act_p54 at 00:54, five more than the
  // default page holds.
  for (int i = 0; i < 55; ++i) {
    seed(fmt::format("act_p{:02}", i), "proposed", fmt::format("2026-01-01 00:{:02}:00", i), ", source_platform, target_ref",
         ", 'slack', 'C7'");
  }
  // The approved action is the newest of all and the done one the oldest, so a listing that
  // ignored the status filter would show at its first entry.
  seed("act_approved", "approved", "2026-02-01 00:00:00");
  seed("act_done", "done", "2025-01-01 00:00:00");

  auto page = commands::list_actions(**state->db.lock(), "proposed", std::nullopt);
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->size(), 50u);  // the default limit
  EXPECT_EQ((*page)[0]["id"], "act_p54");
  // Counting down from 54, entry 49 is 54 - 49 = 5; the five oldest drafts, 00 to 04, are left
  // out.
  EXPECT_EQ((*page)[49]["id"], "act_p05");
  EXPECT_EQ((*page)[0]["target_name"], "general");

  struct Case {
    std::optional<std::string> status;
    std::optional<int64_t> limit;
    std::vector<std::string> want;
  };
  // With no status, the first three are the approved action from February and then the two latest
  // drafts. A limit of 0 means no rows; it does not fall back to the default of 50.
  const std::vector<Case> cases = {
      {std::nullopt, 3, {"act_approved", "act_p54", "act_p53"}},  // every status
      {"approved", std::nullopt, {"act_approved"}},
      {"done", 100, {"act_done"}},
      {"Proposed", 10, {}},  // exact match only, and no status is refused
      {"proposed", 0, {}},
  };
  for (const auto& c : cases) {
    auto got = commands::list_actions(**state->db.lock(), c.status, c.limit);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(ids(*got), c.want) << c.status.value_or("(all)") << " " << c.limit.value_or(-1);
  }

  // Refused outright, since SQLite reads a negative LIMIT as no limit at all.
  auto negative = commands::list_actions(**state->db.lock(), std::nullopt, -1);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error(), "limit must be zero or greater");
}

TEST_F(LedgerCommands, OnlyDraftsAreEditedOrCancelled) {
  const std::vector<std::string> statuses = {"proposed", "approved", "cancelled", "rejected",
                                             "executing", "done",     "failed"};
  for (const auto& s : statuses) {
    // Each action gets an old payload and an old error, so that both a change and a wrongly made
    // one can be seen.
    seed("act_" + s, s, "2026-01-01 00:00:00", ", payload, error", ", 'old text', 'old error'");
  }
  for (const auto& s : statuses) {
    const std::string id = "act_" + s;
    // The edit has to come before the cancel: the draft stays proposed after an edit, while
    // cancelling it first would make the edit fail.
    auto edited = commands::update_action_payload(**state->db.lock(), id, "new text");
    if (s == "proposed") {
      ASSERT_TRUE(edited) << edited.error();
      EXPECT_EQ((*edited)["payload"], "new text");
      EXPECT_NE((*edited)["updated_at"], "2026-01-01 00:00:00");
    } else {
      ASSERT_FALSE(edited) << s;
      // The message carries the id and the current status, for example "(act_done is done)".
      EXPECT_EQ(edited.error(), "Only proposed actions can be edited (" + id + " is " + s + ")");
      // Read back from the store, because the error alone would not show that the old text is
      // still there.
      EXPECT_EQ(find(id)["payload"], "old text") << s;
    }

    auto cancelled = commands::cancel_action(**state->db.lock(), id);
    if (s == "proposed") {
      ASSERT_TRUE(cancelled) << cancelled.error();
      EXPECT_EQ((*cancelled)["status"], "cancelled");
      EXPECT_EQ((*cancelled)["result"], "not_needed");
      EXPECT_EQ((*cancelled)["error"], "old error");  // kept
    } else {
      ASSERT_FALSE(cancelled) << s;
      EXPECT_EQ(cancelled.error(), "Only proposed actions can be cancelled (" + id + " is " + s + ")");
      // A refused cancel must leave the status alone and must not write the "not_needed" result.
      const OrderedJson still = find(id);
      EXPECT_EQ(still["status"], s);
      EXPECT_EQ(still["result"], nullptr) << s;
    }
  }
  // The cancelled draft is refused a second time, naming its new status.
  auto again = commands::cancel_action(**state->db.lock(), "act_proposed");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Only proposed actions can be cancelled (act_proposed is cancelled)");

  auto missing_edit = commands::update_action_payload(**state->db.lock(), "act_missing", "x");
  auto missing_cancel = commands::cancel_action(**state->db.lock(), "act_missing");
  // Both commands fail while loading the action, before there is a status to judge, so they share
  // one message.
  for (auto r : {missing_edit, missing_cancel}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to load action: Query returned no rows");
  }
}

// A text no program could carry is refused whole: the draft keeps its text, nothing is added.
TEST_F(LedgerCommands, ATextWithANulIsNeitherAddedNorEditedIn) {
  seed("act_reply", "proposed", "2026-01-01 00:00:00", ", payload", ", 'old text'");
  sql(R"(INSERT INTO actions (id, created_by, type, status, payload, created_at, updated_at) VALUES ('act_event', 'ai', )"
      R"('event', 'proposed', '{"from":"a","to":"b"}', '2026-01-01 00:00:00', '2026-01-01 00:00:00'))");
  // Whole records are kept for comparison after the refused edits, which covers updated_at and the
  // other fields besides the payload.
  const OrderedJson reply = find("act_reply"), event = find("act_event");
  // The length is needed: built from the literal alone, the string would end at the NUL and be
  // empty.
  const std::string nul("\0", 1);
  const std::string reason = " contains a NUL character, which cannot be sent";
  struct Case {
    std::string id;
    std::string payload;
    std::string error;
  };
  const std::vector<Case> edits = {
      {"act_reply", "line2 " + nul + " tail", "payload" + reason},
      {"act_event", R"({"from":"a","to":"b","description":"x\u0000"})", "payload member \"description\"" + reason},
      {"act_event", "{\"from\":\"a\",\"to\":\"b" + nul + "\"}", "payload" + reason},
  };
  for (const auto& c : edits) {
    auto edited = commands::update_action_payload(**state->db.lock(), c.id, c.payload);
    ASSERT_FALSE(edited) << c.id;
    EXPECT_EQ(edited.error(), c.error);
  }
  EXPECT_EQ(find("act_reply"), reply);
  EXPECT_EQ(find("act_event"), event);

  // Here the payload "hi" is fine and the NUL sits in the target, so the error names target_ref:
  // the check is not limited to the payload.
  auto added = commands::add_action(**state->db.lock(), std::nullopt, "reply", "imessage", std::nullopt, std::nullopt,
                                    std::nullopt, "person", "4" + nul + "2", "hi");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "target_ref" + reason);
  auto all = commands::list_actions(**state->db.lock(), std::nullopt, 1000);
  ASSERT_TRUE(all) << all.error();
  // Only the two planted actions are there, so the refused one was not inserted.
  EXPECT_EQ(all->size(), 2u);
}

// A failed action of each kind, written by the carrier as it settles: the page's listing and
// the agent's tool both say whether its outcome is unknown and whether it sends, whatever the
// words of its error.
TEST_F(LedgerCommands, AFailedActionOfEachKindSaysItsOutcomeAndWhetherItSends) {
  using velto::ErrorKind;
  using velto_kernel::ActionStatus;
  struct Case {
    std::string type;
    std::string platform;
    std::optional<ErrorKind> kind;  // of the transport's failure; none: cut short, settled at a start
    std::string error;
    bool unknown;
    bool send;
  };
  // The error texts are chosen to mislead: the whatsapp case says "outcome unknown" but has kind
  // Failed, so its flag must be false. The flag follows the failure's kind, and isSend follows the
  // type: true for reply, send and delegate, false for event, rsvp and follow.
  const std::vector<Case> cases = {
      {"reply", "email", ErrorKind::OutcomeUnknown, "gog timed out after 45s", true, true},
      {"send", "whatsapp", ErrorKind::Failed, "outcome unknown: not on WhatsApp", false, true},
      {"delegate", "linkedin", ErrorKind::Failed, "No connected browser for linkedin", false, true},
      {"event", "calendar", ErrorKind::OutcomeUnknown, "gog exited with signal: 9 (Killed): ", true, false},
      {"rsvp", "calendar", ErrorKind::Failed, "no calendar account for ev1", false, false},
      {"follow", "instagram", ErrorKind::Failed, "No connected browser for instagram", false, false},
      {"send", "imessage", std::nullopt, commands::kInterruptedSend, true, true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Pads the index to 12 digits, so case 0 becomes act_000000000000, the id retried at the end.
    // The index is also the seconds of created_at, which fixes the order of the listing.
    const std::string id = fmt::format("act_{:012}", i);
    sql(fmt::format("INSERT INTO actions (id, created_by, type, source_platform, target_ref, payload, status, "
                    "created_at) VALUES ('{}', 'quarn', '{}', '{}', 't1', 'x', 'executing', '2026-01-01 00:00:{:02}')",
                    id, c.type, c.platform, i));
    // Taken after sql(), which locks and releases on its own, and released at the end of each
    // pass, so the listing below can lock again.
    auto db = state->db.lock();
    ASSERT_TRUE(db);
    if (!c.kind) {
      // The count is exactly 1 because every earlier case has been settled by now and this is the
      // only action still executing. An error becomes 0 and fails the comparison too.
      ASSERT_EQ(commands::settle_interrupted_sends(**db).value_or(0), 1u) << c.type;
      continue;
    }
    auto claimed = local_state::get_action(**db, id);
    ASSERT_TRUE(claimed) << claimed.error();
    // The kind travels beside the text in the error, which is what lets the two disagree in the
    // cases above.
    const commands::Transported failed =
        std::unexpected(commands::transport_failure(velto::Error{c.error, *c.kind}, commands::FailureKind::Recorded));
    ASSERT_TRUE(commands::settle_action(**db, *claimed, ActionStatus::Approved, failed, true)) << c.type;
  }

  auto page = commands::list_actions(**state->db.lock(), "failed", std::nullopt);
  ASSERT_TRUE(page) << page.error();
  // The agent's tool runs as its own process, so it sees only what was stored in the file. It is
  // given the database path through the environment and a single request line, ended by a newline.
  auto agent = velto::run_process({.program = VELTO_MCP_PROGRAM,
                                   .input = R"({"id":1,"method":"tools/call","params":{"name":"list_actions",)"
                                            R"("arguments":{"status":"failed"}}})" "\n",
                                   .timeout = std::chrono::seconds(30),
                                   .env = {{"VELTO_DB_PATH", (home.velto_home() / "data" / "velto.db").string()}}});
  ASSERT_TRUE(agent) << agent.error();
  const velto::Json reply = velto::Json::parse(agent->out);
  ASSERT_EQ(reply["result"]["isError"], false) << agent->out;
  // The tool's answer is JSON held as text inside the JSON reply, so it has to be parsed a second
  // time.
  const velto::Json tool = velto::Json::parse(reply["result"]["content"][0]["text"].get<std::string>());
  ASSERT_EQ(page->size(), cases.size()) << *page;
  ASSERT_EQ(tool.size(), cases.size()) << tool;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Both listings run backwards through the cases: with seven of them, case 0 is at index 6 and
    // case 6 at index 0.
    const OrderedJson& p = (*page)[cases.size() - 1 - i];  // newest first
    const velto::Json& a = tool[cases.size() - 1 - i];
    SCOPED_TRACE(c.type + " " + c.platform);
    EXPECT_EQ(p["error"], c.error);
    EXPECT_EQ(a["error"], c.error);
    EXPECT_EQ(p["outcomeUnknown"], c.unknown);
    EXPECT_EQ(a["outcomeUnknown"], c.unknown);
    EXPECT_EQ(p["isSend"], c.send);
    EXPECT_EQ(a["isSend"], c.send);
  }

  // What goes out on a retry is no longer in doubt.
  auto db = state->db.lock();
  // Takes the email reply, whose outcome was left unknown, back into executing as a retry would.
  ASSERT_TRUE(commands::move_action(**db, "act_000000000000", ActionStatus::Failed, ActionStatus::Executing));
  auto retried = local_state::get_action(**db, "act_000000000000");
  ASSERT_TRUE(retried);
  EXPECT_TRUE(retried->outcome_unknown);  // still in doubt while it is carried out again
  auto done = commands::settle_action(**db, *retried, ActionStatus::Failed,
                                      commands::Delivered{ActionStatus::Done, std::string("gm_2")}, false);
  ASSERT_TRUE(done) << done.error();
  // A delivered retry clears both the doubt and the earlier error, so the record keeps no trace of
  // the timeout.
  EXPECT_FALSE(done->outcome_unknown);
  EXPECT_EQ(done->error, std::nullopt);
}

TEST_F(LedgerCommands, PoisonedLockIsALockError) {
  // A proposed action that exists, so the edit and the cancel would succeed if the lock were
  // sound.
  seed("act_1", "proposed", "2026-01-01 00:00:00");
  state->db.lock()->poison();
  const std::string want = "Lock error: poisoned lock: another task failed inside";
  std::vector<velto::Result<OrderedJson>> answers;
  using velto::Db;
  using velto_app::with_store;
  // with_store hands a failed lock back as an error result, whereas the other tests dereference
  // the lock directly and rely on it being good.
  answers.push_back(with_store(*state, [](Db& db) { return commands::list_actions(db, std::nullopt, std::nullopt); }));
  answers.push_back(with_store(*state, [](Db& db) {
    return commands::add_action(db, std::nullopt, "reply", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt);
  }));
  answers.push_back(with_store(*state, [](Db& db) { return commands::update_action_payload(db, "act_1", "x"); }));
  answers.push_back(with_store(*state, [](Db& db) { return commands::cancel_action(db, "act_1"); }));
  // All four must give the same text, which shows that the lock's error reaches the caller
  // unchanged whichever command was asked for.
  for (const auto& a : answers) {
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), want);
  }
}

}  // namespace
