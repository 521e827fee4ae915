/*
 * Tests the list_sender_accounts tool against a real store and a folder of presence files.
 * Connections, their sources, conversations and label settings are inserted as SQL, and
 * presence_file writes the JSON records that say whether a browser profile is online. The tool
 * joins both, so a test has to set up the rows and the files before it calls ok or err. The cases
 * cover filtering and order, names and capabilities, presence, the column behind each field, and
 * store errors.
 */
#include <gtest/gtest.h>

#include "bridge_files/bridge_files.h"
#include "outbox.h"
#include "tools_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velto::Json;

class SenderAccountsTest : public velto_mcp_test::ToolStoreTest {
 protected:
  // A file of instances/ written `age` ago.
  void presence_file(const std::string& name, const Json& record, std::chrono::seconds age = 0s) {
    const fs::path path = bridge_files::instances_dir(home_.velto_home()) / name;
    velto_testing::write_file(path, record.dump());
    // The time is set back after the write, because writing the file would set it to now again.
    // The age of the file is what decides whether its record still counts as online.
    fs::last_write_time(path, std::chrono::file_clock::now() - age);
  }
  // Keeps the order of the answer, so comparing the result also checks how the tool sorts.
  std::vector<std::string> ids(const Json& accounts) {
    std::vector<std::string> out;
    for (const auto& a : accounts) out.push_back(a["connectionId"]);
    return out;
  }
};

