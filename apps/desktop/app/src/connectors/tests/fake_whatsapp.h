// The fake WhatsApp sidecar as a test uses it (see ScriptedFake); each started copy is
// killed by its process id when the object goes. Not thread-safe.
#pragma once

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "connectors/tests/fake_log.h"
#include "velto/json.h"
#include "velto_testing/testing.h"

namespace whatsapp_testing {

class FakeWhatsApp : public connector_testing::ScriptedFake {
 public:
  explicit FakeWhatsApp(const std::filesystem::path& velto_home)
      : ScriptedFake(velto_home, "velto-whatsapp", "fake-whatsapp", "VELTO_FAKE_WA", VELTO_FAKE_WHATSAPP) {}
  ~FakeWhatsApp() {
    for (const auto& pid : logged("pid")) ::kill(pid.get<int>(), SIGKILL);
  }
};

}  // namespace whatsapp_testing
