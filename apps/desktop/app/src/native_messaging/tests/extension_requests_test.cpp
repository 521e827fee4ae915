/*
 * Checks which Chrome profile a fetch is sent to and what command is queued for it. Each test
 * fills the connections and connection_sources tables, calls a request function on the shared
 * state, and compares two results: the answer text, and the command files found in the outbox
 * folder. Most requests read the database under its lock to choose a profile; ping, reload and
 * request_extension_fetch take a profile id and need no state. take_queued empties the outbox as
 * it reads, so a later check sees only newer commands.
 */
#include "native_messaging/extension_requests.h"

#include <gtest/gtest.h>

#include "bridge_test_support.h"
#include "bridge_files/bridge_files.h"
#include "native_messaging/outbox.h"

namespace {

namespace fs = std::filesystem;
using namespace velto_app::native_messaging;
using velto::Json;
using velto_testing::read_file;

class Requests : public bridge_testing::StateStore {
 protected:
  // The method is fixed to 'extension'; the tests vary the status, since only an active connection
  // may serve a fetch. A hint left out is stored as NULL.
  void connection(const std::string& id, const std::string& platform, const std::string& status,
                  std::optional<std::string> hint = std::nullopt) {
    run("INSERT INTO connections (id, platform, status, method, workspace_hint) VALUES (?1, ?2, ?3, 'extension', ?4)",
        id, platform, status, hint);
  }
  // A source links a connection to a Chrome profile. A primary source is preferred over the
  // others, and the profile "local" can't receive commands even when it is primary.
  void source(const std::string& connection, const std::string& profile, bool primary) {
    run("INSERT INTO connection_sources (connection_id, chrome_profile_id, is_primary) VALUES (?1, ?2, ?3)",
        connection, profile, primary);
  }
  // Every command queued so far, as "profile <command without _queuedAt>", and the queue emptied.
  std::vector<std::string> take_queued() {
    std::vector<std::string> out;
    std::error_code ec;
    std::vector<fs::path> files;
    // With the error code passed in, a missing outbox gives an empty loop instead of an exception,
    // so "nothing was ever queued" reads as an empty list.
    for (const auto& e : fs::directory_iterator(home_.velto_home() / "outbox", ec))
      if (e.path().filename().string().starts_with("cmd-")) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      Json cmd = Json::parse(read_file(f));
      // The queueing time differs from run to run, so its presence is checked and it is then
      // removed, which leaves text that can be compared exactly.
      EXPECT_TRUE(cmd.contains("_queuedAt"));
      cmd.erase("_queuedAt");
      const std::string name = f.filename().string();  // cmd-{profile}-{millis}-…
      // For "cmd-pb-17…" the search from index 4 finds the dash at 6, and 6 - 4 = 2 characters
      // give "pb". An id with a dash of its own would be cut there, so the profiles expected in
      // the queue have none.
      out.push_back(name.substr(4, name.find('-', 4) - 4) + " " + cmd.dump());
      fs::remove(f);
    }
    return out;
  }
  // Folds success and failure into one string, so a table can hold either outcome in a single
  // column.
  std::string answer(const velto::Result<std::string>& r) { return r ? *r : "error " + r.error(); }
};

