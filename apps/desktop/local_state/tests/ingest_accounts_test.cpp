/*
 * Tests how an account reported by the browser bridge is tied to a connection the user has
 * declared. An account is first reduced to one identity; a connection already holding that
 * identity is refreshed, otherwise a suitable pending declaration is bound, and failing both the
 * account is dropped. The tests declare connections, ingest accounts and then read the
 * `connections` and `connection_sources` tables directly. The last test covers how a typed Slack
 * workspace is normalised into the hint used for matching.
 */
#include "local_state/ingest_accounts.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "local_state/connections.h"
#include "local_state/open.h"
#include "local_state_testing/store_fixture.h"
#include "velto_testing/testing.h"

namespace {

using local_state::Account;

// The fields are optional so that NULL and an empty string stay distinct; an empty identity is a
// legal bound value in the tests below.
struct Row {
  std::optional<std::string> external_id, label, handle, display_name, status;
};

class AccountStep : public velto_testing::FreshStore {
 protected:
  // A pending declaration created at the given time (older ones bind first).
  std::string declare(const std::string& platform, const std::optional<std::string>& hint,
                      const std::string& created_at, const std::optional<std::string>& source = std::nullopt) {
    // The connection is made through the real call and only its creation time is overwritten.
    // Declarations made moments apart would otherwise have no dependable age order, and the choice
    // among candidates depends on it.
    auto c = local_state::add_connection(db_, platform, "extension", std::nullopt, std::nullopt, hint);
    EXPECT_TRUE(c) << c.error();
    auto st = db_.prepare("UPDATE connections SET created_at = ?2 WHERE id = ?1");
    st->bind(1, c->id).bind(2, created_at);
    EXPECT_TRUE(st->run());
    // With a source, the declaration is reserved for that browser profile, which also gives it a
    // source row before any account has arrived.
    if (source) {
      EXPECT_TRUE(local_state::target_pending_connection(db_, c->id, *source));
    }
    return c->id;
  }

  Row row(const std::string& id) {
    auto st = db_.prepare("SELECT external_id, label, handle, display_name, status FROM connections WHERE id = ?1");
    st->bind(1, id);
    EXPECT_TRUE(st->step().value_or(false)) << id;
    return Row{st->opt_text(0), st->opt_text(1), st->opt_text(2), st->opt_text(3), st->opt_text(4)};
  }

  // "profile:account:primary" for each source of the connection, by profile.
  std::vector<std::string> sources(const std::string& id) {
    // Ordering by profile makes the result comparable as a list. A source with no account id yet
    // would show "-" in the middle.
    auto st = db_.prepare(
        "SELECT chrome_profile_id, account_id, is_primary FROM connection_sources WHERE connection_id = ?1 "
        "ORDER BY chrome_profile_id");
    st->bind(1, id);
    std::vector<std::string> out;
    while (st->step().value_or(false))
      out.push_back(st->text(0) + ":" + st->opt_text(1).value_or("-") + ":" + std::to_string(st->int64(2)));
    return out;
  }

