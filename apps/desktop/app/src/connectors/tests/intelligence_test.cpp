// One-shot runs of the intelligence program, against the fake in the test's base directory.
#include "connectors/intelligence.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "connectors/tests/fake_intelligence.h"
#include "velto_testing/harness.h"
#include "velto_testing/testing.h"

namespace {

using namespace std::chrono_literals;
using intelligence_testing::FakeIntelligence;
using velto::Json;

// Sets three members and leaves the rest at their defaults; the input test below relies on the
// others not being written.
connectors::intelligence::ConversationInput conversation() { return {.platform = "slack", .conversation_id = "D1", .name = "Ana"}; }

// The files appear in reverse order of preference, so each new one changes the answer: the base
// directory first, then beside the executable, then the development location. Empty files are
// enough, since the lookup goes by existence.
TEST(IntelligenceLookup, DevelopmentThenBesideTheExecutableThenTheBaseDirectory) {
  velto_testing::TempDir dir;
  const auto dev = dir.path() / "dev" / "velto-intelligence";
  const auto exe_dir = dir.path() / "exe";
  const auto base = dir.path() / "base";
  const auto beside = exe_dir / "velto-intelligence";
  const auto in_base = base / "bin" / "velto-intelligence";
  // With no file anywhere the base directory path still comes back, which gives the not-found
  // error a path to name.
  EXPECT_EQ(connectors::intelligence::find_program(dev, exe_dir, base), in_base) << "returned even when missing";
  velto_testing::write_file(in_base, "");
  EXPECT_EQ(connectors::intelligence::find_program(dev, exe_dir, base), in_base);
  velto_testing::write_file(beside, "");
  EXPECT_EQ(connectors::intelligence::find_program(dev, exe_dir, base), beside);
  // `beside` exists at this point, so the fallback to the base directory comes from the missing
  // folder alone.
  EXPECT_EQ(connectors::intelligence::find_program(dev, std::nullopt, base), in_base) << "unknown executable folder skipped";
  velto_testing::write_file(dev, "");
  EXPECT_EQ(connectors::intelligence::find_program(dev, exe_dir, base), dev);
  // The development file exists too, but an empty path must not lead to it.
  EXPECT_EQ(connectors::intelligence::find_program("", exe_dir, base), beside) << "an empty development location is skipped";
}

class OneShot : public ::testing::Test {
 protected:
  // Comes before `fake`, which takes its directory from here. Each test gets its own fixture, so
  // installed programs and logs do not carry over.
  velto_testing::TestHome home;
  FakeIntelligence fake{home.velto_home()};
};

TEST_F(OneShot, MissingProgramNamesTheBaseDirectoryPath) {
  EXPECT_FALSE(connectors::intelligence::is_available());
  EXPECT_EQ(connectors::intelligence::intelligence_status(), (Json{{"available", false}}));
  auto r = connectors::intelligence::draft({conversation()});
  ASSERT_FALSE(r);
  // The whole text is checked against the shared function, and the start against a literal, which
  // leaves the advice after "Run: " free to change.
  EXPECT_EQ(r.error(), connectors::intelligence::not_found_text(home.velto_home() / "bin" / "velto-intelligence"));
  EXPECT_TRUE(r.error().starts_with("velto-intelligence binary not found at " +
                                    (home.velto_home() / "bin" / "velto-intelligence").string() + ". Run: "));
  fake.install();
  // Availability follows the file within one process: false before the install, true right after
  // it.
  EXPECT_TRUE(connectors::intelligence::is_available());
  EXPECT_EQ(connectors::intelligence::intelligence_status(), (Json{{"available", true}}));
}

TEST_F(OneShot, AnswersAndFailures) {
  // A complete, valid record, used where the run must fail in spite of it: with exit status 1, and
  // when it would arrive too late.
  const Json match_ok = {{"candidateId", 2}, {"confidence", 80}, {"reason", "same mail"}};
  struct Case {
    std::string name;
    Json script;
    std::string want;  // the error, or the record written back as JSON
    // Far above a start on a busy machine, but for the case that runs out of it.
    std::chrono::milliseconds limit = 30s;
  };
  // `error` decides the outcome when it is a string, even beside `candidateId`; as an object it is
  // ignored and the record is read as usual. A confidence of 0.8 is refused, not rounded, while a
  // missing reason reads as an empty string. The last case delays 30000 ms against a limit of 1s.
  const std::vector<Case> cases = {
      {"exit 1 with an explanation", {{"exit", 1}, {"stdout", match_ok.dump()}, {"stderr", "model missing"}},
       "error: velto-intelligence exited with exit status: 1: model missing"},
      {"a failure answer", {{"stdout", R"({"error":"x","candidateId":1})"}}, "error: x"},
      {"an error that is an object", {{"stdout", R"({"error":{"a":1}})"}},
       "error: Failed to parse match output: missing field `candidateId`"},
      {"an error object beside a whole record",
       {{"stdout", R"({"error":{"a":1},"candidateId":1,"confidence":5})"}}, "ok: 1 5 "},
      {"a fractional confidence", {{"stdout", R"({"candidateId":1,"confidence":0.8})"}},
       "error: Failed to parse match output: invalid type: floating point `0.8`, expected i64"},
      {"no reason", {{"stdout", R"({"candidateId":0,"confidence":3})"}}, "ok: 0 3 "},
      {"extra members", {{"stdout", R"({"candidateId":4,"confidence":9,"reason":"r","more":[1]})"}}, "ok: 4 9 r"},
      {"not an object", {{"stdout", "[1]"}},
       "error: Failed to parse match output: invalid type: sequence, expected struct MatchPersonOutput"},
      {"invalid UTF-8", {{"stdoutBytes", {0x7b, 0xff, 0x7d}}},
       "error: Invalid UTF-8 output: stream did not contain valid UTF-8"},
      {"past the time limit", {{"delayMs", 30000}, {"stdout", match_ok.dump()}},
       "error: velto-intelligence timed out after 1s", 1s},
  };
  for (const auto& c : cases) {
    fake.install(c.script);
    auto r = connectors::intelligence::match_person({{"Ana"}, {}}, c.limit);
    // An empty reason leaves the space before it in place, which is why some expected texts end in
    // one, as in "ok: 0 3 ".
    std::string got = r ? fmt::format("ok: {} {} {}", r->candidate_id, r->confidence, r->reason)
                        : "error: " + r.error();
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// An answer is read only up to its cap; past it the program is ended, not buffered.
TEST_F(OneShot, OutputPastItsCapIsRefused) {
  // Each output is one byte over its cap: 16777217 bytes of answer, and 1048577 bytes of standard
  // error. The second case carries a valid record, yet the run is still refused.
  const std::vector<std::pair<const char*, Json>> cases = {
      {"an answer past 16 MiB", {{"stdout", std::string((size_t{16} << 20) + 1, 'x')}}},
      {"standard error past 1 MiB",
       {{"stdout", R"({"candidateId":1,"confidence":5})"}, {"stderr", std::string((size_t{1} << 20) + 1, 'e')}}},
  };
  for (const auto& [name, script] : cases) {
    fake.install(script);
    // The generous limit makes sure the cap ends the run, since a timeout would give a different
    // error text.
    auto r = connectors::intelligence::match_person({{"Ana"}, {}}, 30s);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "velto-intelligence output too large") << name;
  }
}

TEST_F(OneShot, DraftAndTriageReadTheirRecords) {
  fake.install({{"stdout", R"({"conversationId":"D1","platform":"slack","reply":"On it","x":1})"}});
  auto d = connectors::intelligence::draft({conversation()});
  ASSERT_TRUE(d) << d.error();
  // The unknown member `x` is accepted on reading and does not come back when the record is
  // written.
  EXPECT_EQ(connectors::intelligence::to_json(*d).dump(), R"({"conversationId":"D1","platform":"slack","reply":"On it"})");

  // The one triaged entry lacks `suggestedAction`. That fails the whole answer, although the
  // headline and the other members are in order.
  fake.install({{"stdout", R"({"headline":"h","attentionCount":1,"actionItems":["a"],"triaged":[{"conversationId":"D1","platform":"slack","priority":"high","summary":"s"}]})"}});
  auto t = connectors::intelligence::triage({});
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "Failed to parse triage output: missing field `suggestedAction`");
}

TEST_F(OneShot, InputIsWrittenInOrderWithoutAbsentMembers) {
  fake.install({{"stdout", R"({"candidateId":0,"confidence":1})"}});
  // The person's second member is absent and must not show up in the input at all. Candidate 0
  // leaves its lists empty to check that they are omitted, while its id of 0 is still written.
  ASSERT_TRUE(connectors::intelligence::match_person({{"Ana", std::nullopt, "@ana"},
                                          {{.id = 0, .name = "Ana R"},
                                           {.id = 1, .name = "B", .emails = {"b@x"}, .socials = {"twitter:b"}}}}));
  fake.install({{"stdout", R"({"conversationId":"D1","platform":"slack","reply":""})"}});
  ASSERT_TRUE(connectors::intelligence::draft({conversation()}));
  // Both runs appear, so the log survives the second install. Each run gets its action as the sole
  // argument and its data on standard input.
  EXPECT_EQ(fake.logged("argv"), (std::vector<Json>{Json::array({"match_person"}), Json::array({"draft"})}));
  // Compared as text, so the order of members is part of the check: `person` comes before
  // `candidates` and `platform` before `conversationId`, neither of them alphabetical.
  EXPECT_EQ(fake.logged("stdin"),
            (std::vector<Json>{
                R"({"person":{"name":"Ana","handle":"@ana"},"candidates":[{"id":0,"name":"Ana R"},{"id":1,"name":"B","emails":["b@x"],"socials":["twitter:b"]}]})",
                R"({"conversation":{"platform":"slack","conversationId":"D1","name":"Ana"}})"}));
}

TEST(IntelligenceStatus, ThroughTheHarness) {
  velto_testing::TestHome home;
  // Runs the command in a separate harness program, with the test's base directory, where nothing
  // was installed; hence `available` is false.
  auto run = velto_testing::run_command_harness(VELTO_COMMAND_HARNESS, {R"({"cmd":"intelligence_status"})"},
                                                home.velto_home());
  // Stops the test before indexing if the harness did not give exactly one answer to the one
  // command.
  ASSERT_EQ(run.answers.size(), 1u);
  EXPECT_EQ(run.answers[0], (Json{{"ok", {{"available", false}}}}));
}

}  // namespace
