// The connection, source-label and endpoint commands as the page reaches them, through the
// headless harness: each command's answer, what it stored, and whether it sent every
// browser profile with a presence record its plan.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "bridge_files/bridge_files.h"
#include "local_state/open.h"
#include "local_state_testing/store_fixture.h"
#include "velto_testing/testing.h"

namespace {

using velto::Json;
namespace fs = std::filesystem;

// Every test goes through step(), which empties the outbox, runs one command and notes whether
// plans were written. The store lives on between the steps of a test, so later steps see what
// earlier ones saved.
class ConnectionCommands : public velto_testing::HarnessStore {
 protected:
  // Two readable presence records and one that is not JSON. The broken one must neither stop the
  // plans for the other two nor get a plan of its own.
  ConnectionCommands() : HarnessStore(VELTO_COMMAND_HARNESS) {
    const fs::path instances = bridge_files::instances_dir(home.velto_home());
    velto_testing::write_file(instances / "work.json", R"({"profileId":"work"})");
    velto_testing::write_file(instances / "home.json", R"({"profileId":"home"})");
    velto_testing::write_file(instances / "broken.json", "not json");
  }

  struct Step {
    Json answer;
    bool planned = false;  // a plan file for every profile with a presence record
  };

  // One command on an empty outbox.
  Step step(const std::string& name, const Json& args) {
    // The outbox is removed before the command, so any plan found afterwards was written by this
    // command. It may also be missing afterwards, when nothing was written, which is why its
    // existence is tested before it is listed.
    const fs::path outbox = bridge_files::outbox_dir(home.velto_home());
    fs::remove_all(outbox);
    Step s{run({Json{{"cmd", name}, {"args", args}}.dump()})[0]};
    std::set<std::string> plans;
    if (fs::exists(outbox))
      for (const auto& e : fs::directory_iterator(outbox)) plans.insert(e.path().filename().string());
    // Plans go to both profiles or to neither. A single file, or one for the broken record, fails
    // the check instead of passing as "not planned".
    const std::set<std::string> every = {"plan-home.json", "plan-work.json"};
    EXPECT_TRUE(plans.empty() || plans == every) << name << " wrote " << plans.size() << " files";
    s.planned = plans == every;
    if (s.planned) {
      auto plan = Json::parse(velto_testing::read_file(bridge_files::plan_path(home.velto_home(), "work")));
      EXPECT_EQ(plan["type"], "set_state") << name;
    }
    return s;
  }

  std::string id_of(const Step& s) { return s.answer.at("ok").at("id"); }

