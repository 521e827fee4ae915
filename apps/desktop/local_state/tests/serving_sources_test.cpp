// Which browser profiles serve a platform, in each caller's order, and the small look-ups
// on connections that the desktop and the agent server make on the way to a request.
#include <gtest/gtest.h>

#include "local_state/connections.h"
#include "store_fixture.h"

namespace {

using local_state::SourceOrder;
using local_state::SourceQuery;

// The seeded rows give the orderings something to disagree on: A has three sources and one
// primary, B has a primary and the profile `local`, D has two sources and no primary, and C is
// paused. T and M add a second platform and a connection whose method is not `extension`.
class ServingSources : public store_tests::StoreTest {
 protected:
  // The base set-up has to run first, because the inserts go into tables that this class does not
  // create.
  void SetUp() override {
    StoreTest::SetUp();
    exec("INSERT INTO connections (id, platform, status, method, workspace_hint, external_id, label) VALUES "
         "('A', 'slack', 'active', 'extension', 'wA', NULL, 'Work'), "
         "('B', 'slack', 'active', 'extension', 'wB', NULL, NULL), "
         "('C', 'slack', 'paused', 'extension', NULL, NULL, NULL), "
         "('D', 'slack', 'active', 'extension', NULL, NULL, NULL), "
         "('T', 'teams', 'active', 'extension', NULL, NULL, NULL), "
         "('M', 'email', 'active', 'local', NULL, 'me@x.com', NULL)");
    // Inserted in this order, so the rowids follow it.
    exec("INSERT INTO connection_sources (connection_id, chrome_profile_id, is_primary, last_fetched) VALUES "
         "('A', 'zeta', 0, '2024-03-01'), ('A', 'alpha', 0, '2024-01-01'), ('A', 'mid', 1, '2024-02-01'), "
         "('B', 'beta', 1, NULL), ('B', 'local', 0, NULL), ('C', 'gamma', 1, NULL), "
         "('D', 'delta', 0, '2024-05-01'), ('D', 'eps', 0, '2024-04-01'), ('T', 't1', 1, NULL)");
  }
  // Flattens the result to `profile@connection` entries joined by single spaces, so one string
  // comparison checks both membership and order. A failure becomes text starting with `error `,
  // which keeps it distinct from the empty string of a successful read with no sources. The two
  // prefixes passed in show whether preparing or reading failed.
  std::string profiles(std::string_view platform, const SourceQuery& q) {
    auto r = local_state::serving_sources(db_, platform, q, "prepare: ", "read: ");
    if (!r) return "error " + r.error();
    std::string out;
    for (const auto& s : *r) out += (out.empty() ? "" : " ") + s.profile + "@" + s.connection_id;
    return out;
  }
};

// Runs the same rows through different queries, so a changed expectation points at the ordering or
// filter and not at the data.
TEST_F(ServingSources, EachOrderBreaksTiesItsOwnWay) {
  struct Case {
    const char* name;
    const char* platform;
    SourceQuery query;
    const char* want;
  };
  // By profile id, the primaries `beta` and `mid` precede `alpha`, `delta`, `eps`, `local` and
  // `zeta`. By recency, `mid` comes before `beta`, whose fetch time is NULL, and the rest run from
  // May down to January with `local` last. A preferred workspace outranks the primary flag: with
  // `wA`, even A's non-primary `zeta` precedes `beta`. The fetchers order takes a connection's
  // primary when it has one, so A yields only `mid`, while D has none and yields both of its
  // sources in insertion order.
  const std::vector<Case> cases = {
      {"primary, then profile id", "slack", {.order = SourceOrder::kPrimaryFirst},
       "beta@B mid@A alpha@A delta@D eps@D local@B zeta@A"},
      {"this Mac left out", "slack", {.order = SourceOrder::kPrimaryFirst, .skip_local = true},
       "beta@B mid@A alpha@A delta@D eps@D zeta@A"},
      {"one connection", "slack", {.order = SourceOrder::kPrimaryFirst, .connection_id = "A"},
       "mid@A alpha@A zeta@A"},
      {"an inactive connection serves nothing", "slack",
       {.order = SourceOrder::kPrimaryFirst, .connection_id = "C"}, ""},
      {"first only", "slack", {.order = SourceOrder::kPrimaryFirst, .first_only = true}, "beta@B"},
      {"primary, then most recently fetched", "slack", {.order = SourceOrder::kPrimaryThenRecent},
       "mid@A beta@B delta@D eps@D zeta@A alpha@A local@B"},
      {"the preferred workspace first", "slack",
       {.order = SourceOrder::kPrimaryFirst, .prefer_workspace = "wA", .first_only = true}, "mid@A"},
      {"another preferred workspace", "slack",
       {.order = SourceOrder::kPrimaryFirst, .prefer_workspace = "wB", .first_only = true}, "beta@B"},
      {"only the workspace and unhinted connections", "slack",
       {.order = SourceOrder::kPrimaryFirst, .prefer_workspace = "wB", .workspace_or_unhinted = true},
       "beta@B local@B delta@D eps@D"},
      {"the preferred workspace's sources before every other primary", "slack",
       {.order = SourceOrder::kPrimaryFirst, .prefer_workspace = "wA"},
       "mid@A alpha@A zeta@A beta@B delta@D eps@D local@B"},
      {"an unknown workspace leaves the unhinted ones", "slack",
       {.order = SourceOrder::kPrimaryFirst, .prefer_workspace = "wX", .workspace_or_unhinted = true},
       "delta@D eps@D"},
      {"each connection's fetchers, oldest source first", "slack",
       {.order = SourceOrder::kFetchersOldestFirst, .named_only = true, .skip_local = true},
       "mid@A beta@B delta@D eps@D"},
      {"another platform", "teams", {}, "t1@T"},
      {"a platform without connections", "discord", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(profiles(c.platform, c.query), c.want);
  }
}

// A NULL profile id is either filtered out by `named_only` or reported as a read error; it does
// not turn into an empty profile name.
TEST_F(ServingSources, ASourceWithoutAProfileIsLeftOutOrFailsTheRead) {
  exec("INSERT INTO connection_sources (connection_id, chrome_profile_id, is_primary) VALUES ('B', NULL, 1)");
  EXPECT_EQ(profiles("slack", {.order = SourceOrder::kPrimaryFirst, .named_only = true, .first_only = true}),
            "beta@B");
  // NULL sorts before text in SQLite's ascending order, so among the primaries the new row comes
  // ahead of `beta`. With `first_only` it is the row read, and the strict text read rejects it.
  EXPECT_EQ(profiles("slack", {.order = SourceOrder::kPrimaryFirst, .first_only = true}),
            "error read: Invalid column type Null at index: 0, name: chrome_profile_id");

  // The result has two layers: the outer one tells whether the query worked, the inner one whether
  // a source was found. A platform without connections is therefore a success holding nothing.
  auto best = local_state::best_source(db_, "slack", {.order = SourceOrder::kPrimaryFirst, .named_only = true});
  ASSERT_TRUE(best) << best.error();
  ASSERT_TRUE(*best);
  EXPECT_EQ((*best)->profile, "beta");
  auto none = local_state::best_source(db_, "discord", {});
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);

  // Without the table the statement cannot be compiled, so the error carries the `prepare: `
  // prefix where the NULL profile above gave `read: `.
  exec("DROP TABLE connection_sources");
  EXPECT_EQ(profiles("slack", {.order = SourceOrder::kPrimaryThenRecent}),
            "error prepare: no such table: connection_sources");
}

TEST_F(ServingSources, ConnectionLookUps) {
  exec("INSERT INTO conversations (platform, conversation_id, name, connection_id) VALUES "
       "('slack', 'C-a', 'a', 'A'), ('slack', 'C-c', 'c', 'C'), ('slack', 'C-none', 'n', NULL), "
       "('teams', 'C-t', 't', 'A')");
  // Both a missing row and a NULL column come out as `none`, while a failed query stays visible as
  // `error` text.
  auto text_of = [](const velto::Result<std::optional<std::string>>& r) -> std::string {
    if (!r) return "error " + r.error();
    return r->value_or("none");
  };
  // This look-up ignores the connection's status: C is paused and its id is still returned.
  EXPECT_EQ(text_of(local_state::conversation_connection_id(db_, "slack", "C-c")), "C");
  EXPECT_EQ(text_of(local_state::conversation_connection_id(db_, "slack", "C-none")), "none");
  EXPECT_EQ(text_of(local_state::conversation_connection_id(db_, "slack", "C-unknown")), "none");

  // The owning connection must be active and of the same platform.
  auto own = local_state::active_conversation_connection(db_, "slack", "C-a");
  ASSERT_TRUE(own) << own.error();
  ASSERT_TRUE(*own);
  EXPECT_EQ((*own)->id, "A");
  EXPECT_EQ((*own)->workspace_hint, "wA");
  // Three different reasons lead to the same empty answer: a paused connection, a conversation
  // with no connection, and an unknown conversation.
  for (const char* conversation : {"C-c", "C-none", "C-unknown"}) {
    auto none = local_state::active_conversation_connection(db_, "slack", conversation);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none) << conversation;
  }
  // `C-t` is a teams conversation that points at A, a slack connection, so the platform check
  // rejects it although A is active.
  auto other_platform = local_state::active_conversation_connection(db_, "teams", "C-t");
  ASSERT_TRUE(other_platform) << other_platform.error();
  EXPECT_FALSE(*other_platform);

