// What the tests of the resident programs share: the JSON-lines logs that the fake programs
// write, read back, and a bounded wait for a condition. Not thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "velto/json.h"
#include "velto_testing/testing.h"

namespace connector_testing {

// Every line of the log as JSON; nothing when there is no log yet.
inline std::vector<velto::Json> read_json_lines(const std::filesystem::path& path) {
  std::vector<velto::Json> out;
  if (!std::filesystem::exists(path)) return out;
  const std::string text = velto_testing::read_file(path);
  for (size_t at = 0, nl; at < text.size(); at = nl + 1) {
    nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    if (nl > at) out.push_back(velto::Json::parse(text.substr(at, nl - at)));
  }
  return out;
}

// The values of this member in the lines that carry it, in order.
inline std::vector<velto::Json> member_values(const std::vector<velto::Json>& lines, const std::string& member) {
  std::vector<velto::Json> out;
  for (const auto& l : lines)
    if (l.contains(member)) out.push_back(l[member]);
  return out;
}

// Polls the condition until it holds or the limit has passed; its last answer.
template <class F>
bool within(std::chrono::milliseconds limit, F condition) {
  for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace connector_testing
