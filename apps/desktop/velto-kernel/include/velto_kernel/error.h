// The kernel's refusal or failure: a kind and the message that callers show as it stands.
// Plain values; no state.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "velto/json.h"

namespace velto_kernel {

// The shared base's names, usable inside classes that have a member called `velto`.
using Json = ::velto::Json;
using OrderedJson = ::velto::OrderedJson;

enum class CapabilityErrorKind : std::uint8_t {
  InvalidInput,
  NotFound,
  Unauthorized,
  PolicyBlocked,
  Storage,
};

struct CapabilityError {
  std::string message;
  CapabilityErrorKind kind = CapabilityErrorKind::Storage;

  // The display text is the message alone; the kind never shows.
  const std::string& text() const { return message; }
  bool operator==(const CapabilityError&) const = default;
};

template <class T>
using CapResult = std::expected<T, CapabilityError>;

inline std::unexpected<CapabilityError> cap_fail(CapabilityErrorKind kind, std::string message) {
  return std::unexpected<CapabilityError>(CapabilityError{std::move(message), kind});
}

// A store failure: the context names the step, the cause is the store's text.
inline std::unexpected<CapabilityError> storage_fail(std::string_view context, const std::string& cause) {
  return cap_fail(CapabilityErrorKind::Storage, std::string(context) + cause);
}

}  // namespace velto_kernel
