// The tool catalogue that "tools/list" answers: the server's own tools that the dispatcher
// serves, in catalogue order, then the kernel's capabilities as the kernel describes them.
// Built afresh on every call from data; reads no file or store and cannot fail.
#pragma once

#include <string_view>

#include "tool_handler.h"

namespace velto_mcp {

// The JSON text of all the server's own catalogue entries (catalogue_data.cpp).
std::string_view local_catalogue_text();
// Those entries as an array, whether or not a handler serves them yet.
Json local_tool_descriptors();
// The catalogue: served local entries whose names the kernel does not hold, then the
// kernel's descriptors in name order.
Json tools_list();

}  // namespace velto_mcp
