/*
 * Checks creating, listing, cancelling, updating and editing actions, and the choice of those to
 * execute. Rows come from add_action when its own defaults are under test and from plain SQL when
 * a test needs fixed ids, chosen times or an unreadable value. Refused changes are checked by
 * their exact message, and where it matters by reading the row again to see that nothing was
 * written.
 */
#include <gtest/gtest.h>

#include <regex>

#include "local_state/actions.h"
#include "local_state/open.h"
#include "store_fixture.h"
#include "velto_testing/testing.h"

using local_state::NewAction;

namespace {

class ActionsTest : public store_tests::StoreTest {
 protected:
  // GoogleTest's ASSERT macros need a void function, so a failure is recorded with EXPECT and an
  // empty action returned, which lets the test go on without reading a missing value.
  local_state::Action add(NewAction n) {
    auto a = local_state::add_action(db_, n);
    EXPECT_TRUE(a) << a.error();
    return a.value_or(local_state::Action{});
  }
};

}  // namespace

TEST_F(ActionsTest, NewActionIsProposedWithEqualTimes) {
  auto a = add({.created_by = "user", .type = "reply", .source_platform = "slack", .payload = "hi"});
  EXPECT_TRUE(std::regex_match(a.id, std::regex("act_[0-9a-f]{12}"))) << a.id;
  EXPECT_EQ(a.status.text(), "proposed");
  EXPECT_FALSE(a.result);
  EXPECT_FALSE(a.error);
  EXPECT_EQ(a.created_at, a.updated_at);
  EXPECT_EQ(a.created_by, "user");
  EXPECT_EQ(a.payload, "hi");
  // Comparing the keys as a vector pins their order as well as their names.
  auto j = local_state::to_json(a);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "created_by", "type", "source_platform", "source_conversation_id",
                                            "source_message_id", "from_connection_id", "target_kind", "target_ref",
                                            "payload", "status", "result", "error", "created_at", "updated_at",
                                            "outcomeUnknown", "isSend", "target_name"}));
  EXPECT_EQ(j["outcomeUnknown"], false);
  EXPECT_EQ(j["isSend"], true);  // a reply
  EXPECT_TRUE(j["target_name"].is_null());
  EXPECT_TRUE(j["source_conversation_id"].is_null());
}

