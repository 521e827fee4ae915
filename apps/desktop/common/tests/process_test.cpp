/*
 * Runs real shell commands through velto::run_process and checks the collected output, exit code,
 * ending signal and flags. The cases cover pipes larger than their buffers, time and size limits,
 * descendants that keep the output open, and failed starts. Tests that must prove nothing survives
 * put a unique VELTO_MARK in the child's environment, which descendants inherit, and then look for
 * processes that still carry it. Time bounds of 10 s against sleeps of 30 s tell an ended run from
 * one that was waited out.
 */
#include "velto/process.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "velto_testing/processes.h"

#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Whether no live process has this entry in its environment, waited for up to 5 s (a killed
// process takes a moment to go).
bool no_process_left(const std::string& entry) { return velto_testing::no_process_with_env(entry); }

TEST(Process, PipesInputAndCollectsBothStreams) {
  // cat stops only at the end of its input, so the run must close the input pipe once "hello" is
  // written.
  velto::ProcessSpec spec{.program = "sh", .args = {"-c", "cat; echo oops >&2; exit 3"}, .input = "hello\n"};
  auto r = velto::run_process(spec);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "hello\n");
  EXPECT_EQ(r->err, "oops\n");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->timed_out);
}

TEST(Process, ArgumentsAreNotInterpretedByAShell) {
  // printf repeats its format for each argument, so every "|" marks where one argument ended; a
  // shell would have split or expanded them.
  auto r = velto::run_process({.program = "printf", .args = {"%s|", "a b", "$(echo no)", ";rm"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "a b|$(echo no)|;rm|");
}

TEST(Process, LargeOutputDoesNotBlock) {
  // 1 MiB is more than a pipe holds by default. Input must be written while output is read, or cat
  // blocks on its output and stops reading.
  std::string big(1 << 20, 'x');
  auto r = velto::run_process({.program = "cat", .input = big});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.size(), big.size());
}

TEST(Process, EndedAsAGroupAfterTimeLimit) {
  // The limit holds whether or not the child still holds its output when it runs out; it is
  // asked to end first, and killed when it does not. Its descendants end with it.
  struct Case {
    std::string script;
    // The signal expected to have ended the direct child, not its descendants.
    int signal;
  };
  // The second script gives up its output, so end of file arrives long before the limit. The third
  // ignores TERM, and its children inherit that, which leaves only KILL after the grace period.
  // The fourth leaves a sleep behind that is no longer the shell's own child.
  const std::vector<Case> cases = {
      {"sleep 30", SIGTERM},
      {"exec >/dev/null 2>&1; sleep 30", SIGTERM},
      {"trap '' TERM; sleep 30; sleep 30", SIGKILL},
      {"(sleep 30 &); sleep 30", SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // Process id plus case index keeps the mark unique, so leftovers of another run or case are
    // not mistaken for this one's.
    const std::string mark = "velto-process-test-" + std::to_string(::getpid()) + "-" + std::to_string(&c - cases.data());
    auto start = std::chrono::steady_clock::now();
    auto r = velto::run_process({.program = "sh",
                                 .args = {"-c", c.script, mark},
                                 .timeout = 200ms,
                                 .env = {{"VELTO_MARK", mark}},
                                 .kill_grace = 200ms});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->signal, c.signal);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(no_process_left("VELTO_MARK=" + mark));
  }
}

TEST(Process, OutputBeyondItsCapEndsTheRun) {
  struct Case {
    const char* name;
    std::string script;
    bool too_large;
  };
  // `yes` never stops by itself, so only the cap can end the first two. The third stays below both
  // caps: 1000 of 4096 bytes and 100 of 1024.
  const std::vector<Case> cases = {
      {"standard output", "yes", true},
      {"standard error", "yes >&2", true},
      {"within both", "head -c 1000 /dev/zero; head -c 100 /dev/zero >&2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = velto::run_process(
        {.program = "sh", .args = {"-c", c.script}, .timeout = 20s, .max_out = 4096, .max_err = 1024});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->output_too_large, c.too_large);
    // Shows that the cap ended the run and not the 20 s limit.
    EXPECT_FALSE(r->timed_out);
    if (c.too_large) {
      EXPECT_EQ(r->signal, SIGKILL);
    } else {
      EXPECT_EQ(r->out.size(), 1000u);
      EXPECT_EQ(r->err.size(), 100u);
    }
  }
}

