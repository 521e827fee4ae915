/*
 * Runs a harness once over a batch of command lines and sorts its output: the ready line is
 * dropped, while events and answers go to separate lists in the order printed.
 */
#include "velto_testing/harness.h"

#include <gtest/gtest.h>

#include <sstream>

#include "velto/process.h"

namespace velto_testing {

HarnessRun run_command_harness(const std::string& program, const std::vector<std::string>& lines,
                               const std::filesystem::path& base) {
  std::string input;
  for (const auto& l : lines) input += l + "\n";
  velto::ProcessSpec spec{program, {"--base", base.string()}, input, std::chrono::seconds(60)};
  auto out = velto::run_process(spec);
  EXPECT_TRUE(out) << out.error();
  HarnessRun run;
  if (!out) return run;
  run.exit_code = out->exit_code;
  run.err = out->err;
  std::istringstream s(out->out);
  std::string line;
  while (std::getline(s, line)) {
    auto j = velto::Json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "harness wrote no JSON: " << line;
    if (j.is_discarded() || j.contains("ready")) continue;
    if (j.contains("event")) {
      run.events.push_back(std::move(j));
      continue;
    }
    run.answers.push_back(std::move(j));
    // Pushed together with the parsed answer, so one index names the same reply in both lists.
    run.answer_lines.push_back(line);
  }
  return run;
}

}  // namespace velto_testing
