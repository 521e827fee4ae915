// The command dispatcher: finds a command by its exact name, resolves its parameters in
// declared order (JSON arguments decoded by kind, managed state, the locked store
// connection and the application handle injected), calls the command function on the
// calling thread and answers its JSON text or its error text. The table itself is
// command_table.cpp. Stateless; a Dispatcher is read-only after construction.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/app_state.h"
#include "velto/json.h"
#include "velto/json_writer.h"
#include "velto/result.h"

namespace velto_app {

// One invocation as the bridge delivers it. A body that is JSON but not an object counts
// as an object without keys.
struct Invocation {
  std::string name;
  velto::Json args = velto::Json::object();
  bool bytes_payload = false;  // the IPC call carried raw bytes instead of an object
};

// A command's answer: the JSON text of its value, or its error text.
using Answer = velto::Result<std::string>;

// A command's value before it is written as JSON: a text stays itself, so a reader that
// wants the text (the page's bridge, for the snapshot) takes it without unescaping.
struct Reply {
  std::string body;      // the JSON text, or the text itself when is_text
  bool is_text = false;  // a JSON string's value, written as one only in the answer
};

struct Call {
  const Invocation& invocation;
  AppHandle& app;
};

using CommandHandler = std::function<velto::Result<Reply>(Call&)>;

// One parameter of a row as data: its key, its kind ("text", "integer", "unsigned",
// "small unsigned", "number", "boolean", "list of text", "JSON value", or for an injected
// argument "AppState" (also for the locked store connection), "SidecarState",
// "WhatsAppState", "app"), and whether it is optional or injected. Recorded by the same
// args:: functions that decode it.
struct ParamInfo {
  std::string_view key;
  std::string_view kind;
  bool optional = false;
  bool injected = false;
  friend bool operator==(const ParamInfo&, const ParamInfo&) = default;
};

struct Command {
  std::string_view name;
  CommandHandler handler;
  std::vector<ParamInfo> params;  // in declared order
};

// "Command {} not found": the bridge's rejection of a name that matches no command.
std::string not_found_text(std::string_view name);

// An answer as the page's bridge and the command harness carry it: {"ok": value} or
// {"error": text}.
// The bytes {"ok": and } add around a value: a text answer is written with room for them.
inline constexpr size_t kEnvelopeFrame = 7;
std::string ok_envelope(std::string_view value_json);
std::string error_envelope(std::string_view text);
// The reply as its answer's JSON text; a text is written with room for the envelope.
Answer answer_of(velto::Result<Reply> reply);

class Dispatcher {
 public:
  explicit Dispatcher(std::vector<Command> table);
  // The answer, or none when no command has exactly this name (no function ran).
  std::optional<Answer> dispatch(const Invocation& invocation, AppHandle& app) const;
  // The same, with the not-found rejection as the answer: what the page receives.
  Answer answer(const Invocation& invocation, AppHandle& app) const;
  // The answer before it is written as JSON, a text still as itself.
  velto::Result<Reply> reply(const Invocation& invocation, AppHandle& app) const;
  bool has(std::string_view name) const { return handlers_.contains(name); }
  std::size_t size() const { return handlers_.size(); }

