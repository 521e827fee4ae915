// The gog runner and its lookup, against the fake gog of the test tree.
#include "connectors/gog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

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

// A change's result carries a kind; a read's is the text alone.
const std::string& text_of(const std::string& e) { return e; }
// Sharing one name with the overload for plain strings lets the two templates below take either
// error type. The result is a reference into the error, so it may be used only while that error
// lives.
const std::string& text_of(const velto::Error& e) { return e.text(); }

// Drops the value of a successful result, so that operations returning different types fit the one
// Op type in ChangesWhoseOutcomeIsUnknown. Of an error only the text is kept, which is what that
// test compares.
template <class T, class E>
velto::Status status_of(const std::expected<T, E>& r) {
  if (!r) return velto::fail(text_of(r.error()));
  return {};
}

// Reading error() of a result that holds a value is undefined, so a success yields "(succeeded)"
// instead. A test that expected an error then fails with a readable comparison.
template <class T, class E>
std::string error_of(const std::expected<T, E>& r) {
  return r ? "(succeeded)" : text_of(r.error());
}

// Member order matters here: the fake is built from home_'s folder, so home_ must be declared
// first, and it is also destroyed last. GoogleTest builds a new fixture for each test, so a test
// may change limits_ without touching the next one.
class GogRunner : public ::testing::Test {
 protected:
  velto_testing::TestHome home_;
  FakeGog gog_{home_.root()};
  // 4 << 20 is 4 MiB and 512 << 10 is 512 KiB, large enough for the case that prints 2 MiB and 256
  // KiB, while the flooding cases run past them. The login shell names a path that should not
  // exist, which keeps the machine's own shell out of the lookup.
  connectors::GogLimits limits_{.run_limit = 20s,
                                .output_wait = 300ms,
                                .max_out = 4 << 20,
                                .max_err = 512 << 10,
                                .kill_grace = 200ms,
                                .login_shell = "/nonexistent/zsh"};
};

// Each case scripts the fake with one rule, runs gog once and checks three things: the run came
// back in time, no process of the fake is left, and the answer or the error text is the expected
// one.
TEST_F(GogRunner, AnswersAndFailures) {
  struct Case {
    const char* name;
    Json rule;
    std::optional<Json> value;  // else the error
    std::string error;  // the whole text, or its start when it ends in "…"
    // Cases that hang shorten this to 1s, which is also the figure in their expected text. The
    // others keep 20s, longer than the 15s the loop allows, so a run that ends only at its limit
    // fails the test.
    std::chrono::milliseconds limit = 20s;
  };
  // A bad ending outweighs good output: "{}" with exit status 1, or followed by signal 9, is still
  // an error. Standard error is trimmed before it is quoted, so "\n  bad  \n" becomes "bad", and
  // when it is empty the text simply ends after the colon. A clean exit with no output is not an
  // empty answer but invalid JSON.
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
    // A copy for each case, so that a limit of 1s does not carry over to the cases after it.
    auto limits = limits_;
    limits.run_limit = c.limit;
    const auto start = std::chrono::steady_clock::now();
    auto r = connectors::run_gog_json({"-j", "auth", "list"}, limits);
    // The delays in the rules are 20000 ms. Waiting for a sleeping gog, or for a descendant that
    // holds its output open, would therefore take about 20s and break this bound, while 15s still
    // leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    // Checked before the answer, since the ASSERT lines below leave the test at once and would
    // hide a process left behind.
    EXPECT_TRUE(gog_.none_left()) << "a process of the fake outlived the run";
    if (c.value) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r);
      const std::string_view ellipsis = "…";
      if (c.error.ends_with(ellipsis)) {
        // size() counts bytes, so the whole multi-byte "…" is cut off and not just a part of it.
        // "gog returned invalid JSON: …" is then compared as the prefix "gog returned invalid
        // JSON: ", leaving the parser's own wording open. The failure message is cut to 200 bytes
        // because the error can be long.
        EXPECT_TRUE(r.error().starts_with(c.error.substr(0, c.error.size() - ellipsis.size()))) << r.error().substr(0, 200);
      } else {
        EXPECT_EQ(r.error(), c.error);
      }
    }
  }
}

// Quotes, a line break, $HOME, an empty string and a space would each be changed, dropped or split
// if the line went through a shell. Finding the same list in the fake's log shows that every
// element arrived as one argument.
TEST_F(GogRunner, ArgumentsReachGogOneEach) {
  gog_.script(Json::array({{{"stdout", "{}"}}}));
  const std::vector<std::string> args = {"gmail", "send", "--body", "say \"hi\"\nthen 'bye' $HOME", "--subject", "",
                                         "--to", "a b"};
  ASSERT_TRUE(connectors::run_gog_json(args, limits_));
  // The process's first run asks gog's version first.
  EXPECT_EQ(gog_.calls(), (std::vector<std::vector<std::string>>{{"--json", "version"}, args}));
}

