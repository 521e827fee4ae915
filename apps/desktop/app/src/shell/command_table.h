// The one table of the page's commands: each row a name, its function and its parameters
// in order (JSON argument keys with their kinds, injected state). Every subsystem adds its
// rows to command_table.cpp.
#pragma once

#include <vector>

#include "shell/dispatch.h"

namespace velto_app {

std::vector<Command> command_table();

}  // namespace velto_app