 private:
  std::unordered_map<std::string_view, CommandHandler> handlers_;
};

namespace args {

// "invalid args `{key}` for command `{command}`: {cause}"
std::string arg_error(std::string_view key, std::string_view command, std::string_view cause);

// Kinds of JSON arguments; decode gives the value or the cause of a refusal.
struct TextKind {
  static constexpr std::string_view kName = "text";
  using type = std::string;
  static velto::Result<type> decode(const velto::Json& v);
};
struct IntegerKind {
  static constexpr std::string_view kName = "integer";
  using type = int64_t;
  static velto::Result<type> decode(const velto::Json& v);
};
struct UnsignedKind {
  static constexpr std::string_view kName = "unsigned";
  using type = uint64_t;
  static velto::Result<type> decode(const velto::Json& v);
};
struct SmallUnsignedKind {
  static constexpr std::string_view kName = "small unsigned";
  using type = uint32_t;
  static velto::Result<type> decode(const velto::Json& v);
};
struct NumberKind {
  static constexpr std::string_view kName = "number";
  using type = double;
  static velto::Result<type> decode(const velto::Json& v);
};
struct BooleanKind {
  static constexpr std::string_view kName = "boolean";
  using type = bool;
  static velto::Result<type> decode(const velto::Json& v);
};
struct TextListKind {
  static constexpr std::string_view kName = "list of text";
  using type = std::vector<std::string>;
  static velto::Result<type> decode(const velto::Json& v);
};
struct JsonValueKind {
  static constexpr std::string_view kName = "JSON value";
  using type = velto::Json;
  static velto::Result<type> decode(const velto::Json& v) { return v; }
  static constexpr bool kAcceptsNull = true;
};

// The value under key, or null when absent (or when the body is not an object).
const velto::Json* find_key(const velto::Json& body, std::string_view key);
std::string missing_cause(std::string_view command, std::string_view key);
std::string bytes_cause(std::string_view command, std::string_view key);

// The decoded value under key, or none when it is absent (or null, when null_is_absent).
template <class K>
velto::Result<std::optional<typename K::type>> decode_key(const Call& call, std::string_view command,
                                                          std::string_view key, bool null_is_absent) {
  if (call.invocation.bytes_payload) return velto::fail(arg_error(key, command, bytes_cause(command, key)));
  const velto::Json* v = find_key(call.invocation.args, key);
  if (!v || (null_is_absent && v->is_null())) return std::optional<typename K::type>{};
  auto r = K::decode(*v);
  if (!r) return velto::fail(arg_error(key, command, r.error()));
  return std::optional<typename K::type>{std::move(*r)};
}

template <class K>
struct Required {
  std::string_view key;
  using value_type = typename K::type;
  velto::Result<value_type> resolve(Call& call, std::string_view command) const {
    auto r = decode_key<K>(call, command, key, false);
    if (!r) return velto::fail(std::move(r.error()));
    if (!*r) return velto::fail(arg_error(key, command, missing_cause(command, key)));
    return std::move(**r);
  }
  static value_type&& pass(value_type& v) { return std::move(v); }
  ParamInfo info() const { return {key, K::kName, false, false}; }
};

template <class K>
struct Optional {
  std::string_view key;
  using value_type = std::optional<typename K::type>;
  velto::Result<value_type> resolve(Call& call, std::string_view command) const {
    return decode_key<K>(call, command, key, true);
  }
  static value_type&& pass(value_type& v) { return std::move(v); }
  ParamInfo info() const { return {key, K::kName, true, false}; }
};

// Injected arguments: never read from the JSON object.
std::string unmanaged_state_error(std::string_view key, std::string_view command);

template <class S, S* (ManagedStates::*Get)() const>
struct Injected {
  std::string_view key;
  std::string_view kind;  // the state's type name
  using value_type = S*;
  velto::Result<value_type> resolve(Call& call, std::string_view command) const {
    S* s = (call.app.states().*Get)();
    if (!s) return velto::fail(unmanaged_state_error(key, command));
    return s;
  }
  static S& pass(value_type& v) { return *v; }
  ParamInfo info() const { return {key, kind, false, true}; }
};

// The shared store connection, locked for the whole call: the function takes velto::Db&.
// Recorded as the AppState it is drawn from. The lock is taken once every other parameter
// is resolved, so an argument error is still answered first and without waiting; a lock
// failure answers the lock_error text, and a function that throws leaves the connection
// poisoned, as any holder that fails inside it does.
struct StoreParam {
  std::string_view key;
  struct Held {
    AppState* state;
    std::optional<Guarded<velto::Db>::Lock> lock;
  };
  using value_type = Held;
  velto::Result<value_type> resolve(Call& call, std::string_view command) const {
    AppState* s = call.app.states().app_state();
    if (!s) return velto::fail(unmanaged_state_error(key, command));
    return Held{s, std::nullopt};
  }
  static velto::Status acquire(value_type& v) {
    auto db = lock_store(*v.state);
    if (!db) return velto::fail(std::move(db.error()));
    v.lock.emplace(std::move(*db));
    return {};
  }
  static void poison(value_type& v) {
    if (v.lock) v.lock->poison();
  }
  static velto::Db& pass(value_type& v) { return **v.lock; }
  ParamInfo info() const { return {key, "AppState", false, true}; }
};

struct AppHandleParam {
  using value_type = AppHandle*;
  velto::Result<value_type> resolve(Call& call, std::string_view) const { return &call.app; }
  static AppHandle& pass(value_type& v) { return *v; }
  ParamInfo info() const { return {"app", "app", false, true}; }
};

inline Required<TextKind> text(std::string_view k) { return {k}; }
inline Optional<TextKind> opt_text(std::string_view k) { return {k}; }
inline Required<IntegerKind> integer(std::string_view k) { return {k}; }
inline Optional<IntegerKind> opt_integer(std::string_view k) { return {k}; }
inline Required<UnsignedKind> uinteger(std::string_view k) { return {k}; }
inline Optional<UnsignedKind> opt_uinteger(std::string_view k) { return {k}; }
inline Required<SmallUnsignedKind> small_uint(std::string_view k) { return {k}; }
inline Optional<SmallUnsignedKind> opt_small_uint(std::string_view k) { return {k}; }
inline Required<NumberKind> number(std::string_view k) { return {k}; }
inline Optional<NumberKind> opt_number(std::string_view k) { return {k}; }
inline Required<BooleanKind> boolean(std::string_view k) { return {k}; }
inline Optional<BooleanKind> opt_boolean(std::string_view k) { return {k}; }
inline Required<TextListKind> text_list(std::string_view k) { return {k}; }
inline Optional<TextListKind> opt_text_list(std::string_view k) { return {k}; }
inline Required<JsonValueKind> json_value(std::string_view k) { return {k}; }
inline Optional<JsonValueKind> opt_json_value(std::string_view k) { return {k}; }

// `state` and friends: AppState, SidecarState, WhatsAppState and the application handle.
inline Injected<AppState, &ManagedStates::app_state> app_state(std::string_view k = "state") { return {k, "AppState"}; }
inline Injected<SidecarState, &ManagedStates::sidecar_state> sidecar_state(std::string_view k = "state") {
  return {k, "SidecarState"};
}
inline Injected<WhatsAppState, &ManagedStates::whatsapp_state> whatsapp_state(std::string_view k = "wa") {
  return {k, "WhatsAppState"};
}
inline AppHandleParam app_handle() { return {}; }
// The locked shared connection, drawn from the AppState under key.
inline StoreParam store(std::string_view k = "state") { return {k}; }

}  // namespace args

// Turning a command function's value into its reply. Json values are written with sorted
// keys, OrderedJson records in their field order; a JsonText as it was written; a text (or
// a Json string) is kept as the text; nothing is null.
namespace answer_detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<velto::Result<T>> : std::true_type {};
}  // namespace answer_detail

