// Logging facade: error, warn, info and debug with the module as target. Writes nothing
// until a sink is installed; formatting is skipped then too. Thread-safe.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string_view>

namespace velto::log {

enum class Level { Error, Warn, Info, Debug };

using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

// Installs (or, with an empty function, removes) the one sink.
void set_sink(Sink sink);
bool has_sink();
// Every control character (below 0x20, and 0x7F) of the target and the message reaches the
// sink escaped ("\n", "\r", "\t", else "\x1b"), so one call is one line whatever the text.
void write(Level level, std::string_view target, std::string_view message);
std::string_view level_name(Level level);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (has_sink()) write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (has_sink()) write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (has_sink()) write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (has_sink()) write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace velto::log