// Reads side by side: never more at once than the setting, as many as it allows when enough
// wait (the fake holds each run until that many run together), every answer in its call's
// place, a call that is an error answered without a run, gog's version asked once.
TEST_F(GogRunner, ReadsRunSideBySide) {
  constexpr int kReads = 10;
  for (size_t at_once : {size_t{1}, size_t{2}, connectors::kGogReadsAtOnce}) {
    SCOPED_TRACE(at_once);
    // The gate keeps its counts in this folder, so each setting gets its own. With a shared one
    // the counts of one pass would run into the next.
    const fs::path dir = home_.root() / fmt::format("gate-{}", at_once);
    Json rules = Json::array();
    std::vector<velto::Result<std::vector<std::string>>> calls;
    for (int i = 0; i < kReads; ++i) {
      const std::vector<std::string> read = {"--json", "gmail", "get", fmt::format("m{}", i)};
      // Each rule matches exactly one command line and answers with that read's own number, so an
      // answer put in the wrong place shows up as a wrong "i".
      rules.push_back({{"argv", read}, {"stdout", Json{{"i", i}}.dump()},
                       {"gate", gog_testing::gate(dir, static_cast<int>(at_once), kReads)}});
      calls.push_back(read);
      // Put in after the fourth read, so the error sits at index 4 of the calls. The list then has
      // 11 entries: m0 to m3 at 0 to 3, the error at 4, and m4 to m9 at 5 to 10.
      if (i == 3) calls.push_back(velto::fail(std::string("message id is empty")));
    }
    gog_.script(rules);
    // The verdict on gog's version otherwise lasts for the whole process. Without this reset the
    // second and third pass would not ask again, and the count of exactly one version call below
    // would fail.
    connectors::reset_gog_version_check();
    gog_testing::ReadsAtOnce setting(at_once);
    const auto answers = connectors::run_gog_reads(calls, limits_);
    ASSERT_EQ(answers.size(), calls.size());
    // Two counters are needed because the error call takes a place among the answers but is not a
    // read: k walks the answers and i moves on only when a read is checked. At k = 5, for example,
    // i is 4.
    for (size_t k = 0, i = 0; k < answers.size(); ++k) {
      if (k == 4) {
        EXPECT_EQ(error_of(answers[k]), "message id is empty");
        continue;
      }
      ASSERT_TRUE(answers[k]) << answers[k].error();
      EXPECT_EQ(*answers[k], (Json{{"i", i++}}));
    }
    // The peak must equal the setting, which checks both directions: a higher one means too many
    // runs at once, a lower one means reads that waited without need. "started" is 10, not 11,
    // because the error call starts nothing.
    EXPECT_EQ(gog_testing::gate_count(dir), (Json{{"peak", at_once}, {"running", 0}, {"started", kReads}}));
    const auto logged = gog_.calls();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), std::vector<std::string>{"--json", "version"}), 1);
    // The version calls are counted over the whole log, so it is removed after each pass.
    // Otherwise the second pass would count two of them.
    fs::remove(home_.root() / "gog-log.jsonl");
  }
}

// The form that hands each answer over: every call's answer taken once, in its call's place,
// as soon as it is read (the first read waits until the second's answer was taken), an error
// call and a refusal on the calling thread.
TEST_F(GogRunner, ReadsHandOverEachAnswerAsItComes) {
  const fs::path taken_second = home_.root() / "taken-second";
  const std::vector<std::string> first = {"--json", "gmail", "get", "m0"}, second = {"--json", "gmail", "get", "m1"};
  // The first read stays blocked until the file exists, and the file is written only when the
  // answer at index 2 is taken. Holding answers back until all are read would leave this read
  // waiting until its time limit.
  gog_.script({{{"argv", first}, {"stdout", R"({"i":0})"}, {"wait_for", taken_second.string()}},
               {{"argv", second}, {"stdout", R"({"i":1})"}}});
  const std::vector<velto::Result<std::vector<std::string>>> calls = {
      first, velto::fail(std::string("message id is empty")), second};
  std::mutex mutex;
  std::vector<std::string> taken;  // "index answer", and " (caller)" when on the calling thread
  const auto caller = std::this_thread::get_id();
  // Shared by both halves of the test. The reads may hand over their answers from different
  // threads, so the list is changed only under the lock. show_thread is set only where the calling
  // thread is a fixed expectation.
  auto take = [&](size_t i, velto::Result<Json> answer, bool show_thread) {
    std::lock_guard lock(mutex);
    const bool on_caller = std::this_thread::get_id() == caller;
    taken.push_back(fmt::format("{} {}{}", i, answer ? answer->dump() : "error: " + answer.error(),
                                show_thread && on_caller ? " (caller)" : ""));
    // Written after the entry was added and still under the lock, so the second read's answer is
    // in the list before the first read can go on. This is what makes the expected order 2, then
    // 0, a certain one.
    if (i == 2) velto_testing::write_file(taken_second, "");
  };
  {
    // Two at once is the least that works here: with one, the first read would wait for a file
    // that only the later read's answer brings about.
    gog_testing::ReadsAtOnce setting(2);
    // Which thread runs a read is not fixed: the caller's own is one of the two.
    connectors::run_gog_reads(
        calls, [&](size_t i, velto::Result<Json> answer) { take(i, std::move(answer), i == 1); }, limits_);
  }
  EXPECT_EQ(taken, (std::vector<std::string>{"1 error: message id is empty (caller)", R"(2 {"i":1})", R"(0 {"i":0})"}));

  taken.clear();
  // The next run has to ask for the version again for this to have an effect. This half relies on
  // gog_.version bringing that about, as no separate reset is made.
  gog_.version("0.21.0");
  connectors::run_gog_reads(
      calls, [&](size_t i, velto::Result<Json> answer) { take(i, std::move(answer), true); }, limits_);
  const std::string refused = "error: " + connectors::gog_too_old("0.21.0");
  // With a refusal no read is started, so all three answers come on the calling thread and their
  // order is fixed. The call that was already an error comes first, although its index is 1, and
  // then the refused reads in their own order.
  EXPECT_EQ(taken, (std::vector<std::string>{"1 error: message id is empty (caller)", "0 " + refused + " (caller)",
                                             "2 " + refused + " (caller)"}));
  // The refusal ran no read.
  const auto logged = gog_.calls();
  // The log covers both halves, so one run of each read is the one from the first half.
  EXPECT_EQ(std::count(logged.begin(), logged.end(), first), 1);
  EXPECT_EQ(std::count(logged.begin(), logged.end(), second), 1);
}

