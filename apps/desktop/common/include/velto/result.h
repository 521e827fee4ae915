// Results as values: a function gives its value or the error text the user sees.
// Header-only; no state.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace velto {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

// Prefixes an error with its context ("prepare: " + cause), leaves a value alone.
template <class T>
Result<T> with_context(Result<T> r, std::string_view context) {
  if (!r) return fail(std::string(context) + r.error());
  return r;
}

}  // namespace velto