// Read until the child exits: a descendant holding the output neither holds the run nor,
// with end_group_on_exit, outlives it.
TEST(Process, ReadUntilTheChildExits) {
  const std::string mark = "velto-process-test-holder-" + std::to_string(::getpid());
  auto start = std::chrono::steady_clock::now();
  // The background sleep inherits the output pipe, so waiting for end of file would take 30 s
  // although the shell exits at once.
  auto r = velto::run_process({.program = "sh",
                               .args = {"-c", "printf early; sleep 30 & exit 5"},
                               .timeout = 20s,
                               .env = {{"VELTO_MARK", mark}},
                               .end_group_on_exit = true});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_code, 5);
  EXPECT_EQ(r->out, "early");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(no_process_left("VELTO_MARK=" + mark));
}

TEST(Process, EnvironmentAndMissingProgram) {
  auto r = velto::run_process({.program = "sh", .args = {"-c", "printf %s \"$VELTO_X\""}, .env = {{"VELTO_X", "y"}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "y");
  auto missing = velto::run_process({.program = "/nonexistent/velto-nothing"});
  // A program that cannot be started is a failed result, not an output with some exit code.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "spawn /nonexistent/velto-nothing: No such file or directory");
}

// A start fails with the cause execvp would give, and a started program gets the folder asked
// for and no blocked signals whatever the starting thread blocks.
TEST(Process, StartsAndFailsAsExecDoes) {
  const auto dir = std::filesystem::temp_directory_path() / ("velto-process-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto plain = dir / "plain", garbage = dir / "garbage";
  // The temporary stream is closed at the end of the statement. A file still open for writing
  // could not be executed and would fail with a different error.
  std::ofstream(plain) << "#!/bin/sh\n";
  std::ofstream(garbage) << "not a program\n";
  // `plain` has a valid first line but no execute bit, while `garbage` may be executed but has no
  // format the kernel knows, so the two fail for different causes.
  std::filesystem::permissions(plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::permissions(garbage, std::filesystem::perms::owner_all);
  struct Case {
    velto::ProcessSpec spec;
    std::string error;  // empty: it runs
    std::string out;
  };
  // A missing working folder reads the same as a missing program. In the last case /proc/self is
  // grep itself, so the line shows the signal mask the started program really got.
  const std::vector<Case> cases = {
      {{.program = "velto-nothing-on-path"}, "spawn velto-nothing-on-path: No such file or directory", ""},
      {{.program = ""}, "spawn : No such file or directory", ""},
      {{.program = plain.string()}, "spawn " + plain.string() + ": Permission denied", ""},
      {{.program = dir.string()}, "spawn " + dir.string() + ": Permission denied", ""},
      {{.program = garbage.string()}, "spawn " + garbage.string() + ": Exec format error", ""},
      {{.program = "pwd", .cwd = dir / "missing"}, "spawn pwd: No such file or directory", ""},
      {{.program = "pwd", .cwd = dir}, "", dir.string() + "\n"},
      {{.program = "grep", .args = {"^SigBlk", "/proc/self/status"}}, "", "SigBlk:\t0000000000000000\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec.program);
    velto::Result<velto::ProcessOutput> r = velto::fail(std::string());
    // The signals are blocked in a thread of its own, so the mask does not stay on the test's main
    // thread. The immediate join makes `r` ready to read.
    std::thread([&] {
      sigset_t block;
      sigemptyset(&block);
      sigaddset(&block, SIGUSR1);
      sigaddset(&block, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &block, nullptr);
      r = velto::run_process(c.spec);
    }).join();
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->out, c.out);
      EXPECT_EQ(r->exit_code, 0);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(Process, ChildThatClosesInputEarlyIsNoFailure) {
  // `true` exits without reading and 4 MiB cannot fit in the pipe, so the write hits a closed
  // pipe; that must neither fail the run nor end this process by SIGPIPE.
  std::string big(4 << 20, 'x');
  auto r = velto::run_process({.program = "true", .input = big});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0);
}

// A grandchild that keeps the output pipes open must not hold the run once the child ended.
TEST(Process, OutputWaitAfterExitEndsARunHeldByAGrandchild) {
  auto start = std::chrono::steady_clock::now();
  // The shell exits at once but the sleep still holds the output. After 300 ms the run returns
  // what it has read and sets output_cut.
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

  // Nobody holds the output here, so end of file arrives before the wait runs out and nothing is
  // cut.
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