template <class V>
velto::Result<Reply> to_reply(V value) {
  if constexpr (answer_detail::is_result<V>::value) {
    if (!value) return velto::fail(std::move(value.error()));
    if constexpr (std::is_void_v<typename V::value_type>) return Reply{"null"};
    else return to_reply(std::move(*value));
  } else if constexpr (answer_detail::is_optional<V>::value) {
    if (!value) return Reply{"null"};
    return to_reply(std::move(*value));
  } else if constexpr (std::is_same_v<V, velto::Json> || std::is_same_v<V, velto::OrderedJson>) {
    if (value.is_string()) return Reply{std::move(value.template get_ref<std::string&>()), true};
    return Reply{velto::json_text(value)};
  } else if constexpr (std::is_same_v<V, velto::JsonText>) {
    return Reply{std::move(value.text)};
  } else if constexpr (std::is_same_v<V, std::string>) {
    return Reply{std::move(value), true};
  } else if constexpr (std::is_convertible_v<V, std::string_view>) {
    return Reply{std::string(std::string_view(value)), true};
  } else if constexpr (std::is_same_v<V, std::nullptr_t>) {
    return Reply{"null"};
  } else {
    return Reply{velto::json_text(velto::Json(value))};
  }
}

namespace dispatch_detail {
velto::Result<Reply> failed_inside(std::string_view command, std::string_view what);
velto::Result<Reply> serialization_error(std::string_view what);

// threw is set when the function left by an exception.
template <class F, class... A>
velto::Result<Reply> call_function(std::string_view command, bool& threw, const F& fn, A&&... a) {
  using R = std::invoke_result_t<const F&, A...>;
  if constexpr (std::is_void_v<R>) {
    try {
      std::invoke(fn, std::forward<A>(a)...);
    } catch (const std::exception& e) {
      threw = true;
      return failed_inside(command, e.what());
    }
    return Reply{"null"};
  } else {
    std::optional<R> value;
    try {
      value.emplace(std::invoke(fn, std::forward<A>(a)...));
    } catch (const std::exception& e) {
      threw = true;
      return failed_inside(command, e.what());
    }
    try {
      return to_reply(std::move(*value));
    } catch (const velto::Json::exception& e) {
      return serialization_error(e.what());
    }
  }
}
}  // namespace dispatch_detail

// A table row: the name, the function, and its parameters in the function's order. The
// first parameter that cannot be resolved answers its error, and the function is not called.
//   command("get_setting", settings_commands::get_setting, args::app_state(), args::text("key"))
template <class F, class... P>
Command command(std::string_view name, F fn, P... params) {
  return Command{name, [name, fn, params...](Call& call) -> velto::Result<Reply> {
    std::tuple<P...> ps{params...};
    std::tuple<std::optional<typename P::value_type>...> values;
    std::string error;
    bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ([&] {
        auto r = std::get<I>(ps).resolve(call, name);
        if (!r) {
          error = std::move(r.error());
          return false;
        }
        std::get<I>(values).emplace(std::move(*r));
        return true;
      }() && ...);
    }(std::index_sequence_for<P...>{});
    if (!ok) return velto::fail(std::move(error));
    // Locks held for the call (the store connection) are taken last, in declared order.
    ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ([&] {
        using Param = std::tuple_element_t<I, std::tuple<P...>>;
        if constexpr (requires { Param::acquire(*std::get<I>(values)); }) {
          auto r = Param::acquire(*std::get<I>(values));
          if (!r) {
            error = std::move(r.error());
            return false;
          }
        }
        return true;
      }() && ...);
    }(std::index_sequence_for<P...>{});
    if (!ok) return velto::fail(std::move(error));
    bool threw = false;
    velto::Result<Reply> answer = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return dispatch_detail::call_function(name, threw, fn,
                                            std::tuple_element_t<I, std::tuple<P...>>::pass(*std::get<I>(values))...);
    }(std::index_sequence_for<P...>{});
    if (threw) {
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        ([&] {
          using Param = std::tuple_element_t<I, std::tuple<P...>>;
          if constexpr (requires { Param::poison(*std::get<I>(values)); }) Param::poison(*std::get<I>(values));
        }(), ...);
      }(std::index_sequence_for<P...>{});
    }
    return answer;
  }, std::vector<ParamInfo>{params.info()...}};
}

}  // namespace velto_app
