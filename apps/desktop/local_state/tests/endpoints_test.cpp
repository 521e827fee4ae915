/*
 * Tests how endpoints are added, read, listed and updated, and how adding one marks its
 * conversation as a bot. Each test writes through the `local_state` calls and checks the outcome
 * both in the returned record and in the tables. Raw SQL sets up what those calls do not, such as
 * old timestamps or a missing table. The last test fixes the error texts, whose prefix depends on
 * the operation.
 */
#include "local_state/endpoints.h"

#include <gtest/gtest.h>

#include <regex>

#include "local_state/open.h"
#include "store_fixture.h"
#include "velto_testing/testing.h"

namespace {

class Endpoints : public store_tests::StoreTest {
 protected:
  // Three outcomes stay apart: the stored kind, the word NULL for a row without a kind, and "(no
  // row)" when nothing matches. A step that fails also ends up as "(no row)".
  std::string kind_of(const std::string& platform, const std::string& conversation) {
    auto st = db_.prepare("SELECT COALESCE(kind, 'NULL') FROM conversations WHERE platform = ?1 AND conversation_id = ?2");
    st->bind(1, platform).bind(2, conversation);
    return st->step().value_or(false) ? st->text(0) : "(no row)";
  }

  // A failed list is recorded as a test failure and then treated as empty. The fatal ASSERT macros
  // cannot be used here, because they need a function returning void.
  std::vector<std::string> listed() {
    auto l = local_state::list_endpoints(db_);
    EXPECT_TRUE(l) << l.error();
    std::vector<std::string> names;
    for (const auto& e : l.value_or(std::vector<local_state::Endpoint>{})) names.push_back(e.name);
    return names;
  }
};

TEST_F(Endpoints, AddMarksTheConversationAsBot) {
  // `D1` exists on two platforms and `D2` is its neighbour on slack, so an update that matched on
  // the id alone, or on the platform alone, would change a row that is checked below.
  ASSERT_TRUE(db_.exec("INSERT INTO conversations (platform, conversation_id, kind) VALUES "
                       "('slack', 'D1', 'person'), ('slack', 'D2', 'person'), ('linkedin', 'D1', 'person')"));
  auto e = local_state::add_endpoint(db_, "Deploy bot", "slack", "D1", "T1", "gateway", "Say deploy <app>");
  ASSERT_TRUE(e) << e.error();
  EXPECT_TRUE(std::regex_match(e->id, std::regex("ep_[0-9a-f]{12}"))) << e->id;
  EXPECT_TRUE(e->enabled);
  EXPECT_EQ(e->kind, "gateway");
  EXPECT_EQ(e->conversation_id, "D1");
  EXPECT_EQ(e->account_id, "T1");
  EXPECT_EQ(e->capabilities, "Say deploy <app>");
  EXPECT_EQ(kind_of("slack", "D1"), "bot");
  EXPECT_EQ(kind_of("slack", "D2"), "person");
  EXPECT_EQ(kind_of("linkedin", "D1"), "person");

  // without a conversation nothing is touched; a conversation not stored yet is no error
  ASSERT_TRUE(local_state::add_endpoint(db_, "Plain", "slack", std::nullopt, std::nullopt, "bot", std::nullopt));
  ASSERT_TRUE(local_state::add_endpoint(db_, "Later", "slack", "D9", std::nullopt, "bot", std::nullopt));
  EXPECT_EQ(kind_of("slack", "D2"), "person");
  EXPECT_EQ(kind_of("slack", "D9"), "(no row)");

  auto got = local_state::get_endpoint(db_, e->id);
  ASSERT_TRUE(got);
  auto j = local_state::endpoint_json(*got);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // Keys are compared in iteration order, so the JSON type must keep insertion order; a sorted
  // object would begin with `account_id`.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "platform", "conversation_id", "account_id", "kind",
                                            "capabilities", "enabled", "created_at", "updated_at"}));
  EXPECT_EQ(j["enabled"], true);
  // Position 2 follows from sorting by name: "Deploy bot", "Later", "Plain".
  auto plain = local_state::list_endpoints(db_).value().at(2);
  ASSERT_EQ(plain.name, "Plain");
  EXPECT_TRUE(local_state::endpoint_json(plain)["conversation_id"].is_null());
}

