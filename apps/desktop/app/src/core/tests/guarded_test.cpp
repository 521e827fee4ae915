/*
 * Checks a value that can be reached only through its lock, and the application states built on
 * it. A lock left by an exception refuses later holders, and the shutdown tests rely on that: a
 * client behind a poisoned lock is not killed, yet the supervisor's flag is still cleared. States
 * are registered once per application, and a second registration leaves the first in place.
 */
#include "core/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "fake_app.h"
#include "core/app_state.h"

namespace {

using namespace velto_app;

TEST(Guarded, AFailureInsidePoisonsItForGood) {
  Guarded<int> g(1);
  {
    auto l = g.lock();
    ASSERT_TRUE(l);
    **l = 2;
  }
  EXPECT_FALSE(g.poisoned());
  try {
    auto l = g.lock();
    **l = 3;
    // Unwinding destroys l while the exception is leaving its scope, and that release marks the
    // value.
    throw std::runtime_error("inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(g.poisoned());
  // The second attempt shows that a refused lock neither clears the mark nor leaves the mutex
  // held.
  for (int i = 0; i < 2; ++i) {
    auto l = g.lock();
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error(), kPoisonedLock);
  }
  EXPECT_EQ(lock_error(kPoisonedLock), "Lock error: poisoned lock: another task failed inside");
}

TEST(Guarded, AnExceptionOutsideTheLockDoesNotPoison) {
  Guarded<int> g(1);
  try {
    throw std::runtime_error("before");
  } catch (const std::runtime_error&) {
    // Taking the lock while an exception is in flight, and releasing it normally.
    auto l = g.lock();
    ASSERT_TRUE(l);
  }
  EXPECT_FALSE(g.poisoned());
}

TEST(Guarded, SerialisesHolders) {
  Guarded<int> g(0);
  {
    // The temporary lock lives until the end of the full expression, so the whole read and write
    // is covered.
    std::jthread a([&] { for (int i = 0; i < 10000; ++i) **g.lock() += 1; });
    std::jthread b([&] { for (int i = 0; i < 10000; ++i) **g.lock() += 1; });
  }
  EXPECT_EQ(**g.lock(), 20000);
}

using shell_testing::FakeApp;

// One kill() overrides both interfaces, so calls through either are counted.
struct CountingClient : SidecarClient, WhatsAppClient {
  int kills = 0;
  void kill() override { ++kills; }
};

TEST(ResidentPrograms, ExitKillsHeldClientsAndStopsTheSupervisor) {
  struct Case {
    bool sidecar_client;
    bool wa_client;
    bool poison_wa;
    int want_sidecar_kills;
    int want_wa_kills;
  } cases[] = {
      {false, false, false, 0, 0},
      {true, true, false, 1, 1},
      {false, true, true, 0, 0},
  };
  for (const auto& c : cases) {
    FakeApp app;
    auto sidecar = std::make_shared<CountingClient>();
    auto wa = std::make_shared<CountingClient>();
    app.states().manage(std::make_unique<SidecarState>(app));
    app.states().manage(std::make_unique<WhatsAppState>(app, true));
    if (c.sidecar_client) **app.states().sidecar_state()->client.lock() = sidecar;
    if (c.wa_client) **app.states().whatsapp_state()->client.lock() = wa;
    if (c.poison_wa) app.states().whatsapp_state()->client.lock()->poison();
    kill_resident_programs(app.states());
    EXPECT_EQ(sidecar->kills, c.want_sidecar_kills);
    EXPECT_EQ(wa->kills, c.want_wa_kills);
    EXPECT_FALSE(app.states().whatsapp_state()->keep_running.load());
  }
  // Nothing registered: nothing to do.
  FakeApp bare;
  kill_resident_programs(bare.states());
}

TEST(ManagedStates, RegisterOnceAndNeverReplace) {
  FakeApp app;
  EXPECT_EQ(app.states().sidecar_state(), nullptr);
  EXPECT_TRUE(app.states().manage(std::make_unique<WhatsAppState>(app, false)));
  auto* first = app.states().whatsapp_state();
  // The refused state was built with true, so a flag still false below belongs to the first.
  EXPECT_FALSE(app.states().manage(std::make_unique<WhatsAppState>(app, true)));
  EXPECT_EQ(app.states().whatsapp_state(), first);
  EXPECT_FALSE(first->keep_running.load());
}

}  // namespace
