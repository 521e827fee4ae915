#include "command_table.h"

#include "paths.h"
#include "settings_commands.h"

namespace velto_app {

// Rows in name order within each family. A row's parameters are in the function's order:
// that order decides which key an argument error names.
std::vector<Command> command_table() {
  using namespace args;
  std::vector<Command> t;

  // Base directory and settings.
  t.push_back(command("get_data_paths", [] { return get_data_paths(); }));
  t.push_back(command("get_setting", settings_commands::get_setting, app_state(), text("key")));
  t.push_back(command("set_setting", settings_commands::set_setting, app_state(), text("key"), text("value")));

  return t;
}

}  // namespace velto_app
