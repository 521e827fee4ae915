// A stand-in for velto-whatsapp. Logs, one JSON line each, its start ({"argv", "pid",
// "waDir", "startedMs" on the steady clock}) and every request line ({"request"}) to
// $VELTO_FAKE_WA_LOG, and plays the JSON script in $VELTO_FAKE_WA_SCRIPT:
//   "stderr":  lines written to standard error at start
//   "start":   lines written to standard output at start (events, bad lines; a line
//              "HEX:..." is written as those raw bytes, "FLOOD:n" as n bytes of "x")
//   "answers": {action: [line, ...]}: written for each request of that action, "$ID"
//              replaced by its id; an action without an entry gets no answer
//   "answerLater": [action, ...]: those answers wait until the next request has been answered
//   "closeOutput": true: standard output is closed after the start lines; it goes on reading
//   "exitAfter": end after that many requests (0: right after the start lines); with no
//              answer for the last, it dies after taking the request
//   "lingerMs": after the end of its input, it goes on that long before ending
//   "files": paths under $VELTO_WA_DIR written at start, as the sidecar saves its session
//   "holdUntil": {action: path}: the answers to that action wait until the path exists;
//              it reads and answers other requests meanwhile
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_program.h"

using nlohmann::json;

namespace {

void log_line(const json& entry) { fake_program::log_line("VELTO_FAKE_WA_LOG", entry); }
json script() { return fake_program::script("VELTO_FAKE_WA_SCRIPT"); }
using fake_program::write_all;

std::mutex output;  // whole lines, from the reader and the held answers' threads
void write_line(int fd, const std::string& text) {
  std::lock_guard lock(output);
  write_all(fd, fake_program::expand_line(text));
}

std::vector<std::string> answer_lines(const json& s, const json& request) {
  std::vector<std::string> out;
  const std::string action = request.is_object() ? request.value("action", "") : "";
  const json answers = s.value("answers", json::object());
  if (!answers.contains(action)) return out;
  const std::string id = request.contains("id") ? request["id"].dump() : "null";
  for (const auto& l : answers[action]) {
    std::string text = l.get<std::string>();
    for (size_t at; (at = text.find("$ID")) != std::string::npos;) text.replace(at, 3, id);
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  json args = json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  const char* wa_dir = std::getenv("VELTO_WA_DIR");
  const auto started = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  log_line({{"argv", args},
            {"pid", static_cast<int>(::getpid())},
            {"waDir", wa_dir ? json(wa_dir) : json(nullptr)},
            {"startedMs", started.count()}});
  const json s = script();
  if (wa_dir) {
    for (const auto& f : s.value("files", json::array())) {
      const std::filesystem::path path = std::filesystem::path(wa_dir) / f.get<std::string>();
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path) << "{}";
    }
  }
  for (const auto& l : s.value("stderr", json::array())) write_line(2, l.get<std::string>());
  for (const auto& l : s.value("start", json::array())) write_line(1, l.get<std::string>());
  if (s.value("closeOutput", false)) ::close(1);
  const int exit_after = s.value("exitAfter", -1);
  if (exit_after == 0) return 0;
  const json later = s.value("answerLater", json::array());
  const json gates = s.value("holdUntil", json::object());
  std::vector<std::string> held;
  int n = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    log_line({{"request", line}});
    auto request = json::parse(line, nullptr, false);
    auto lines = answer_lines(s, request);
    const std::string action = request.is_object() ? request.value("action", "") : "";
    bool hold = std::find(later.begin(), later.end(), action) != later.end();
    if (gates.contains(action)) {
      std::thread([lines, gate = std::filesystem::path(gates[action].get<std::string>())] {
        while (!std::filesystem::exists(gate)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (const auto& l : lines) write_line(1, l);
      }).detach();
    } else if (hold) {
      held.insert(held.end(), lines.begin(), lines.end());
    } else {
      for (const auto& l : lines) write_line(1, l);
      for (const auto& l : held) write_line(1, l);
      held.clear();
    }
    if (++n == exit_after) return 0;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(s.value("lingerMs", 0)));
  return 0;
}
