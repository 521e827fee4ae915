#include "velto/resident_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Polls until the child has been reaped; false after the deadline.
bool reaped_within(velto::ResidentProcess& p, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (p.try_reap()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ResidentProcess, LinesOfAnyLengthGoBothWays) {
  auto p = velto::ResidentProcess::start("cat", {});
  ASSERT_TRUE(p) << p.error();
  auto out = (*p)->take_output();
  ASSERT_TRUE(out);
  EXPECT_FALSE((*p)->take_output()) << "a reader is handed out once";
  const std::string longer(3 * velto::LineReader::kReadSize + 17, 'x');
  // Written from another thread, so cat never stalls on a full pipe while this one reads.
  std::thread writer([&] {
    for (const auto& l : {std::string("one"), longer, std::string(""), std::string("last")})
      EXPECT_TRUE((*p)->write_line(l));
    (*p)->close_input();
  });
  std::vector<std::string> got;
  while (auto line = out->next()) {
    if (!*line) break;
    got.push_back(**line);
  }
  writer.join();
  EXPECT_EQ(got, (std::vector<std::string>{"one", longer, "", "last"}));
  EXPECT_TRUE(reaped_within(**p, 10s));
}

TEST(ResidentProcess, LastLineWithoutLineFeedAndStandardError) {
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
  auto w = (*p)->write_line("anyone?");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "Broken pipe");
}

TEST(ResidentProcess, MissingProgramIsAnError) {
  auto p = velto::ResidentProcess::start("/nonexistent/velto-nothing", {});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "No such file or directory");
}

}  // namespace
