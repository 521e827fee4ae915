/*
 * Passes log lines to one process-wide sink that can be swapped while other threads log. write
 * copies the shared pointer under g_mu and calls the sink after releasing it, so a replaced sink
 * lives until calls already inside it return, and a sink may call set_sink without deadlock.
 * Several threads can be in the sink at once.
 */
#include "velto/log.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

namespace velto::log {
namespace {
std::mutex g_mu;
std::shared_ptr<Sink> g_sink;
std::atomic<bool> g_has_sink{false};

bool is_control(char ch) {
  // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for controls below
  // 0x20.
  const auto c = static_cast<unsigned char>(ch);
  return c < 0x20 || c == 0x7F;
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!is_control(ch)) {
      out += ch;
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += fmt::format("\\x{:02x}", c);
    }
  }
  return out;
}
}  // namespace

void set_sink(Sink sink) {
  std::lock_guard lock(g_mu);
  // An empty function is stored as null, which makes write return early.
  g_sink = sink ? std::make_shared<Sink>(std::move(sink)) : nullptr;
  g_has_sink = static_cast<bool>(g_sink);
}

// Relaxed, as the answer may be stale anyway: write decides by g_sink under the lock.
bool has_sink() { return g_has_sink.load(std::memory_order_relaxed); }

void write(Level level, std::string_view target, std::string_view message) {
  std::shared_ptr<Sink> sink;
  {
    std::lock_guard lock(g_mu);
    sink = g_sink;
  }
  if (!sink) return;
  // Texts from outside (deep links, program output) reach the log: each call stays one line.
  const auto plain = [](std::string_view s) { return std::ranges::none_of(s, is_control); };
  if (plain(target) && plain(message)) {
    (*sink)(level, target, message);
    return;
  }
  (*sink)(level, escape_controls(target), escape_controls(message));
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "error";
    case Level::Warn: return "warn";
    case Level::Info: return "info";
    default: return "debug";
  }
}

}  // namespace velto::log