  // The conversation's hint whatever the connection's status.
  EXPECT_EQ(text_of(local_state::conversation_workspace_hint(db_, "slack", "C-a")), "wA");
  // C itself has no hint, so `none` here comes from the NULL column and not from C being paused.
  EXPECT_EQ(text_of(local_state::conversation_workspace_hint(db_, "slack", "C-c")), "none");
  EXPECT_EQ(text_of(local_state::connection_workspace_hint(db_, "B")), "wB");
  EXPECT_EQ(text_of(local_state::connection_workspace_hint(db_, "D")), "none");
  EXPECT_EQ(text_of(local_state::connection_workspace_hint(db_, "nobody")), "none");
  EXPECT_EQ(text_of(local_state::platform_workspace_hint(db_, "teams")), "none");
  // A and B now agree on `wB`. D is active too but has no hint, and that does not hide the value
  // the other two share.
  exec("UPDATE connections SET workspace_hint = 'wB' WHERE id = 'A'");
  EXPECT_EQ(text_of(local_state::platform_workspace_hint(db_, "slack")), "wB");
  // With A and B paused, D is the only active slack connection left, and it has no hint to give.
  // Unlike the conversation look-up, this one depends on status.
  exec("UPDATE connections SET status = 'paused' WHERE id IN ('A', 'B')");
  EXPECT_EQ(text_of(local_state::platform_workspace_hint(db_, "slack")), "none");

