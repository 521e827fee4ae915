// A store made through the desktop's real opening under a fresh test home, with the agent
// server pointed at it (VELTO_DB_PATH), and small helpers to seed rows and judge outcomes.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "local_state/open.h"
#include "velto-mcp/src/tool_handler.h"
#include "velto/db.h"
#include "velto_testing/testing.h"

namespace mcp_tools_test {

using nlohmann::json;

class ToolStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = local_state::init();
    ASSERT_TRUE(db) << db.error();
    db_ = std::move(*db);
  }

  void exec(const std::string& sql) {
    auto r = db_.exec(sql);
    ASSERT_TRUE(r) << r.error() << " in " << sql;
  }

  // The first column of the first row as text ("NULL" for NULL, "<none>" without a row).
  std::string value(const std::string& sql) {
    auto st = db_.prepare(sql);
    if (!st) return "<error: " + st.error() + ">";
    auto row = st->step();
    if (!row) return "<error: " + row.error() + ">";
    if (!*row) return "<none>";
    return st->is_null(0) ? "NULL" : st->text(0);
  }

  int64_t count(const std::string& sql) { return std::stoll(value(sql)); }

  // Points the agent server at a file that does not exist.
  void use_missing_store() { missing_env_.emplace("VELTO_DB_PATH", (home_.root() / "absent" / "velto.db").string()); }

  velto_testing::TestHome home_;
  velto_testing::ScopedEnv db_env_{"VELTO_DB_PATH", home_.db_path().string()};
  std::optional<velto_testing::ScopedEnv> missing_env_;
  velto::Db db_;
};

inline json ok(const velto_mcp::ToolOutcome& outcome) {
  EXPECT_TRUE(outcome.has_value()) << (outcome ? std::string() : outcome.error());
  return outcome ? *outcome : json();
}

inline std::string error_of(const velto_mcp::ToolOutcome& outcome) {
  EXPECT_FALSE(outcome.has_value()) << (outcome ? outcome->dump() : std::string());
  return outcome ? std::string() : outcome.error();
}

// Opening failures start with this text.
inline constexpr std::string_view kCannotOpen = "Cannot open ";

}  // namespace mcp_tools_test