TEST_F(Requests, ConversationFetchGoesThroughTheConversationsOwnConnection) {
  connection("a", "slack", "active", "ws-a");
  source("a", "pa-second", false);
  // Inserted after the other source of the same connection, so the primary flag and not the
  // insertion order must select "pa".
  source("a", "pa", true);
  connection("b", "slack", "active", "ws-b");
  source("b", "pb", true);
  connection("paused", "slack", "paused");
  source("paused", "pp", true);
  connection("li", "linkedin", "active");
  source("li", "local", true);
  connection("x", "x", "active");
  // The only source of X is not primary; it is still used, because there is no primary one to
  // prefer.
  source("x", "px", false);
  // C-free and X1 are known conversations without a connection, and C-unknown gets no row at all.
  // Both kinds fall back to the platform's connections.
  exec("INSERT INTO conversations (platform, conversation_id, name, connection_id) VALUES "
       "('slack', 'C-b', 'n', 'b'), ('slack', 'C-paused', 'n', 'paused'), ('slack', 'C-free', 'n', NULL), "
       "('x', 'X1', 'n', NULL)");
  exec("INSERT INTO slack_later (conversation_id, ts, workspace_hint) VALUES ('C-free', '1.0', 'ws-later')");

  struct Case {
    const char* platform;
    const char* conversation;
    std::string want_answer;
    std::vector<std::string> want_queued;
  };
  // Json sorts its keys when dumped, so this text matches the queued file whatever order the
  // fields were set in. A null hint stays in the command as "workspaceHint":null; the key is not
  // left out.
  auto fetch = [](const char* profile, const char* platform, const char* conv, Json hint) {
    return std::string(profile) + " " +
           Json{{"conversationId", conv}, {"platform", platform}, {"type", "fetch_conversation"}, {"workspaceHint", hint}}
               .dump();
  };
  // C-unknown goes out through pa with a null hint and not with "ws-a": a conversation that is not
  // tied to a connection does not borrow that connection's hint. LinkedIn is active but has only
  // "local", and Tinder has no connection, so both give the same error.
  const std::vector<Case> cases = {
      // Its own connection's primary source, and that connection's hint.
      {"slack", "C-b", "Queued fetch_conversation for pb", {fetch("pb", "slack", "C-b", "ws-b")}},
      // An own connection that cannot fetch is not replaced by another account's browser.
      {"slack", "C-paused", "error No connected browser fulfills slack — open it and connect first.", {}},
      // Without a connection of its own: the platform's primary source, the Later item's hint.
      {"slack", "C-free", "Queued fetch_conversation for pa", {fetch("pa", "slack", "C-free", "ws-later")}},
      {"slack", "C-unknown", "Queued fetch_conversation for pa", {fetch("pa", "slack", "C-unknown", nullptr)}},
      {"linkedin", "L1", "error No connected browser fulfills linkedin — open it and connect first.", {}},
      {"x", "X1", "Queued fetch_conversation for px", {fetch("px", "x", "X1", nullptr)}},
      {"tinder", "T1", "error No connected browser fulfills tinder — open it and connect first.", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " " + c.conversation);
    EXPECT_EQ(answer(request_conversation_fetch(*state_, c.platform, c.conversation)), c.want_answer);
    EXPECT_EQ(take_queued(), c.want_queued);
  }
}

// The hint comes from the argument if given, else from the chosen connection, else it is null.
// Without a usable profile the request fails, even when a hint was passed.
TEST_F(Requests, LaterFetchTakesTheArgumentThenTheConnectionsHint) {
  EXPECT_EQ(answer(request_later_fetch(*state_, std::nullopt)),
            "error No connected browser fulfills Slack — open it and connect first.");
  connection("l", "slack", "active");
  source("l", "local", true);
  EXPECT_EQ(answer(request_later_fetch(*state_, "ws")),
            "error No connected browser fulfills Slack — open it and connect first.");
  connection("a", "slack", "active", "ws-a");
  source("a", "pa", true);
  // Takes the primary flag from "local", so that "pa" is the only primary source left.
  run("UPDATE connection_sources SET is_primary = 0 WHERE chrome_profile_id = 'local'");
  auto pull = [](Json hint) {
    return "pa " + Json{{"platform", "slack"}, {"type", "pull_saved"}, {"workspaceHint", hint}}.dump();
  };
  EXPECT_EQ(answer(request_later_fetch(*state_, std::nullopt)), "Queued pull_saved for pa");
  EXPECT_EQ(take_queued(), std::vector<std::string>{pull("ws-a")});
  EXPECT_EQ(answer(request_later_fetch(*state_, "given")), "Queued pull_saved for pa");
  EXPECT_EQ(take_queued(), std::vector<std::string>{pull("given")});
  run("UPDATE connections SET workspace_hint = NULL WHERE id = 'a'");
  EXPECT_EQ(answer(request_later_fetch(*state_, std::nullopt)), "Queued pull_saved for pa");
  EXPECT_EQ(take_queued(), std::vector<std::string>{pull(nullptr)});
}

