// A stand-in for velto-intelligence. Logs, one JSON line each, its arguments and process id,
// then its input (one-shot) or each request line (serve), to $VELTO_FAKE_INTELLIGENCE_LOG,
// and answers from the JSON script in $VELTO_FAKE_INTELLIGENCE_SCRIPT:
//   one-shot: {"exit": code, "stdout": text, "stdoutBytes": [byte, ...], "stderr": text,
//             "delayMs": n}
//   serve:    {"stderrBytes": n, "replies": [[line, ...], ...]}: the n-th request gets the
//             n-th list, each line written as it is with "$ID" replaced by the request's id;
//             the line "EXIT" ends the program, "HEX:..." is written as those raw bytes and
//             "FLOOD:n" as n bytes of "x". Requests past the list get no answer (it hangs).
//             "lingerMs": n: after the end of its input, it goes on that long before ending.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake_program.h"

using nlohmann::json;

namespace {

void log_line(const json& entry) { fake_program::log_line("VELTO_FAKE_INTELLIGENCE_LOG", entry); }
json script() { return fake_program::script("VELTO_FAKE_INTELLIGENCE_SCRIPT"); }
using fake_program::write_all;

int serve(const json& s) {
  // Written before anything is read: a reader that never drains it would stall us here.
  if (auto n = s.value("stderrBytes", 0); n > 0) write_all(2, std::string(static_cast<size_t>(n), 'e') + "\n");
  const json replies = s.value("replies", json::array());
  size_t n = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    log_line({{"request", line}});
    auto req = json::parse(line, nullptr, false);
    std::string id = req.is_object() && req.contains("id") ? req["id"].dump() : "null";
    if (n < replies.size()) {
      for (const auto& out : replies[n]) {
        std::string text = out.get<std::string>();
        if (text == "EXIT") return 0;
        for (size_t at; (at = text.find("$ID")) != std::string::npos;) text.replace(at, 3, id);
        write_all(1, fake_program::expand_line(text));
      }
    }
    ++n;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(s.value("lingerMs", 0)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  json args = json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  log_line({{"argv", args}, {"pid", static_cast<int>(::getpid())}});
  const json s = script();
  if (argc == 2 && std::string(argv[1]) == "serve") return serve(s);
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  log_line({{"stdin", input}});
  if (auto ms = s.value("delayMs", 0); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  write_all(2, s.value("stderr", ""));
  write_all(1, s.value("stdout", ""));
  for (const auto& b : s.value("stdoutBytes", json::array())) write_all(1, std::string(1, static_cast<char>(b.get<int>())));
  return s.value("exit", 0);
}
