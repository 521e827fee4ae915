// The fake WhatsApp sidecar as a test uses it: copied into the test's base directory's bin,
// scripted through a file, its log read back line by line, each started copy killed by its
// process id when the object goes. The environment variables stay set while it lives.
// Not thread-safe.
#pragma once

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "connectors/tests/fake_log.h"
#include "velto/json.h"
#include "velto_testing/testing.h"

namespace whatsapp_testing {

namespace fs = std::filesystem;

class FakeWhatsApp {
 public:
  explicit FakeWhatsApp(const fs::path& velto_home)
      : bin_(velto_home / "bin" / "velto-whatsapp"),
        log_(velto_home / "fake-whatsapp.log"),
        script_(velto_home / "fake-whatsapp.json"),
        log_env_("VELTO_FAKE_WA_LOG", log_.string()),
        script_env_("VELTO_FAKE_WA_SCRIPT", script_.string()) {}
  ~FakeWhatsApp() {
    for (const auto& pid : logged("pid")) ::kill(pid.get<int>(), SIGKILL);
  }

  void install(const velto::Json& script = velto::Json::object()) {
    fs::create_directories(bin_.parent_path());
    fs::remove(bin_);  // a running copy may hold the old file
    fs::copy_file(VELTO_FAKE_WHATSAPP, bin_);
    set_script(script);
  }
  void set_script(const velto::Json& script) { velto_testing::write_file(script_, script.dump()); }

  std::vector<velto::Json> log() const { return connector_testing::read_json_lines(log_); }
  // The values of this member in the log lines that carry it, in order.
  std::vector<velto::Json> logged(const std::string& member) const {
    return connector_testing::member_values(log(), member);
  }

 private:
  fs::path bin_, log_, script_;
  velto_testing::ScopedEnv log_env_, script_env_;
};

}  // namespace whatsapp_testing
