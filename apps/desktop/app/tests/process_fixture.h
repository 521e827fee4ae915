// What the process-level tests share: the programs' environment for one base directory,
// a store made through the desktop's opening with a Slack connection, the documents the
// host and velto-mcp are fed, and the small store reads the tests check. Not thread-safe.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include <fmt/format.h>

#include "local_state/connections.h"
#include "local_state/open.h"
#include "velto/db.h"
#include "velto/json.h"
#include "velto_testing/child.h"
#include "velto_testing/testing.h"

namespace process_testing {

namespace fs = std::filesystem;
using velto::Json;
using velto_testing::Child;
using velto_testing::Env;
using velto_testing::frame;

// VELTO_HOME for all three programs, and the database velto-mcp opens (it never derives
// it from VELTO_HOME).
inline Env program_env(const fs::path& base) {
  return {{"VELTO_HOME", base.string()}, {"VELTO_DB_PATH", (base / "data" / "velto.db").string()}};
}

// The store the desktop would have made, with the Slack connection the bridge feeds.
inline velto::Db make_store(const fs::path& base) {
  velto_testing::ScopedEnv home("VELTO_HOME", base.string());
  auto db = local_state::init();
  EXPECT_TRUE(db) << db.error();
  if (!db) return velto::Db();
  auto added = local_state::add_connection(*db, "slack", "extension", "Slack", std::nullopt, std::nullopt);
  EXPECT_TRUE(added) << added.error();
  return std::move(*db);
}

// A "data" message: one Slack conversation of `messages` messages.
inline Json slack_data(const std::string& conversation_id, int messages, const std::string& text = "hello") {
  Json list = Json::array();
  for (int i = 0; i < messages; ++i) {
    list.push_back({{"id", conversation_id + "-m" + std::to_string(i)},
                    {"senderId", "U2"},
                    {"text", text + " " + std::to_string(i)},
                    {"timestamp", fmt::format("2026-01-02T10:{:02}:{:02}+00:00", (i / 60) % 60, i % 60)}});
  }
  Json conversation = {{"conversationId", conversation_id},
                       {"accountId", "U1"},
                       {"conversationType", "dm"},
                       {"name", "Ada"},
                       {"lastActivityAt", "2026-01-02T11:00:00+00:00"},
                       {"participants", Json::array({{{"id", "U2"}, {"name", "Ada"}}})},
                       {"messages", std::move(list)}};
  return {{"type", "data"},
          {"version", "1.0"},
          {"platforms",
           {{"slack",
             {{"accounts", Json::array({{{"id", "U1"}, {"platformUserId", "U1"}, {"username", "me"}}})},
              {"conversations", Json::array({std::move(conversation)})}}}}}};
}

inline std::string tools_call(int64_t id, const std::string& name, Json arguments) {
  return velto::json_text(Json{{"jsonrpc", "2.0"},
                               {"id", id},
                               {"method", "tools/call"},
                               {"params", {{"name", name}, {"arguments", std::move(arguments)}}}});
}

// The single integer of a one-row query with its values bound in order; -1 when it fails.
template <class... Values>
int64_t count(velto::Db& db, const std::string& sql, const Values&... values) {
  auto st = db.prepare(sql);
  EXPECT_TRUE(st) << st.error() << " in " << sql;
  if (!st) return -1;
  st->bind_all(values...);
  auto row = st->step();
  EXPECT_TRUE(row && *row) << sql;
  return row && *row ? st->int64(0) : -1;
}

inline std::string integrity(velto::Db& db) {
  auto st = db.prepare("PRAGMA integrity_check");
  if (!st) return st.error();
  auto row = st->step();
  if (!row || !*row) return "no answer";
  return st->text(0);
}

inline int64_t slack_messages(velto::Db& db, const std::string& conversation_id) {
  return count(db, "SELECT COUNT(*) FROM messages WHERE platform = 'slack' AND conversation_id = ?", conversation_id);
}

// Whether a text says the store was busy, which none of the programs may ever answer.
inline bool mentions_lock(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.find("locked") != std::string::npos || text.find("busy") != std::string::npos;
}

}  // namespace process_testing
