/*
 * Checks the exchange files and logs through their public functions against real temporary
 * folders. Most tests walk a table of cases, make a fresh folder for each, call one function, then
 * compare the exact file content and list the folder to show that no temporary file stayed behind.
 * The log tests also run writers in several threads and processes, and put links, pipes and huge
 * sparse files under a log's name. Those cases run in a forked child, so a hang can be ended and
 * the peak memory measured apart. Tests that count messages install a log sink and must take it
 * out again.
 */
#include "bridge_files/bridge_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "velto/fd.h"
#include "velto/log.h"
#include "velto/text.h"
#include "velto_testing/testing.h"
#include "velto_testing/wait_until.h"

namespace {

namespace fs = std::filesystem;
using namespace bridge_files;
using velto::Json;
using velto_testing::read_file;
using velto_testing::TempDir;
using velto_testing::write_file;

Clock::time_point at_ns(int64_t ns) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

// The text must be empty or end with a line feed, as the logs do after an append. Empty lines are
// kept as entries.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// Sorted, since a directory is listed in no fixed order. Names with a leading dot are included, so
// a leftover temporary file makes a comparison fail.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Covers each group the filter keeps, the "default" fallback for nothing left, and ids that must
// come through unchanged. The literal with the invalid byte is split in two because "b" would
// otherwise be read as part of the hex escape.
TEST(SanitizeProfile, KeepsLettersDigitsHyphenUnderscore) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"work 2", "work2"},
      {"", "default"},
      {" . / ..", "default"},
      {"Profile_1-a", "Profile_1-a"},
      {"../x", "x"},
      {"Café", "Café"},
      {"αβγ δ", "αβγδ"},
      {"x²", "x²"},
      {"٣٤", "٣٤"},      // Arabic-Indic digits (Nd)
      {"Ⅻ", "Ⅻ"},        // Roman numeral (Nl)
      {"a😀b!", "ab"},
      {"a\x80" "b", "ab"},  // an invalid byte is dropped
      {"local", "local"},
      {"pull_1700000000000_42_7", "pull_1700000000000_42_7"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_profile(c.in), c.out) << c.in;
}

