// The store behind the triage and Later suites, reached through the headless harness: a
// Slack workspace "acme" whose browser profile "work" is primary, a paused Slack account
// without a usable browser, conversations with messages of known timestamps, and the
// outbox read back file by file. Not thread-safe.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "local_state/open.h"
#include "local_state_testing/store_fixture.h"
#include "velto/json.h"
#include "velto_testing/testing.h"

namespace commands_testing {

using velto::Json;

class SlackInbox : public velto_testing::HarnessStore {
 protected:
  SlackInbox() : HarnessStore(VELTO_COMMAND_HARNESS) {}

  void SetUp() override {
    // Message ids sort the other way from their timestamps, so "newest" can only mean by time.
    seed(R"SQL(
      INSERT INTO connections (id, platform, status, method, workspace_hint)
      VALUES ('conn_acme', 'slack', 'active', 'extension', 'acme'),
             ('conn_paused', 'slack', 'paused', 'extension', 'old');
      INSERT INTO connection_sources (connection_id, chrome_profile_id, is_primary)
      VALUES ('conn_acme', 'spare', 0), ('conn_acme', 'work', 1), ('conn_paused', 'gone', 1);
      INSERT INTO conversations (platform, conversation_id, name, connection_id, last_activity_at)
      VALUES ('slack', 'C1', 'general', 'conn_acme', '2026-06-03T00:00:00Z'),
             ('slack', 'C2', 'quiet', 'conn_acme', '2026-06-02T00:00:00Z'),
             ('slack', 'C3', 'archive', 'conn_paused', '2026-06-01T00:00:00Z'),
             ('slack', 'C9', 'no owner', NULL, '2026-05-01T00:00:00Z'),
             ('imessage', '7', 'Bo', NULL, '2026-05-02T00:00:00Z');
      INSERT INTO messages (platform, conversation_id, message_id, sender_id, sender_name, text, timestamp)
      VALUES ('slack', 'C1', '300', 'U1', 'Ana', 'oldest', '2026-06-01T10:00:00Z'),
             ('slack', 'C1', '100', 'U2', 'Bo', 'newest', '2026-06-03T10:00:00Z'),
             ('slack', 'C1', '200', 'U1', 'Ana', 'middle', '2026-06-02T10:00:00Z'),
             ('slack', 'C3', '1', 'U1', 'Ana', 'x', '2026-06-01T10:00:00Z'),
             ('slack', 'C9', '9', 'U1', 'Ana', 'y', '2026-05-01T10:00:00Z'),
             ('imessage', '7', 'i1', 'h1', 'Bo', 'hi', '2026-05-02T10:00:00Z');
    )SQL");
  }

  // The rows of a query on the store, each an object keyed by column name.
  std::vector<Json> rows(const std::string& sql) {
    std::vector<Json> out;
    auto db = local_state::init();
    EXPECT_TRUE(db) << db.error();
    if (!db) return out;
    auto st = db->prepare(sql);
    EXPECT_TRUE(st) << st.error() << " in " << sql;
    if (!st) return out;
    while (st->step().value_or(false)) {
      Json row = Json::object();
      for (int i = 0; i < st->column_count(); ++i) {
        const std::string name = sqlite3_column_name(st->handle(), i);
        switch (st->column_type(i)) {
          case SQLITE_NULL: row[name] = nullptr; break;
          case SQLITE_INTEGER: row[name] = st->int64(i); break;
          default: row[name] = st->text(i); break;
        }
      }
      out.push_back(std::move(row));
    }
    return out;
  }

  // The command files queued since the last call, in queue order, removed once read. Each
  // must be a command file of profile "work" holding compact JSON with an RFC 3339
  // "_queuedAt"; that member is checked and taken out, so callers compare the rest exactly.
  std::vector<Json> take_outbox() {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    const fs::path outbox = home.velto_home() / "outbox";
    if (fs::exists(outbox)) {
      for (const auto& e : fs::directory_iterator(outbox)) {
        if (e.is_regular_file()) files.push_back(e.path());
      }
    }
    std::sort(files.begin(), files.end());
    static const std::regex kName(R"(cmd-work-\d{20}-\d{10}-\d{10}\.json)");
    static const std::regex kQueuedAt(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d))");
    std::vector<Json> out;
    for (const auto& f : files) {
      const std::string name = f.filename().string();
      EXPECT_TRUE(std::regex_match(name, kName)) << name;
      const std::string text = velto_testing::read_file(f);
      Json command = Json::parse(text, nullptr, false);
      EXPECT_EQ(velto::json_text(command), text) << "not compact, sorted JSON: " << text;
      const std::string queued_at = command.value("_queuedAt", "");
      EXPECT_TRUE(std::regex_match(queued_at, kQueuedAt)) << text;
      command.erase("_queuedAt");
      out.push_back(std::move(command));
      fs::remove(f);
    }
    return out;
  }
};

}  // namespace commands_testing