  EXPECT_EQ(text_of(local_state::connection_external_id(db_, "M", "email")), "me@x.com");
  // The id must match the platform as well: M exists, but as an email connection. The next check
  // finds A and gets its NULL external id.
  EXPECT_EQ(text_of(local_state::connection_external_id(db_, "M", "calendar")), "none");
  EXPECT_EQ(text_of(local_state::connection_external_id(db_, "A", "slack")), "none");
}

TEST_F(ServingSources, SendersAndServedPlatformsCountActiveExtensionConnections) {
  // A, B and D hold seven sources between them, so the count is of connections, not of source
  // rows.
  auto senders = local_state::count_extension_senders(db_, "slack");
  ASSERT_TRUE(senders) << senders.error();
  EXPECT_EQ(*senders, 3);  // A, B and D; C is paused
  exec("INSERT INTO connections (id, platform, status, method) VALUES ('E', 'slack', 'active', 'extension')");
  // The fallback of -1 cannot equal a real count, so a failed query fails the check.
  EXPECT_EQ(local_state::count_extension_senders(db_, "slack").value_or(-1), 3);  // E has no source
  exec("UPDATE connections SET method = 'local' WHERE id = 'D'");
  EXPECT_EQ(local_state::count_extension_senders(db_, "slack").value_or(-1), 2);

  // `mid` now belongs to A, T, M and C. M drops out for its `local` method and C for being paused,
  // which leaves one slack and one teams connection.
  exec("INSERT INTO connection_sources (connection_id, chrome_profile_id, is_primary) VALUES ('T', 'mid', 0), "
       "('M', 'mid', 0), ('C', 'mid', 0)");
  auto served = local_state::platforms_served_by(db_, "mid");
  ASSERT_TRUE(served) << served.error();
  // Sorting first keeps the check independent of the order in which the platforms are returned.
  std::sort(served->begin(), served->end());
  EXPECT_EQ(*served, (std::vector<std::string>{"slack", "teams"}));
  // The fallback list is deliberately non-empty, so a failed query cannot pass for a profile that
  // serves nothing.
  EXPECT_EQ(local_state::platforms_served_by(db_, "nobody").value_or(std::vector<std::string>{"x"}),
            std::vector<std::string>{});
}

