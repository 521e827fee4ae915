// The gog runner and its lookup, against the fake gog of the test tree.
#include "connectors/gog.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fake_gog.h"

namespace {

using namespace std::chrono_literals;
using gog_testing::FakeGog;
using velto::Json;

class GogRunner : public ::testing::Test {
 protected:
  velto_testing::TestHome home_;
  FakeGog gog_{home_.root()};
  connectors::GogLimits limits_{.run_limit = 20s, .output_wait = 300ms, .login_shell = "/nonexistent/zsh"};
};

TEST_F(GogRunner, AnswersAndFailures) {
  struct Case {
    const char* name;
    Json rule;
    std::optional<Json> value;  // else the error
    std::string error;  // the whole text, or its start when it ends in "…"
    std::chrono::milliseconds limit = 20s;
  };
  const std::vector<Case> cases = {
      {"json", {{"stdout", R"( {"a": [1, "é"]} )"}}, Json{{"a", {1, "é"}}}, ""},
      {"no output", Json::object(), std::nullopt, "gog returned invalid JSON: …"},
      {"json with exit 1", {{"stdout", "{}"}, {"stderr", "\n  bad  \n"}, {"exit", 1}}, std::nullopt,
       "gog exited with exit status: 1: bad"},
      {"empty stderr", {{"exit", 3}}, std::nullopt, "gog exited with exit status: 3: "},
      {"not UTF-8", {{"stdout_hex", "22ff22"}}, std::nullopt, "gog produced invalid UTF-8: …"},
      {"two lines of JSON", {{"stdout", "{}\n{}"}}, std::nullopt, "gog returned invalid JSON: …"},
      // Both streams drained: a large standard error ends in gog's own error.
      {"2 MiB out, 256 KiB err", {{"stdout_filler", 2 << 20}, {"stderr", "E"}, {"stderr_filler", 256 << 10}, {"exit", 1}},
       std::nullopt, "gog exited with exit status: 1: Exxxx…"},
      {"past the limit", {{"sleep_ms", 20000}}, std::nullopt, "gog timed out after 1s", 1s},
      // A descendant holding the output: the run ends with what gog printed.
      {"grandchild", {{"stdout", "{}"}, {"grandchild_ms", 20000}}, Json::object(), ""},
      {"holder", {{"stdout", "[1]"}, {"holder_ms", 20000}}, Json{1}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gog_.script(Json::array({c.rule}));
    auto limits = limits_;
    limits.run_limit = c.limit;
    const auto start = std::chrono::steady_clock::now();
    auto r = connectors::run_gog_json({"-j", "x"}, limits);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    if (c.value) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r);
      const std::string_view ellipsis = "…";
      if (c.error.ends_with(ellipsis)) {
        EXPECT_TRUE(r.error().starts_with(c.error.substr(0, c.error.size() - ellipsis.size()))) << r.error().substr(0, 200);
      } else {
        EXPECT_EQ(r.error(), c.error);
      }
    }
  }
}

TEST_F(GogRunner, ArgumentsReachGogOneEach) {
  gog_.script(Json::array({{{"stdout", "{}"}}}));
  const std::vector<std::string> args = {"--body", "say \"hi\"\nthen 'bye' $HOME", "", "a b"};
  ASSERT_TRUE(connectors::run_gog_json(args, limits_));
  ASSERT_EQ(gog_.calls().size(), 1u);
  EXPECT_EQ(gog_.calls()[0], args);
}

class GogLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (gog_testing::fixed_gog_present()) GTEST_SKIP() << "a gog in a fixed folder would be found first";
  }
  velto_testing::TestHome home_;
  connectors::GogLimits limits_{.output_wait = 300ms, .login_shell = "/nonexistent/zsh"};
};

TEST_F(GogLookup, VariableThenHomeFolders) {
  {
    velto_testing::ScopedEnv bin("VELTO_GOG_BIN", (home_.root() / "missing").string());
    EXPECT_EQ(connectors::gog_bin(limits_), std::nullopt);
    EXPECT_EQ(connectors::run_gog_json({}, limits_).error(), connectors::kGogNotFound);
  }
  {
    velto_testing::ScopedEnv bin("VELTO_GOG_BIN", home_.root().string());
    EXPECT_EQ(connectors::gog_bin(limits_), home_.root().string());
    auto r = connectors::run_gog_json({}, limits_);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to launch gog: ")) << r.error();
    EXPECT_FALSE(r.error().contains("spawn")) << r.error();
  }
  velto_testing::ScopedEnv unset("VELTO_GOG_BIN", std::nullopt);
  const auto local = home_.home() / ".local/bin/gog";
  velto_testing::write_file(local, "");
  EXPECT_EQ(connectors::gog_bin(limits_), local.string());
  const auto bun = home_.home() / ".bun/bin/gog";
  velto_testing::write_file(bun, "");
  EXPECT_EQ(connectors::gog_bin(limits_), bun.string());
}

TEST_F(GogLookup, LoginShell) {
  // The fake stands in for the shell: it is run with "-lc" "command -v gog".
  FakeGog shell(home_.root());
  velto_testing::ScopedEnv unset("VELTO_GOG_BIN", std::nullopt);
  limits_.login_shell = FakeGog::path();
  limits_.login_shell_limit = 1s;
  const std::string found = (home_.root() / "gog-script.json").string();
  const Json lc = {"-lc", "command -v gog"};
  struct Case {
    const char* name;
    Json rule;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases = {
      {"a path", {{"argv", lc}, {"stdout", "  " + found + "\n"}}, found},
      {"an alias", {{"argv", lc}, {"stdout", "alias gog='docker run gog'\n"}}, std::nullopt},
      {"nothing", {{"argv", lc}, {"exit", 1}}, std::nullopt},
      {"a shell that hangs", {{"argv", lc}, {"stdout", found}, {"sleep_ms", 20000}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell.script(Json::array({c.rule}));
    EXPECT_EQ(connectors::gog_bin(limits_), c.path);
  }
}

TEST(GogAccounts, ReadsTheAuthList) {
  const Json answer = {{"accounts",
                        {{{"email", "a@x.com"}, {"services", {"gmail", 3, "calendar"}}},
                         {{"email", ""}, {"services", {"gmail"}}},
                         {{"services", {"gmail"}}},
                         {{"email", "b@x.com"}, {"services", "gmail"}},
                         "junk"}}};
  auto accounts = connectors::read_gog_accounts(answer);
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].address, "a@x.com");
  EXPECT_EQ(accounts[0].services, (std::vector<std::string>{"gmail", "calendar"}));
  EXPECT_EQ(accounts[1].address, "b@x.com");
  EXPECT_TRUE(accounts[1].services.empty());
  EXPECT_TRUE(connectors::read_gog_accounts(Json::array()).empty());
}

}  // namespace
