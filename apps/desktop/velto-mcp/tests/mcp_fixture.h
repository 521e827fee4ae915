// Running the real velto-mcp with lines in and lines out, and the shared fresh store made by
// the desktop's own opening. Test-only.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch.h"
#include "local_state_testing/store_fixture.h"
#include "velto/json.h"
#include "velto/process.h"
#include "velto_testing/testing.h"

namespace velto_mcp_test {

using velto::Json;

struct ProgramRun {
  int exit_code = -1;
  std::vector<std::string> lines;  // standard output split at line feeds
  std::string out;
  std::string err;
};

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Runs the program with `input` on standard input (then closed) in the current environment.
inline ProgramRun run_program(const std::string& input,
                              std::vector<std::pair<std::string, std::string>> env = {}) {
  velto::ProcessSpec spec;
  spec.program = VELTO_MCP_PROGRAM;
  spec.input = input;
  spec.env = std::move(env);
  spec.timeout = std::chrono::seconds(30);
  auto r = velto::run_process(spec);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  ProgramRun run;
  if (!r) return run;
  run.exit_code = r->exit_code;
  run.out = r->out;
  run.err = r->err;
  run.lines = split_lines(r->out);
  return run;
}

// The shared fresh store, with VELTO_DB_PATH naming it for the server, and tool calls.
class StoreFixture : public velto_testing::FreshStore {
 protected:
  // The server's tests' names for the shared helpers.
  void sql(const std::string& text) { exec(text); }
  int64_t count_rows(const std::string& query) { return count(query); }

  // One tool call through the dispatcher; the outcome as the agent sees it.
  velto::Result<Json> call(const std::string& name, Json args = Json::object()) {
    return velto_mcp::call_tool(Json{{"name", name}, {"arguments", std::move(args)}});
  }
  Json ok(const std::string& name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
    return r ? *r : Json();
  }
  std::string err(const std::string& name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r.has_value()) << name << " succeeded: " << (r ? r->dump() : "");
    return r ? std::string() : r.error();
  }

  velto_testing::ScopedEnv db_env_{"VELTO_DB_PATH", home_.db_path().string()};
};

}  // namespace velto_mcp_test
