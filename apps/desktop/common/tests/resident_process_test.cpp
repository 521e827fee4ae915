/*
 * Starts long-lived children through velto::ResidentProcess and talks to them line by line, then
 * checks how they end: by closed input, kill, terminate or end_all. Readers for output and errors
 * are taken from the process object and return a line, an empty optional at the end, or an error.
 * try_reap only asks whether the child is gone, so the tests poll it with a deadline. LineReader
 * is also tested alone on a pipe, for its cap on line length. Several scripts print a line first,
 * and reading it proves that the script has got that far.
 */
#include "velto/resident_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "velto/fd.h"
#include "velto_testing/processes.h"
#include "velto_testing/wait_until.h"

namespace {

using namespace std::chrono_literals;

::testing::AssertionResult reaped_within(velto::ResidentProcess& p, std::chrono::milliseconds limit) {
  // try_reap returns at once whether or not the child has ended, so it is asked repeatedly until
  // the limit.
  return velto_testing::wait_until([&] { return p.try_reap(); }, limit, "the child reaped");
}

TEST(ResidentProcess, LinesOfAnyLengthGoBothWays) {
  auto p = velto::ResidentProcess::start("cat", {});
  ASSERT_TRUE(p) << p.error();
  auto out = (*p)->take_output();
  ASSERT_TRUE(out);
  EXPECT_FALSE((*p)->take_output()) << "a reader is handed out once";
  // Three full reads plus 17 bytes, so the reader has to join one line from several reads.
  const std::string longer(3 * velto::LineReader::kReadSize + 17, 'x');
  // Written from another thread, so cat never stalls on a full pipe while this one reads.
  std::thread writer([&] {
    for (const auto& l : {std::string("one"), longer, std::string(""), std::string("last")})
      EXPECT_TRUE((*p)->write_line(l));
    (*p)->close_input();
  });
  std::vector<std::string> got;
  // Two things stop the loop: a failed read, and the empty optional at end of output. An empty
  // line is a present, empty string and does not stop it.
  while (auto line = out->next()) {
    if (!*line) break;
    got.push_back(**line);
  }
  writer.join();
  EXPECT_EQ(got, (std::vector<std::string>{"one", longer, "", "last"}));
  EXPECT_TRUE(reaped_within(**p, 10s));
}

// A child ends with this process, not with the thread that started it: one started from a
// thread that has since finished still answers.
TEST(ResidentProcess, OutlivesTheThreadThatStartedIt) {
  velto::Result<std::unique_ptr<velto::ResidentProcess>> p = velto::fail(std::string());
  // The join makes sure the starting thread is gone before the child is asked anything.
  std::thread([&] { p = velto::ResidentProcess::start("cat", {}); }).join();
  ASSERT_TRUE(p) << p.error();
  auto out = (*p)->take_output();
  // A child killed with its thread would have gone by now; give it the chance all the same.
  EXPECT_FALSE(reaped_within(**p, 300ms));
  ASSERT_TRUE((*p)->write_line("still here"));
  EXPECT_EQ(out->next().value(), std::optional<std::string>("still here"));
  (*p)->close_input();
  EXPECT_EQ(out->next().value(), std::nullopt);
  EXPECT_TRUE(reaped_within(**p, 10s));
}

TEST(ResidentProcess, LastLineWithoutLineFeedAndStandardError) {
  // "b" has no line feed after it but must still come out as a line, ahead of the end of output.
  auto p = velto::ResidentProcess::start("sh", {"-c", "printf 'a\\nb'; printf 'warn\\n' >&2"});
  ASSERT_TRUE(p) << p.error();
  auto out = (*p)->take_output();
  auto err = (*p)->take_errors();
  EXPECT_EQ(out->next().value(), std::optional<std::string>("a"));
  EXPECT_EQ(out->next().value(), std::optional<std::string>("b"));
  EXPECT_EQ(out->next().value(), std::nullopt);
  EXPECT_EQ(err->next().value(), std::optional<std::string>("warn"));
  EXPECT_EQ(err->next().value(), std::nullopt);
}

TEST(ResidentProcess, VariablesSetOnTopOfTheEnvironment) {
  ::setenv("VELTO_RP_KEPT", "kept", 1);
  ::setenv("VELTO_RP_REPLACED", "old", 1);
  // One variable is inherited, one replaced and one added. The child got its environment when it
  // started, so unsetting them here afterwards does not reach it.
  auto p = velto::ResidentProcess::start("sh", {"-c", "echo \"$VELTO_RP_KEPT $VELTO_RP_REPLACED $VELTO_RP_NEW\""},
                                         {{"VELTO_RP_REPLACED", "new"}, {"VELTO_RP_NEW", "added"}});
  ::unsetenv("VELTO_RP_KEPT");
  ::unsetenv("VELTO_RP_REPLACED");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ((*p)->take_output()->next().value(), std::optional<std::string>("kept new added"));
}

TEST(ResidentProcess, KillEndsTheProgramAndWritesThenFailWithoutASignal) {
  auto p = velto::ResidentProcess::start("sleep", {"30"});
  ASSERT_TRUE(p) << p.error();
  EXPECT_FALSE((*p)->try_reap()) << "still running: reaping must not wait";
  (*p)->kill();
  EXPECT_TRUE(reaped_within(**p, 10s));
  (*p)->kill();  // after the reap: must not signal whoever has the id now
  // Writing to a pipe without a reader raises SIGPIPE by default, which would end the test
  // process; it has to come back as an error.
  auto w = (*p)->write_line("anyone?");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "Broken pipe");
}