TEST_F(Endpoints, ListingAndUpdates) {
  std::string zeta, alpha, off;
  // The names are added in an order that differs from the sorted one, so the listing check cannot
  // pass by insertion order alone.
  for (auto [name, out] : {std::pair{"alpha", &alpha}, {"Zeta", &zeta}, {"Off", &off}}) {
    auto e = local_state::add_endpoint(db_, name, "slack", std::nullopt, std::nullopt, "bot", "caps");
    ASSERT_TRUE(e) << e.error();
    *out = e->id;
  }
  ASSERT_TRUE(db_.exec("UPDATE endpoints SET enabled = 0 WHERE name = 'Off'"));
  // byte order: upper case before lower case; disabled ones never listed
  EXPECT_EQ(listed(), (std::vector<std::string>{"Zeta", "alpha"}));

  struct Case {
    std::optional<std::string> name, capabilities;
    std::optional<bool> enabled;
    std::string expect_name, expect_caps;
    bool expect_enabled;
  };
  // The cases build on each other, since all of them update the same row. The second disables it,
  // the third changes only the texts and so still expects it disabled, and the last enables it
  // again with the new texts kept. An absent argument leaves its field as it was.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "Zeta", "caps", true},
      {std::nullopt, std::nullopt, false, "Zeta", "caps", false},
      {"Zed", "new caps", std::nullopt, "Zed", "new caps", false},
      {std::nullopt, std::nullopt, true, "Zed", "new caps", true},
  };
  for (const auto& c : cases) {
    // All rows are backdated, not just the target. The target must then show a new time, even in
    // the first case where no field is given, and the untouched `alpha` row serves as the control
    // after the loop.
    ASSERT_TRUE(db_.exec("UPDATE endpoints SET updated_at = '2000-01-01 00:00:00'"));
    auto e = local_state::update_endpoint(db_, zeta, c.name, c.capabilities, c.enabled);
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->name, c.expect_name);
    EXPECT_EQ(e->capabilities, c.expect_caps);
    EXPECT_EQ(e->enabled, c.expect_enabled);
    EXPECT_NE(e->updated_at, "2000-01-01 00:00:00");
    EXPECT_EQ(e->kind, "bot");
  }
  EXPECT_EQ(local_state::get_endpoint(db_, alpha).value().updated_at, "2000-01-01 00:00:00");
  ASSERT_TRUE(local_state::update_endpoint(db_, alpha, std::nullopt, std::nullopt, false));
  EXPECT_EQ(listed(), (std::vector<std::string>{"Zed"}));
}

TEST_F(Endpoints, Failures) {
  // An UPDATE that matches no row is no error in SQL, so an unknown id surfaces with the load
  // message, the same one a plain read gives.
  auto missing = local_state::update_endpoint(db_, "ep_000000000000", "x", std::nullopt, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to load endpoint: Query returned no rows");
  EXPECT_EQ(local_state::get_endpoint(db_, "nope").error(), "Failed to load endpoint: Query returned no rows");

  // Renaming the table makes every later statement on it fail, which reaches the database error
  // path of each call. Adding and updating put their own prefix before the message, while listing
  // passes it on bare.
  ASSERT_TRUE(db_.exec("ALTER TABLE endpoints RENAME TO gone"));
  auto add = local_state::add_endpoint(db_, "n", "slack", std::nullopt, std::nullopt, "bot", std::nullopt);
  ASSERT_FALSE(add);
  EXPECT_TRUE(add.error().starts_with("Failed to add endpoint: no such table")) << add.error();
  auto list = local_state::list_endpoints(db_);
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().starts_with("no such table")) << list.error();
  auto update = local_state::update_endpoint(db_, "x", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(update);
  EXPECT_TRUE(update.error().starts_with("Failed to update endpoint: no such table")) << update.error();
}

}  // namespace
