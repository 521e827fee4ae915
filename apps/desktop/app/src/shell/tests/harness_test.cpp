// Commands through the real dispatcher and table, as the page reaches them: the headless
// harness answers one invocation per line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "velto/json.h"
#include "velto_testing/harness.h"
#include "velto_testing/testing.h"

namespace {

using velto::Json;

velto_testing::HarnessRun run_harness(const std::vector<std::string>& lines, const std::filesystem::path& base) {
  return velto_testing::run_command_harness(VELTO_COMMAND_HARNESS, lines, base);
}

struct Case {
  std::string line;
  std::string want;  // {"ok":…} or {"error":…} as compact JSON
};

// Sends every case's line to one harness run, in order, and compares each answer with its want.
void expect_answers(const std::vector<Case>& cases, const std::filesystem::path& base) {
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(c.line);
  auto run = run_harness(lines, base);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(run.answers.size(), cases.size()) << run.err;
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(run.answers[i].dump(), cases[i].want) << cases[i].line;
}

TEST(Harness, DispatchAndSettingsTable) {
  velto_testing::TestHome home;
  const std::string missing_key = "invalid args `key` for command `get_setting`: command get_setting missing required key key";
  const std::vector<Case> cases = {
      {R"({"cmd":"get_setting","args":{"key":"draft_tone"}})", R"({"ok":null})"},
      {R"({"cmd":"set_setting","args":{"key":"draft_tone","value":"warm"}})", R"({"ok":null})"},
      {R"({"cmd":"get_setting","args":{"key":"draft_tone"}})", R"({"ok":"warm"})"},
      {R"({"cmd":"set_setting","args":{"key":"draft_signature","value":""}})", R"({"ok":null})"},
      {R"({"cmd":"get_setting","args":{"key":"draft_signature"}})", R"({"ok":""})"},
      // extra keys and keys named like injected parameters are ignored
      {R"({"cmd":"get_setting","args":{"key":"draft_tone","state":"x","app":1,"wa":null}})", R"({"ok":"warm"})"},
      // names: exact and case-sensitive
      {R"({"cmd":"Get_setting","args":{"key":"k"}})", R"({"error":"Command Get_setting not found"})"},
      {R"({"cmd":"get_setting ","args":{"key":"k"}})", R"({"error":"Command get_setting  not found"})"},
      {R"({"cmd":"no_such_command_here"})", R"({"error":"Command no_such_command_here not found"})"},
      // missing versus null versus wrong type
      {R"({"cmd":"get_setting","args":{}})", Json{{"error", missing_key}}.dump()},
      {R"({"cmd":"get_setting"})", Json{{"error", missing_key}}.dump()},
      {R"({"cmd":"get_setting","args":{"Key":"draft_tone"}})", Json{{"error", missing_key}}.dump()},
      {R"({"cmd":"get_setting","args":[1,2]})", Json{{"error", missing_key}}.dump()},
      {R"({"cmd":"get_setting","args":{"key":null}})",
       R"({"error":"invalid args `key` for command `get_setting`: invalid type: null, expected a string"})"},
      {R"({"cmd":"get_setting","args":{"key":5}})",
       R"({"error":"invalid args `key` for command `get_setting`: invalid type: integer `5`, expected a string"})"},
      // the first failing parameter, in declared order
      {R"({"cmd":"set_setting","args":{}})",
       R"({"error":"invalid args `key` for command `set_setting`: command set_setting missing required key key"})"},
      {R"({"cmd":"set_setting","args":{"key":"draft_tone","value":true}})",
       R"({"error":"invalid args `value` for command `set_setting`: invalid type: boolean `true`, expected a string"})"},
      {R"({"cmd":"set_setting","args":{"key":"k"},"bytes":true})",
       R"({"error":"invalid args `key` for command `set_setting`: command set_setting expected a value for key key but the IPC call used a bytes payload"})"},
      // the refused writes changed nothing
      {R"({"cmd":"get_setting","args":{"key":"draft_tone"}})", R"({"ok":"warm"})"},
  };
  expect_answers(cases, home.velto_home());
}

// Integer and optional keys, and which key an error names, on commands of the table itself.
TEST(Harness, ArgumentKindsAndTheFirstFailingKeyOnTableCommands) {
  velto_testing::TestHome home;
  auto e = [](const char* key, const char* cmd, const std::string& cause) {
    return Json{{"error", "invalid args `" + std::string(key) + "` for command `" + cmd + "`: " + cause}}.dump();
  };
  const std::vector<Case> cases = {
      // an optional integer: null and absent are the default; a number of the wrong form is not
      {R"({"cmd":"list_actions","args":{"limit":null}})", R"({"ok":[]})"},
      {R"({"cmd":"list_actions","args":{"status":null,"limit":3}})", R"({"ok":[]})"},
      {R"({"cmd":"list_actions","args":{"limit":"5"}})", e("limit", "list_actions", "invalid type: string \"5\", expected i64")},
      {R"({"cmd":"list_actions","args":{"limit":5.0}})", e("limit", "list_actions", "invalid type: floating point `5.0`, expected i64")},
      {R"({"cmd":"list_actions","args":{"limit":9223372036854775808}})",
       e("limit", "list_actions", "invalid value: integer `9223372036854775808`, expected i64")},
      // two bad keys: the one declared first is named
      {R"({"cmd":"list_actions","args":{"limit":"x","status":7}})", e("status", "list_actions", "invalid type: integer `7`, expected a string")},
      // an optional key sent as null is passed over; a wrong type in it is named before a later missing key
      {R"({"cmd":"add_action","args":{"createdBy":null}})",
       e("actionType", "add_action", "command add_action missing required key actionType")},
      {R"({"cmd":"add_action","args":{"createdBy":5}})", e("createdBy", "add_action", "invalid type: integer `5`, expected a string")},
      {R"({"cmd":"add_action","args":{"action_type":"reply"}})",
       e("actionType", "add_action", "command add_action missing required key actionType")},
      {R"({"cmd":"cancel_action","args":{"ID":"act_1"}})", e("id", "cancel_action", "command cancel_action missing required key id")},
      {R"({"cmd":"update_action_payload","args":{}})",
       e("id", "update_action_payload", "command update_action_payload missing required key id")},
      {R"({"cmd":"update_action_payload","args":{"id":"act_1"}})",
       e("payload", "update_action_payload", "command update_action_payload missing required key payload")},
      // none of the refusals recorded anything
      {R"({"cmd":"list_actions"})", R"({"ok":[]})"},
  };
  expect_answers(cases, home.velto_home());
}

TEST(Harness, DataPathsNameTheBaseDirectory) {
  velto_testing::TestHome home;
  auto run = run_harness({R"({"cmd":"get_data_paths","args":{}})"}, home.velto_home());
  ASSERT_EQ(run.answers.size(), 1u) << run.err;
  const auto& ok = run.answers[0]["ok"];
  EXPECT_EQ(ok["veltoDir"], home.velto_home().string());
  EXPECT_EQ(ok["dataDir"], (home.velto_home() / "data").string());
  // No agent server beside the harness, so none installed and none named.
  EXPECT_TRUE(ok["mcpProgram"].is_null()) << ok.dump();
  EXPECT_EQ(ok.size(), 5u);
  // The setup step made the store.
  EXPECT_TRUE(std::filesystem::exists(home.db_path()));
}

TEST(Harness, AnUnusableBaseDirectoryStopsStartUp) {
  velto_testing::TestHome home;
  // A file where the base directory should be: no folder, no store.
  velto_testing::write_file(home.root() / "blocked", "not a folder");
  auto run = run_harness({R"({"cmd":"get_data_paths"})"}, home.root() / "blocked");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.answers.empty());
  EXPECT_NE(run.err.find("Failed to initialize database"), std::string::npos) << run.err;
}

TEST(Harness, MalformedLinesGetAnErrorAndTheHarnessGoesOn) {
  velto_testing::TestHome home;
  auto run = run_harness({"not json", R"({"args":{}})", R"({"cmd":"get_setting","args":{"key":"x"}})"}, home.velto_home());
  ASSERT_EQ(run.answers.size(), 3u) << run.err;
  EXPECT_TRUE(run.answers[0].contains("error"));
  EXPECT_TRUE(run.answers[1].contains("error"));
  EXPECT_EQ(run.answers[2].dump(), R"({"ok":null})");
}

}  // namespace
