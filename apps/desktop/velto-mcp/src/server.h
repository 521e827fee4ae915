// The JSON-RPC loop of the agent server: one message per line in, one compact answer per
// line out, nothing remembered between messages. Single-threaded; the loop owns its output.
#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string_view>

#include "tool_handler.h"
#include "velto/clock.h"

namespace velto_mcp {

// {"jsonrpc":"2.0","id":…,"result":…}, the id null when the request had none.
Json success(const Json* id, Json result);

// The answer to one parsed message, or nullopt when it gets none; its tools wait on `clock`.
std::optional<Json> answer(const Json& message, velto::Clock& clock);

// Writes one whole line (answer and line feed); false when the write failed.
using LineWriter = std::function<bool(std::string_view line)>;

// Serves until the input ends, a line cannot be read, or a write fails. A line that is not
// valid UTF-8 or not JSON is answered with JSON-RPC's parse error (-32700, id null), its
// cause goes to `diagnostics`, and the next line is read. The tools' waits run on `clock`.
void serve(std::istream& in, const LineWriter& write, std::ostream& diagnostics, velto::Clock& clock);
// The same on a monotonic clock of the loop's own.
void serve(std::istream& in, const LineWriter& write, std::ostream& diagnostics);

}  // namespace velto_mcp
