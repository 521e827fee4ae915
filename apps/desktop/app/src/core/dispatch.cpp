/*
 * Routes a named invocation to its handler and turns the outcome into JSON text or an error text.
 * The reply step does the lookup and the call, and the answer step adds the JSON encoding on top,
 * so both entry points share one path. The kind decoders turn single JSON arguments into typed
 * values for the parameter templates, which wrap a refusal's cause into the full argument error.
 */
#include "core/dispatch.h"

#include <fmt/format.h>

#include <limits>

#include "velto/json_describe.h"

namespace velto_app {

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

// The value is pasted in as it stands, so it must already be JSON text: 42 gives {"ok":42}.
std::string ok_envelope(std::string_view value_json) { return fmt::format("{{\"ok\":{}}}", value_json); }
std::string error_envelope(std::string_view text) { return velto::json_text(velto::Json{{"error", text}}); }

Dispatcher::Dispatcher(std::vector<Command> table) {
  // The map's keys are views, so the characters behind each name must outlive the dispatcher. With
  // a duplicate name the first row stays and later ones are ignored.
  for (auto& c : table) handlers_.emplace(c.name, std::move(c.handler));
}

Answer answer_of(velto::Result<Reply> reply) {
  if (!reply) return velto::fail(std::move(reply.error()));
  // Only a plain text still needs quoting and escaping here; other bodies are JSON already and are
  // moved out unchanged.
  if (reply->is_text) return velto::json_string_text(reply->body, kEnvelopeFrame);
  return std::move(reply->body);
}

std::optional<Answer> Dispatcher::dispatch(const Invocation& invocation, AppHandle& app) const {
  // Testing first lets the caller tell an unknown name, which gives no answer, from a command that
  // ran and failed.
  if (!has(invocation.name)) return std::nullopt;
  return answer(invocation, app);
}

Answer Dispatcher::answer(const Invocation& invocation, AppHandle& app) const { return answer_of(reply(invocation, app)); }

velto::Result<Reply> Dispatcher::reply(const Invocation& invocation, AppHandle& app) const {
  // Exact, case-sensitive, byte-for-byte: "Get_setting" or "get_setting " match nothing.
  auto it = handlers_.find(invocation.name);
  if (it == handlers_.end()) return velto::fail(not_found_text(invocation.name));
  // The call holds references to the invocation and the application, so a handler must not keep it
  // after returning.
  Call call{invocation, app};
  return it->second(call);
}

namespace dispatch_detail {
velto::Result<Reply> failed_inside(std::string_view command, std::string_view what) {
  return velto::fail(fmt::format("Command {} failed: {}", command, what));
}
// Used when converting a function's value to JSON throws. The function has already finished by
// then, so its effects stand and its locks are not marked as poisoned.
velto::Result<Reply> serialization_error(std::string_view what) {
  return velto::fail(fmt::format("Serialization error: {}", what));
}
}  // namespace dispatch_detail

namespace args {

using velto::Json;

// The cause is a full sentence of its own, for example: invalid args `id` for command `open`:
// command open missing required key id.
std::string arg_error(std::string_view key, std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

std::string missing_cause(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_cause(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string unmanaged_state_error(std::string_view key, std::string_view command) {
  return fmt::format("state not registered for key `{}` of command `{}`", key, command);
}

const Json* find_key(const Json& body, std::string_view key) { return velto::json_member(body, key); }

namespace {
std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", velto::describe(v), expected);
}
std::string invalid_value(const Json& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", velto::describe(v), expected);
}
}  // namespace

velto::Result<std::string> TextKind::decode(const Json& v) {
  if (!v.is_string()) return velto::fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

velto::Result<int64_t> IntegerKind::decode(const Json& v) {
  // The unsigned case must come first, since the integer test also accepts unsigned numbers.
  // Without the range check, 9223372036854775808 would turn negative in the cast.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return velto::fail(invalid_value(v, "i64"));
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return velto::fail(invalid_type(v, "i64"));
}

velto::Result<uint64_t> UnsignedKind::decode(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // Reached by integers stored as signed, such as -1: the type fits but the value does not. A
  // fraction such as 1.5 falls through to the type error.
  if (v.is_number_integer()) return velto::fail(invalid_value(v, "u64"));
  return velto::fail(invalid_type(v, "u64"));
}

velto::Result<uint32_t> SmallUnsignedKind::decode(const Json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    // The check precedes the narrowing cast, which would otherwise wrap 4294967296 to 0.
    if (u > std::numeric_limits<uint32_t>::max()) return velto::fail(invalid_value(v, "u32"));
    return static_cast<uint32_t>(u);
  }
  if (v.is_number_integer()) return velto::fail(invalid_value(v, "u32"));
  return velto::fail(invalid_type(v, "u32"));
}

velto::Result<double> NumberKind::decode(const Json& v) {
  // Integers pass as well, so 3 is decoded as 3.0; a numeric string is refused.
  if (!v.is_number()) return velto::fail(invalid_type(v, "f64"));
  return v.get<double>();
}

velto::Result<bool> BooleanKind::decode(const Json& v) {
  if (!v.is_boolean()) return velto::fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

velto::Result<std::vector<std::string>> TextListKind::decode(const Json& v) {
  if (!v.is_array()) return velto::fail(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    // One element of another type refuses the whole list, and the cause describes that element,
    // not the array. An empty array gives an empty list.
    if (!e.is_string()) return velto::fail(invalid_type(e, "a string"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace args
}  // namespace velto_app