bool ended(int pid) { return velto_testing::process_ended(pid); }

::testing::AssertionResult ended_within(int pid, std::chrono::milliseconds limit) {
  return velto_testing::wait_until([&] { return ended(pid); }, limit, "process " + std::to_string(pid) + " ended");
}

TEST(LineReader, LinesOverTheCapAreSkippedAndCounted) {
  struct Case {
    std::string name;
    std::string input;
    std::vector<std::string> lines;
    size_t dropped;
  };
  // The reader below gets a cap of 8 bytes, line feed not counted: 8 fit, 9 do not, and the
  // longest one spans five reads.
  const std::string at_cap(8, 'a'), over(9, 'b'), far_over(5 * velto::LineReader::kReadSize, 'c');
  const std::vector<Case> cases = {
      {"at the cap is kept", at_cap + "\n", {at_cap}, 0},
      {"one byte over is dropped", "x\n" + over + "\ny\n", {"x", "y"}, 1},
      {"far over, across many reads", far_over + "\nafter\n", {"after"}, 1},
      {"two in a row", over + "\n" + far_over + "\nz", {"z"}, 2},
      {"over the cap at the end without a line feed", "x\n" + far_over, {"x"}, 1},
      {"short lines in one read", "a\nbb\n\nccc", {"a", "bb", "", "ccc"}, 0},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    velto::LineReader reader(fds[0], 8);
    // Written from another thread: the input may be larger than the pipe holds.
    std::thread writer([&] {
      EXPECT_TRUE(velto::write_all(fds[1], c.input));
      ::close(fds[1]);
    });
    std::vector<std::string> got;
    size_t dropped = 0;
    for (;;) {
      auto line = reader.next();
      ASSERT_TRUE(line) << line.error();
      // take_dropped hands over the count and resets it, so the results are added up. It comes
      // before the end check because a line dropped right at the end of input is reported together
      // with that end.
      dropped += reader.take_dropped();
      if (!*line) break;
      got.push_back(**line);
    }
    writer.join();
    EXPECT_EQ(got, c.lines) << c.name;
    EXPECT_EQ(dropped, c.dropped) << c.name;
    EXPECT_EQ(reader.take_dropped(), 0u) << c.name << ": counted once";
  }
}

TEST(ResidentProcess, TerminateEndsTheWholeGroupEvenWhenTermIsIgnored) {
  struct Case {
    std::string name;
    std::string script;
  };
  // `echo $!` prints the id of the background sleep and `wait` keeps the shell alive. In the
  // second script the sleep inherits the ignored TERM, so both need KILL.
  const std::vector<Case> cases = {
      {"ends at TERM", "sleep 30 & echo $!; wait"},
      {"ignores TERM", "trap '' TERM; sleep 30 & echo $!; wait"},
  };
  for (const auto& c : cases) {
    auto p = velto::ResidentProcess::start("sh", {"-c", c.script});
    ASSERT_TRUE(p) << p.error();
    // Having this line also proves that the trap is set and the sleep started before terminate is
    // called.
    auto line = (*p)->take_output()->next();
    ASSERT_TRUE(line && *line) << c.name;
    const int grandchild = std::stoi(**line);
    EXPECT_FALSE(ended(grandchild)) << c.name;
    (*p)->terminate(100ms);
    EXPECT_TRUE((*p)->try_reap()) << c.name << ": reaped when terminate returns";
    // The sleep is not this process's own child and cannot be reaped here, so its end is polled
    // for.
    EXPECT_TRUE(ended_within(grandchild, 10s)) << c.name << ": what it started ends with it";
    (*p)->terminate(100ms);  // after the reap: signals no one
  }
}

TEST(ResidentProcess, EndAllEndsEveryProgramStillKnown) {
  auto a = velto::ResidentProcess::start("sleep", {"30"});
  // The loop keeps the shell alive even when its current sleep is ended, so this one needs KILL
  // while the other ends at TERM.
  auto b = velto::ResidentProcess::start("sh", {"-c", "trap '' TERM; echo up; while :; do sleep 1; done"});
  ASSERT_TRUE(a && b);
  ASSERT_TRUE((*b)->take_output()->next().value()) << "the trap is set";
  const int pid_a = (*a)->pid(), pid_b = (*b)->pid();
  velto::ResidentProcess::end_all(100ms);
  EXPECT_TRUE((*a)->try_reap());
  EXPECT_TRUE((*b)->try_reap());
  // Checked without polling: both programs must be gone by the time end_all returns.
  EXPECT_TRUE(ended(pid_a) && ended(pid_b));
}

TEST(ResidentProcess, MissingProgramIsAnError) {
  auto p = velto::ResidentProcess::start("/nonexistent/velto-nothing", {});
  ASSERT_FALSE(p);
  // Only the cause is given here, without the "spawn <program>:" that run_process puts in front.
  EXPECT_EQ(p.error(), "No such file or directory");
}

}  // namespace
