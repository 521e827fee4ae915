// The capability contract: policies, published specs, the execution context, the typed
// capability behind a type-erased interface, and the registry of the four capabilities.
// No state of its own: a registry is a plain value built per use; several may live on
// different threads. A capability runs on the caller's thread on the caller's connection.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velto/db.h"
#include "velto_kernel/error.h"
#include "velto_kernel/schema.h"

namespace velto_kernel {

enum class Consequence : std::uint8_t { Read, LocalWrite, ExternalWrite };
enum class Authorization : std::uint8_t { None, Standing, Explicit };
enum class Reversibility : std::uint8_t { NotApplicable, Reversible, CompensatingAction, Irreversible };

std::string_view to_text(Consequence c);
std::string_view to_text(Authorization a);
std::string_view to_text(Reversibility r);

struct CapabilityPolicy {
  Consequence consequence = Consequence::Read;
  Authorization authorization = Authorization::None;
  Reversibility reversibility = Reversibility::NotApplicable;
  bool idempotent = false;
  bool operator==(const CapabilityPolicy&) const = default;
};
// {"consequence", "authorization", "reversibility", "idempotent"} in that order.
OrderedJson to_json(const CapabilityPolicy& policy);

struct CapabilitySpec {
  std::string_view name;
  std::string_view title;
  std::string_view description;
  Json input_schema;
  Json output_schema;
  CapabilityPolicy policy;
};
// {"name", "title", "description", "inputSchema", "outputSchema", "policy"} in that order.
OrderedJson to_json(const CapabilitySpec& spec);

struct CapabilityContext {
  ::velto::Db& connection;
  std::string_view actor;  // recorded as the creator by propose_action
  bool flag = false;       // set by the agent server; no capability reads it
};

class ErasedCapability {
 public:
  virtual ~ErasedCapability() = default;
  virtual CapabilitySpec spec() const = 0;
  virtual CapResult<Json> execute(const CapabilityContext& ctx, Json input) const = 0;
};

// I provides from_json (the reader's message on failure) and a schema; O provides a
// schema and to_json.
template <class I, class O>
class TypedCapability final : public ErasedCapability {
 public:
  using Function = std::function<CapResult<O>(const CapabilityContext&, I)>;

  TypedCapability(Function fn, std::string_view name, std::string_view title,
                  std::string_view description, CapabilityPolicy policy)
      : fn_(std::move(fn)), name_(name), title_(title), description_(description), policy_(policy) {}

  CapabilitySpec spec() const override {
    // Fresh generators: the two schemas never share definitions.
    SchemaGenerator in_gen;
    SchemaGenerator out_gen;
    return CapabilitySpec{name_, title_, description_, in_gen.root_schema_for<I>(),
                          out_gen.root_schema_for<O>(), policy_};
  }

  CapResult<Json> execute(const CapabilityContext& ctx, Json input) const override {
    auto in = I::from_json(input);
    if (!in) {
      return cap_fail(CapabilityErrorKind::InvalidInput,
                      "invalid " + std::string(name_) + " input: " + in.error());
    }
    auto out = fn_(ctx, std::move(*in));
    if (!out) return std::unexpected(std::move(out.error()));
    try {
      return Json(to_json(*out));
    } catch (const std::exception& e) {
      return cap_fail(CapabilityErrorKind::Storage,
                      "failed to serialize " + std::string(name_) + " output: " + e.what());
    }
  }

 private:
  Function fn_;
  std::string_view name_;
  std::string_view title_;
  std::string_view description_;
  CapabilityPolicy policy_;
};

class CapabilityRegistry {
 public:
  // The four capabilities: list_actions, mark_conversation, propose_action, send_message.
  static CapabilityRegistry velto();

  // Names are unique: a second capability of a known name replaces nothing and is refused.
  bool add(std::unique_ptr<ErasedCapability> capability);

  // One spec per capability, in ascending byte order of the names.
  std::vector<CapabilitySpec> specs() const;
  // The specs as the JSON array the desktop's capability manifest answers.
  OrderedJson specs_json() const;

  // Exact, case-sensitive match.
  bool contains(std::string_view name) const;
  // Runs the named capability; an unknown name is refused with kind NotFound.
  CapResult<Json> execute(std::string_view name, const CapabilityContext& ctx, Json input) const;
  // One MCP tool descriptor per capability, in name order.
  Json mcp_tools() const;

 private:
  std::map<std::string, std::unique_ptr<ErasedCapability>, std::less<>> capabilities_;
};

// The MCP tool descriptor of one spec.
Json mcp_tool(const CapabilitySpec& spec);

}  // namespace velto_kernel
