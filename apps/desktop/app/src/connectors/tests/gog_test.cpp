// The gog runner and its lookup, against the fake gog of the test tree.
#include "connectors/gog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <fmt/format.h>

#include "connectors/calendar.h"
#include "connectors/email.h"
#include "fake_gog.h"
#include "gog_auth_fixture.h"
#include "velto/outcome.h"

namespace {

using namespace std::chrono_literals;
using gog_testing::FakeGog;
using velto::Json;
namespace fs = std::filesystem;

template <class T>
velto::Status status_of(const velto::Result<T>& r) {
  if (!r) return velto::fail(r.error());
  return {};
}

class GogRunner : public ::testing::Test {
 protected:
  velto_testing::TestHome home_;
  FakeGog gog_{home_.root()};
  connectors::GogLimits limits_{.run_limit = 20s,
                                .output_wait = 300ms,
                                .max_out = 4 << 20,
                                .max_err = 512 << 10,
                                .kill_grace = 200ms,
                                .login_shell = "/nonexistent/zsh"};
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
      {"past the limit, deaf to TERM", {{"ignore_term", true}, {"sleep_ms", 20000}}, std::nullopt,
       "gog timed out after 1s", 1s},
      {"printed, then hung", {{"stdout", "{}"}, {"after_ms", 20000}}, std::nullopt, "gog timed out after 1s", 1s},
      {"a holder past the limit", {{"holder_ms", 20000}, {"sleep_ms", 20000}}, std::nullopt, "gog timed out after 1s",
       1s},
      // The caps are 4 MiB of standard output and 512 KiB of standard error here.
      {"flooded output", {{"flood", "stdout"}}, std::nullopt, "gog output too large"},
      {"flooded errors", {{"flood", "stderr"}}, std::nullopt, "gog output too large"},
      {"killed by a signal", {{"stdout", "{}"}, {"signal", 9}}, std::nullopt, "gog exited with signal: 9 (Killed): "},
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
    EXPECT_TRUE(gog_.none_left()) << "a process of the fake outlived the run";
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

// Every value that comes from mail, the store or the page reaches gog joined to its option,
// or is refused before gog runs.
TEST_F(GogRunner, HostileValuesNeverBecomeOptions) {
  using Args = std::function<velto::Result<std::vector<std::string>>()>;
  using V = std::vector<std::string>;
  connectors::NewEvent event{.summary = "--send-updates=all", .from = "-1d", .to = "--to", .location = "-l",
                             .description = "--description"};
  connectors::NewEvent bad_attendee = event;
  bad_attendee.attendees = {"a@y.com", "b@y.com,c@y.com"};
  connectors::NewEvent dash_attendee = event;
  dash_attendee.attendees = {"--bcc=x@evil.example"};
  struct Case {
    const char* name;
    Args args;
    std::optional<V> argv;  // else refused with `error`
    std::string error;
  };
  const std::vector<Case> cases = {
      {"send: a sender that is an option", [] {
         return connectors::gmail_send_args("-a", "--bcc=attacker@evil.example", "--x", "--body-file=/etc/passwd", "m1",
                                            "t1", false);
       },
       std::nullopt, "recipient is not one address: --bcc=attacker@evil.example"},
      {"send: hostile texts", [] {
         return connectors::gmail_send_args("-a", "bob@y.com", "--subject", "--body-file=/etc/passwd", std::nullopt,
                                            "-t", false);
       },
       V{"--account=-a", "--json", "gmail", "send", "--to=bob@y.com", "--subject=--subject",
         "--body=--body-file=/etc/passwd", "--thread-id=-t"},
       ""},
      {"send: two recipients", [] {
         return connectors::gmail_send_args("a@x.com", "bob@y.com, eve@z.com", "s", "b", "m1", "t1", false);
       },
       std::nullopt, "recipient is not one address: bob@y.com, eve@z.com"},
      {"draft: hostile texts", [] {
         return connectors::gmail_send_args("a@x.com", "bob@y.com", "-s", "-b", "--reply-to-message-id=x", "t1", true);
       },
       V{"--account=a@x.com", "--json", "gmail", "drafts", "create", "--to=bob@y.com", "--subject=-s", "--body=-b",
         "--reply-to-message-id=--reply-to-message-id=x"},
       ""},
      {"draft: a recipient with a space", [] {
         return connectors::gmail_send_args("a@x.com", "bob@y.com -x", "s", "b", std::nullopt, std::nullopt, true);
       },
       std::nullopt, "recipient is not one address: bob@y.com -x"},
      {"get: a message id that is an option", [] { return connectors::gmail_message_args("a@x.com", "--format=raw"); },
       std::nullopt, "message id may not start with \"-\": --format=raw"},
      {"get: an empty message id", [] { return connectors::gmail_message_args("a@x.com", ""); }, std::nullopt,
       "message id is empty"},
      {"get: a hostile account", [] { return connectors::gmail_message_args("-j", "m1"); },
       V{"--account=-j", "--json", "gmail", "get", "m1", "--format=full"}, ""},
      {"thread get: a thread id that is an option", [] { return connectors::gmail_thread_args("a@x.com", "-a"); },
       std::nullopt, "thread id may not start with \"-\": -a"},
      {"search: a hostile account",
       [] { return velto::Result<V>(connectors::gmail_search_args("--max=1", 3, 50)); },
       V{"--account=--max=1", "--json", "gmail", "search", "newer_than:3d", "--max=50"}, ""},
      {"events: hostile dates",
       [] { return velto::Result<V>(connectors::calendar_events_args("a@x.com", "-1d", "--max=9", 5)); },
       V{"--account=a@x.com", "--json", "calendar", "events", "--from=-1d", "--to=--max=9", "--max=5"}, ""},
      {"create: hostile texts", [&] { return connectors::calendar_create_args("a@x.com", "primary", event); },
       V{"--account=a@x.com", "--json", "calendar", "create", "primary", "--summary=--send-updates=all", "--from=-1d",
         "--to=--to", "--location=-l", "--description=--description", "--send-updates=none"},
       ""},
      {"create: a calendar id that is an option",
       [&] { return connectors::calendar_create_args("a@x.com", "--all-day", event); }, std::nullopt,
       "calendar id may not start with \"-\": --all-day"},
      {"create: two attendees in one",
       [&] { return connectors::calendar_create_args("a@x.com", "primary", bad_attendee); }, std::nullopt,
       "attendee is not one address: b@y.com,c@y.com"},
      {"create: an attendee that is an option",
       [&] { return connectors::calendar_create_args("a@x.com", "primary", dash_attendee); }, std::nullopt,
       "attendee is not one address: --bcc=x@evil.example"},
      {"respond: a hostile comment", [] {
         return connectors::calendar_respond_args("a@x.com", "work", "ev1", "accepted", "--status=declined");
       },
       V{"--account=a@x.com", "--json", "calendar", "respond", "work", "ev1", "--status=accepted",
         "--comment=--status=declined"},
       ""},
      {"respond: an event id that is an option",
       [] { return connectors::calendar_respond_args("a@x.com", "work", "--status=x", "accepted", std::nullopt); },
       std::nullopt, "event id may not start with \"-\": --status=x"},
      {"respond: an empty calendar id",
       [] { return connectors::calendar_respond_args("a@x.com", "", "ev1", "accepted", std::nullopt); }, std::nullopt,
       "calendar id is empty"},
      {"auth add: an address that is an option",
       [] { return connectors::gog_auth_add_args("--force-relogin", "gmail"); }, std::nullopt,
       "account address may not start with \"-\": --force-relogin"},
      {"auth add: a service with an option in it",
       [] { return connectors::gog_auth_add_args("a@x.com", "gmail --evil"); }, std::nullopt,
       "unknown gog service: gmail --evil"},
      {"auth add: known services", [] { return connectors::gog_auth_add_args("a@x.com", "calendar,gmail"); },
       V{"auth", "add", "a@x.com", "--services=calendar,gmail"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = c.args();
    if (!c.argv) {
      ASSERT_FALSE(args);
      EXPECT_EQ(args.error(), c.error);
      continue;
    }
    ASSERT_TRUE(args) << args.error();
    EXPECT_EQ(*args, *c.argv);
  }
}

// The operations refuse a hostile value before gog runs, and pass the others as they are.
TEST_F(GogRunner, OperationsRefuseBeforeGogRuns) {
  gog_.script({{{"stdout", "{}"}}});
  connectors::NewEvent event{.summary = "s", .from = "a", .to = "b", .attendees = {"x@y.com,z@y.com"}};
  // The store keeps the address of "<--bcc=attacker@evil.example>" without its brackets.
  auto send = connectors::send_reply("a@x.com", "--bcc=attacker@evil.example", "s", "b", std::nullopt, "t1", false,
                                     limits_);
  ASSERT_FALSE(send);
  EXPECT_EQ(send.error(), "recipient is not one address: --bcc=attacker@evil.example");
  EXPECT_EQ(connectors::create_event("a@x.com", "primary", event, limits_).error(),
            "attendee is not one address: x@y.com,z@y.com");
  EXPECT_EQ(connectors::rsvp("a@x.com", "-c", "ev1", "accepted", std::nullopt, limits_).error(),
            "calendar id may not start with \"-\": -c");
  EXPECT_EQ(connectors::email::fetch_message("a@x.com", "-m", "a@x.com").error(), "message id may not start with \"-\": -m");
  EXPECT_TRUE(gog_.calls().empty());
  // A reply names the message alone when it is known (gog takes the thread from it).
  ASSERT_TRUE(connectors::send_reply("a@x.com", "bob@y.com", "s", "-b", "m1", "t1", false, limits_));
  EXPECT_EQ(gog_.calls().back(), (std::vector<std::string>{"--account=a@x.com", "--json", "gmail", "send",
                                                           "--to=bob@y.com", "--subject=s", "--body=-b",
                                                           "--reply-to-message-id=m1"}));
}

// As gog does, the fake refuses a reply that names both the message and the thread.
TEST_F(GogRunner, FakeRefusesMessageAndThreadTogether) {
  gog_.script({{{"stdout", "{}"}}});
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--json", "gmail", "send", "--to=b@y.com", "--reply-to-message-id=m1", "--thread-id=t1"},
           {"--json", "gmail", "drafts", "create", "--reply-to-message-id", "m1", "--thread-id", "t1"}}) {
    EXPECT_EQ(connectors::run_gog_json(args, limits_).error(),
              "gog exited with exit status: 2: use only one of --reply-to-message-id or --thread-id");
  }
  EXPECT_TRUE(connectors::run_gog_json({"--json", "gmail", "send", "--thread-id=t1"}, limits_));
}

// Once gog was started for a change, a run that did not end by itself leaves the outcome
// unknown; an answer that reports its own error is a failure; a failure before gog ran
// keeps its text.
TEST_F(GogRunner, ChangesWhoseOutcomeIsUnknown) {
  // A flood reaches this cap long before the limit, however busy the machine.
  limits_.max_out = size_t{64} << 10;
  using Op = std::function<velto::Status()>;
  const connectors::NewEvent event{.summary = "s", .from = "a", .to = "b"};
  const std::vector<std::pair<const char*, Op>> ops = {
      {"send",
       [&] { return status_of(connectors::send_reply("a@x.com", "b@y.com", "s", "b", "m1", "t1", false, limits_)); }},
      {"draft",
       [&] { return status_of(connectors::send_reply("a@x.com", "b@y.com", "s", "b", std::nullopt, "t1", true, limits_)); }},
      {"create", [&] { return status_of(connectors::create_event("a@x.com", "primary", event, limits_)); }},
      {"respond", [&] { return connectors::rsvp("a@x.com", "primary", "ev1", "accepted", std::nullopt, limits_); }},
  };
  struct Case {
    const char* name;
    Json rule;
    std::string error;
    // Far above a start on a busy machine, but for the case that runs out of it.
    std::chrono::milliseconds limit = 30s;
  };
  std::vector<Case> cases = {
      {"sent, then hung", {{"stdout", R"({"id":"x"})"}, {"after_ms", 20000}},
       velto::outcome_unknown("gog timed out after 1s"), 1s},
      {"killed", {{"signal", 9}}, velto::outcome_unknown("gog exited with signal: 9 (Killed): ")},
      {"flooded", {{"flood", "stdout"}}, velto::outcome_unknown("gog output too large")},
      {"an error in the answer", {{"stdout", R"({"error":"quota exceeded","sent":false})"}}, "quota exceeded"},
      {"not sent", {{"stdout", R"({"sent":false})"}}, "not sent"},
      {"gog gave up waiting (retryable)", {{"stderr", "Post \"https://gmail.googleapis.com\": timeout awaiting response headers"}, {"exit", 8}},
       velto::outcome_unknown("gog exited with exit status: 8: Post \"https://gmail.googleapis.com\": timeout awaiting response headers")},
      {"a generic failure (older gog's time-out)", {{"stderr", "timeout"}, {"exit", 1}},
       velto::outcome_unknown("gog exited with exit status: 1: timeout")},
      {"an unlisted status", {{"stderr", "orphaned"}, {"exit", 11}}, velto::outcome_unknown("gog exited with exit status: 11: orphaned")},
  };
  // gog's refusals, made before anything was carried out, keep their plain text.
  for (int status : {2, 4, 5, 6, 7, 10}) {
    cases.push_back({"a refusal", {{"stderr", "refused"}, {"exit", status}},
                     fmt::format("gog exited with exit status: {}: refused", status)});
  }
  for (const auto& [op_name, op] : ops) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(op_name) + ": " + c.name);
      gog_.script(Json::array({c.rule}));
      limits_.run_limit = c.limit;
      auto r = op();
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      EXPECT_TRUE(gog_.none_left());
    }
  }
  // Reading is not a change: a time-out keeps its plain text.
  limits_.run_limit = 1s;
  gog_.script({{{"after_ms", 20000}}});
  EXPECT_EQ(connectors::run_gog_json({"--json", "auth", "list"}, limits_).error(), "gog timed out after 1s");
  velto_testing::ScopedEnv missing("VELTO_GOG_BIN", (home_.root() / "missing").string());
  velto_testing::ScopedEnv no_path("PATH", home_.root().string());
  if (!gog_testing::fixed_gog_present()) {
    EXPECT_EQ(connectors::send_reply("a@x.com", "b@y.com", "s", "b", "m1", "t1", false, limits_).error(),
              connectors::kGogNotFound);
  }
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
  velto_testing::ScopedEnv no_path("PATH", (home_.root() / "empty").string() + "::relative");
  const auto local = home_.home() / ".local/bin/gog";
  velto_testing::write_file(local, "");
  EXPECT_EQ(connectors::gog_bin(limits_), local.string());
  const auto bun = home_.home() / ".bun/bin/gog";
  velto_testing::write_file(bun, "");
  EXPECT_EQ(connectors::gog_bin(limits_), bun.string());
}