// A profile that is primary for several connections gets one command, and the number in the answer
// counts profiles, not connections.
TEST_F(Requests, ActivityRefreshAsksEachPrimaryProfileOnce) {
  struct Case {
    const char* name;
    std::string setup;
    std::string want_answer;
    std::vector<std::string> want_profiles;
  };
  // Starts with a space because take_queued puts one between the profile and the command; p + sync
  // is then a full expected entry.
  const std::string sync = R"( {"platforms":["slack"],"type":"sync_request"})";
  // In the third case p is primary for both s1 and s2 and is asked once, while q is left out
  // because a primary exists. In the last case the only primary Slack source, r, belongs to a
  // paused connection, so it does not count: q and p are both asked, "local" is dropped, and the
  // answer says 2.
  const std::vector<Case> cases = {
      {"nothing", "", "error No connected browser fulfills Slack — open it and connect first.", {}},
      {"only local",
       "INSERT INTO connections (id, platform, status, method) VALUES ('s', 'slack', 'active', 'extension');"
       "INSERT INTO connection_sources (connection_id, chrome_profile_id, is_primary) VALUES ('s', 'local', 1);",
       "error No connected browser fulfills Slack — open it and connect first.", {}},
      {"two connections, one primary profile",
       "INSERT INTO connections (id, platform, status, method) VALUES ('s1', 'slack', 'active', 'extension'),"
       " ('s2', 'slack', 'active', 'extension');"
       "INSERT INTO connection_sources (connection_id, chrome_profile_id, is_primary) VALUES ('s1', 'p', 1),"
       " ('s1', 'q', 0), ('s2', 'p', 1);",
       "Queued Slack Activity refresh in 1 browser(s)", {"p"}},
      {"no primary: every source; paused and other platforms left out",
       "INSERT INTO connections (id, platform, status, method) VALUES ('s1', 'slack', 'active', 'extension'),"
       " ('s2', 'slack', 'paused', 'extension'), ('w', 'whatsapp', 'active', 'extension');"
       "INSERT INTO connection_sources (connection_id, chrome_profile_id, is_primary) VALUES ('s1', 'q', 0),"
       " ('s1', 'p', 0), ('s1', 'local', 0), ('s2', 'r', 1), ('w', 'w', 1);",
       "Queued Slack Activity refresh in 2 browser(s)", {"p", "q"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows left from the case before would add profiles to this one. Sources are deleted before
    // the connections they refer to.
    exec("DELETE FROM connection_sources; DELETE FROM connections;" + c.setup);
    EXPECT_EQ(answer(request_activity_fetch(*state_)), c.want_answer);
    std::vector<std::string> want;
    for (const auto& p : c.want_profiles) want.push_back(p + sync);
    auto queued = take_queued();
    std::sort(queued.begin(), queued.end());
    EXPECT_EQ(queued, want);
  }
  // A database failure must come back as its own error and not be mistaken for "no connected
  // browser".
  exec("DROP TABLE connection_sources");
  auto r = request_activity_fetch(*state_);
  ASSERT_FALSE(r);
  // The statement was prepared before the table went; reading its rows fails.
  EXPECT_EQ(r.error(), "collect Activity sources: no such table: connection_sources");
}

// "nobody" has no connection or source, yet its commands are queued: these calls don't check that
// the profile exists.
TEST_F(Requests, ProfileCommandsQueueForAnyProfileAndLockedOnesReportAPoisonedLock) {
  EXPECT_EQ(answer(ping_extension("nobody")), "Queued ping for nobody");
  EXPECT_EQ(answer(reload_extension("nobody")), "Queued reload for nobody");
  EXPECT_EQ(answer(request_extension_fetch("nobody", {})), "Queued sync_request for nobody");
  EXPECT_EQ(answer(request_extension_fetch("nobody", {"x", "slack"})), "Queued sync_request for nobody");
  auto queued = take_queued();
  std::sort(queued.begin(), queued.end());
  // The platforms keep the order they were given in, x before slack, and an empty list is sent as
  // [] and not left out. Sorted as text, ["x" comes before [] because a quote sorts before a
  // closing bracket.
  EXPECT_EQ(queued, (std::vector<std::string>{R"(nobody {"platforms":["x","slack"],"type":"sync_request"})",
                                              R"(nobody {"platforms":[],"type":"sync_request"})",
                                              R"(nobody {"type":"ping"})", R"(nobody {"type":"reload"})"}));

  // The temporary guard is released at the end of this statement, so the calls below can take the
  // lock and find it poisoned instead of waiting for it.
  state_->db.lock()->poison();
  const std::string poisoned = "error Lock error: poisoned lock: another task failed inside";
  EXPECT_EQ(answer(request_conversation_fetch(*state_, "slack", "C")), poisoned);
  EXPECT_EQ(answer(request_later_fetch(*state_, std::nullopt)), poisoned);
  EXPECT_EQ(answer(request_activity_fetch(*state_)), poisoned);
}

}  // namespace