TEST_F(ServingSources, ForgettingAProfileReElectsPrimariesAndParksOrphans) {
  // L has `mid` as its only source, so forgetting that profile leaves L with none, but its method
  // is `local`.
  exec("INSERT INTO connections (id, platform, status, method) VALUES ('L', 'imessage', 'active', 'local')");
  exec("INSERT INTO connection_sources (connection_id, chrome_profile_id, is_primary) VALUES ('L', 'mid', 1)");
  ASSERT_TRUE(local_state::forget_profile_sources(db_, "mid"));
  EXPECT_EQ(count("connection_sources WHERE chrome_profile_id = 'mid'"), 0);
  // A keeps two sources; the oldest becomes its primary.
  EXPECT_EQ(text("SELECT group_concat(chrome_profile_id) FROM connection_sources WHERE connection_id = 'A' AND "
                 "is_primary = 1"),
            "zeta");
  EXPECT_EQ(text("SELECT status FROM connections WHERE id = 'A'"), "active");
  // Only an active extension connection with no source left needs a new session.
  EXPECT_EQ(text("SELECT status FROM connections WHERE id = 'L'"), "active");
  // `t1` is the only source of T, an active extension connection, so removing it changes the
  // status. C keeps `gamma` and stays paused.
  ASSERT_TRUE(local_state::forget_profile_sources(db_, "t1"));
  EXPECT_EQ(text("SELECT status FROM connections WHERE id = 'T'"), "needs_session");
  EXPECT_EQ(text("SELECT status FROM connections WHERE id = 'C'"), "paused");

  exec("DROP TABLE connection_sources");
  auto r = local_state::forget_profile_sources(db_, "beta");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no such table: connection_sources");
}

TEST_F(ServingSources, SummariesListEveryConnectionByPlatform) {
  std::string lines;
  for (const auto& s : local_state::connection_summaries(db_))
    lines += s.platform + "/" + s.status + "/" + s.method + "/" + s.external_id + "/" + s.label + "\n";
  // Everything before the first `slack` must be the single email line, which fixes the platform
  // order at the front. M's NULL label is rendered as an empty field.
  EXPECT_EQ(lines.substr(0, lines.find("slack")), "email/active/local/me@x.com/\n");
  EXPECT_NE(lines.find("slack/active/extension//Work\n"), std::string::npos) << lines;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 6);
  EXPECT_TRUE(lines.ends_with("teams/active/extension//\n")) << lines;
  // The summaries come back as a plain list with no error channel, so a query that cannot run
  // looks the same as having no connections.
  exec("DROP TABLE connection_sources; DROP TABLE conversations; DROP TABLE connections");
  EXPECT_TRUE(local_state::connection_summaries(db_).empty());
}

}  // namespace
