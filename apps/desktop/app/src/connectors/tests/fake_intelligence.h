// The fake intelligence program as a test uses it: copied into the test's base directory's
// bin, scripted through a file, its log read back line by line. The environment variables
// stay set while the object lives. Not thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "connectors/tests/fake_log.h"
#include "velto/json.h"
#include "velto_testing/testing.h"

namespace intelligence_testing {

namespace fs = std::filesystem;

class FakeIntelligence {
 public:
  explicit FakeIntelligence(const fs::path& velto_home)
      : bin_(velto_home / "bin" / "velto-intelligence"),
        log_(velto_home / "fake-intelligence.log"),
        script_(velto_home / "fake-intelligence.json"),
        log_env_("VELTO_FAKE_INTELLIGENCE_LOG", log_.string()),
        script_env_("VELTO_FAKE_INTELLIGENCE_SCRIPT", script_.string()) {}

  // Puts the program in place (and answers with the script from then on).
  void install(const velto::Json& script = velto::Json::object()) {
    fs::create_directories(bin_.parent_path());
    // A running copy may hold the old file open: unlink it rather than write into it.
    fs::remove(bin_);
    fs::copy_file(VELTO_FAKE_INTELLIGENCE, bin_);
    set_script(script);
  }
  void remove() { fs::remove(bin_); }
  void set_script(const velto::Json& script) { velto_testing::write_file(script_, script.dump()); }
  const fs::path& path() const { return bin_; }

  // Every log line so far, as JSON.
  std::vector<velto::Json> log() const { return connector_testing::read_json_lines(log_); }
  // The log lines that carry this member, its values in order.
  std::vector<velto::Json> logged(const std::string& member) const {
    return connector_testing::member_values(log(), member);
  }

 private:
  fs::path bin_, log_, script_;
  velto_testing::ScopedEnv log_env_, script_env_;
};

}  // namespace intelligence_testing
