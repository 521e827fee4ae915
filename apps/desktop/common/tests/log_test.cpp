#include "velto/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Log, NothingWithoutSinkThenEveryLevelWithTarget) {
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
  velto::log::set_sink(nullptr);
  velto::log::error("store", "after removal");
  EXPECT_EQ(seen, (std::vector<std::string>{"error store open failed: disk", "warn tray skipped", "info setup 3 done",
                                            "debug mcp missing"}));
}

}  // namespace
