// The store fixture of the server's tests with what the tool tables need besides: handler
// outcomes judged directly, one-value reads of the store, and a store that is not there.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <type_traits>

#include "mcp_fixture.h"
#include "tool_handler.h"

namespace velto_mcp_test {

using nlohmann::json;

class ToolStoreTest : public StoreFixture {
 protected:
  using StoreFixture::ok;

  // A handler's outcome judged directly (the name-taking forms go through the dispatcher).
  template <class T>
    requires std::same_as<std::remove_cvref_t<T>, velto_mcp::ToolOutcome>
  Json ok(T&& outcome) {
    EXPECT_TRUE(outcome.has_value()) << (outcome ? std::string() : outcome.error());
    return outcome ? *outcome : Json();
  }

  std::string error_of(const velto_mcp::ToolOutcome& outcome) {
    EXPECT_FALSE(outcome.has_value()) << (outcome ? outcome->dump() : std::string());
    return outcome ? std::string() : outcome.error();
  }

  // The first column of the first row as text ("NULL" for NULL, "<none>" without a row).
  std::string value(const std::string& query) {
    auto st = db_.prepare(query);
    if (!st) return "<error: " + st.error() + ">";
    auto row = st->step();
    if (!row) return "<error: " + row.error() + ">";
    if (!*row) return "<none>";
    return st->is_null(0) ? "NULL" : st->text(0);
  }

  // Points the agent server at a database file that does not exist.
  void use_missing_store() { missing_env_.emplace("VELTO_DB_PATH", (home_.root() / "absent" / "velto.db").string()); }

  std::optional<velto_testing::ScopedEnv> missing_env_;
};

// Opening failures start with this text.
inline constexpr std::string_view kCannotOpen = "Cannot open ";

}  // namespace velto_mcp_test