// The fraction grows in steps of three digits and is absent for whole seconds. Each text is also
// parsed back, so the last case, 7 nanoseconds, fails if the formatter or the parser loses
// precision.
TEST(Timestamps, FormatWithFractionOnlyWhenNeeded) {
  struct Case {
    int64_t ns;
    std::string text;
  } cases[] = {
      {0, "1970-01-01T00:00:00+00:00"},
      {1'700'000'000'000'000'000, "2023-11-14T22:13:20+00:00"},
      {1'700'000'000'120'000'000, "2023-11-14T22:13:20.120+00:00"},
      {1'700'000'000'000'123'000, "2023-11-14T22:13:20.000123+00:00"},
      {1'700'000'000'000'000'007, "2023-11-14T22:13:20.000000007+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timestamp_text(at_ns(c.ns)), c.text);
    auto back = parse_rfc3339(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, at_ns(c.ns)) << c.text;
  }
}

TEST(Timestamps, ParseOffsetsAndRejectNonDates) {
  const auto base = at_ns(1'700'000'000'000'000'000);
  // All three texts name the same instant: two hours ahead of UTC already shows the next day, and
  // an hour and a half behind shows 20:43.
  EXPECT_EQ(parse_rfc3339("2023-11-14T22:13:20Z"), base);
  EXPECT_EQ(parse_rfc3339("2023-11-15T00:13:20+02:00"), base);
  EXPECT_EQ(parse_rfc3339("2023-11-14T20:43:20-01:30"), base);
  // The texts fail at different checks: too short, no zone (19 characters), month 13, 30 February,
  // a point without digits, trailing text and hour 25.
  for (const char* bad : {"", "yesterday", "2023-11-14", "2023-11-14T22:13:20", "2023-13-14T22:13:20Z",
                          "2023-02-30T22:13:20Z", "2023-11-14T22:13:20.Z", "2023-11-14T22:13:20Zjunk",
                          "2023-11-14T25:13:20Z"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

TEST(CommandFiles, NamesAreZeroPaddedAndSequenced) {
  EXPECT_EQ(command_file_name("work", 5, 42, 0), "cmd-work-00000000000000000005-0000000042-0000000000.json");
  EXPECT_EQ(command_file_name("my work.", 1, 2, 3), "cmd-mywork-00000000000000000001-0000000002-0000000003.json");
  EXPECT_EQ(plan_file_name("a b"), "plan-ab.json");
  // The counter is shared by the whole process and other tests advance it, so only the step of one
  // can be expected.
  auto first = next_outbox_sequence();
  EXPECT_EQ(next_outbox_sequence(), first + 1);
}

// "work" is the beginning of "work-2", so a plain prefix test would hand one profile the other's
// commands. The row with an "a" among the digits has the right length and fails on its content
// alone.
TEST(CommandFiles, ListingTakesOnlyTheProfilesOwnNames) {
  const std::string own = command_file_name("work", 5, 42, 0);
  const std::string other = command_file_name("work-2", 5, 42, 0);
  struct Case {
    std::string name;
    bool is_work;
  } cases[] = {
      {own, true},
      {"cmd-work.json", true},
      {other, false},
      {"cmd-work-2.json", false},
      {"cmd-work-x.json", false},
      {"cmd-work-0000000000000000000a-0000000042-0000000000.json", false},
      {"cmd-work-00000000000000000005-0000000042-0000000000.json.tmp", false},
      {"." + own + ".tmp", false},
      {"plan-work.json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_queued_command_name(c.name, "work"), c.is_work) << c.name;
  // The name refused for "work" above is a proper one for its own profile.
  EXPECT_TRUE(is_queued_command_name(other, "work-2"));
}

TEST(Logs, AppendKeepsTheNewestLines) {
  TempDir dir;
  const fs::path log = dir.path() / "sub" / "dev-trace.jsonl";
  // Neither the file nor its folder exists yet, so this also shows that the append creates both.
  append_jsonl(log, Json{{"n", 0}}, 3);
  EXPECT_EQ(read_file(log), "{\"n\":0}\n");

  // With a limit of three, at most two old lines stay beside the new one, so "a" goes in the first
  // row.
  struct Case {
    std::string before;
    std::string after;
  } cases[] = {
      {"a\nb\nc\n", "b\nc\n{\"n\":1}\n"},
      {"a\nb", "a\nb\n{\"n\":1}\n"},          // a last line without "\n" is kept
      {"a\r\nb\r\n", "a\nb\n{\"n\":1}\n"},    // "\r\n" becomes "\n"
      {"\n\n", "\n\n{\"n\":1}\n"},            // empty lines count
      {"", "{\"n\":1}\n"},
      {"\xff\xfe\n", "{\"n\":1}\n"},          // a line that is not UTF-8 is dropped
  };
  for (const auto& c : cases) {
    write_file(log, c.before);
    // A log that another program left readable by others is private after its next write.
    fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // The append replaces the file, so the new file's private mode takes the place of the wider
    // one set above.
    append_jsonl(log, Json{{"n", 1}}, 3);
    EXPECT_EQ(read_file(log), c.after) << c.before;
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << c.before;
  }
  // One name after seven appends: each temporary file was renamed away.
  EXPECT_EQ(names_in(log.parent_path()), std::vector<std::string>{"dev-trace.jsonl"});
}

TEST(Logs, ActivityAndTraceLimits) {
  TempDir dir;
  // 405 lines against a limit of 400 drop numbers 0 to 4, so the log starts at 5.
  for (int i = 0; i < 405; ++i) append_activity(dir.path(), Json{{"i", i}});
  // One line above the limit of 200, so only number 0 is dropped.
  for (int i = 0; i < 201; ++i) append_trace(dir.path(), Json{{"i", i}});
  auto activity = lines_of(read_file(activity_log_path(dir.path())));
  auto trace = lines_of(read_file(trace_log_path(dir.path())));
  ASSERT_EQ(activity.size(), 400u);
  EXPECT_EQ(activity.front(), "{\"i\":5}");
  EXPECT_EQ(activity.back(), "{\"i\":404}");
  ASSERT_EQ(trace.size(), 200u);
  EXPECT_EQ(trace.front(), "{\"i\":1}");
}

TEST(Logs, ConcurrentWritersLoseNoLine) {
  TempDir dir;
  const fs::path log = dir.path() / "activity.jsonl";
  // The limit of 1000 passed below is above the 240 lines written, so a missing line can only have
  // been lost between writers.
  constexpr int kWriters = 6, kEach = 40;
  {
    // The enclosing block ends before the log is read, and leaving it joins every thread.
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w)
      writers.emplace_back([&, w] {
        for (int i = 0; i < kEach; ++i) append_jsonl(log, Json{{"w", w}, {"i", i}}, 1000);
      });
  }
  auto lines = lines_of(read_file(log));
  EXPECT_EQ(lines.size(), static_cast<size_t>(kWriters * kEach));
  // Each line holds a different pair of writer and index, so a line written twice would make the
  // set smaller than the list.
  std::set<std::string> unique(lines.begin(), lines.end());
  EXPECT_EQ(unique.size(), lines.size());
}

// Several hosts are several processes: the lock must hold across them, not only threads.
TEST(Logs, ConcurrentProcessesLoseNoLine) {
  TempDir dir;
  const fs::path log = dir.path() / "activity.jsonl";
  constexpr int kWriters = 4, kEach = 50;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, which skips destructors and exit handlers. Otherwise it
    // would delete the temporary folder its siblings still use and go on with the test run.
    if (pid == 0) {
      for (int i = 0; i < kEach; ++i) append_jsonl(log, Json{{"w", w}, {"i", i}}, 1000);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child that crashed would also leave lines missing, and this tells the two apart.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto lines = lines_of(read_file(log));
  EXPECT_EQ(lines.size(), static_cast<size_t>(kWriters * kEach));
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), lines.size());
}

TEST(Presence, RecordCarriesOverWhatTheMessageLacks) {
  const auto now = at_ns(1'700'000'000'000'000'000);
  const std::string now_text = "2023-11-14T22:13:20+00:00";

  // With no earlier record the members without a source are present as null, not left out.
  auto fresh = presence_record(std::nullopt, "work", std::nullopt, std::nullopt, 42, now);
  EXPECT_EQ(fresh, (Json{{"connectedAt", now_text}, {"lastSeen", now_text}, {"online", true}, {"pid", 42},
                         {"profileId", "work"}, {"profileName", nullptr}, {"slackWorkspaces", nullptr},
                         {"version", nullptr}}));

  const std::string previous =
      R"({"connectedAt":"2020-01-01T00:00:00+00:00","profileName":"Work","version":"1.0","slackWorkspaces":[{"domain":"acme"}],"extra":1,"online":false})";
  // The earlier "online":false must turn true, and the unknown member "extra" must vanish, while
  // the four carried members stay.
  auto kept = presence_record(previous, "work", std::nullopt, std::nullopt, 7, now);
  EXPECT_EQ(kept["connectedAt"], "2020-01-01T00:00:00+00:00");
  EXPECT_EQ(kept["profileName"], "Work");
  EXPECT_EQ(kept["version"], "1.0");
  EXPECT_EQ(kept["slackWorkspaces"], Json::parse(R"([{"domain":"acme"}])"));
  EXPECT_EQ(kept["online"], true);
  EXPECT_FALSE(kept.contains("extra"));

  // A value given with the call wins over the earlier one.
  auto replaced = presence_record(previous, "work", "Home", "2.0", 7, now);
  EXPECT_EQ(replaced["profileName"], "Home");
  EXPECT_EQ(replaced["version"], "2.0");

  // Three ways an earlier record can be of no use: members of the wrong type, JSON that is not an
  // object, and text that is not JSON. Each must act like no record.
  for (const char* odd : {R"({"connectedAt":12,"profileName":3})", "[1,2]", "{not json"}) {
    auto rec = presence_record(std::string(odd), "work", std::nullopt, std::nullopt, 7, now);
    EXPECT_EQ(rec["connectedAt"], now_text) << odd;
    EXPECT_TRUE(rec["profileName"].is_null()) << odd;
  }
}

TEST(Presence, RewriteAndWorkspacesFiles) {
  TempDir dir;
  const fs::path path = presence_path(dir.path(), "my work");
  EXPECT_EQ(path.filename(), "mywork.json");
  ASSERT_TRUE(rewrite_presence(dir.path(), "my work", "Work", "3.1"));
  const std::string text = read_file(path);
  // Members are written in key order, so connectedAt comes first, indented by two spaces.
  EXPECT_TRUE(text.starts_with("{\n  \"connectedAt\": \"")) << text;
  EXPECT_FALSE(text.ends_with("\n"));
  auto rec = Json::parse(text);
  EXPECT_EQ(rec["profileId"], "mywork");
  EXPECT_EQ(rec["pid"], static_cast<int64_t>(::getpid()));

  // Given the already sanitized id, this must reach the file that "my work" made above.
  ASSERT_TRUE(set_presence_workspaces(dir.path(), "mywork", Json::parse(R"([{"domain":"acme","teamId":"T1"}])")));
  rec = Json::parse(read_file(path));
  EXPECT_EQ(rec["slackWorkspaces"][0]["teamId"], "T1");
  // The name from the first write is still there, so only the workspaces were changed.
  EXPECT_EQ(rec["profileName"], "Work");

  // No record exists for this profile, so the smallest form with two members is expected.
  const fs::path other = presence_path(dir.path(), "fresh");
  ASSERT_TRUE(set_presence_workspaces(dir.path(), "fresh", Json::array()));
  EXPECT_EQ(Json::parse(read_file(other)), (Json{{"profileId", "fresh"}, {"slackWorkspaces", Json::array()}}));

  // Valid JSON without members: the call succeeds and the value stays an array, though its spacing
  // is rewritten.
  write_file(other, "[1, 2]");
  ASSERT_TRUE(set_presence_workspaces(dir.path(), "fresh", Json::array()));
  EXPECT_EQ(Json::parse(read_file(other)), Json::parse("[1,2]"));
}

TEST(ExchangeFiles, DeclareRequestResultAndMarker) {
  TempDir dir;
  // The slash must not reach the file name, where it would point into a folder, but must stay in
  // the content.
  ASSERT_TRUE(write_declare_request(dir.path(), "slack/x", "My Slack", "work"));
  const fs::path declare = requests_dir(dir.path()) / "declare-slackx-work.json";
  auto request = Json::parse(read_file(declare));
  EXPECT_EQ(request["platform"], "slack/x");
  EXPECT_EQ(request["label"], "My Slack");
  EXPECT_EQ(request["profileId"], "work");
  EXPECT_TRUE(parse_rfc3339(request["ts"].get<std::string>()));
  EXPECT_EQ(request.size(), 4u);
  // Same platform and profile, so the earlier request is replaced and its label becomes null.
  ASSERT_TRUE(write_declare_request(dir.path(), "slack/x", std::nullopt, "work"));
  EXPECT_TRUE(Json::parse(read_file(declare))["label"].is_null());

  const Json result = {{"type", "pull_result"}, {"requestId", "pull_1_2_3"}, {"text", "é"}};
  ASSERT_TRUE(write_operation_result(dir.path(), "pull_1_2_3", result));
  // Compared as text to fix the compact form: keys in order, no spaces, and "é" written as itself
  // and not escaped.
  EXPECT_EQ(read_file(operation_results_dir(dir.path()) / "pull_1_2_3.json"),
            R"({"requestId":"pull_1_2_3","text":"é","type":"pull_result"})");

  ASSERT_TRUE(touch_data_event(dir.path()));
  const std::string marker = read_file(events_dir(dir.path()) / "data-changed");
  EXPECT_TRUE(parse_rfc3339(marker)) << marker;
  EXPECT_TRUE(marker.ends_with("+00:00"));
  // Temporary names begin with a dot, so none may remain in the folders just written.
  for (const auto& folder : {requests_dir(dir.path()), operation_results_dir(dir.path()), events_dir(dir.path())})
    for (const auto& name : names_in(folder)) EXPECT_FALSE(name.starts_with(".")) << name;
}

// Any name that fits the file system can be written: the temporary name is never longer.
TEST(ExchangeFiles, AtomicWriteTakesNamesUpToTheLimit) {
  // At 255 the temporary name, with its dot, process id and sequence, fits only because the
  // target's part of it is shortened.
  for (size_t length : {1u, 200u, 240u, 255u}) {
    velto_testing::TempDir dir;
    const fs::path target = dir.path() / std::string(length, 'n');
    auto written = write_file_atomic(target, "{}");
    ASSERT_TRUE(written) << length << ": " << written.error();
    EXPECT_EQ(velto_testing::read_file(target), "{}");
    // Exactly one entry, so no temporary file stays beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << length;
  }
}

TEST(ExchangeFiles, AtomicWriteReportsFailure) {
  TempDir dir;
  // A regular file stands where the target's folder would have to be, so the folder cannot be
  // made.
  write_file(dir.path() / "blocker", "x");
  auto written = write_file_atomic(dir.path() / "blocker" / "f.json", "{}");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("os error"), std::string::npos) << written.error();

  // One byte over the limit, and refused by the length check itself, which is why the message
  // carries both numbers.
  auto too_long = write_file_atomic(dir.path() / std::string(256, 'n'), "{}");
  ASSERT_FALSE(too_long);
  EXPECT_NE(too_long.error().find("file name too long (256 bytes, the limit is 255)"), std::string::npos)
      << too_long.error();
  // Neither failure may leave a file or folder behind.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"blocker"});
}

// Each writer the host uses reports why its file could not be written: a folder that is a
// file, or a name longer than a file name may be.
TEST(ExchangeFiles, WritersNameTheCauseOfAFailure) {
  // Every letter survives sanitizing, so the names built from it pass the limit: with ".json" it
  // has 265 bytes, and the declare request's name has 278.
  const std::string long_id(260, 'a');
  struct Case {
    std::string name;
    std::string blocked;  // made a regular file first; "" for none
    std::function<velto::Status(const fs::path&)> write;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"presence, instances a file", "instances",
       [](const fs::path& base) { return rewrite_presence(base, "work", "Work", "1.0"); }, "Not a directory"},
      {"presence, id too long", "",
       [&](const fs::path& base) { return rewrite_presence(base, long_id, std::nullopt, std::nullopt); },
       "file name too long"},
      {"workspaces, instances a file", "instances",
       [](const fs::path& base) { return set_presence_workspaces(base, "work", Json::array()); }, "Not a directory"},
      {"workspaces, id too long", "",
       [&](const fs::path& base) { return set_presence_workspaces(base, long_id, Json::array()); },
       "file name too long"},
      {"operation result, folder a file", "operation-results",
       [](const fs::path& base) { return write_operation_result(base, "pull_1", Json::object()); },
       "Not a directory"},
      {"operation result, id too long", "",
       [&](const fs::path& base) { return write_operation_result(base, long_id, Json::object()); },
       "file name too long"},
      {"declare request, requests a file", "requests",
       [](const fs::path& base) { return write_declare_request(base, "slack", std::nullopt, "work"); },
       "Not a directory"},
      {"declare request, platform too long", "",
       [&](const fs::path& base) { return write_declare_request(base, long_id, std::nullopt, "work"); },
       "file name too long"},
      {"change marker, events a file", "events", [](const fs::path& base) { return touch_data_event(base); },
       "Not a directory"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (!c.blocked.empty()) write_file(dir.path() / c.blocked, "x");
    auto written = c.write(dir.path());
    ASSERT_FALSE(written) << c.name;
    EXPECT_NE(written.error().find(c.cause), std::string::npos) << c.name << ": " << written.error();
    // When a folder is blocked, the message must also say which one, since the cause alone would
    // not lead to it.
    if (!c.blocked.empty()) {
      EXPECT_NE(written.error().find((dir.path() / c.blocked).string()), std::string::npos)
          << c.name << ": " << written.error();
    }
  }
}

}  // namespace

namespace {

// Every writer into a kept folder refuses the folder when it is a link, and leaves the file
// of the same name where the link points as it was.
TEST(ExchangeFiles, WritersRefuseALinkedFolder) {
  // Each row names a folder to replace by a link and the file its writer would overwrite if it
  // followed that link.
  struct Case {
    std::string folder;
    std::string name;  // the file the writer would replace
    std::function<velto::Status(const fs::path&)> write;
  };
  const std::vector<Case> cases = {
      {"instances", "work.json", [](const fs::path& base) { return rewrite_presence(base, "work", "Work", "1.0"); }},
      {"instances", "work.json",
       [](const fs::path& base) { return set_presence_workspaces(base, "work", Json::array()); }},
      {"operation-results", "pull_1.json",
       [](const fs::path& base) { return write_operation_result(base, "pull_1", Json::object()); }},
      {"requests", "declare-slack-work.json",
       [](const fs::path& base) { return write_declare_request(base, "slack", std::nullopt, "work"); }},
      {"events", "data-changed", [](const fs::path& base) { return touch_data_event(base); }},
      {"outbox", "plan-work.json",
       [](const fs::path& base) {
         // The plan option gives the command a fixed file name. An ordinary command would get a
         // new name and could not hit the decoy.
         auto r = queue_command(base, "work", Json{{"type", "set_state"}}, {.plan_file_for_set_state = true});
         // Reduces the result to a status, so that this writer fits the table's common signature.
         return r ? velto::Status{} : velto::fail(r.error());
       }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path base = dir.path() / "base", elsewhere = dir.path() / "elsewhere";
    write_file(elsewhere / c.name, "decoy");
    fs::create_directories(base);
    fs::create_directory_symlink(elsewhere, base / c.folder);
    auto written = c.write(base);
    ASSERT_FALSE(written) << c.folder;
    // The refusal must name the link as its cause, so that a failure for some other reason does
    // not pass.
    EXPECT_NE(written.error().find("symbolic link"), std::string::npos) << c.folder << ": " << written.error();
    EXPECT_EQ(read_file(elsewhere / c.name), "decoy") << c.folder;
    // The decoy being the only entry shows that not even a temporary file was made beyond the
    // link.
    EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{c.name}) << c.folder;
  }
}

// What a log read and an append did in a child process, with how much its peak resident
// grew; none when the child did not end within the wait (it was killed).
struct LogRun {
  // Read before the append, so it does not hold the appended line.
  std::vector<std::string> tail;
  // Counts log messages from both calls together.
  size_t logged = 0;
  // In KiB, as the kernel reports it. Signed, because it is the difference of two readings.
  long growth_kib = 0;
};

// The field is passed with its colon. The number parser skips the blanks after it and stops before
// the unit. A field that is not found gives 0.
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
  return 0;
}

// Runs one read and one append in a separate process, since a call stuck on a pipe or an endless
// device could not be stopped from within. The child sends its findings as JSON through a pipe.
// None means it failed, crashed or ran past the wait.
std::optional<LogRun> run_log_child(const fs::path& log, std::chrono::milliseconds wait) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(out[0]);
    // Writing 5 here resets the peak resident size on Linux. Without it the peak inherited from
    // the test process could hide the growth. The stream is a temporary, so the value is flushed
    // before the next line reads the peak.
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const long before = status_kib("VmHWM:");
    size_t logged = 0;
    velto::log::set_sink([&](velto::log::Level, std::string_view, std::string_view) { ++logged; });
    auto tail = read_log_tail(log, 5);
    append_jsonl(log, Json{{"new", 1}}, kActivityLines);
    // The sink refers to the local counter, so it is removed before the findings are put together.
    velto::log::set_sink({});
    const std::string report =
        Json{{"tail", tail}, {"logged", logged}, {"growth", status_kib("VmHWM:") - before}}.dump();
    const bool sent = velto::write_all(out[1], report);
    ::_exit(sent ? 0 : 1);
  }
  ::close(out[1]);
  // Set to non-blocking below, because one loop both empties the pipe and polls for the child's
  // end, and a waiting read would defeat the time limit.
  velto::UniqueFd from(out[0]);
  ::fcntl(from.fd, F_SETFL, O_NONBLOCK);
  std::string text;
  auto drain = [&] {
    char buf[65536];
    // Ends when the pipe is empty for now or closed, as both give a result of zero or less.
    for (ssize_t n; (n = ::read(from.fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  };
  int status = 0;
  // The report is read while the child runs, so a long one never fills the pipe.
  const bool ended = velto_testing::wait_until(
      [&] {
        drain();
        return ::waitpid(pid, &status, WNOHANG) == pid;
      },
      wait, "the log child to end");
  // The child is killed and then waited for, so that it leaves neither a running process nor a
  // zombie for later tests.
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  // The child may have written between the last emptying and its end, so the rest is collected
  // now.
  drain();
  auto report = Json::parse(text.empty() ? "{}" : text);
  return LogRun{report.at("tail").get<std::vector<std::string>>(), report.at("logged").get<size_t>(),
                report.at("growth").get<long>()};
}

// A sparse file of `hole` bytes with `tail` written after the hole.
void write_after_hole(const fs::path& path, uint64_t hole, const std::string& tail) {
  velto::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_GE(fd.fd, 0) << path;
  // Sets the length without storing data: the hole reads as zero bytes and takes next to no disk
  // space.
  ASSERT_EQ(::ftruncate(fd.fd, static_cast<off_t>(hole)), 0);
  ASSERT_EQ(::pwrite(fd.fd, tail.data(), tail.size(), static_cast<off_t>(hole)), static_cast<ssize_t>(tail.size()));
}

// Both ends are included. The doubled braces are the format library's way to write single ones, so
// 1 gives {"n":1}.
std::string numbered_lines(int from, int to) {
  std::string out;
  for (int n = from; n <= to; ++n) out += fmt::format("{{\"n\":{}}}\n", n);
  return out;
}

// Lines as a failure shows them: a long one by its size and first bytes.
std::vector<std::string> shown(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  // Keeps failure messages short. Two long lines of equal size and beginning look alike in this
  // form, so callers compare the real lines as well.
  for (const auto& l : lines) out.push_back(l.size() <= 80 ? l : fmt::format("{}... ({} bytes)", l.substr(0, 20), l.size()));
  return out;
}

std::vector<std::string> numbered(int from, int to) { return lines_of(numbered_lines(from, to)); }

// Odd, hostile and huge things under a log's name: the read and the append take only the
// end of a regular file, within a bound on time and memory, and leave anything else as it
// stands, with a log line; nothing outside the base folder is read, made or changed.
TEST(Logs, OnlyTheEndOfARegularFileIsUsed) {
  // Far more than the memory bound checked below, so reading the whole file would show up as
  // growth.
  constexpr uint64_t k2GiB = uint64_t{2} << 30;
  const std::string added = "{\"new\":1}";
  struct Case {
    std::string shape;
    std::function<void(const fs::path& base, const fs::path& outside)> make;
    std::vector<std::string> tail;  // the last five lines read
    // The log's lines after the append; none: what stood there is left as it was.
    std::optional<std::vector<std::string>> after;
  };
  // The two line feeds and {"n":2} make 9 bytes, so this line, the one after it and their feeds
  // come to exactly kMaxLogTail. One byte more and the line would not be kept.
  const std::string fitting(kMaxLogTail - std::string_view("\n{\"n\":2}\n").size(), 'x');
  // The log keeps 400 lines: the new one and the newest 399 of 500, which are 102 to 500.
  std::vector<std::string> last_kept = numbered(102, 500);
  last_kept.push_back(added);
  const std::vector<Case> cases = {
      {"2 GiB file",
       [&](const fs::path& base, const fs::path&) {
         // The hole before the first line feed is itself one line of zero bytes. The 500 short
         // lines after it must be found without reading that far.
         write_after_hole(base / "activity.jsonl", k2GiB, "\n" + numbered_lines(1, 500));
       },
       numbered(496, 500), last_kept},
      {"one 2 GiB line",
       [&](const fs::path& base, const fs::path&) {
         // The text ends the line of zeros and has no line feed before it, so the file is a single
         // line above the limit. Nothing is read from it, and the append leaves only the new line.
         write_after_hole(base / "activity.jsonl", k2GiB, "{\"n\":0}");
       },
       {}, std::vector<std::string>{added}},
      // The long line began before the farthest a log is read: what stands before it is lost.
      {"a 2 GiB line among lines",
       [&](const fs::path& base, const fs::path&) {
         write_after_hole(base / "activity.jsonl", k2GiB, "\n{\"n\":1}\n{\"n\":2}\n");
         velto::UniqueFd fd(::open((base / "activity.jsonl").c_str(), O_WRONLY | O_CLOEXEC));
         // Writes nine bytes at the very start: a whole line, its line feed and the brace that
         // opens the huge line. Reading from the end does not get back to them.
         ASSERT_EQ(::pwrite(fd.fd, "{\"n\":0}\n{", 9, 0), 9);
       },
       {"{\"n\":1}", "{\"n\":2}"}, std::vector<std::string>{"{\"n\":1}", "{\"n\":2}", added}},
      // The cap ends exactly where a line begins: that line is whole, and kept.
      {"a line that just fits",
       [&](const fs::path& base, const fs::path&) {
         // The first line is the one that no longer fits, so it ends the reading and is missing
         // from the result.
         write_file(base / "activity.jsonl", "{\"n\":0}\n" + fitting + "\n{\"n\":2}\n");
       },
       {fitting, "{\"n\":2}"}, std::vector<std::string>{fitting, "{\"n\":2}", added}},
      {"link to /dev/zero",
       [](const fs::path& base, const fs::path&) { fs::create_symlink("/dev/zero", base / "activity.jsonl"); },
       {}, std::nullopt},
      {"FIFO",
       [](const fs::path& base, const fs::path&) {
         // Opening a pipe for reading normally waits for a writer, so a careless open would run
         // into the child's time limit.
         ASSERT_EQ(::mkfifo((base / "activity.jsonl").c_str(), 0600), 0);
       },
       {}, std::nullopt},
      {"dangling link",
       [](const fs::path& base, const fs::path& outside) {
         // The target does not exist, so creating the log through the link would make a file
         // outside the base folder.
         fs::create_symlink(outside / "made-by-velto.jsonl", base / "activity.jsonl");
       },
       {}, std::nullopt},
      {"link to a user's file",
       [](const fs::path& base, const fs::path& outside) {
         fs::create_symlink(outside / "notes.txt", base / "activity.jsonl");
       },
       {}, std::nullopt},
      {"folder",
       [](const fs::path& base, const fs::path&) { fs::create_directory(base / "activity.jsonl"); }, {},
       std::nullopt},
      {"base folder a link",
       [](const fs::path& base, const fs::path& outside) {
         // The base folder is still empty here and can be removed, to be replaced by a link of the
         // same name.
         fs::remove(base);
         fs::create_directory_symlink(outside, base);
         write_file(outside / "activity.jsonl", "{\"user\":1}\n");
       },
       {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    TempDir dir;
    const fs::path base = dir.path() / "base", outside = dir.path() / "outside", log = base / "activity.jsonl";
    fs::create_directories(base);
    write_file(outside / "notes.txt", "{\"secret\":1}\n{\"secret\":2}\n");
    c.make(base, outside);
    // Noted because listing a linked base folder would show the outside folder's files, so that
    // check is left out for it.
    const bool linked_base = fs::is_symlink(base);
    // Taken without following a link, so a link that got replaced by a regular file is noticed.
    const auto before = fs::symlink_status(log).type();
    std::map<std::string, std::string> outside_before;
    // A copy of every outside file by name and content, so that a new, changed or removed file
    // shows in the comparison at the end.
    for (const auto& name : names_in(outside)) outside_before[name] = read_file(outside / name);

    // The limit is generous, as it only has to tell a call that hangs from a slow machine.
    auto run = run_log_child(log, std::chrono::seconds(60));
    ASSERT_TRUE(run) << "the read and the append did not end, or the child failed";
    // The bound of 128 MiB is a sixteenth of the largest files here.
    EXPECT_LT(run->growth_kib, 128 * 1024) << "peak resident grew by " << run->growth_kib << " KiB";
    EXPECT_EQ(shown(run->tail), shown(c.tail));
    EXPECT_TRUE(run->tail == c.tail);  // every byte, which the line above shows in short
    if (c.after) {
      // An oversized log is an ordinary case, so neither call may complain about it.
      EXPECT_EQ(run->logged, 0u);
      EXPECT_EQ(fs::symlink_status(log).type(), fs::file_type::regular);
      const auto lines = lines_of(read_file(log));
      EXPECT_EQ(shown(lines), shown(*c.after));
      EXPECT_TRUE(lines == *c.after);
      EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(names_in(base), std::vector<std::string>{"activity.jsonl"});
    } else {
      EXPECT_EQ(run->logged, 2u);  // the read's and the append's
      EXPECT_EQ(fs::symlink_status(log).type(), before);
      if (!linked_base) {
        EXPECT_EQ(names_in(base), std::vector<std::string>{"activity.jsonl"});
      }
    }
    std::map<std::string, std::string> outside_after;
    for (const auto& name : names_in(outside)) outside_after[name] = read_file(outside / name);
    EXPECT_EQ(outside_after, outside_before);
  }
}

// A line that cannot be read costs only itself: every readable line within the kept count
// is still there after an append and is what a read gives, in both logs, and the count holds.
TEST(Logs, AnUnreadableLineCostsOnlyItself) {
  const auto good = numbered;
  const std::string invalid = "{\"action\":\"bad\",\"t\":\"\xff\xfe\"}";
  const std::string cut = "{\"n\":0,\"t\":\"caf\xc3";  // ends inside "é"
  // Eight bytes over the limit before its line ending: the filler alone is as long as the limit
  // allows.
  const std::string too_long = "{\"t\":\"" + std::string(kMaxLogTail, 'x') + "\"}";
  // Long lines of three-byte characters, so a read's chunk ends inside one of them.
  std::string euros;
  // 40000 characters of three bytes make 120000 bytes, more than one chunk of 65536, so every such
  // line is put together from pieces.
  for (int i = 0; i < 40000; ++i) euros += "€";
  std::vector<std::string> wide;
  // The leading letters move the characters by no, one or two bytes, which varies where a chunk
  // boundary cuts them. Checking pieces for valid UTF-8 before joining them would reject good
  // lines.
  for (size_t shift = 0; shift < 3; ++shift) wide.push_back("{\"t\":\"" + std::string(shift, 'a') + euros + "\"}");
  struct Case {
    std::string shape;
    // The log's parts in order: a line, or several, each ending with "\n" unless said.
    std::vector<std::vector<std::string>> parts;
    std::string tail;  // what follows the last part's "\n"
    // What should be readable before the limit of the log in question is applied.
    std::vector<std::string> readable;
  };
  auto join = [](const std::vector<std::vector<std::string>>& parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<Case> cases = {
      {"invalid UTF-8 among lines", {good(1, 50), {invalid}, good(51, 100)}, "", good(1, 100)},
      {"last line cut inside a character", {good(1, 99)}, cut, good(1, 99)},
      {"over-long last line", {good(1, 100)}, too_long, good(1, 100)},
      {"over-long last line with its line feed", {good(1, 100), {too_long}}, "", good(1, 100)},
      {"over-long lines among lines",
       {good(1, 50), {too_long}, good(51, 100), {too_long, invalid}, good(101, 150)}, "", good(1, 150)},
      {"more than the kept count, bad lines among",
       {good(1, 100), {invalid}, good(101, 300), {too_long}, good(301, 420), {invalid}, good(421, 450)}, cut,
       good(1, 450)},
      {"only bad lines", {{invalid, too_long}}, cut, {}},
      {"a line that is no JSON is a line", {good(1, 20), {"{not json"}, good(21, 40)}, "",
       join({good(1, 20), {"{not json"}, good(21, 40)})},
      {"lines across the read's chunks", {good(1, 10), wide, good(11, 20)}, "",
       join({good(1, 10), wide, good(11, 20)})},
  };
  // Pairs each log with its own append function and limit, so both go through all the cases.
  struct Log {
    const char* name;
    void (*append)(const fs::path&, const Json&);
    size_t keep;
  };
  const Log logs[] = {{"activity.jsonl", append_activity, kActivityLines},
                      {"dev-trace.jsonl", append_trace, kTraceLines}};
  const std::string added = "{\"new\":1}";
  for (const auto& log : logs) {
    for (const auto& c : cases) {
      // A carriage return before the line feed must be removed on reading, so both endings expect
      // the same result.
      for (const char* ending : {"\n", "\r\n"}) {
        SCOPED_TRACE(fmt::format("{}: {}, lines ending {}", log.name, c.shape, ending[0] == '\r' ? "CRLF" : "LF"));
        TempDir dir;
        std::string text;
        for (const auto& line : join(c.parts)) text += line + ending;
        // The tail goes in without an ending, like a line whose writing was interrupted.
        write_file(dir.path() / log.name, text + c.tail);
        log.append(dir.path(), Json{{"new", 1}});
        // The newest readable lines, room left for the new one.
        const size_t kept = std::min(c.readable.size(), log.keep - 1);
        std::vector<std::string> want(c.readable.end() - static_cast<std::ptrdiff_t>(kept), c.readable.end());
        want.push_back(added);
        const std::string after = read_file(dir.path() / log.name);
        EXPECT_TRUE(velto::is_valid_utf8(after));
        EXPECT_EQ(shown(lines_of(after)), shown(want));
        EXPECT_TRUE(lines_of(after) == want);  // every byte, which the line above shows in short
        // Asks for as many lines as the log may hold, so the read must give back everything the
        // append left, the new line included.
        const auto tail = read_log_tail(dir.path() / log.name, log.keep);
        EXPECT_EQ(shown(tail), shown(want));
        EXPECT_TRUE(tail == want);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{log.name});
      }
    }
  }
}

// A presence record over the cap is not read: its fields are not carried over, and the
// skip is logged.
TEST(ExchangeFiles, APresenceRecordOverTheCapIsNotCarriedOver) {
  TempDir dir;
  const fs::path base = dir.path();
  // A valid record apart from its size: if it were read, its old connect time would be carried
  // over.
  std::string big = R"({"connectedAt":"2020-01-01T00:00:00+00:00","pad":")";
  // The filler brings the text to exactly the cap, and the closing quote and brace put it two
  // bytes over.
  big += std::string(kMaxPresenceRecord - big.size(), 'a') + R"("})";
  ASSERT_EQ(big.size(), kMaxPresenceRecord + 2);
  write_file(presence_path(base, "work"), big);
  std::vector<std::string> logged;
  velto::log::set_sink([&](velto::log::Level, std::string_view, std::string_view m) { logged.emplace_back(m); });
  auto written = rewrite_presence(base, "work", std::nullopt, std::nullopt);
  // Removed before the checks, because a failed ASSERT returns at once and would leave a sink that
  // refers to a dead vector.
  velto::log::set_sink({});
  ASSERT_TRUE(written) << written.error();
  auto record = Json::parse(read_file(presence_path(base, "work")));
  // The connect time must be a new one, as for a profile with no earlier record.
  EXPECT_NE(record["connectedAt"], "2020-01-01T00:00:00+00:00");
  ASSERT_EQ(logged.size(), 1u);
  // The cap is 1048576 bytes, so the reported size is two more.
  EXPECT_NE(logged[0].find("skipping " + presence_path(base, "work").string() + ": 1048578 bytes"), std::string::npos)
      << logged[0];
}

TEST(Queue, CommandsAndPlansByOption) {
  struct Case {
    std::string name;
    Json command;
    QueueOptions options;
    std::string file;     // "" for a new command file
    // False for a plan, for a value that cannot hold members and for a command that brings its own
    // time.
    bool queued_at_added;
  };
  // "plan without the option" and "type not a text" show that both the option and the text type
  // are needed. Either one alone gives an ordinary command with a new name.
  const std::vector<Case> cases = {
      {"command", Json{{"type", "ping"}}, {}, "", true},
      {"kept queuedAt", Json{{"type", "ping"}, {"_queuedAt", "kept"}}, {}, "", false},
      {"not an object", Json::array({1}), {}, "", false},
      {"plan without the option", Json{{"type", "set_state"}}, {}, "", true},
      {"plan", Json{{"type", "set_state"}, {"connections", Json::array()}}, {.plan_file_for_set_state = true},
       "plan-mywork.json", false},
      {"type not a text", Json{{"type", 1}}, {.plan_file_for_set_state = true}, "", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto written = queue_command(dir.path(), "my work", c.command, c.options);
    ASSERT_TRUE(written) << c.name << ": " << written.error();
    EXPECT_EQ(written->parent_path(), outbox_dir(dir.path())) << c.name;
    const std::string name = written->filename().string();
    // Checked against the sanitized "mywork", the form that stands in the file name.
    if (c.file.empty()) EXPECT_TRUE(is_queued_command_name(name, "mywork")) << c.name << ": " << name;
    else EXPECT_EQ(name, c.file) << c.name;
    EXPECT_EQ(names_in(outbox_dir(dir.path())), std::vector<std::string>{name}) << c.name;
    Json stored = Json::parse(read_file(*written));
    Json expected = c.command;
    if (c.queued_at_added) {
      ASSERT_TRUE(stored.contains("_queuedAt")) << c.name;
      EXPECT_TRUE(parse_rfc3339(stored["_queuedAt"].get<std::string>())) << c.name;
      // The time cannot be known beforehand, so the stored one is taken over after it has been
      // shown to parse. The comparison below then covers every byte.
      expected["_queuedAt"] = stored["_queuedAt"];
    }
    EXPECT_EQ(read_file(*written), compact_text(expected)) << c.name;
  }
}

TEST(Queue, RefusalsLeaveNothingAndNameTheirCause) {
  TempDir dir;
  // The text alone is as long as the limit, so the JSON around it takes the command over.
  auto large = queue_command(dir.path(), "p", Json{{"text", std::string(kMaxBrowserMessage, 'a')}});
  ASSERT_FALSE(large);
  EXPECT_TRUE(large.error().starts_with("Command too large for the browser: ")) << large.error();
  // The refusal comes before the folder is made, so not even an empty outbox may appear.
  EXPECT_FALSE(fs::exists(outbox_dir(dir.path())));

  // Now the folder cannot be created, which both calls below run into in the same way.
  write_file(outbox_dir(dir.path()), "a file where the folder belongs");
  auto plain = queue_command(dir.path(), "p", Json{{"type", "x"}});
  auto numbered = queue_command(dir.path(), "p", Json{{"type", "x"}}, {.folder_error_number = true});
  ASSERT_FALSE(plain);
  ASSERT_FALSE(numbered);
  EXPECT_FALSE(plain.error().empty());
  EXPECT_EQ(plain.error().find("os error"), std::string::npos) << plain.error();
  // The option only adds the number: the text before it must be the same as without it.
  EXPECT_TRUE(numbered.error().starts_with(plain.error() + " (os error ")) << numbered.error();
}

TEST(Queue, KindIsTheTextTypeOrCommand) {
  EXPECT_EQ(command_kind(Json{{"type", "ping"}}), "ping");
  EXPECT_EQ(command_kind(Json{{"type", 3}}), "command");
  EXPECT_EQ(command_kind(Json::object()), "command");
  // A bare text is not an object with a type, so it must not be taken for the kind it spells.
  EXPECT_EQ(command_kind(Json("set_state")), "command");
}

}  // namespace