  // An empty result means that no connection took the account. A failed call gives the same value
  // but is also recorded as a test failure, so the two cannot be confused in a passing run.
  std::optional<std::string> ingest(Account a) {
    auto r = local_state::ingest_account(db_, a);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::nullopt;
  }
};

// Only platform and id are set; the rest stays at its defaults, so each test names just the fields
// its case is about.
Account account(std::string platform, std::string id) {
  Account a;
  a.platform = std::move(platform);
  a.id = std::move(id);
  return a;
}

TEST_F(AccountStep, IdentityRules) {
  struct Case {
    std::string name;
    Account account;
    std::string identity;
  };
  auto slack = account("slack", "A1");
  slack.workspace_id = "T1";
  slack.platform_user_id = "U1";
  // Presence decides, not content: an empty workspace id is used as the identity instead of
  // falling through to the next field. The empty LinkedIn user id below follows the same rule.
  auto slack_empty = account("slack", "A2");
  slack_empty.workspace_id = "";
  auto mail = account("email", "email:ann@x.org");
  mail.platform_user_id = "email:ann@x.org";
  mail.workspace_id = "W";
  auto empty_user = account("linkedin", "L1");
  empty_user.platform_user_id = "";
  auto only_workspace = account("linkedin", "L2");
  only_workspace.workspace_id = "W2";
  const Case cases[] = {
      {"slack workspace id wins over the user id", slack, "T1"},
      {"an empty slack workspace id is still a string", slack_empty, ""},
      {"platform user id", mail, "email:ann@x.org"},
      {"an empty platform user id counts", empty_user, ""},
      {"workspace id on another platform", only_workspace, "W2"},
      {"the account id last", account("tinder", "T9"), "T9"},
  };
  for (const auto& c : cases) {
    // Both tables are emptied for each case, since a connection bound earlier could match by
    // identity or a leftover declaration could be picked as the oldest.
    ASSERT_TRUE(db_.exec("DELETE FROM connections; DELETE FROM connection_sources"));
    const auto id = declare(c.account.platform, std::nullopt, "2024-01-01 00:00:00");
    // The first ingest can only succeed by binding the pending declaration. By the second one
    // nothing is pending any more, so getting the same id back proves the match by identity.
    EXPECT_EQ(ingest(c.account), id) << c.name;
    EXPECT_EQ(row(id).external_id, c.identity) << c.name;
    EXPECT_EQ(row(id).status, "active") << c.name;
    // the same account again refreshes the connection bound to that identity
    EXPECT_EQ(ingest(c.account), id) << c.name;
  }
}

TEST_F(AccountStep, PendingCandidatesByProfileAndAge) {
  struct Case {
    std::optional<std::string> profile;
    bool binds_newer;
    std::string source;
  };
  // The older declaration is open to any profile and the newer one is reserved for `p1`. An
  // account from `p1` takes the reserved one despite its age; one from `p2`, or without a profile,
  // cannot and gets the older. An account without a profile is stored under the source name
  // `local`.
  const Case cases[] = {
      {"p1", true, "p1:L1:1"},
      {"p2", false, "p2:L1:1"},
      {std::nullopt, false, "local:L1:1"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(db_.exec("DELETE FROM connections; DELETE FROM connection_sources"));
    const auto older = declare("linkedin", std::nullopt, "2024-01-01 00:00:00");
    const auto newer = declare("linkedin", std::nullopt, "2024-02-01 00:00:00", "p1");
    auto a = account("linkedin", "L1");
    a.chrome_profile_id = c.profile;
    const auto& expect = c.binds_newer ? newer : older;
    EXPECT_EQ(ingest(a), expect) << c.profile.value_or("none");
    EXPECT_EQ(row(expect).external_id, "L1");
    // The declaration that was not chosen must stay unbound: one account uses up one declaration.
    EXPECT_EQ(row(c.binds_newer ? older : newer).external_id, std::nullopt);
    auto srcs = sources(expect);
    // a targeted declaration keeps its source row, now with the account id
    EXPECT_EQ(srcs, (std::vector<std::string>{c.source})) << c.profile.value_or("none");
  }
}

TEST_F(AccountStep, SlackHintsChooseTheDeclaration) {
  struct Case {
    std::string name;
    std::vector<std::optional<std::string>> declared_hints;  // oldest first
    std::optional<std::string> account_hint;
    int binds;  // index into declared_hints, -1 for none
  };
  // The rule is not symmetric. An account with a hint needs a declaration with exactly the same
  // hint, so a missing hint is no wildcard, while an account without one accepts whatever is
  // oldest.
  const Case cases[] = {
      {"the matching hint, whichever is older", {"acme", "beta"}, "beta", 1},
      {"a differing hint is never bound", {"acme"}, "beta", -1},
      {"a declaration without hint is never bound by a hinted account", {std::nullopt}, "beta", -1},
      {"hints are compared as delivered", {"acme"}, "ACME", -1},
      {"no hint takes the oldest, whatever its hint", {"acme", std::nullopt}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(db_.exec("DELETE FROM connections; DELETE FROM connection_sources"));
    std::vector<std::string> ids;
    // The index becomes the day, so the position in the list is also the age: entry 0 is dated the
    // 1st, entry 1 the 2nd.
    for (size_t i = 0; i < c.declared_hints.size(); ++i)
      ids.push_back(declare("slack", c.declared_hints[i], fmt::format("2024-01-0{} 00:00:00", i + 1)));
    auto a = account("slack", "S1");
    a.workspace_id = "T1";
    a.workspace_hint = c.account_hint;
    auto bound = ingest(a);
    // Checking the return value alone would miss a partial write, so both tables are checked for
    // leftovers as well.
    if (c.binds < 0) {
      EXPECT_EQ(bound, std::nullopt) << c.name;
      EXPECT_EQ(count("SELECT COUNT(*) FROM connections WHERE external_id IS NOT NULL"), 0) << c.name;
      EXPECT_EQ(count("SELECT COUNT(*) FROM connection_sources"), 0) << c.name;
    } else {
      EXPECT_EQ(bound, ids[c.binds]) << c.name;
    }
  }
}

TEST_F(AccountStep, UnmatchedAccountsLeaveTheStoreAlone) {
  const auto active = declare("slack", std::nullopt, "2024-01-01 00:00:00");
  auto first = account("slack", "S1");
  first.workspace_id = "T1";
  ASSERT_EQ(ingest(first), active);
  // another identity on the same platform, with no pending declaration left
  auto other = account("slack", "S2");
  other.workspace_id = "T2";
  // The platform's one connection already belongs to `T1`. It must not be rebound to `T2`, or two
  // workspaces would end up mixed under a single connection.
  EXPECT_EQ(ingest(other), std::nullopt);
  EXPECT_EQ(ingest(account("linkedin", "L1")), std::nullopt);
  // Ingesting does not create connections; the count stays at the one the user declared.
  EXPECT_EQ(count("SELECT COUNT(*) FROM connections"), 1);
  EXPECT_EQ(row(active).external_id, "T1");
  EXPECT_EQ(sources(active), (std::vector<std::string>{"local:S1:1"}));
}

TEST_F(AccountStep, RefreshAndBindWriteTheDiscoveredFields) {
  const auto id = declare("linkedin", std::nullopt, "2024-01-01 00:00:00");
  auto a = account("linkedin", "L1");
  a.label = "From account";
  a.username = "ann";
  a.display_name = "Ann";
  a.chrome_profile_id = "p1";
  ASSERT_EQ(ingest(a), id);
  // The declaration had no label, so the account's label fills it, and the account's username is
  // stored as the handle.
  EXPECT_EQ(row(id).label, "From account");
  EXPECT_EQ(row(id).handle, "ann");

  // the user's label stays; a refresh without username keeps the handle
  local_state::ConnectionUpdate u;
  u.label = "Mine";
  ASSERT_TRUE(local_state::update_connection(db_, id, u));
  // This second account carries the same identity but no username or display name and a different
  // label, so it shows which fields a refresh leaves alone.
  auto again = account("linkedin", "L1");
  again.label = "Other";
  again.chrome_profile_id = "p2";
  ASSERT_EQ(ingest(again), id);
  EXPECT_EQ(row(id).label, "Mine");
  EXPECT_EQ(row(id).handle, "ann");
  EXPECT_EQ(row(id).display_name, "Ann");
  // a second profile is not primary; the first keeps it
  EXPECT_EQ(sources(id), (std::vector<std::string>{"p1:L1:1", "p2:L1:0"}));

  // binding clears the handle when the account has none
  ASSERT_TRUE(db_.exec("UPDATE connections SET external_id = NULL, status = 'pending', handle = 'old'"));
  ASSERT_TRUE(db_.exec("DELETE FROM connection_sources"));
  // The row was set back to pending with no identity, so this ingest binds again instead of
  // refreshing. The same missing username that left "ann" in place above now clears "old", and the
  // display name is cleared along with it.
  ASSERT_EQ(ingest(account("linkedin", "L1")), id);
  EXPECT_EQ(row(id).handle, std::nullopt);
  EXPECT_EQ(row(id).display_name, std::nullopt);
}

TEST_F(AccountStep, StatusAfterAnAccountOfAKnownIdentity) {
  struct Case {
    std::string before, after;
  };
  // A known identity coming in again makes the connection active from each of these states except
  // `disconnected`, which stays as it is.
  const Case cases[] = {{"active", "active"},
                        {"reconnecting", "active"},
                        {"needs_session", "active"},
                        {"pending", "active"},
                        {"disconnected", "disconnected"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(db_.exec("DELETE FROM connections; DELETE FROM connection_sources"));
    const auto id = declare("whatsapp", std::nullopt, "2024-01-01 00:00:00");
    // The identity is written directly, so the account matches by `external_id` in every case,
    // even where the status is `pending`.
    auto st = db_.prepare("UPDATE connections SET external_id = 'W1', status = ?2, display_name = NULL WHERE id = ?1");
    st->bind(1, id).bind(2, c.before);
    ASSERT_TRUE(st->run());
    auto a = account("whatsapp", "W1");
    a.display_name = "Me";
    a.chrome_profile_id = "p1";
    ASSERT_EQ(ingest(a), id) << c.before;
    EXPECT_EQ(row(id).status, c.after) << c.before;
    // The details and the source row are refreshed for the disconnected connection too; only its
    // status is held back.
    EXPECT_EQ(row(id).display_name, "Me") << c.before;
    EXPECT_EQ(sources(id), (std::vector<std::string>{"p1:W1:1"})) << c.before;
  }
}

TEST_F(AccountStep, DocumentStepSkipsAccountsWithoutId) {
  const auto slack = declare("slack", std::nullopt, "2024-01-01 00:00:00");
  const auto linkedin = declare("linkedin", std::nullopt, "2024-01-01 00:00:00");
  // Both slack entries carry a workspace id that would have bound the declaration. They are
  // skipped for lacking a usable account id, one empty and one missing, before any identity is
  // worked out.
  auto json = velto::parse_json(R"({"platforms":{
    "slack":{"accounts":[{"id":"","workspaceId":"T1"},{"workspaceId":"T1"}]},
    "linkedin":{"accounts":[{"id":"L1","chromeProfileId":"p1"},{"id":"L2"}]}}})");
  ASSERT_TRUE(json);
  auto doc = local_state::read_bridge_document(*json);
  ASSERT_TRUE(doc);
  // The whole document is processed in one call, and skipped or unmatched accounts do not stop the
  // others: the slack entries come to nothing, yet `L1` is still bound.
  local_state::ingest_accounts(db_, *doc);
  EXPECT_EQ(row(slack).status, "pending");
  EXPECT_EQ(row(linkedin).external_id, "L1");
  // L2 finds no declaration left and is dropped
  EXPECT_EQ(sources(linkedin), (std::vector<std::string>{"p1:L1:1"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM connections"), 2);
}

}  // namespace

namespace {

TEST(SlackHint, Normalisation) {
  struct Case {
    std::string typed;
    std::optional<std::string> hint;
  };
  const Case cases[] = {
      {"acme", "acme"},
      {"  ACME\t", "acme"},
      {"https://acme-corp.slack.com/", "acme-corp"},
      {" \u00a0HTTPS://Acme.Slack.com/archives/C1 \u3000", "acme"},
      {"http://acme.slack.com", "acme"},
      {"acme.slack.com/x", "acme"},
      {"https://http://acme", "http:"},
      {"ÉQUIPE.slack.com", "équipe"},
      {"/acme", std::nullopt},
      {"https://", std::nullopt},
      {"http://", std::nullopt},
      {".slack.com", std::nullopt},
      {"https:// .slack.com", std::nullopt},
      {"", std::nullopt},
      {" \u2003 ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(local_state::normalize_slack_hint(c.typed), c.hint) << c.typed;
}

}  // namespace
