// Gmail sending: which inbox, recipient, subject and reply id a stored thread resolves to,
// and the command line and answer of the send against the fake gog.
#include <gtest/gtest.h>

#include "connectors/email.h"
#include "fake_gog.h"
#include "local_state/connections.h"
#include "local_state_testing/store_fixture.h"

namespace {

using connectors::kNoSendingInbox;
using gog_testing::FakeGog;
using velto::Json;

class GmailResolve : public velto_testing::FreshStore {
 protected:
  void SetUp() override {
    FreshStore::SetUp();
    for (const char* a : {"a@x.com", "b@x.com", "c@x.com"}) {
      auto id = local_state::ensure_local_connection(db_, "email", a, "Gmail", a, std::string("email:") + a);
      ASSERT_TRUE(id) << id.error();
      ids_[a] = *id;
    }
    ASSERT_TRUE(local_state::disconnect_email_connection(db_, "c@x.com"));
    conversation("t1", "email:email:b@x.com", "Hello", "Name");
    message("t1", "m1", "ann@y.com", false, "2025-01-01T00:00:00.000Z");
    message("t1", "m2", "b@x.com", true, "2025-01-03T00:00:00.000Z");
    message("t1", "m3", "bob@y.com", false, "2025-01-02T00:00:00.000Z");
    message("t1", "m4", "b@x.com", false, "2025-01-01T00:00:00.000Z");  // the user's, not marked
    conversation("t2", "email:c@x.com", "Old", "");
    message("t2", "m9", "zed@y.com", false, "2025-01-01T00:00:00.000Z");
    conversation("t3", std::nullopt, "x", "");
    message("t3", "m5", "b@x.com", true, "2025-01-01T00:00:00.000Z");
  }
  void conversation(const std::string& id, const std::optional<std::string>& account, const std::string& subject,
                    const std::string& name) {
    run("INSERT INTO conversations (platform, conversation_id, account_id, subject, name) VALUES ('email', ?1, ?2, ?3, ?4)",
        id, account, subject, name);
  }
  void message(const std::string& conv, const std::string& id, const std::string& sender, bool mine,
               const std::string& ts) {
    // The flag goes in as an integer, 0 or 1; braces allow this because widening a bool loses
    // nothing.
    run("INSERT INTO messages (platform, conversation_id, message_id, sender_id, is_from_me, timestamp) "
        "VALUES ('email', ?1, ?2, ?3, ?4, ?5)",
        conv, id, sender, int64_t{mine}, ts);
  }
  local_state::Action action(std::optional<std::string> target, std::optional<std::string> message = {},
                             std::optional<std::string> connection = {}) {
    local_state::Action a;
    a.target_ref = std::move(target);
    a.source_message_id = std::move(message);
    a.from_connection_id = std::move(connection);
    return a;
  }
  std::map<std::string, std::string> ids_;
};

TEST_F(GmailResolve, InboxRecipientAndReplyId) {
  struct Case {
    const char* name;
    local_state::Action action;
    std::string inbox, recipient;
    std::optional<std::string> reply_to;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"the thread's account, prefix twice", action("t1"), "b@x.com", "bob@y.com", std::nullopt, ""},
      {"an active sending connection", action("t1", {}, ids_["a@x.com"]), "a@x.com", "bob@y.com", std::nullopt, ""},
      {"a disconnected sending connection", action("t1", {}, ids_["c@x.com"]), "", "", std::nullopt,
       std::string(kNoSendingInbox)},
      {"a disconnected thread account", action("t2"), "", "", std::nullopt, std::string(kNoSendingInbox)},
      {"the named message's sender", action("t1", "m1"), "b@x.com", "ann@y.com", "m1", ""},
      {"a named message of the user's", action("t1", "m2"), "b@x.com", "bob@y.com", "m2", ""},
      {"the user's own address, unmarked", action("t1", "m4"), "b@x.com", "bob@y.com", "m4", ""},
      {"a named message of another thread", action("t1", "m9"), "b@x.com", "bob@y.com", std::nullopt, ""},
      {"only the user's messages", action("t3"), "", "", std::nullopt, "could not resolve a reply recipient for this email"},
      {"no target", action(std::nullopt), "", "", std::nullopt, "gmail action missing target thread"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = connectors::resolve_gmail_send(db_, c.action);
    // An empty error marks a case that must resolve. A failed result holds no fields to compare,
    // hence the continue.
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->inbox, c.inbox);
    EXPECT_EQ(r->recipient, c.recipient);
    EXPECT_EQ(r->reply_to_message_id, c.reply_to);
    EXPECT_EQ(r->thread_id, c.action.target_ref);
  }
}

// Thread t9 gets a message but no conversation row, so neither an account nor a subject can be
// read for it.
TEST_F(GmailResolve, SeveralInboxesAndNone) {
  // No account and no sending connection: the first active inbox the store lists.
  message("t9", "n1", "sam@y.com", false, "2025-01-01T00:00:00.000Z");
  auto active = local_state::active_email_addresses(db_);
  ASSERT_TRUE(active && active->size() == 2);
  auto r = connectors::resolve_gmail_send(db_, action("t9"));
  ASSERT_TRUE(r) << r.error();
  // Compared with the store's own list, so the test does not fix which of the two inboxes comes
  // first.
  EXPECT_EQ(r->inbox, active->front());
  EXPECT_EQ(r->subject, "(no subject)");

  // With every inbox disabled, t1 fails as well, although its conversation names an account.
  exec("UPDATE connections SET enabled = 0 WHERE platform = 'email'");
  EXPECT_EQ(connectors::resolve_gmail_send(db_, action("t9")).error(), kNoSendingInbox);
  EXPECT_EQ(connectors::resolve_gmail_send(db_, action("t1")).error(), kNoSendingInbox);
}

