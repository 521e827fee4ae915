// Running the headless command harness as the page reaches it: one invocation per input
// line, answered through the real dispatcher over the given base directory.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "velto/json.h"

namespace velto_testing {

struct HarnessRun {
  int exit_code = -1;
  std::vector<velto::Json> answers;  // one per input line; events and the ready line left out
  std::vector<std::string> answer_lines;  // the same answers as the harness wrote them
  std::vector<velto::Json> events;   // {"event":…,"payload":…} lines, in order
  std::string err;
};

// Feeds the lines ({"cmd": name, "args": {...}}) to the harness program and reads its
// answers; a program that cannot be started fails the calling test.
HarnessRun run_command_harness(const std::string& program, const std::vector<std::string>& lines,
                               const std::filesystem::path& base);

}  // namespace velto_testing
