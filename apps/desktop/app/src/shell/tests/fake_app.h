// An application handle that does nothing, for tests that need one but watch no window.
#pragma once

#include "shell/app_state.h"

namespace shell_testing {

class FakeApp : public velto_app::AppHandle {
 public:
  void emit(std::string_view, const velto::Json&) override {}
  void show_main_window() override {}
  void restart() override {}
  void exit(int) override {}
};

}  // namespace shell_testing
