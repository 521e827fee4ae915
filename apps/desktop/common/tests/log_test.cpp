/*
 * Installs capturing sinks in the logger and checks what reaches them: level, target and formatted
 * message. The sink is shared by the whole process, so both tests take theirs out again before
 * they end. Formatting and escaping happen before the sink is called, which lets the second test
 * compare whole lines.
 */
#include "velto/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(Log, NothingWithoutSinkThenEveryLevelWithTarget) {
  // Clears the shared sink first, so the result does not depend on what ran before.
  velto::log::set_sink(nullptr);
  EXPECT_FALSE(velto::log::has_sink());
  velto::log::info("shell", "before any sink");  // goes nowhere

  std::vector<std::string> seen;
  velto::log::set_sink([&](velto::log::Level l, std::string_view target, std::string_view msg) {
    seen.push_back(std::string(velto::log::level_name(l)) + " " + std::string(target) + " " + std::string(msg));
  });
  velto::log::error("store", "open failed: {}", "disk");
  velto::log::warn("tray", "skipped");
  velto::log::info("setup", "{} done", 3);
  velto::log::debug("mcp", "missing");
  // The sink holds `seen` by reference, so it has to be removed before that vector goes away.
  velto::log::set_sink(nullptr);
  velto::log::error("store", "after removal");
  EXPECT_EQ(seen, (std::vector<std::string>{"error store open failed: disk", "warn tray skipped", "info setup 3 done",
                                            "debug mcp missing"}));
}

// What reaches the log from outside (a deep link, a program's output) cannot add a line.
TEST(Log, ControlCharactersAreWrittenEscapedSoEachCallIsOneLine) {
  struct Case {
    std::string message, want;
  };
  // The length 9 in the NUL case counts "nul", the NUL, "del", 0x7F and 0x01; without it the
  // string would stop at the NUL.
  const std::vector<Case> cases = {
      {"deep link: velto://connect/evil\nvelto debug FORGED", R"(deep link: velto://connect/evil\nvelto debug FORGED)"},
      {"a\r\nb", R"(a\r\nb)"},
      {"\x1b[31mred\x1b[0m", R"(\x1b[31mred\x1b[0m)"},
      {"tab\there", R"(tab\there)"},
      {std::string("nul\0del\x7f\x01", 9), R"(nul\x00del\x7f\x01)"},
      {"plain caf\xC3\xA9 \xE2\x9D\xA4 C:\\dir", "plain caf\xC3\xA9 \xE2\x9D\xA4 C:\\dir"},  // UTF-8 and "\" as they are
  };
  std::string log;  // as the program's own sink writes it: one line per call
  std::vector<std::string> targets;
  velto::log::set_sink([&](velto::log::Level l, std::string_view target, std::string_view msg) {
    targets.emplace_back(target);
    log += "velto " + std::string(velto::log::level_name(l)) + " " + std::string(target) + ": " + std::string(msg) + "\n";
  });
  // The message goes in as an argument, so the escaping must cover the formatted result and not
  // just the format string.
  for (const auto& c : cases) velto::log::warn("deep_links", "{}", c.message);
  velto::log::write(velto::log::Level::Info, "odd\ntarget", "x");
  velto::log::set_sink(nullptr);

  std::string want;
  for (const auto& c : cases) want += "velto warn deep_links: " + c.want + "\n";
  want += "velto info odd\\ntarget: x\n";
  EXPECT_EQ(log, want);
  // Six messages and the odd target make seven calls, hence seven line feeds.
  EXPECT_EQ(std::ranges::count(log, '\n'), static_cast<std::ptrdiff_t>(cases.size() + 1));
  EXPECT_EQ(targets.back(), "odd\\ntarget");
}

}  // namespace
