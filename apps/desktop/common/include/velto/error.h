// An error that code decides on: its kind and the text the user sees as it stands. Where
// nothing decides, a Result's bare text is enough; a plain text is an error of no kind.
// Header-only; no state.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "velto/result.h"

namespace velto {

enum class ErrorKind : std::uint8_t {
  Failed,          // nothing to decide on: shown as it stands
  NotFound,        // no row for what was asked
  OutcomeUnknown,  // a program took a send and then went quiet: it may have gone out
  Exited,          // the program's output ended before its answer
};

// The cause in a NotFound read's text.
inline constexpr std::string_view kNoRows = "Query returned no rows";

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Failed;

  Error() = default;
  Error(std::string text, ErrorKind k = ErrorKind::Failed) : message(std::move(text)), kind(k) {}

  // The display text is the message alone; the kind never shows.
  const std::string& text() const { return message; }
  bool operator==(const Error&) const = default;
};

template <class T>
using KindResult = std::expected<T, Error>;

inline std::unexpected<Error> kind_fail(ErrorKind kind, std::string message) {
  return std::unexpected<Error>(Error{std::move(message), kind});
}

// The same result for a caller that only shows the text.
template <class T>
Result<T> without_kind(KindResult<T> r) {
  if (!r) return fail(std::move(r.error().message));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace velto