TEST_F(SenderAccountsTest, AccountsWithTheirCapabilities) {
  // The rows are inserted out of order on purpose: the answer runs by platform name, from imessage
  // to tinder. The two slack rows differ in status, so c_old shows up only when disconnected
  // accounts are asked for. The states needs_session, pending and reconnecting are listed by
  // default.
  sql("INSERT INTO connections (id, platform, status, method, label, display_name, handle, created_at) VALUES "
      "('c_ig', 'instagram', 'active', 'extension', NULL, NULL, 'me_ig', '2024-01-02'), "
      "('c_im', 'imessage', 'needs_session', 'local', NULL, 'Me', 'h', '2024-01-01'), "
      "('c_ti', 'tinder', 'pending', 'extension', NULL, NULL, NULL, '2024-01-01'), "
      "('c_li', 'linkedin', 'active', 'manual', 'Pro', 'P', 'p', '2024-01-01'), "
      "('c_old', 'slack', 'disconnected', 'extension', 'Old', NULL, NULL, '2024-01-01'), "
      "('c_sl', 'slack', 'reconnecting', 'Extension', 'Work', NULL, NULL, '2024-02-01')");
  struct Case {
    Json args;
    std::vector<std::string> want;
  };
  // Arguments of the wrong type count as absent: the text "true" does not switch the flag on, and
  // the number 5 as platform filters nothing. A platform of the right type is matched by exact
  // case, so Slack finds no account and gives an empty list, not an error.
  const std::vector<Case> cases = {
      {Json::object(), {"c_im", "c_ig", "c_li", "c_sl", "c_ti"}},
      {{{"includeDisconnected", true}}, {"c_im", "c_ig", "c_li", "c_old", "c_sl", "c_ti"}},
      {{{"includeDisconnected", "true"}}, {"c_im", "c_ig", "c_li", "c_sl", "c_ti"}},
      {{{"platform", "slack"}}, {"c_sl"}},
      {{{"platform", "slack"}, {"includeDisconnected", true}}, {"c_old", "c_sl"}},
      {{{"platform", 5}}, {"c_im", "c_ig", "c_li", "c_sl", "c_ti"}},
      {{{"platform", "Slack"}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(ok("list_sender_accounts", c.args)), c.want) << c.args;

  struct Expect {
    std::string name;
    Json capabilities;
  };
  // The name is the first one present of label, display name, handle and platform: c_li takes Pro
  // over P, c_im takes Me over h, c_ig falls back to its handle and c_ti to its platform.
  // Capabilities depend on platform and method: tinder has no send, instagram adds follow, and the
  // method extension adds browser_session while local adds local.
  const std::map<std::string, Expect> expected = {
      {"c_ig", {"me_ig", {"read", "send", "follow", "browser_session"}}},
      {"c_im", {"Me", {"read", "send", "local"}}},
      {"c_ti", {"tinder", {"read", "browser_session"}}},
      {"c_li", {"Pro", {"read", "send"}}},
      {"c_sl", {"Work", {"read", "send"}}},  // the method's case counts
  };
  for (const auto& account : ok("list_sender_accounts")) {
    // An account that is not in the map makes at() throw, so an unexpected extra row fails the
    // test too.
    const auto& want = expected.at(account["connectionId"]);
    EXPECT_EQ(account["name"], want.name) << account;
    EXPECT_EQ(account["capabilities"], want.capabilities) << account;
    // No connection_sources rows were inserted, and the field must then be an empty array, not
    // null.
    EXPECT_EQ(account["sources"], Json::array()) << account;
  }
}

TEST_F(SenderAccountsTest, SourcesCarryTheirPresence) {
  sql("INSERT INTO connections (id, platform, external_id, workspace_hint, label, category, status, method, handle, "
      "display_name, profile_url, enabled, created_at) VALUES ('c_sl', 'slack', 'T1', 'acme', NULL, 'work', 'active', "
      "'extension', NULL, 'Ann', 'https://acme.slack.com', 0, '2024-01-01')");
  // C3 belongs to another connection, so conversationCount must be 2 and not 3.
  sql("INSERT INTO conversations (platform, conversation_id, connection_id) VALUES ('slack', 'C1', 'c_sl'), "
      "('slack', 'C2', 'c_sl'), ('slack', 'C3', 'other')");
  // The expected sources come in this same order: the primary one first, then the NULL profile,
  // then the other profiles by name.
  sql("INSERT INTO connection_sources (connection_id, chrome_profile_id, account_id, is_primary, last_fetched) VALUES "
      "('c_sl', 'p_old', 'U1', 1, '2024-05-01T00:00:00Z'), ('c_sl', NULL, NULL, 0, NULL), "
      "('c_sl', 'p_dup', NULL, 0, NULL), ('c_sl', 'p_fresh', 'U2', 0, NULL), ('c_sl', 'p_stem', NULL, 0, NULL), "
      "('c_sl', 'p_txt', NULL, 0, NULL)");
  // The second key is the label prefix with nothing after it. The source whose profile is NULL
  // must not pick up 'nobody' through it, so its label is expected to be null.
  sql("INSERT INTO settings (key, value) VALUES ('source_label:p_fresh', 'Laptop'), ('source_label:', 'nobody')");
  // A record 60 s old still counts as online and one 91 s old does not, so the two files enclose
  // the age limit from both sides.
  presence_file("p_fresh.json", {{"online", true}, {"profileId", "p_fresh"}, {"version", "1.2"}, {"lastSeen", "t1"}},
                60s);
  // The version is a number here, not text, and is expected as null. The lastSeen value of the
  // stale record is still passed on.
  presence_file("p_old.json", {{"online", true}, {"profileId", "p_old"}, {"version", 3}, {"lastSeen", "t0"}}, 91s);
  // Without a profileId in the record, the file name without .json serves as the profile.
  presence_file("p_stem.json", {{"online", true}});
  // The record names p_txt and says online, but the file does not end in .json, so the source must
  // stay offline.
  presence_file("p_txt.txt", {{"online", true}, {"profileId", "p_txt"}});
  presence_file("a_dup.json", {{"online", true}, {"profileId", "p_dup"}, {"version", "a"}});
  presence_file("b_dup.json", {{"online", false}, {"profileId", "p_dup"}, {"version", "b"}});
  // Of the two records of p_dup the one the folder lists later counts.
  std::string later_dup;
  // The order of a directory listing is unspecified, so the test walks the folder itself and keeps
  // the last match. The first letter of that name, a or b, equals the version in the record, and
  // only record a says online.
  for (const auto& e : fs::directory_iterator(bridge_files::instances_dir(home_.velto_home()))) {
    const std::string name = e.path().filename();
    if (name.ends_with("_dup.json")) later_dup = name.substr(0, 1);
  }

  // Spells out all eight keys, so a key the tool leaves out differs from one it sets to null.
  auto source = [](Json profile, Json account, bool primary, Json fetched, Json label, bool online, Json version,
                   Json seen) {
    return Json{{"chromeProfileId", profile}, {"accountId", account}, {"isPrimary", primary},
                {"lastFetched", fetched}, {"label", label}, {"online", online}, {"version", version},
                {"lastSeen", seen}};
  };
  const Json want = Json::array({Json{
      {"connectionId", "c_sl"}, {"platform", "slack"}, {"externalId", "T1"}, {"workspaceHint", "acme"},
      {"label", nullptr}, {"category", "work"}, {"status", "active"}, {"method", "extension"}, {"handle", nullptr},
      {"displayName", "Ann"}, {"name", "Ann"}, {"profileUrl", "https://acme.slack.com"}, {"enabled", false},
      {"conversationCount", 2}, {"capabilities", {"read", "send", "browser_session"}},
      {"sources", Json::array({
                      // Said online, but the record is 91 s old.
                      source("p_old", "U1", true, "2024-05-01T00:00:00Z", nullptr, false, nullptr, "t0"),
                      source(nullptr, nullptr, false, nullptr, nullptr, false, nullptr, nullptr),
                      source("p_dup", nullptr, false, nullptr, nullptr, later_dup == "a", later_dup, nullptr),
                      source("p_fresh", "U2", false, nullptr, "Laptop", true, "1.2", "t1"),
                      source("p_stem", nullptr, false, nullptr, nullptr, true, nullptr, nullptr),
                      source("p_txt", nullptr, false, nullptr, nullptr, false, nullptr, nullptr),
                  })}}});
  EXPECT_EQ(ok("list_sender_accounts"), want);
  // The records themselves are left as they were.
  EXPECT_EQ(Json::parse(velto_testing::read_file(bridge_files::instances_dir(home_.velto_home()) / "p_old.json"))
                ["online"],
            true);
}

// Every column of the connection and its source holds its own value, so a field read from
// another's column fails.
TEST_F(SenderAccountsTest, EachAccountFieldComesFromItsOwnColumn) {
  // Platform, status and method hold real values because the tool interprets them; the other text
  // columns can hold any distinct word. The name repeats the label, which wins over 'dn' and
  // 'hdl'.
  sql("INSERT INTO connections (id, platform, external_id, workspace_hint, label, category, status, method, handle, "
      "display_name, profile_url, enabled) VALUES ('c', 'slack', 'ext', 'hint', 'lbl', 'cat', 'active', 'local', "
      "'hdl', 'dn', 'url', 1)");
  sql("INSERT INTO conversations (platform, conversation_id, connection_id) VALUES ('slack', 'C1', 'c'), "
      "('slack', 'C2', 'c')");
  // No presence file exists for 'prof', so online is false while version and lastSeen are null.
  sql("INSERT INTO connection_sources (connection_id, chrome_profile_id, account_id, is_primary, last_fetched) VALUES "
      "('c', 'prof', 'acc', 1, 'fetched')");
  sql("INSERT INTO settings (key, value) VALUES ('source_label:prof', 'lab')");
  EXPECT_EQ(ok("list_sender_accounts"), Json::parse(R"([{"capabilities":["read","send","local"],"category":"cat",
    "connectionId":"c","conversationCount":2,"displayName":"dn","enabled":true,"externalId":"ext","handle":"hdl",
    "label":"lbl","method":"local","name":"lbl","platform":"slack","profileUrl":"url","sources":[{"accountId":"acc",
    "chromeProfileId":"prof","isPrimary":true,"label":"lab","lastFetched":"fetched","lastSeen":null,"online":false,
    "version":null}],"status":"active","workspaceHint":"hint"}])"));
}

TEST_F(SenderAccountsTest, StoreErrorsAreBare) {
  // The NULL id makes reading column 0 fail. The full text is compared, so nothing may be put in
  // front of the store's own error.
  sql("INSERT INTO connections (id, platform, status) VALUES (NULL, 'slack', 'active')");
  EXPECT_EQ(err("list_sender_accounts"), "Invalid column type Null at index: 0, name: id");
  // The same tool worked on the fixture's store a moment ago and must now fail on opening, so the
  // changed path has to take effect for a call made after it.
  use_missing_store();
  EXPECT_TRUE(err("list_sender_accounts").starts_with(velto_mcp_test::kCannotOpen));
}

}  // namespace
