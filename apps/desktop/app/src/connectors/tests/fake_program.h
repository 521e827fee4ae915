// What the fake resident programs share: a JSON line appended to the log that an environment
// variable names, the JSON script that another names, and whole writes to a descriptor.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace fake_program {

inline void log_line(const char* log_variable, const nlohmann::json& entry) {
  const char* path = std::getenv(log_variable);
  if (!path) return;
  std::ofstream(path, std::ios::app) << entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

// The script as an object; an absent or unreadable one is empty.
inline nlohmann::json script(const char* script_variable) {
  const char* path = std::getenv(script_variable);
  if (!path) return nlohmann::json::object();
  std::ifstream in(path);
  auto s = nlohmann::json::parse(in, nullptr, false);
  return s.is_object() ? s : nlohmann::json::object();
}

inline void write_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t w = ::write(fd, s.data() + done, s.size() - done);
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}

// A scripted output line as written, line feed included: "HEX:..." is those raw bytes,
// "FLOOD:n" is n bytes of "x", anything else itself.
inline std::string expand_line(const std::string& text) {
  std::string bytes;
  if (text.rfind("HEX:", 0) == 0) {
    for (size_t i = 4; i + 1 < text.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  } else if (text.rfind("FLOOD:", 0) == 0) {
    bytes.assign(std::stoul(text.substr(6)), 'x');
  } else {
    bytes = text;
  }
  return bytes + "\n";
}

}  // namespace fake_program