// The version is asked once before the reads, and a refusal answers every read.
TEST_F(GogRunner, ReadsOfAnOldGog) {
  gog_.version("0.21.0");
  // Would answer a read that got through, so a missing refusal shows up as a success and not as
  // some other error.
  gog_.script(Json::array({{{"stdout", "{}"}}}));
  const auto answers = connectors::run_gog_reads(
      {std::vector<std::string>{"--json", "gmail", "get", "a"}, std::vector<std::string>{"--json", "gmail", "get", "b"}},
      limits_);
  ASSERT_EQ(answers.size(), 2u);
  for (const auto& a : answers) EXPECT_EQ(error_of(a), connectors::gog_too_old("0.21.0"));
  // Two reads were asked for, yet the log holds a single entry, the version call.
  EXPECT_EQ(gog_.calls(), (std::vector<std::vector<std::string>>{{"--json", "version"}}));
}

// Every value that comes from mail, the store or the page reaches gog joined to its option,
// or is refused before gog runs.
TEST_F(GogRunner, HostileValuesNeverBecomeOptions) {
  using Args = std::function<velto::Result<std::vector<std::string>>()>;
  using V = std::vector<std::string>;
  // Each text field looks like an option. Joined as "--summary=--send-updates=all" it remains the
  // value of --summary; passed as an argument of its own it could be read as a flag.
  connectors::NewEvent event{.summary = "--send-updates=all", .from = "-1d", .to = "--to", .location = "-l",
                             .description = "--description"};
  // The second entry holds two addresses. It has to be refused as a whole, since its comma would
  // otherwise bring in an attendee who was never listed separately.
  connectors::NewEvent bad_attendee = event;
  bad_attendee.attendees = {"a@y.com", "b@y.com,c@y.com"};
  connectors::NewEvent dash_attendee = event;
  dash_attendee.attendees = {"--bcc=x@evil.example"};
  struct Case {
    const char* name;
    // A function and not a finished result, so that the arguments are built inside the loop, where
    // a failure is reported under the case's name. Some of the lambdas refer to the events above,
    // which must outlive the table.
    Args args;
    std::optional<V> argv;  // else refused with `error`
    std::string error;
  };
  // Two rules run through the table. A value that belongs to an option is joined to it with "="
  // and passes whatever it holds, as "-j" does in "--account=-j". A value that stands alone, such
  // as a message, calendar or event id, cannot be shielded that way and is refused when it is
  // empty or starts with "-". Recipients and attendees must in addition be one address.
  const std::vector<Case> cases = {
      {"send: a sender that is an option", [] {
         // The arguments are, in order, the account, the recipient, the subject, the body, the
         // message replied to, the thread, and whether to make a draft instead of sending.
         return connectors::gmail_send_args("-a", "--bcc=attacker@evil.example", "--x", "--body-file=/etc/passwd", "m1",
                                            "t1", false);
       },
       std::nullopt, "recipient is not one address: --bcc=attacker@evil.example"},
      {"send: hostile texts", [] {
         // No message id is given here, so the thread id is what ties the mail to its conversation
         // and appears as --thread-id.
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
         // Both a message id and the thread "t1" are given, but the expected line has no
         // --thread-id: the message id takes precedence, and gog refuses a line that names both.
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
         // The comment imitates the option that carries the answer. Joined to --comment it stays
         // text, and the one real --status keeps "accepted".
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
  // The attendee list has one entry, but that entry contains two addresses.
  connectors::NewEvent event{.summary = "s", .from = "a", .to = "b", .attendees = {"x@y.com,z@y.com"}};
  // The store keeps the address of "<--bcc=attacker@evil.example>" without its brackets.
  auto send = connectors::send_reply("a@x.com", "--bcc=attacker@evil.example", "s", "b", std::nullopt, "t1", false,
                                     limits_);
  ASSERT_FALSE(send);
  EXPECT_EQ(send.error().text(), "recipient is not one address: --bcc=attacker@evil.example");
  EXPECT_EQ(connectors::create_event("a@x.com", "primary", event, limits_).error().text(),
            "attendee is not one address: x@y.com,z@y.com");
  EXPECT_EQ(connectors::rsvp("a@x.com", "-c", "ev1", "accepted", std::nullopt, limits_).error().text(),
            "calendar id may not start with \"-\": -c");
  // Takes no limits from the test, which does no harm here because the message id is refused
  // before anything is started.
  EXPECT_EQ(connectors::email::fetch_message("a@x.com", "-m", "a@x.com").error(), "message id may not start with \"-\": -m");
  // Not even the version was asked, so the arguments are checked before the version check. Were
  // the order reversed, the log would already hold a version call.
  EXPECT_TRUE(gog_.calls().empty());
  // A reply names the message alone when it is known (gog takes the thread from it).
  ASSERT_TRUE(connectors::send_reply("a@x.com", "bob@y.com", "s", "-b", "m1", "t1", false, limits_));
  // The first run of the process also logs the version call, so the reply is the last entry and
  // not the only one.
  EXPECT_EQ(gog_.calls().back(), (std::vector<std::string>{"--account=a@x.com", "--json", "gmail", "send",
                                                           "--to=bob@y.com", "--subject=s", "--body=-b",
                                                           "--reply-to-message-id=m1"}));
}

// The fake reads a command line as gog does: Velto's own lines pass, and one misspelt flag of
// any of them is gog's usage error, as is a flag of another command or a line gog cannot read.
TEST_F(GogRunner, FakeRefusesWhatGogRefuses) {
  using V = std::vector<std::string>;
  // The line with its first argument that starts with `from` starting with `to` instead.
  auto misspelt = [](V args, const std::string& from, const std::string& to) {
    // Works on its own copy of the line and changes the first match only: with "--max=" and
    // "--maxx=", the argument "--max=50" becomes "--maxx=50" and keeps its value.
    auto it = std::find_if(args.begin(), args.end(), [&](const std::string& a) { return a.starts_with(from); });
    // A prefix that the line does not contain would leave it unchanged, and the case would then
    // test a correct line. This reports such a case by the prefix it looked for.
    EXPECT_NE(it, args.end()) << from;
    if (it != args.end()) *it = to + it->substr(from.size());
    return args;
  };
  auto plus = [](V args, const std::string& more) {
    args.push_back(more);
    return args;
  };
  // Fills the optional fields as well, so that the line built from it carries the options that go
  // with them and the fake gets to check those too.
  const connectors::NewEvent event{.summary = "s", .from = "a", .to = "b", .attendees = {"c@y.com"},
                                   .location = "l", .description = "d", .all_day = true, .with_meet = true};
  // These lines come from the same functions that Velto's operations use, so an option misspelt
  // there is caught by the accepted cases below. value() throws when a line is refused, which
  // fails the test at that point.
  const V search = connectors::gmail_search_args("a@x.com", 3, 50);
  const V thread = connectors::gmail_thread_args("a@x.com", "t1").value();
  const V get = connectors::gmail_message_args("a@x.com", "m1").value();
  const V send = connectors::gmail_send_args("a@x.com", "b@y.com", "s", "b", std::nullopt, "t1", false).value();
  const V reply = connectors::gmail_send_args("a@x.com", "b@y.com", "s", "b", "m1", "t1", false).value();
  const V draft = connectors::gmail_send_args("a@x.com", "b@y.com", "s", "b", std::nullopt, "t1", true).value();
  const V events = connectors::calendar_events_args("a@x.com", "2025-01-01", "2025-02-01", 9);
  const V create = connectors::calendar_create_args("a@x.com", "primary", event).value();
  const V respond = connectors::calendar_respond_args("a@x.com", "work", "ev1", "accepted", "ok").value();
  const V list = connectors::gog_auth_list_args();
  const V add = connectors::gog_auth_add_args("a@x.com", "calendar,gmail").value();
  struct Case {
    const char* name;
    V args;
    std::string error;  // gog's text; empty: accepted
  };
  // The rows without an error show that the fake is not too strict, and the rows with one that it
  // is not too lenient. A flag has to fit its own command: --format is accepted by get but refused
  // by thread get, and --track is refused for a draft.
  const std::vector<Case> cases = {
      {"search", search, ""},
      {"thread get", thread, ""},
      {"get", get, ""},
      {"send", send, ""},
      {"reply", reply, ""},
      {"draft", draft, ""},
      {"events", events, ""},
      {"create", create, ""},
      {"respond", respond, ""},
      {"auth list", list, ""},
      {"auth add", add, ""},
      {"version", {"--json", "version"}, ""},
      // Root flags after the command, values as the next argument, short flags, aliases.
      {"search's other forms", {"gmail", "--machine", "ls", "q", "--limit", "5", "-a", "a@x.com", "-z", "UTC"}, ""},
      {"short flags joined", {"-ja", "a@x.com", "calendar", "rsvp", "p", "e", "--status", "accepted"}, ""},
      {"thread show", {"--acct=a@x.com", "gmail", "thread", "show", "t1", "-j"}, ""},
      {"draft by its alias", {"gmail", "drafts", "new", "--in-reply-to=m1"}, ""},
      {"events of the default calendar", {"calendar", "ls"}, ""},
      {"an id after --", {"gmail", "get", "--", "-m1"}, ""},
      {"search: --maxx", misspelt(search, "--max=", "--maxx="), "unknown flag --maxx"},
      {"thread get: get's --format", plus(thread, "--format=full"), "unknown flag --format"},
      {"get: --formt", misspelt(get, "--format=", "--formt="), "unknown flag --formt"},
      {"send: --subj", misspelt(send, "--subject=", "--subj="), "unknown flag --subj"},
      {"reply: --reply-to-message", misspelt(reply, "--reply-to-message-id=", "--reply-to-message="),
       "unknown flag --reply-to-message"},
      {"draft: send's --track", plus(draft, "--track"), "unknown flag --track"},
      {"draft: --thread", misspelt(draft, "--thread-id=", "--thread="), "unknown flag --thread"},
      {"events: --form", misspelt(events, "--from=", "--form="), "unknown flag --form"},
      {"create: --send-update", misspelt(create, "--send-updates=", "--send-update="), "unknown flag --send-update"},
      {"create: --attendee", misspelt(create, "--attendees=", "--attendee="), "unknown flag --attendee"},
      {"respond: --state", misspelt(respond, "--status=", "--state="), "unknown flag --state"},
      {"auth list: add's --services", plus(list, "--services=gmail"), "unknown flag --services"},
      {"auth add: --service", misspelt(add, "--services=", "--service="), "unknown flag --service"},
      {"root: --jsn", misspelt(search, "--json", "--jsn"), "unknown flag --jsn"},
      {"version: --short", {"version", "--short"}, "unknown flag --short"},
      {"a command's flag before the command", {"--to=b@y.com", "gmail", "send"}, "unknown flag --to"},
      {"an unknown short flag", {"-jx", "gmail", "search", "q"}, "unknown flag -x"},
      {"no query", {"--json", "gmail", "search"}, "expected \"<query>\""},
      {"respond without the event", {"calendar", "respond", "work"}, "expected \"<eventId>\""},
      {"two message ids", {"gmail", "get", "m1", "m2"}, "unexpected argument m2"},
      {"an unknown command", {"gmail", "fetch", "m1"}, "unexpected argument fetch"},
      {"a flag without its value", {"gmail", "send", "--to"}, "--to: expected string value but got \"EOL\" (EOL)"},
  };
  // One rule without "argv" serves all the cases. For the refused lines the fake must report the
  // usage error instead of giving this answer.
  gog_.script({{{"stdout", "{}"}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = connectors::run_gog_json(c.args, limits_);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "gog exited with exit status: 2: " + c.error);
    }
  }
}

// gog's usage errors that its parser does not catch: a reply that names both the message and
// the thread, an answer to an event that one may not answer (the rule's event tells).
TEST_F(GogRunner, FakeRefusesGogsRunTimeUsageErrors) {
  gog_.script({{{"stdout", "{}"}}});
  // The pair is tried in both spellings, once joined with "=" and once with an alias and separate
  // values, so that the check cannot depend on how the line was written.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--json", "gmail", "send", "--to=b@y.com", "--reply-to-message-id=m1", "--thread-id=t1"},
           {"--json", "gmail", "drafts", "create", "--in-reply-to", "m1", "--thread-id", "t1"}}) {
    EXPECT_EQ(connectors::run_gog_json(args, limits_).error(),
              "gog exited with exit status: 2: use only one of --reply-to-message-id or --thread-id");
  }
  // The thread id alone is accepted, so it is the combination that is refused above and not the
  // option itself.
  EXPECT_TRUE(connectors::run_gog_json({"--json", "gmail", "send", "--thread-id=t1"}, limits_));
  struct Case {
    const char* name;
    Json attendees;
    std::string error;  // empty: answered
  };
  // The entry marked "self" is the account's own. Being organizer matters only on that entry: in
  // the last row somebody else organizes the event, and the answer goes through.
  const std::vector<Case> cases = {
      {"no attendees", Json::array(), "event has no attendees"},
      {"not among them", {{{"email", "b@y.com"}}}, "you are not an attendee of this event"},
      {"the organizer", {{{"email", "a@x.com"}, {"self", true}, {"organizer", true}}},
       "cannot respond to your own event (you are the organizer)"},
      {"invited", {{{"email", "b@y.com"}, {"organizer", true}}, {{"email", "a@x.com"}, {"self", true}}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gog_.script({{{"stdout", "{}"}, {"event", {{"id", "ev1"}, {"attendees", c.attendees}}}}});
    auto r = connectors::rsvp("a@x.com", "primary", "ev1", "accepted", std::nullopt, limits_);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << error_of(r);
    } else {
      // The text stays plain although rsvp is a change, because exit status 2 is one of gog's
      // refusals made before anything was carried out.
      EXPECT_EQ(error_of(r), "gog exited with exit status: 2: " + c.error);
    }
  }
}

// Spaces around the text and a leading "v" are ignored, and so is a suffix such as "-rc1" or
// "+abc". At least two numbers are needed and a missing third counts as 0, so " V1.2 " gives 1, 2,
// 0 while "1" gives nothing. A number too large for 64 bits is no version at all and does not wrap
// around to a small one.
TEST(GogVersion, ReadsTheNumbers) {
  using N = std::array<uint64_t, 3>;
  const std::vector<std::pair<const char*, std::optional<N>>> cases = {
      {"0.22.0", N{0, 22, 0}},    {"v0.37.0", N{0, 37, 0}},   {"0.22.0-rc1", N{0, 22, 0}},
      {" V1.2 ", N{1, 2, 0}},     {"0.9.12+abc", N{0, 9, 12}}, {"dev", std::nullopt},
      {"", std::nullopt},         {"v", std::nullopt},        {"1", std::nullopt},
      {"x0.22.0", std::nullopt},  {"99999999999999999999.1", std::nullopt},
  };
  for (const auto& [text, numbers] : cases) EXPECT_EQ(connectors::parse_gog_version(text), numbers) << text;
}

// The first run asks gog's version; below 0.22.0 every run is refused before gog runs, "dev"
// and an unreadable answer pass. Numbers compare as numbers.
TEST_F(GogRunner, AnOldGogIsRefused) {
  // Plays a gog that has no version command. The lookup must then go on to ask with --version.
  const Json no_json_version = {{"argv", {"--json", "version"}}, {"stderr", "unexpected argument version"}, {"exit", 2}};
  struct Case {
    const char* name;
    std::string version;  // the fake's
    Json rules;           // before the answer of every other run
    std::string error;    // empty: passes
  };
  // "0.9.12" is the row that tells numbers from text: as text it sorts after "0.22.0", because "9"
  // is greater than "2", but 9 is less than 22 and so it is refused. A release candidate counts as
  // its release, so "0.22.0-rc1" passes. A JSON answer that lacks the version leads on to
  // --version, just as a failed call does.
  const std::vector<Case> cases = {
      {"0.21.9", "0.21.9", Json::array(), connectors::gog_too_old("0.21.9")},
      {"0.9.12", "0.9.12", Json::array(), connectors::gog_too_old("0.9.12")},
      {"0.22.0", "0.22.0", Json::array(), ""},
      {"v0.37.0", "v0.37.0", Json::array(), ""},
      {"0.22.0-rc1", "0.22.0-rc1", Json::array(), ""},
      {"dev", "dev", Json::array(), ""},
      {"only --version", "v0.21.9", {no_json_version}, connectors::gog_too_old("v0.21.9")},
      {"--version with words", "", {no_json_version, {{"argv", {"--version"}}, {"stdout", "gog version 0.4.2 (abc)\n"}}},
       connectors::gog_too_old("0.4.2")},
      {"--json version without one", "0.21.9", {{{"argv", {"--json", "version"}}, {"stdout", "{\"v\":1}"}}},
       connectors::gog_too_old("0.21.9")},
      {"unreadable", "", {no_json_version, {{"argv", {"--version"}}, {"stdout", "unknown\n"}}}, ""},
      {"no answer at all", "", {no_json_version, {{"argv", {"--version"}}, {"exit", 2}}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gog_.version(c.version);
    Json rules = c.rules;
    // Goes after the case's own rules, because it has no "argv" and would fit the version calls as
    // well.
    rules.push_back({{"stdout", R"({"id":"x"})"}});
    gog_.script(rules);
    // The log keeps growing over the cases, so its length is noted here and only the calls added
    // after it are counted.
    const auto before = gog_.calls().size();
    auto read = connectors::run_gog_json(connectors::gog_auth_list_args(), limits_);
    auto sent = connectors::send_reply("a@x.com", "b@y.com", "s", "b", "m1", std::nullopt, false, limits_);
    const auto calls = gog_.calls();
    // Counts the new calls that are not about the version, in either of its two forms. When gog is
    // accepted that leaves 2, the read and the reply; when it is refused, 0.
    const auto runs = std::count_if(calls.begin() + static_cast<long>(before), calls.end(), [](const auto& a) {
      return std::find(a.begin(), a.end(), "version") == a.end() && std::find(a.begin(), a.end(), "--version") == a.end();
    });
    if (c.error.empty()) {
      EXPECT_TRUE(read) << read.error();
      EXPECT_TRUE(sent) << error_of(sent);
      EXPECT_EQ(runs, 2);
    } else {
      EXPECT_EQ(error_of(read), c.error);
      EXPECT_EQ(error_of(sent), c.error);  // refused before gog ran: no unknown outcome
      EXPECT_EQ(runs, 0);
    }
  }
  // The verdict stands for the process: gog is asked once.
  gog_.version("0.21.9");
  gog_.script({{{"stdout", "{}"}}});
  ASSERT_FALSE(connectors::run_gog_json(connectors::gog_auth_list_args(), limits_));
  ::setenv("VELTO_FAKE_GOG_VERSION", "0.37.0", 1);
  // The variable was set directly, not through gog_.version, so nothing prompts a new question.
  // The error still names 0.21.9, the version asked for the first time, although the fake would
  // now report 0.37.0.
  EXPECT_EQ(error_of(connectors::run_gog_json(connectors::gog_auth_list_args(), limits_)),
            connectors::gog_too_old("0.21.9"));
  const auto calls = gog_.calls();
  // One question for each of the 11 cases and one for the run after them make 12. The last run,
  // after the variable was changed, must not add another.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), std::vector<std::string>{"--json", "version"}),
            static_cast<long>(cases.size()) + 1);
}

// Once gog was started for a change, a run that did not end by itself leaves the outcome
// unknown; an answer that reports its own error is a failure; a failure before gog ran
// keeps its text.
TEST_F(GogRunner, ChangesWhoseOutcomeIsUnknown) {
  // A flood reaches this cap long before the limit, however busy the machine.
  limits_.max_out = size_t{64} << 10;
  using Op = std::function<velto::Status()>;
  const connectors::NewEvent event{.summary = "s", .from = "a", .to = "b"};
  // The operations refer to limits_ and do not copy it, so the run limit that the loop sets for a
  // case is the one used when the operation is called.
  const std::vector<std::pair<const char*, Op>> ops = {
      {"send",
       [&] { return status_of(connectors::send_reply("a@x.com", "b@y.com", "s", "b", "m1", "t1", false, limits_)); }},
      {"draft",
       [&] { return status_of(connectors::send_reply("a@x.com", "b@y.com", "s", "b", std::nullopt, "t1", true, limits_)); }},
      {"create", [&] { return status_of(connectors::create_event("a@x.com", "primary", event, limits_)); }},
      {"respond", [&] { return status_of(connectors::rsvp("a@x.com", "primary", "ev1", "accepted", std::nullopt, limits_)); }},
  };
  struct Case {
    const char* name;
    Json rule;
    std::string error;
    // Far above a start on a busy machine, but for the case that runs out of it.
    std::chrono::milliseconds limit = 30s;
  };
  // A printed answer proves nothing when the run had to be stopped: the first case prints an id
  // and still counts as unknown. Once gog has ended by itself, what it says decides, so an "error"
  // or "sent": false in the answer is a plain failure. Statuses 8, 1 and 11 stay unknown, because
  // the work may have been done by then.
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
      // Changes the fixture's own limits, so the last case's 30s would stay in force after the
      // loops. The part that follows sets its own limit for that reason.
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
  // With the variable naming a file that is not there and PATH holding only the test's folder, no
  // gog can be started from either. Nothing was carried out, so the error is the plain text and
  // not an unknown outcome.
  velto_testing::ScopedEnv missing("VELTO_GOG_BIN", (home_.root() / "missing").string());
  velto_testing::ScopedEnv no_path("PATH", home_.root().string());
  // A gog installed in one of the fixed folders cannot be hidden by the environment, so on such a
  // machine this last check is left out.
  if (!gog_testing::fixed_gog_present()) {
    EXPECT_EQ(connectors::send_reply("a@x.com", "b@y.com", "s", "b", "m1", "t1", false, limits_).error().text(),
              connectors::kGogNotFound);
  }
}

class GogLookup : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps the test's body from running at all. The fixed folders belong to the
  // machine, and the test home cannot stand in for them.
  void SetUp() override {
    if (gog_testing::fixed_gog_present()) GTEST_SKIP() << "a gog in a fixed folder would be found first";
  }
  velto_testing::TestHome home_;
  connectors::GogLimits limits_{.output_wait = 300ms, .login_shell = "/nonexistent/zsh"};
};

TEST_F(GogLookup, VariableThenHomeFolders) {
  {
    // PATH is left as it is in this block. On a machine with a gog on it, the check also expects
    // that a variable naming a missing file ends the lookup and does not fall back.
    velto_testing::ScopedEnv bin("VELTO_GOG_BIN", (home_.root() / "missing").string());
    EXPECT_EQ(connectors::gog_bin(limits_), std::nullopt);
    EXPECT_EQ(connectors::run_gog_json({}, limits_).error(), connectors::kGogNotFound);
  }
  {
    // A folder exists, so the lookup accepts it, but it cannot be run. This reaches the failure at
    // launch, which is a different error from gog not being found.
    velto_testing::ScopedEnv bin("VELTO_GOG_BIN", home_.root().string());
    EXPECT_EQ(connectors::gog_bin(limits_), home_.root().string());
    auto r = connectors::run_gog_json({}, limits_);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to launch gog: ")) << r.error();
    // The text is shown to people, so the name of the system call that failed should not appear in
    // it.
    EXPECT_FALSE(r.error().contains("spawn")) << r.error();
  }
  velto_testing::ScopedEnv unset("VELTO_GOG_BIN", std::nullopt);
  // Three entries that must give nothing: a folder that does not exist, an empty entry, which by
  // custom means the current folder, and a relative one.
  velto_testing::ScopedEnv no_path("PATH", (home_.root() / "empty").string() + "::relative");
  const auto local = home_.home() / ".local/bin/gog";
  // An empty file is enough in the home folders.
  velto_testing::write_file(local, "");
  EXPECT_EQ(connectors::gog_bin(limits_), local.string());
  const auto bun = home_.home() / ".bun/bin/gog";
  velto_testing::write_file(bun, "");
  // Both files exist now, so this fixes the order between the two: .bun/bin is looked at before
  // .local/bin.
  EXPECT_EQ(connectors::gog_bin(limits_), bun.string());
}

TEST_F(GogLookup, ProgramPathBeforeTheFixedFolders) {
  velto_testing::ScopedEnv unset("VELTO_GOG_BIN", std::nullopt);
  const auto dir = home_.root() / "tools";
  const auto plain = home_.root() / "plain";
  // Comes first on PATH but cannot be run, so the search has to pass over it and go on to the next
  // folder.
  velto_testing::write_file(plain / "gog", "not executable");
  fs::create_directories(dir);
  // copy_file takes the permissions along, so the copy can be run, which the PATH search requires.
  fs::copy_file(FakeGog::path(), dir / "gog");
  // Would be found if PATH had nothing to offer, so the result below shows that PATH is searched
  // before it.
  velto_testing::write_file(home_.home() / ".local/bin/gog", "");
  velto_testing::ScopedEnv path("PATH", plain.string() + ":" + dir.string() + ":/usr/bin:/bin");
  EXPECT_EQ(connectors::gog_bin(limits_), (dir / "gog").string());
  // And gog is run from there.
  FakeGog log(home_.root());
  // Cleared once more after the fake was created, so that the run below finds gog through PATH and
  // not through the variable.
  velto_testing::ScopedEnv unset_again("VELTO_GOG_BIN", std::nullopt);
  log.script({{{"stdout", "[]"}}});
  EXPECT_EQ(connectors::run_gog_json({"--json", "auth", "list"}, limits_).value(), Json::array());
  EXPECT_EQ(log.calls().size(), 2u);  // the version, then the list
}

TEST_F(GogLookup, LoginShell) {
  // The fake, named zsh, stands in for the shell: it is run with "-lc" "command -v gog".
  FakeGog shell(home_.root());
  velto_testing::ScopedEnv unset("VELTO_GOG_BIN", std::nullopt);
  fs::create_symlink(FakeGog::path(), home_.root() / "zsh");
  limits_.login_shell = (home_.root() / "zsh").string();
  limits_.login_shell_limit = 1s;
  // Serves only as a path for the shell to print. It is compared with the result and not started.
  const std::string found = (home_.root() / "gog-script.json").string();
  const Json lc = {"-lc", "command -v gog"};
  struct Case {
    const char* name;
    Json rule;
    std::optional<std::string> path;
  };
  // The output is trimmed before it is taken as a path. An alias definition is not a path and
  // gives nothing, and the same goes for a shell that fails. The last case prints a good path and
  // then hangs past the 1s limit, and the path is not used.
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
  // The whole list comes back unchanged in a single --services option, with neither its order nor
  // its spelling touched.
  auto args = connectors::gog_auth_add_args("a@x.com", all);
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(*args, (std::vector<std::string>{"auth", "add", "a@x.com", "--services=" + all}));
  // Names are matched by case and without trimming, so "Gmail" and " gmail" are both refused. The
  // empty name stands for a list that ends in a comma, "gmail,", and there the error text ends
  // after the colon.
  for (const std::string name : {"webmaster", "Gmail", "mail", " gmail", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(connectors::is_gog_service(name));
    // The valid "gmail" in front shows that one unknown name refuses the whole list, and that the
    // error names the unknown one.
    auto refused = connectors::gog_auth_add_args("a@x.com", "gmail," + name);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "unknown gog service: " + name);
  }
}

// One entry per OAuth client in gog's list; Velto shows and authorises one account per address.
TEST(GogAccounts, OneAccountPerAddress) {
  using gog_testing::auth_entry;
  // Addresses are matched without regard to case, and the first spelling is kept. Services are
  // added in the order they first appear, without repeats: gmail and calendar, then drive and chat
  // from the second client, whose gmail is already known, then classroom from the third. The
  // accounts keep the order of their first entries, so bob stays second.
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
  // Damaged parts are dropped one by one and do not spoil the rest. The 3 among the services is
  // skipped, an entry with an empty or absent address is left out, and so is the one that is no
  // object. Services given as a plain string count as none, but that account is still listed.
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
  // An answer that is an array and not an object gives an empty list, with no error raised.
  EXPECT_TRUE(connectors::read_gog_accounts(Json::array()).empty());
}

}  // namespace
