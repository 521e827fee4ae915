/*
 * Checks which browser profile an outgoing action is routed to, and which workspace hint a
 * conversation gets. Each test fills the fixture's store with connections, sources and
 * conversations through plain inserts, then compares answers, mostly from tables of cases. Error
 * texts are compared word for word, so rewording one in the routing code means changing it here.
 * Two tests drop a table to see what a storage failure answers.
 */
#include "native_messaging/action_routing.h"

#include <gtest/gtest.h>

#include "local_state/later_activity.h"
#include "local_state_testing/store_fixture.h"

namespace {

using velto_app::native_messaging::extension_profile_for_action;

class Routing : public velto_testing::FreshStore {
 protected:
  // The hint is derived from the id ("a" gets "hint-a"), so a test can tell which connection a
  // hint came from.
  void connection(const std::string& id, const std::string& platform, const std::string& status,
                  const std::string& method = "extension") {
    run("INSERT INTO connections (id, platform, status, method, workspace_hint) VALUES (?1, ?2, ?3, ?4, ?5)", id,
        platform, status, method, "hint-" + id);
  }
  void source(const std::string& connection, const std::string& profile, bool primary) {
    run("INSERT INTO connection_sources (connection_id, chrome_profile_id, is_primary) VALUES (?1, ?2, ?3)",
        connection, profile, primary);
  }
  // Folds both outcomes into one string; the prefix keeps a profile id from passing for an error
  // text.
  std::string route(const std::string& platform, std::optional<std::string> from,
                    std::optional<std::string> conversation) {
    auto r = extension_profile_for_action(db_, platform, from, conversation);
    return r ? "profile " + *r : "error " + r.error();
  }
};

TEST_F(Routing, SenderThenConversationOwnerThenTheOneActiveAccount) {
  connection("a", "slack", "active");
  // The secondary source goes in first, so answering p-primary shows that the flag decides and not
  // the insertion order.
  source("a", "p-secondary", false);
  source("a", "p-primary", true);
  // Active, but with only the "local" source. Were it counted as a candidate, the cases below that
  // name only the platform would not settle on p-primary.
  connection("local-only", "slack", "active", "native");
  source("local-only", "local", false);
  // Has a primary source, so its refusal below comes from the status alone.
  connection("paused", "slack", "paused");
  source("paused", "p-paused", true);
  exec("INSERT INTO conversations (platform, conversation_id, name, connection_id) VALUES "
       "('slack', 'C-paused', 'x', 'paused'), ('slack', 'C-free', 'y', NULL)");

  struct Case {
    const char* platform;
    std::optional<std::string> from, conversation;
    const char* want;
  };
  // The discord case that names "a" fails because that connection belongs to slack: a sender is
  // looked up together with the platform.
  const std::vector<Case> cases = {
      {"slack", "a", std::nullopt, "profile p-primary"},
      {"slack", "local-only", std::nullopt, "error No connected browser for slack sender account local-only"},
      {"slack", "paused", std::nullopt, "error No connected browser for slack sender account paused"},
      {"discord", "a", std::nullopt, "error No connected browser for discord sender account a"},
      // The conversation's own connection decides, failure text included.
      {"slack", std::nullopt, "C-paused", "error No connected browser for slack sender account paused"},
      // A conversation without a connection, or unknown, falls through to the platform.
      {"slack", std::nullopt, "C-free", "profile p-primary"},
      {"slack", std::nullopt, "C-unknown", "profile p-primary"},
      {"slack", std::nullopt, std::nullopt, "profile p-primary"},
      {"discord", std::nullopt, std::nullopt, "error No connected browser for discord"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " " + c.from.value_or("-") + " " + c.conversation.value_or("-"));
    EXPECT_EQ(route(c.platform, c.from, c.conversation), c.want);
  }
}

TEST_F(Routing, TwoActiveExtensionAccountsNeedAChoiceAndLocalIsNeverAnswered) {
  connection("a", "slack", "active");
  source("a", "p1", true);
  connection("b", "slack", "active");
  source("b", "p2", true);
  EXPECT_EQ(route("slack", std::nullopt, std::nullopt),
            "error slack has multiple active sender accounts; choose fromConnectionId");
  // The same two accounts are no obstacle once the sender is named.
  EXPECT_EQ(route("slack", "b", std::nullopt), "profile p2");

  // Active, with the extension method and a primary source, so only the source id "local" can rule
  // it out.
  connection("l", "teams", "active");
  source("l", "local", true);
  EXPECT_EQ(route("teams", std::nullopt, std::nullopt), "error No connected browser for teams");
}

TEST_F(Routing, StorageFailureAnswersTheDatabaseText) {
  // The sender's lookup now fails in SQLite, and its message comes through instead of the usual
  // "No connected browser" sentence.
  exec("DROP TABLE connection_sources");
  EXPECT_EQ(route("slack", "a", std::nullopt), "error no such table: connection_sources");
}

TEST_F(Routing, WorkspaceHintPrefersTheLaterItemsThenTheConnection) {
  connection("a", "slack", "active");
  exec("INSERT INTO conversations (platform, conversation_id, name, connection_id) VALUES "
       "('slack', 'C1', 'x', 'a'), ('slack', 'C2', 'y', 'a'), ('slack', 'C3', 'z', NULL)");
  // C1 has a later item without a hint and one with "later-ws"; the empty one must not hide the
  // other, nor send the lookup on to "hint-a".
  exec("INSERT INTO slack_later (conversation_id, ts, workspace_hint) VALUES ('C1', '1.0', NULL), ('C1', '2.0', 'later-ws')");
  struct Case {
    const char* platform;
    const char* conversation;
    std::optional<std::string> want;
  };
  // C2 has no later items and falls back to its connection; C3 has neither. The last case asks for
  // C1 under another platform and must not find the slack rows.
  const std::vector<Case> cases = {
      {"slack", "C1", "later-ws"},
      {"slack", "C2", "hint-a"},
      {"slack", "C3", std::nullopt},
      {"slack", "C-unknown", std::nullopt},
      {"whatsapp", "C1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " " + c.conversation);
    EXPECT_EQ(local_state::workspace_hint_for(db_, c.platform, c.conversation), c.want);
  }
  // C2 answered "hint-a" above through its connection. With the later items unreadable it answers
  // nothing: a storage failure ends the lookup rather than falling back.
  exec("DROP TABLE slack_later");
  EXPECT_EQ(local_state::workspace_hint_for(db_, "slack", "C2"), std::nullopt);
}

}  // namespace