  Json listed(const std::string& id) {
    // The list is copied out before the loop, because the Step it belongs to is a temporary that
    // is gone by the next statement. This lookup is a step of its own and clears the outbox, so a
    // caller takes planned from the Step it already has.
    const Json all = step("list_connections", Json::object()).answer["ok"];
    for (const auto& c : all)
      if (c["id"] == id) return c;
    return nullptr;
  }
};

TEST_F(ConnectionCommands, AddConnection) {
  // The hint is reduced from a pasted address to the workspace name: the spaces, the scheme, the
  // path and the rest of the host go, and Acme-Team becomes acme-team. With no label given, the
  // label takes the same value.
  auto slack = step("add_connection",
                    {{"platform", "slack"}, {"workspaceHint", "  https://Acme-Team.Slack.com/archives/C1 "}});
  ASSERT_TRUE(slack.answer.contains("ok")) << slack.answer;
  EXPECT_TRUE(slack.planned);
  const Json& r = slack.answer["ok"];
  EXPECT_EQ(r["workspaceHint"], "acme-team");
  EXPECT_EQ(r["label"], "acme-team");
  EXPECT_EQ(r["method"], "extension");
  EXPECT_EQ(r["status"], "pending");
  EXPECT_TRUE(r["id"].get<std::string>().starts_with("conn_"));

  struct Case {
    Json args;
    Json hint, label, method;
    Json sources;  // the chrome profile ids of the new connection's sources
  };
  // A given label wins over the hint, and LinkedIn keeps no workspace hint at all. A profile id is
  // trimmed first: three spaces leave nothing, so no source is made, while " work " becomes the
  // source "work", primary because it is the first.
  const std::vector<Case> cases = {
      {{{"platform", "slack"}, {"workspaceHint", "acme"}, {"label", "Work"}}, "acme", "Work", "extension",
       Json::array()},
      {{{"platform", "linkedin"}, {"workspaceHint", "acme"}}, nullptr, nullptr, "extension", Json::array()},
      {{{"platform", "x"}, {"method", "local"}, {"profileId", "   "}}, nullptr, nullptr, "local", Json::array()},
      {{{"platform", "x"}, {"profileId", " work "}, {"category", "social"}}, nullptr, nullptr, "extension",
       Json::array({"work"})},
  };
  for (const auto& c : cases) {
    auto s = step("add_connection", c.args);
    ASSERT_TRUE(s.answer.contains("ok")) << c.args << " " << s.answer;
    EXPECT_TRUE(s.planned) << c.args;
    EXPECT_EQ(s.answer["ok"]["workspaceHint"], c.hint) << c.args;
    EXPECT_EQ(s.answer["ok"]["label"], c.label) << c.args;
    EXPECT_EQ(s.answer["ok"]["method"], c.method) << c.args;
    Json sources = Json::array();
    const Json view = listed(id_of(s));
    for (const auto& src : view["sources"]) {
      sources.push_back(src["chromeProfileId"]);
      EXPECT_EQ(src["isPrimary"], true);
    }
    EXPECT_EQ(sources, c.sources) << c.args;
  }

  // A profile the store refuses: the connection stays declared, and no plan goes out.
  auto refused = step("add_connection", {{"platform", "x"}, {"label", "Refused"}, {"profileId", "local"}});
  EXPECT_EQ(refused.answer, (Json{{"error", "A Chrome profile id is required"}}));
  EXPECT_FALSE(refused.planned);
  // The error answer carries no connection id, so the connection is found by its label. Each
  // comparison adds 0 or 1, and the sum must be 1: it was stored, and just once.
  int declared = 0;
  const Json all = step("list_connections", Json::object()).answer["ok"];
  for (const auto& c : all) declared += c["label"] == "Refused";
  EXPECT_EQ(declared, 1);
}

TEST_F(ConnectionCommands, UpdateRemoveAndPrimary) {
  auto added = step("add_connection", {{"platform", "slack"}, {"label", "L"}, {"profileId", "work"}});
  const std::string id = id_of(added);
  // The second source is inserted directly as not primary, so the connection has "work" and "home"
  // to choose between when set_primary_source is tried.
  seed("INSERT INTO connection_sources (connection_id, chrome_profile_id, is_primary) VALUES ('" + id +
       "', 'home', 0)");

  struct Case {
    std::string name;
    Json args;
    Json answer;
    bool planned;
    std::vector<std::pair<std::string, Json>> after;  // keys of the listed connection
  };
  const std::string invalid = "Invalid update: ";
  // The cases run in order on one connection and build on each other. A null leaves its field
  // alone, so label "L" survives. In the array form label, enabled and workspaceHint are the
  // first, third and fifth values. A refused update changes nothing and sends no plan, but an
  // unknown key or an unknown id is answered "ok" and still sends one.
  const std::vector<Case> cases = {
      {"update_connection", {{"id", id}, {"update", {{"label", nullptr}, {"status", "active"}}}}, {{"ok", nullptr}},
       true, {{"label", "L"}, {"status", "active"}}},
      {"update_connection", {{"id", id}, {"update", {{"enabled", "no"}}}},
       {{"error", invalid + R"(Connection update: "enabled" must be a boolean)"}}, false, {{"enabled", true}}},
      {"update_connection", {{"id", id}, {"update", Json::array({"Arr", nullptr, false, nullptr, "ws"})}},
       {{"ok", nullptr}}, true, {{"label", "Arr"}, {"enabled", false}, {"workspaceHint", "ws"}, {"status", "active"}}},
      {"update_connection", {{"id", id}, {"update", Json::array({"Four", nullptr, true, nullptr})}},
       {{"error", invalid + "Connection update: an array must hold 5 values, not 4"}}, false, {{"label", "Arr"}}},
      {"update_connection", {{"id", id}, {"update", "label"}},
       {{"error", invalid + "Connection update must be an object or an array of 5 values"}}, false, {}},
      {"update_connection", {{"id", id}, {"update", {{"other", 1}}}}, {{"ok", nullptr}}, true, {{"label", "Arr"}}},
      {"update_connection", {{"id", "conn_none"}, {"update", {{"label", "x"}}}}, {{"ok", nullptr}}, true, {}},
      {"set_primary_source", {{"connectionId", id}, {"chromeProfileId", "home"}}, {{"ok", nullptr}}, true, {}},
      {"remove_connection", {{"id", id}}, {{"ok", nullptr}}, true, {{"status", "disconnected"}, {"enabled", false}}},
  };
  for (const auto& c : cases) {
    auto s = step(c.name, c.args);
    EXPECT_EQ(s.answer, c.answer) << c.name << " " << c.args;
    EXPECT_EQ(s.planned, c.planned) << c.name << " " << c.args;
    const Json now = listed(id);
    for (const auto& [key, want] : c.after) EXPECT_EQ(now[key], want) << c.name << " " << c.args << " " << key;
  }
  std::map<std::string, bool> primary;
  const Json removed = listed(id);
  for (const auto& src : removed["sources"]) primary[src["chromeProfileId"]] = src["isPrimary"];
  EXPECT_EQ(primary, (std::map<std::string, bool>{{"home", true}, {"work", false}}));  // sources stay after removal

  // A profile that does not serve the connection leaves it with no primary.
  EXPECT_TRUE(step("set_primary_source", {{"connectionId", id}, {"chromeProfileId", "elsewhere"}}).planned);
  // An unknown profile is not refused. The old primary is cleared and no source takes its place,
  // while both sources remain.
  const Json unserved = listed(id);
  ASSERT_EQ(unserved["sources"].size(), 2u);
  for (const auto& src : unserved["sources"]) EXPECT_EQ(src["isPrimary"], false);
}

TEST_F(ConnectionCommands, LabelsAndEndpointsSendNoPlan) {
  seed("INSERT INTO conversations (platform, conversation_id, name) VALUES ('slack', 'D9', 'Helper')");
  auto label = step("set_source_label", {{"profileId", "work"}, {"label", "Work laptop"}});
  EXPECT_EQ(label.answer, (Json{{"ok", nullptr}}));
  EXPECT_FALSE(label.planned);
  // An empty label is stored as an empty string and does not remove the entry, as the listing
  // after it shows.
  EXPECT_FALSE(step("set_source_label", {{"profileId", "home"}, {"label", ""}}).planned);
  EXPECT_EQ(step("list_source_labels", Json::object()).answer, (Json{{"ok", {{"home", ""}, {"work", "Work laptop"}}}}));

  auto bot = step("add_endpoint", {{"name", "Helper"}, {"platform", "slack"}, {"conversationId", "D9"}});
  ASSERT_TRUE(bot.answer.contains("ok")) << bot.answer;
  EXPECT_FALSE(bot.planned);
  EXPECT_EQ(bot.answer["ok"]["kind"], "bot");
  const std::string ep = bot.answer["ok"]["id"];
  EXPECT_TRUE(ep.starts_with("ep_"));
  auto agent = step("add_endpoint", {{"name", "Agent"}, {"platform", "email"}, {"kind", "agent"},
                                     {"capabilities", "reply"}});
  EXPECT_EQ(agent.answer["ok"]["kind"], "agent");

  auto names = [&] {
    std::vector<std::string> out;
    const Json all = step("list_endpoints", Json::object()).answer["ok"];
    for (const auto& e : all) out.push_back(e["name"]);
    return out;
  };
  // Agent was added last but is listed first, so the order does not follow insertion. Once Helper
  // is disabled it drops out of this listing altogether.
  EXPECT_EQ(names(), (std::vector<std::string>{"Agent", "Helper"}));
  auto off = step("update_endpoint", {{"id", ep}, {"enabled", false}, {"capabilities", "triage"}});
  EXPECT_FALSE(off.planned);
  EXPECT_EQ(off.answer["ok"]["enabled"], false);
  EXPECT_EQ(off.answer["ok"]["name"], "Helper");  // absent: kept
  EXPECT_EQ(off.answer["ok"]["capabilities"], "triage");
  EXPECT_EQ(names(), (std::vector<std::string>{"Agent"}));
  // An unknown endpoint is an error, because the command answers with the updated record and has
  // none to load. An unknown connection above was answered "ok".
  auto missing = step("update_endpoint", {{"id", "ep_none"}, {"name", "x"}});
  ASSERT_TRUE(missing.answer.contains("error")) << missing.answer;
  EXPECT_TRUE(missing.answer["error"].get<std::string>().starts_with("Failed to load endpoint: "));

  // The conversation's kind is read straight from the store. It was inserted without one, and
  // adding the endpoint for D9 made it "bot"; disabling that endpoint later did not undo it.
  auto db = local_state::init();
  ASSERT_TRUE(db) << db.error();
  auto st = db->prepare("SELECT kind FROM conversations WHERE conversation_id = 'D9'");
  ASSERT_TRUE(st && st->step().value_or(false));
  EXPECT_EQ(st->text(0), "bot");
}

}  // namespace
