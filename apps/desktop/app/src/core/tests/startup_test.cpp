/*
 * Checks how the start-up code picks its mode from the arguments, and that work handed to the
 * big-stack thread has finished, on a stack of the promised size, when the call returns.
 */
#include "core/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

namespace {

using namespace velto_app;

TEST(Startup, ModeChoiceLooksForTheWholeSwitchAnywhere) {
  struct Case {
    std::vector<std::string> argv;
    bool host;
  } cases[] = {
      {{"app"}, false},
      {{"app", "--native-messaging"}, true},
      {{"app", "chrome-extension://abc/", "--native-messaging"}, true},
      {{"--native-messaging"}, true},  // the program path counts too
      {{"app", "--native-messaging=1"}, false},
      {{"app", "--Native-Messaging"}, false},
      {{"app", " --native-messaging"}, false},
  };
  for (auto& c : cases) {
    std::vector<char*> argv;
    // The pointers borrow from the case's own strings, which outlive the call.
    for (auto& a : c.argv) argv.push_back(a.data());
    EXPECT_EQ(wants_native_messaging(argv), c.host) << c.argv.back();
  }
}

TEST(Startup, BigStackThreadHasTheStackAndIsWaitedFor) {
  size_t stack = 0;
  bool ran = false;
  auto r = run_on_big_stack([&] {
    pthread_attr_t attr;
    // A failed assertion leaves just the lambda; ran then stays false and fails the test below.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    ran = true;
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(ran);
  EXPECT_GE(stack, kContextStackBytes);
}

}  // namespace
