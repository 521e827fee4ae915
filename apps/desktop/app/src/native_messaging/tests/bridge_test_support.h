// Test helpers of the bridge's command tests: a fresh store with the AppState the commands
// lock beside it, and runs of the headless command harness that installs for the built `app`.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "local_state/open.h"
#include "core/app_state.h"
#include "velto/json.h"
#include "velto/process.h"
#include "local_state_testing/store_fixture.h"

namespace bridge_testing {

// The test's own store connection and, on a connection of its own, the AppState.
class StateStore : public velto_testing::FreshStore {
 protected:
  void SetUp() override {
    FreshStore::SetUp();
    auto db = local_state::init();
    ASSERT_TRUE(db) << db.error();
    state_ = std::make_unique<velto_app::AppState>(std::move(*db));
  }
  std::unique_ptr<velto_app::AppState> state_;
};

// The answers of one run of the harness program over the base directory (events and the
// ready line left out), one per input line; `env` is set for the harness.
inline std::vector<velto::Json> harness_answers(const std::string& harness, const std::string& app,
                                                const std::filesystem::path& base,
                                                const std::vector<velto::Json>& lines,
                                                std::vector<std::pair<std::string, std::string>> env = {}) {
  std::string input;
  for (const auto& l : lines) input += l.dump() + "\n";
  velto::ProcessSpec spec{harness, {"--base", base.string(), "--executable", app}, input, std::chrono::seconds(60),
                          std::move(env)};
  auto out = velto::run_process(spec);
  EXPECT_TRUE(out) << out.error();
  std::vector<velto::Json> answers;
  if (!out) return answers;
  EXPECT_EQ(out->exit_code, 0) << out->err;
  std::istringstream s(out->out);
  std::string line;
  while (std::getline(s, line)) {
    velto::Json j = velto::Json::parse(line, nullptr, false);
    if (!j.is_discarded() && !j.contains("ready") && !j.contains("event")) answers.push_back(std::move(j));
  }
  EXPECT_EQ(answers.size(), lines.size()) << out->out << out->err;
  answers.resize(lines.size());
  return answers;
}

}  // namespace bridge_testing