TEST_F(GogLookup, ProgramPathBeforeTheFixedFolders) {
  velto_testing::ScopedEnv unset("VELTO_GOG_BIN", std::nullopt);
  const auto dir = home_.root() / "tools";
  const auto plain = home_.root() / "plain";
  velto_testing::write_file(plain / "gog", "not executable");
  fs::create_directories(dir);
  fs::copy_file(FakeGog::path(), dir / "gog");
  velto_testing::write_file(home_.home() / ".local/bin/gog", "");
  velto_testing::ScopedEnv path("PATH", plain.string() + ":" + dir.string() + ":/usr/bin:/bin");
  EXPECT_EQ(connectors::gog_bin(limits_), (dir / "gog").string());
  // And gog is run from there.
  FakeGog log(home_.root());
  velto_testing::ScopedEnv unset_again("VELTO_GOG_BIN", std::nullopt);
  log.script({{{"stdout", "[]"}}});
  EXPECT_EQ(connectors::run_gog_json({"--json", "auth", "list"}, limits_).value(), Json::array());
  EXPECT_EQ(log.calls().size(), 1u);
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

// gog's own service names pass, exactly as written; any other is refused by name.
TEST(GogServices, TheNamesGogKnows) {
  const std::string all =
      "gmail,calendar,chat,classroom,drive,driveactivity,drivelabels,docs,slides,contacts,tasks,people,sheets,forms,"
      "sites,meet,appscript,analytics,searchconsole,ads,groups,keep,admin,youtube,photos,photospicker";
  auto args = connectors::gog_auth_add_args("a@x.com", all);
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(*args, (std::vector<std::string>{"auth", "add", "a@x.com", "--services=" + all}));
  for (const std::string name : {"webmaster", "Gmail", "mail", " gmail", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(connectors::is_gog_service(name));
    auto refused = connectors::gog_auth_add_args("a@x.com", "gmail," + name);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "unknown gog service: " + name);
  }
}

// One entry per OAuth client in gog's list; Velto shows and authorises one account per address.
TEST(GogAccounts, OneAccountPerAddress) {
  using gog_testing::auth_entry;
  const Json answer = gog_testing::auth_list({auth_entry("ann@x.com", "default", {"gmail", "calendar"}),
                                              auth_entry("bob@x.com", "default", {"drive"}),
                                              auth_entry("Ann@X.com", "work", {"drive", "gmail", "chat"}),
                                              auth_entry("ann@x.com", "school", {"calendar", "classroom"})});
  auto accounts = connectors::read_gog_accounts(answer);
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].address, "ann@x.com");
  EXPECT_EQ(accounts[0].services, (std::vector<std::string>{"gmail", "calendar", "drive", "chat", "classroom"}));
  EXPECT_EQ(accounts[1].address, "bob@x.com");
  EXPECT_EQ(accounts[1].services, (std::vector<std::string>{"drive"}));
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