TEST_F(GmailResolve, SubjectAndDraftFlag) {
  struct Case {
    std::optional<std::string> subject, name;
    std::string expected;
  };
  // An existing reply prefix counts in either case, after blanks and without a space behind it,
  // and the subject then stays as written. A blank subject is not a missing one: " \t" gives "(no
  // subject)" despite the name "n", while a null subject falls back to the name.
  const std::vector<Case> subjects = {
      {"RE: Plans", "n", "RE: Plans"},  {"  re:x", "n", "  re:x"},   {"Plans ", "n", "Re: Plans "},
      {" \t", "n", "(no subject)"},     {std::nullopt, "Named", "Re: Named"}, {std::nullopt, std::nullopt, "(no subject)"},
  };
  for (const auto& c : subjects) {
    SCOPED_TRACE(c.expected);
    run("UPDATE conversations SET subject = ?1, name = ?2 WHERE conversation_id = 't1'", c.subject, c.name);
    auto r = connectors::resolve_gmail_send(db_, action("t1"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->subject, c.expected);
  }
  // The absent value must come first, since a settings row stays once written. Only the exact
  // lower-case "true" turns drafts on.
  const std::vector<std::pair<std::optional<std::string>, bool>> drafts = {
      {std::nullopt, false}, {"true", true}, {"TRUE", false}, {"1", false}};
  for (const auto& [value, draft] : drafts) {
    SCOPED_TRACE(value.value_or("(absent)"));
    if (value) run("INSERT OR REPLACE INTO settings (key, value) VALUES ('email_draft_only', ?1)", *value);
    EXPECT_EQ(connectors::resolve_gmail_send(db_, action("t1"))->draft, draft);
  }
}

TEST(GmailSend, CommandLineAndAnswerIds) {
  velto_testing::TestHome home;
  // Declared after the home it works in, so it is destroyed first.
  FakeGog gog(home.root());
  const connectors::GmailSend send{"b@x.com", "bob@y.com", "Re: Hi", "t1", "m1", false};
  // Line breaks and both kinds of quotes must arrive unchanged inside the single --body argument
  // checked below.
  const std::string body = "Line one\n\"quoted\" and 'single'\n";
  // An id that is not a string is passed over: with 5 at the top level, the nested message's "d"
  // is taken. An answer without an id, even one that is no object, is still a successful send,
  // just with no id.
  const std::vector<std::pair<Json, std::optional<std::string>>> answers = {
      {{{"id", "a"}}, "a"},
      {{{"messageId", "b"}}, "b"},
      {{{"message_id", "c"}}, "c"},
      {{{"id", 5}, {"message", {{"id", "d"}}}}, "d"},
      {{{"ok", true}}, std::nullopt},
      {Json::array(), std::nullopt},
  };
  for (const auto& [answer, id] : answers) {
    SCOPED_TRACE(answer.dump());
    gog.script(Json::array({{{"stdout", answer.dump()}}}));
    auto r = connectors::gmail_execute_send(send, body);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, id);
  }
  // A known message id goes out alone, without a --thread-id beside it.
  EXPECT_EQ(gog.calls().back(), (std::vector<std::string>{"--account=b@x.com", "--json", "gmail", "send", "--to=bob@y.com",
                                                          "--subject=Re: Hi", "--body=" + body,
                                                          "--reply-to-message-id=m1"}));

  // With neither a message nor a thread given, no reply argument is added. The script is not set
  // again until the failure at the end, so the calls up to there run under the loop's last one,
  // which prints an empty array.
  auto draft = connectors::send_reply("b@x.com", "bob@y.com", "Re: Hi", "x", std::nullopt, std::nullopt, true);
  ASSERT_TRUE(draft);
  EXPECT_EQ(gog.calls().back(), (std::vector<std::string>{"--account=b@x.com", "--json", "gmail", "drafts", "create",
                                                          "--to=bob@y.com", "--subject=Re: Hi", "--body=x"}));
  // A draft of a reply names the message alone too; without a known message, the thread.
  auto send_draft = send;
  send_draft.draft = true;
  ASSERT_TRUE(connectors::gmail_execute_send(send_draft, "x"));
  EXPECT_EQ(gog.calls().back().back(), "--reply-to-message-id=m1");
  auto no_message = send;
  no_message.reply_to_message_id.reset();
  for (bool draft : {false, true}) {
    no_message.draft = draft;
    ASSERT_TRUE(connectors::gmail_execute_send(no_message, "x"));
    EXPECT_EQ(gog.calls().back().back(), "--thread-id=t1");
  }
  // Both the exit status and what gog wrote to stderr must reach the error text.
  gog.script(Json::array({{{"stderr", "invalid_grant"}, {"exit", 4}}}));
  EXPECT_EQ(connectors::gmail_execute_send(send, body).error().text(), "gog exited with exit status: 4: invalid_grant");
}

}  // namespace
