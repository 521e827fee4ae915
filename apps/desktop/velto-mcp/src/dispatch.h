// The tool-call dispatcher: the kernel's capabilities first, then the routing table of the
// server's own tools; every outcome, data or failure, goes out as one tool result.
// Single-threaded like the server; each call opens and closes its own connections.
#pragma once

#include <span>
#include <string_view>

#include "tool_handler.h"
#include "velto/clock.h"

namespace velto_kernel {
class CapabilityRegistry;
}

namespace velto_mcp {

using ToolHandler = ToolOutcome (*)(const Json& args);
// A tool that waits, on the clock of the server that calls it.
using WaitingHandler = ToolOutcome (*)(const Json& args, velto::Clock& clock);

struct ToolRoute {
  std::string_view name;
  ToolHandler handler;
  WaitingHandler waiting = nullptr;  // instead of `handler`
};

// The kernel's capabilities, built once for the process.
const velto_kernel::CapabilityRegistry& kernel_registry();

// The server's own tools (not the kernel's), in no particular order.
std::span<const ToolRoute> tool_routes();
// Whether the routing table has a handler of exactly this name.
bool has_route(std::string_view name);

// {"content":[{"type":"text","text":T}],"isError":…} for a handler's outcome.
Json tool_result(const ToolOutcome& outcome);
// Runs "params"."name" on "params"."arguments", its waits on `clock`; never fails, the
// failure is in the result.
ToolOutcome call_tool(const Json& params, velto::Clock& clock);
// The same on a monotonic clock of the call's own.
ToolOutcome call_tool(const Json& params);
// The complete JSON-RPC answer to a "tools/call"; id is null when the request had none.
Json handle_tools_call(const Json* id, const Json& params, velto::Clock& clock);

}  // namespace velto_mcp