TEST_F(ActionsTest, TargetNameComesFromTheConcernedConversation) {
  // C1 exists on two platforms under different names, so a lookup by conversation id alone could
  // give the wrong one. The last case has no platform and so gets no name.
  exec("INSERT INTO conversations (platform, conversation_id, name) VALUES ('slack', 'C1', 'General'),"
       "('slack', 'C2', 'Random'), ('whatsapp', 'C1', 'Family')");
  struct Case {
    NewAction action;
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {
      {{.created_by = "ai", .type = "reply", .source_platform = "slack", .target_ref = "C1"}, "General"},
      {{.created_by = "ai", .type = "reply", .source_platform = "slack", .source_conversation_id = "C2"}, "Random"},
      // the target reference wins over the source conversation, even when it names no conversation
      {{.created_by = "ai", .type = "reply", .source_platform = "slack", .source_conversation_id = "C2",
        .target_ref = "person:abc"},
       std::nullopt},
      {{.created_by = "ai", .type = "reply", .source_platform = "whatsapp", .target_ref = "C1"}, "Family"},
      {{.created_by = "ai", .type = "reply", .target_ref = "C1"}, std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    auto a = add(cases[i].action);
    EXPECT_EQ(a.target_name, cases[i].name) << "case " << i;
  }
}

TEST_F(ActionsTest, ListIsNewestFirstAndFiltered) {
  // Every third row is done, which leaves 20 approved, with act_129 the newest. Seconds run from
  // 10 to 39, two digits throughout, so text order is time order.
  for (int i = 0; i < 30; ++i) {
    exec("INSERT INTO actions (id, type, status, created_at) VALUES ('act_" + std::to_string(100 + i) + "', 'reply', '" +
         (i % 3 ? "approved" : "done") + "', '2026-01-01 00:00:" + std::to_string(10 + i) + "')");
  }
  // The limit must count matches: the newest five rows are act_129 to act_125, of which act_127 is
  // done, so limiting before filtering would give four.
  auto approved = local_state::list_actions(db_, local_state::ActionStatus::Approved, 5);
  ASSERT_TRUE(approved) << approved.error();
  ASSERT_EQ(approved->size(), 5u);
  EXPECT_EQ(approved->front().id, "act_129");
  for (size_t i = 1; i < approved->size(); ++i) {
    EXPECT_EQ((*approved)[i].status.text(), "approved");
    EXPECT_GT((*approved)[i - 1].created_at, (*approved)[i].created_at);
  }
  auto all = local_state::list_actions(db_, std::nullopt, 1000);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 30u);
  EXPECT_EQ(all->front().id, "act_129");
  EXPECT_EQ(all->back().id, "act_100");
  auto none = local_state::list_actions(db_, local_state::ActionStatus::Cancelled, 10);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(ActionsTest, ListAndGetReportUnreadableRows) {
  exec("INSERT INTO actions (id, type, status) VALUES ('act_bad', 'reply', 'proposed')");
  // A blob in a text column makes the row unreadable. One such row fails the whole list instead of
  // being left out; the list passes the bare error on, while get_action puts its own prefix before
  // it.
  exec("UPDATE actions SET status = x'00' WHERE id = 'act_bad'");
  auto all = local_state::list_actions(db_, std::nullopt, 10);
  ASSERT_FALSE(all);
  EXPECT_FALSE(all.error().starts_with("Failed")) << all.error();
  auto one = local_state::get_action(db_, "act_bad");
  ASSERT_FALSE(one);
  EXPECT_TRUE(one.error().starts_with("Failed to load action: ")) << one.error();
  // A status that is none of the seven is no action this build can carry on.
  exec("UPDATE actions SET status = 'paused' WHERE id = 'act_bad'");
  EXPECT_EQ(local_state::get_action(db_, "act_bad").error(), "Failed to load action: unknown action status: paused");
  auto missing = local_state::get_action(db_, "act_nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to load action: Query returned no rows");
}

TEST_F(ActionsTest, CancelOnlyTouchesAProposedAction) {
  auto a = add({.created_by = "user", .type = "reply", .payload = "x"});
  // The old time makes the update visible even when cancelling falls in the same second as adding.
  // The stored error shows that cancelling leaves that column alone.
  exec("UPDATE actions SET error = 'kept', updated_at = '2000-01-01 00:00:00' WHERE id = '" + a.id + "'");
  auto c = local_state::cancel_action(db_, a.id);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->status.text(), "cancelled");
  EXPECT_EQ(c->result, "not_needed");
  EXPECT_EQ(c->error, "kept");
  EXPECT_NE(c->updated_at, "2000-01-01 00:00:00");

  // A second cancel is refused, not treated as success, and the message names the id and its
  // current status.
  auto again = local_state::cancel_action(db_, a.id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Only proposed actions can be cancelled (" + a.id + " is cancelled)");

  // An action approved meanwhile stays approved.
  auto b = add({.created_by = "user", .type = "reply", .payload = "y"});
  ASSERT_TRUE(local_state::update_action_status(db_, b.id, local_state::ActionStatus::Approved, std::nullopt, std::nullopt));
  auto refused = local_state::cancel_action(db_, b.id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Only proposed actions can be cancelled (" + b.id + " is approved)");
  // Read again to show that the refusal wrote nothing.
  EXPECT_EQ(local_state::get_action(db_, b.id)->status.text(), "approved");

  auto missing = local_state::cancel_action(db_, "act_000000000000");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to load action: Query returned no rows");
}

TEST_F(ActionsTest, StatusUpdatesKeepWhatIsNotGiven) {
  auto a = add({.created_by = "ai", .type = "send", .payload = "x"});
  auto first = local_state::update_action_status(db_, a.id, local_state::ActionStatus::Done, std::string("msg-1"), std::nullopt);
  ASSERT_TRUE(first) << first.error();
  // No result is given here, so msg-1 from the first update must survive beside the new error.
  auto failed = local_state::update_action_status(db_, a.id, local_state::ActionStatus::Failed, std::nullopt, std::string("timeout"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status.text(), "failed");
  EXPECT_EQ(failed->result, "msg-1");
  EXPECT_EQ(failed->error, "timeout");
  // The error is not given either, yet it must be cleared: reaching Done is the exception to
  // keeping what is not given.
  auto done = local_state::update_action_status(db_, a.id, local_state::ActionStatus::Done, std::string("msg-2"), std::nullopt);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->result, "msg-2");
  // What went out on a retry carries no failure.
  EXPECT_EQ(done->error, std::nullopt);

  auto missing = local_state::update_action_status(db_, "act_missing", local_state::ActionStatus::Done, std::nullopt, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to load action: Query returned no rows");
}

TEST_F(ActionsTest, PayloadEditsOnlyADraft) {
  auto a = add({.created_by = "ai", .type = "reply", .payload = "draft"});
  auto edited = local_state::update_action_payload(db_, a.id, "better draft");
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ(edited->payload, "better draft");
  EXPECT_EQ(edited->status.text(), "proposed");

  // Once the action is done its payload is fixed, and the read below shows the text of the first
  // edit still there.
  ASSERT_TRUE(local_state::update_action_status(db_, a.id, local_state::ActionStatus::Done, std::string("ok"), std::nullopt));
  auto refused = local_state::update_action_payload(db_, a.id, "rewritten history");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Only proposed actions can be edited (" + a.id + " is done)");
  EXPECT_EQ(local_state::get_action(db_, a.id)->payload, "better draft");

  auto missing = local_state::update_action_payload(db_, "act_missing", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to load action: Query returned no rows");
}

TEST_F(ActionsTest, TheExecutorTakesOnlyApprovedCarriedOutTypesNewestFirst) {
  // Twenty-five approved Later items newer than every send must not hide the sends.
  for (int i = 0; i < 25; ++i)
    run("INSERT INTO actions (id, created_by, type, status, created_at) VALUES (?1, 'user', 'later_add', 'approved', "
        "'2024-06-01')",
        "later" + std::to_string(i));
  exec("INSERT INTO actions (id, created_by, type, status, created_at) VALUES "
       "('old-send', 'user', 'send', 'approved', '2024-01-01'), ('new-reply', 'user', 'reply', 'approved', '2024-03-01'), "
       "('follow', 'user', 'follow', 'approved', '2024-02-01'), ('draft', 'user', 'send', 'proposed', '2024-05-01'), "
       "('done', 'user', 'rsvp', 'done', '2024-05-01')");
  // Three rows qualify: draft is still proposed and done is finished. The 25 later_add rows are
  // approved but not of an executed type, and being more than the cap of 20 they would fill it if
  // the cap came before the type filter.
  EXPECT_EQ(local_state::approved_executable_ids(db_), (std::vector<std::string>{"new-reply", "follow", "old-send"}));

  // Thirty older events join the three, 33 candidates for 20 places; new-reply still leads because
  // the newest come first.
  for (int i = 0; i < 30; ++i)
    run("INSERT INTO actions (id, created_by, type, status, created_at) VALUES (?1, 'user', 'event', 'approved', "
        "'2023-01-01')",
        "event" + std::to_string(i));
  const auto ids = local_state::approved_executable_ids(db_);
  ASSERT_EQ(ids.size(), 20u);
  EXPECT_EQ(ids.front(), "new-reply");
  // The function returns a plain list with no error, so a failed query shows as an empty one.
  exec("DROP TABLE actions");
  EXPECT_TRUE(local_state::approved_executable_ids(db_).empty());
}
