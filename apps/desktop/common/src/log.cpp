#include "velto/log.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace velto::log {
namespace {
std::mutex g_mu;
std::shared_ptr<Sink> g_sink;
std::atomic<bool> g_has_sink{false};
}  // namespace

void set_sink(Sink sink) {
  std::lock_guard lock(g_mu);
  g_sink = sink ? std::make_shared<Sink>(std::move(sink)) : nullptr;
  g_has_sink = static_cast<bool>(g_sink);
}

bool has_sink() { return g_has_sink.load(std::memory_order_relaxed); }

void write(Level level, std::string_view target, std::string_view message) {
  std::shared_ptr<Sink> sink;
  {
    std::lock_guard lock(g_mu);
    sink = g_sink;
  }
  if (sink) (*sink)(level, target, message);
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
