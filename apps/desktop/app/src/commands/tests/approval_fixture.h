// The store behind the approval and executor suites: the Slack workspace of SlackInbox,
// an Instagram account served by the same browser profile, a Gmail inbox with one thread,
// and a Messages database under the test's HOME, with the fake gog and osascript in place
// (each logs its argument lists). Actions are added one by one. Not thread-safe.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "connectors/tests/fake_gog.h"
#include "connectors/tests/imessage_fixture.h"
#include "local_state/connections.h"
#include "core/tests/fake_app.h"
#include "slack_inbox_fixture.h"
#include "velto_testing/child.h"

namespace commands_testing {

namespace fs = std::filesystem;

class ApprovalStore : public SlackInbox {
 protected:
  void SetUp() override {
    SlackInbox::SetUp();
    seed(R"SQL(
      INSERT INTO connections (id, platform, status, method) VALUES ('conn_insta', 'instagram', 'active', 'extension');
      INSERT INTO connection_sources (connection_id, chrome_profile_id, is_primary) VALUES ('conn_insta', 'work', 1);
      INSERT INTO conversations (platform, conversation_id, account_id, subject, name)
      VALUES ('email', 't1', 'email:b@x.com', 'Hello', 'Bob');
      INSERT INTO messages (platform, conversation_id, message_id, sender_id, is_from_me, timestamp)
      VALUES ('email', 't1', 'm1', 'bob@y.com', 0, '2026-01-01T00:00:00.000Z');
    )SQL");
    auto db = local_state::init();
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(local_state::ensure_local_connection(*db, "email", "b@x.com", "Gmail", "b@x.com", "email:b@x.com"));
    imessage_testing::make_chat_db(home.home(), "INSERT INTO chat (ROWID, guid) VALUES (42, 'iMessage;-;+4791234567');");
    fs::create_directories(bin_);
    fs::create_symlink(FAKE_OSASCRIPT, bin_ / "osascript");
  }

  // One proposed action of the given columns (SQL values), old enough for the send policy.
  void action(const std::string& id, const std::string& type, const std::string& platform,
              const std::string& target, const std::string& payload, const std::string& status = "proposed",
              const std::string& more_columns = "", const std::string& more_values = "") {
    seed("INSERT INTO actions (id, created_by, type, source_platform, target_ref, payload, status, created_at, "
         "updated_at" + more_columns + ") VALUES ('" + id + "', 'quarn', '" + type + "', " + platform + ", " + target +
         ", " + payload + ", '" + status + "', '2026-01-01 00:00:00', '2026-01-01 00:00:00'" + more_values + ")");
  }
  static std::string approve(const std::string& id, bool yes = true) {
    return Json{{"cmd", "approve_action"}, {"args", {{"id", id}, {"approve", yes}}}}.dump();
  }
  // status, result and error as stored.
  Json stored(const std::string& id) {
    auto r = rows("SELECT status, result, error FROM actions WHERE id = '" + id + "'");
    return r.empty() ? Json() : r[0];
  }
  // Gmail sends answered with `message_id`; held until `release` exists when one is given.
  void gmail_sends(const std::string& message_id, const std::optional<fs::path>& release = std::nullopt) {
    Json rule = {{"argv", {"--account=b@x.com", "--json", "gmail", "send"}},
                 {"prefix", true},
                 {"stdout", Json{{"messageId", message_id}}.dump()}};
    if (release) rule["wait_for"] = release->string();
    gog_.script(Json::array({rule}));
  }
  // How many of gog's runs were sends.
  size_t sends() {
    size_t n = 0;
    for (const auto& call : gog_.calls()) n += std::find(call.begin(), call.end(), "send") != call.end();
    return n;
  }
  // The reply of a harness, skipping the ready line and events.
  static Json answer(velto_testing::Child& harness) {
    while (auto line = harness.next_line(std::chrono::seconds(60))) {
      auto value = Json::parse(*line);
      if (!value.contains("ready") && !value.contains("event")) return value;
    }
    return Json();
  }
  std::vector<Json> osascript_runs() {
    std::vector<Json> out;
    std::ifstream in(osascript_log_);
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }

  const fs::path bin_ = home.root() / "bin";
  const fs::path osascript_log_ = home.root() / "osascript.log";
  const fs::path osascript_answer_ = home.root() / "osascript-answer";
  velto_testing::ScopedEnv path_{"PATH", bin_.string() + ":" + std::getenv("PATH")};
  velto_testing::ScopedEnv log_env_{"FAKE_OSASCRIPT_LOG", osascript_log_.string()};
  velto_testing::ScopedEnv answer_env_{"FAKE_OSASCRIPT_ANSWER", osascript_answer_.string()};
  gog_testing::FakeGog gog_{home.root()};
};
// The same store, opened as the application's state of a recording application, for the
// commands that take the application (the executor, the transports).
class ManagedStore : public ApprovalStore {
 protected:
  void SetUp() override {
    ApprovalStore::SetUp();
    auto db = local_state::init();
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(app_.states().manage(std::make_unique<velto_app::AppState>(std::move(*db))));
  }

  shell_testing::RecordingApp app_;
};

inline Json send_message(const std::string& id, const std::string& conversation, const std::string& platform,
                  const std::string& text, const Json& hint) {
  return {{"actionId", id},       {"conversationId", conversation}, {"platform", platform},
          {"text", text},         {"type", "send_message"},         {"workspaceHint", hint}};
}

}  // namespace commands_testing
