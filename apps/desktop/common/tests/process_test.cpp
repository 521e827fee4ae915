#include "velto/process.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(Process, PipesInputAndCollectsBothStreams) {
  velto::ProcessSpec spec{.program = "sh", .args = {"-c", "cat; echo oops >&2; exit 3"}, .input = "hello\n"};
  auto r = velto::run_process(spec);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "hello\n");
  EXPECT_EQ(r->err, "oops\n");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->timed_out);
}

TEST(Process, ArgumentsAreNotInterpretedByAShell) {
  auto r = velto::run_process({.program = "printf", .args = {"%s|", "a b", "$(echo no)", ";rm"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "a b|$(echo no)|;rm|");
}

TEST(Process, LargeOutputDoesNotBlock) {
  std::string big(1 << 20, 'x');
  auto r = velto::run_process({.program = "cat", .input = big});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.size(), big.size());
}

TEST(Process, KilledAfterTimeLimit) {
  // The limit holds whether or not the child still holds its output when it runs out.
  const std::vector<std::vector<std::string>> cases = {
      {"-c", "sleep 30"},
      {"-c", "exec >/dev/null 2>&1; sleep 30"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[1]);
    auto start = std::chrono::steady_clock::now();
    auto r = velto::run_process({.program = "sh", .args = args, .timeout = 200ms});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->signal, SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
}

TEST(Process, EnvironmentAndMissingProgram) {
  auto r = velto::run_process({.program = "sh", .args = {"-c", "printf %s \"$VELTO_X\""}, .env = {{"VELTO_X", "y"}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "y");
  auto missing = velto::run_process({.program = "/nonexistent/velto-nothing"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "spawn /nonexistent/velto-nothing: No such file or directory");
}

TEST(Process, ChildThatClosesInputEarlyIsNoFailure) {
  std::string big(4 << 20, 'x');
  auto r = velto::run_process({.program = "true", .input = big});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0);
}

// A grandchild that keeps the output pipes open must not hold the run once the child ended.
TEST(Process, OutputWaitAfterExitEndsARunHeldByAGrandchild) {
  auto start = std::chrono::steady_clock::now();
  auto r = velto::run_process({.program = "sh",
                               .args = {"-c", "printf early; (sleep 30 &) ; exit 4"},
                               .timeout = 20s,
                               .output_wait_after_exit = 300ms});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->output_cut);
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_code, 4);
  EXPECT_EQ(r->out, "early");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  auto plain = velto::run_process({.program = "sh", .args = {"-c", "printf done"}, .output_wait_after_exit = 3s});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->output_cut);
  EXPECT_EQ(plain->out, "done");
}

TEST(Process, NoTimeLimitWaitsForTheEnd) {
  auto r = velto::run_process({.program = "sh", .args = {"-c", "sleep 0.2; printf late"}, .timeout = velto::kNoTimeLimit});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->out, "late");
  EXPECT_EQ(r->exit_code, 0);
}

}  // namespace
