// The fake intelligence program as a test uses it (see ScriptedFake). Not thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "connectors/tests/fake_log.h"
#include "velto/json.h"
#include "velto_testing/testing.h"

namespace intelligence_testing {

class FakeIntelligence : public connector_testing::ScriptedFake {
 public:
  explicit FakeIntelligence(const std::filesystem::path& velto_home)
      : ScriptedFake(velto_home, "velto-intelligence", "fake-intelligence", "VELTO_FAKE_INTELLIGENCE",
                     VELTO_FAKE_INTELLIGENCE) {}
};

}  // namespace intelligence_testing
