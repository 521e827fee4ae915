/*
 * Drives the tools that hand work to a browser extension through files: a call puts a command file
 * in the outbox, and a conversation pull also waits for a result file named after its request id.
 * The store's connections and the presence files together decide which profile gets the command,
 * so the fixture fills both before the tools run. The tests then read the outbox back and compare
 * command and answer. Waits run on a clock that jumps; its callback writes result files between
 * two looks of the wait, so the sleep number decides what the next look finds.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>

#include "bridge_files/bridge_files.h"
#include "dispatch.h"
#include "outbox.h"
#include "server.h"
#include "tools/extension_requests.h"
#include "tools_fixture.h"
#include "velto_testing/fake_clock.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velto::Json;

// A clock on which each wait passes at once: it moves the time to the wait's end, then runs
// `on_sleep` with the number of waits so far (the test playing the host and the extension),
// so the wait sees at its next look what the test did.
velto_testing::FakeClock::Options jumping(std::function<void(int sleeps)> on_sleep = {}) {
  // The count starts at 1 and runs over the clock's whole life, not over one wait. A callback that
  // acts at sleep 1 therefore stays quiet in a second wait on the same clock. With no callback,
  // time simply passes.
  return {.jumps = true, .after_jump = std::move(on_sleep)};
}

// The server's answer lines to `input`, served in this process on `clock`.
std::vector<std::string> serve_lines(const std::string& input, velto::Clock& clock) {
  // The whole input is there from the start, and serve() comes back at its end, so the lines are
  // complete when this function returns.
  std::istringstream in(input);
  std::ostringstream diagnostics;
  std::vector<std::string> lines;
  velto_mcp::serve(in, [&](std::string_view line) {
    std::string text(line);
    // Cuts at most one line end, so that a line can go to the JSON parser as it is and an extra
    // blank line would still show up in the count.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines.push_back(std::move(text));
    return true;
  }, diagnostics, clock);
  return lines;
}

// Outbox, presence records and operation results lie under one base directory, where the tools
// under test find what these helpers write and the helpers find what the tools queue. Tests that
// need connections call connected_platforms() before the first tool call.
class ExtensionToolsTest : public velto_mcp_test::ToolStoreTest {
 protected:
  fs::path base() const { return home_.velto_home(); }
  // The request id is the file's stem without any cleaning. This holds because pull ids pass
  // sanitize_profile unchanged, which PullIdsShareTheCommandSequence checks.
  fs::path result_path(const std::string& request_id) const {
    return bridge_files::operation_results_dir(base()) / (request_id + ".json");
  }

  // The queued command files in name order: the name and the command without "_queuedAt".
  std::vector<std::pair<std::string, Json>> queued() const {
    std::vector<std::pair<std::string, Json>> out;
    std::error_code ec;
    // With the error code, a missing outbox directory gives an empty range instead of an
    // exception. A refused call, after which the directory may not exist, thus reads as an empty
    // queue.
    for (const auto& e : fs::directory_iterator(bridge_files::outbox_dir(base()), ec)) {
      Json command = Json::parse(velto_testing::read_file(e.path()));
      // The queue time differs from run to run; with it removed, a command can be compared as a
      // whole object.
      command.erase("_queuedAt");
      out.emplace_back(e.path().filename().string(), std::move(command));
    }
    // A directory is listed in no fixed order, so the sort is what makes files[0] the same file on
    // each run.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
  }
  // Removes the directory itself, not just its files, so the next queued command also has to
  // create it again.
  void clear_outbox() { fs::remove_all(bridge_files::outbox_dir(base())); }

  // A presence record file written `age` ago (negative: in the future).
  void presence(const std::string& file_stem, const std::string& text, std::chrono::seconds age = 0s,
                const std::string& extension = ".json") {
    const fs::path path = bridge_files::instances_dir(base()) / (file_stem + extension);
    velto_testing::write_file(path, text);
    // The age goes on after the write, since writing stamps the file with the current time. It
    // counts back from the real clock, also in tests that run the tool on a FakeClock: an age of
    // 100s gives a file last changed 100 real seconds ago.
    fs::last_write_time(path, std::chrono::file_clock::now() - age);
  }
  // The profile is pasted into the JSON text unescaped, so it must hold no quote or backslash.
  void live(const std::string& profile) { presence(profile, R"({"online":true,"profileId":")" + profile + "\"}"); }

  // Two Slack workspaces in two browser profiles, LinkedIn with an offline primary and an
  // online second source, iMessage on this Mac beside an online browser, WhatsApp offline,
  // mail on this Mac alone.
  void connected_platforms() {
    // Status matters as much as presence here: cs_gone is disconnected, while its profile pg gets
    // a live record below. A pull of its thread that avoids pg does so because of the connection,
    // not because the browser is away.
    sql("INSERT INTO connections (id, platform, status, workspace_hint, created_at) VALUES "
        "('cs_a', 'slack', 'active', 'acme', '2024-01-01'), ('cs_b', 'slack', 'active', 'beta', '2024-01-02'), "
        "('cs_gone', 'slack', 'disconnected', 'gone', '2024-01-03'), ('cl', 'linkedin', 'active', NULL, '2024-01-01'), "
        "('ci', 'imessage', 'active', NULL, '2024-01-01'), ('cw', 'whatsapp', 'active', NULL, '2024-01-01'), "
        "('cm', 'mail', 'active', NULL, '2024-01-01')");
    // The source id 'local' stands for this Mac rather than a browser profile. The dates pull
    // against the expected choices: pb was fetched later than the primary pa, and l_old later than
    // l_on, yet the refetch cases expect pa and l_on.
    sql("INSERT INTO connection_sources (connection_id, chrome_profile_id, is_primary, last_fetched) VALUES "
        "('cs_a', 'pa', 1, '2024-01-01'), ('cs_b', 'pb', 0, '2024-05-01'), ('cs_gone', 'pg', 1, NULL), "
        "('cl', 'l_off', 1, '2024-01-01'), ('cl', 'l_old', 0, '2024-03-01'), ('cl', 'l_on', 0, '2024-02-01'), "
        "('ci', 'i_on', 1, '2024-05-01'), ('ci', 'local', 0, NULL), ('cw', 'w_off', 1, NULL), ('cm', 'local', 1, NULL)");
    // These rows tie a thread to its connection. C_NEW and L_unknown, used by later cases, have no
    // row, so for them the platform alone has to decide the browser.
    sql("INSERT INTO conversations (platform, conversation_id, connection_id) VALUES ('slack', 'C_A', 'cs_a'), "
        "('slack', 'C_B', 'cs_b'), ('slack', 'C_GONE', 'cs_gone'), ('linkedin', 'L1', 'cl')");
    // The workspace hint links an activity to a connection: beta leads to cs_b and acme to cs_a,
    // while zeta matches none. act_dm has neither thread nor actor, which shows how nulls travel
    // into the command.
    sql("INSERT INTO slack_activity (id, workspace_hint, event_type, feed_ts, conversation_id, message_id, thread_ts, "
        "actor_id) VALUES ('act_thread', 'beta', 'thread_reply', '5.0', 'C_B', '1.1', '1.0', 'U1'), "
        "('act_dm', 'acme', 'dm', '6.0', 'D1', '2.2', NULL, NULL), ('act_far', 'zeta', 'dm', '7.0', 'D2', '3.3', NULL, "
        "NULL)");
    for (const char* p : {"pa", "pb", "pg", "l_on", "i_on"}) live(p);
    // Said online, but written too long ago.
    presence("l_off", R"({"online":true,"profileId":"l_off"})", 200s);
    // Since l_old was fetched later than l_on and still has to lose, an age of 100 seconds must
    // already count as stale.
    presence("l_old", R"({"online":true,"profileId":"l_old"})", 100s);
    // The opposite of the two above: the file is fresh but the record itself says offline. Either
    // one is enough to keep a profile from counting as live.
    presence("w_off", R"({"online":false,"profileId":"w_off"})");
  }
};

// An id reads pull_, a number, the process id and a sequence number, joined by underscores, for
// example pull_1700000000000_4321_7. The process id is searched for as "_4321_", and the text on
// its two sides gives the two numbers.
TEST_F(ExtensionToolsTest, PullIdsShareTheCommandSequence) {
  const std::string id = velto_mcp::next_operation_id();
  const std::string prefix = "pull_";
  ASSERT_TRUE(id.starts_with(prefix)) << id;
  const std::string pid_part = "_" + std::to_string(::getpid()) + "_";
  const size_t pid_at = id.find(pid_part);
  ASSERT_NE(pid_at, std::string::npos) << id;
  const std::string millis = id.substr(prefix.size(), pid_at - prefix.size());
  const std::string n = id.substr(pid_at + pid_part.size());
  // Digits only and no padding: "0" passes, "07" does not.
  for (const std::string& number : {millis, n}) {
    EXPECT_TRUE(!number.empty() && std::all_of(number.begin(), number.end(), ::isdigit)) << id;
    EXPECT_TRUE(number == "0" || number[0] != '0') << id;
  }
  EXPECT_EQ(bridge_files::sanitize_profile(id), id);

  ASSERT_TRUE(velto_mcp::enqueue_extension_command("p", Json{{"type", "x"}}));
  const auto files = queued();
  ASSERT_EQ(files.size(), 1u);
  const std::string& name = files[0].first;
  // A command file's name ends in a ten-digit number and ".json", which makes the last 15
  // characters; the ten before the suffix are read. After an id ending in _7 they must give 8,
  // since both draw from the same counter. A separate counter for the ids would break this sum.
  EXPECT_EQ(std::stoull(name.substr(name.size() - 15, 10)), std::stoull(n) + 1) << name << " after " << id;
}

// Pins the rules of the wait: a complete result is returned and its file removed, a broken one
// stays for a later look, and at the deadline the answer is nullopt with whatever is there left in
// place. Each case gets a new id, so no file of an earlier case is seen.
TEST_F(ExtensionToolsTest, WaitingForAnOperationResult) {
  struct Case {
    const char* what;
    std::optional<std::string> at_start;   // the file's text when the wait begins
    std::optional<std::string> later;      // replaced by this after the wait's first look
    std::chrono::milliseconds deadline;
    std::optional<Json> want;
    std::optional<std::string> left;       // the file's text afterwards; nullopt: gone
  };
  const std::string whole = R"({"count":2,"ok":true})";
  // The cut-off text {"ok":tr serves twice: once it is replaced by whole JSON and must be
  // returned, once it stays broken until 400ms have passed and must survive. With 0ms even a
  // complete file is not touched, so the deadline is checked before the first look.
  const std::vector<Case> cases = {
      {"there at once", whole, std::nullopt, 5s, Json::parse(whole), std::nullopt},
      {"incomplete, then whole", R"({"ok":tr)", whole, 5s, Json::parse(whole), std::nullopt},
      {"written during the wait", std::nullopt, whole, 5s, Json::parse(whole), std::nullopt},
      {"never complete", R"({"ok":tr)", std::nullopt, 400ms, std::nullopt, R"({"ok":tr)"},
      {"nothing comes", std::nullopt, std::nullopt, 300ms, std::nullopt, std::nullopt},
      {"a deadline already passed reads nothing", whole, std::nullopt, 0ms, std::nullopt, whole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = velto_mcp::next_operation_id();
    if (c.at_start) velto_testing::write_file(result_path(id), *c.at_start);
    velto_testing::FakeClock clock(jumping([&](int sleeps) {
      if (sleeps != 1 || !c.later) return;
      if (c.at_start) {
        EXPECT_EQ(velto_testing::read_file(result_path(id)), *c.at_start);  // not taken while broken
      }
      // A failed ASSERT leaves only this callback. The wait then goes on to its deadline and the
      // comparison after it fails as well.
      ASSERT_TRUE(bridge_files::write_file_atomic(result_path(id), *c.later));
    }));
    const auto started = clock.now();
    EXPECT_EQ(velto_mcp::wait_for_operation_result(id, clock, c.deadline), c.want);
    // Without a result the wait gives up only once its deadline has passed.
    if (!c.want) {
      EXPECT_GE(clock.now() - started, c.deadline);
    }
    if (c.left) {
      EXPECT_EQ(velto_testing::read_file(result_path(id)), *c.left);
    } else {
      EXPECT_FALSE(fs::exists(result_path(id)));
    }
    // A result is read once: a second wait for the same id finds nothing.
    if (c.want) {
      // The sleep count is already past 1 when the first wait needed a sleep, so the callback does
      // not write the result again and the second wait really finds nothing.
      EXPECT_EQ(velto_mcp::wait_for_operation_result(id, clock, 300ms), std::nullopt);
    }
  }
}

// A result above the cap is left where it is, unread, until one that fits takes its name.
TEST_F(ExtensionToolsTest, AnOperationResultOverTheCapIsSkipped) {
  const std::string head = R"({"ok":true,"pad":")", tail = R"("})";
  // Head and tail are 18 and 2 characters, so the padding is the cap plus 1 minus 20 and the text
  // is exactly one byte over the cap. It is valid JSON, which leaves the size as the only ground
  // for skipping it.
  const std::string over = head + std::string(bridge_files::kMaxOperationResult + 1 - head.size() - tail.size(), 'a') + tail;
  const std::string whole = R"({"ok":true})";
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced during the wait" : "left as it is");
    const std::string id = velto_mcp::next_operation_id();
    velto_testing::write_file(result_path(id), over);
    velto_testing::FakeClock clock(jumping([&](int sleeps) {
      // The swap comes at the second sleep, after the wait has met the oversized file twice.
      // Skipping it once must neither remove it nor end the wait.
      if (replaced && sleeps == 2) {
        ASSERT_TRUE(bridge_files::write_file_atomic(result_path(id), whole));
      }
    }));
    auto got = velto_mcp::wait_for_operation_result(id, clock, 5s);
    if (replaced) {
      EXPECT_EQ(got, Json::parse(whole));
      EXPECT_FALSE(fs::exists(result_path(id)));
    } else {
      EXPECT_EQ(got, std::nullopt);
      EXPECT_EQ(fs::file_size(result_path(id)), over.size());
    }
  }
}

// Each refusal must leave the outbox empty. It is not cleared between cases, so a command queued
// by one of them would also fail the cases after it.
TEST_F(ExtensionToolsTest, RefusalsQueueNothing) {
  connected_platforms();
  const std::string stale_linkedin =
      "The connected Chrome extension has not been active recently. Open the Chrome profile used for linkedin and "
      "try again.";
  struct Case {
    const char* tool;
    Json args;
    std::string error;
  };
  // The order of the checks shows in the texts. iMessage has a live browser beside its local
  // source and is still refused as local; Telegram has no connection at all, while WhatsApp has
  // one whose browser is offline. Depth is matched by exact case, and an empty depth is an error,
  // not the default.
  const std::vector<Case> cases = {
      {"refetch", Json::object(), "missing required arg: platform"},
      {"refetch", {{"platform", 5}}, "missing required arg: platform"},
      {"refetch", {{"platform", "telegram"}}, "No connected browser fulfills telegram — open it and connect first."},
      {"refetch", {{"platform", "imessage"}}, "imessage is a local source — it syncs automatically."},
      {"refetch", {{"platform", "whatsapp"}},
       "No browser fulfilling whatsapp is currently online — open the connected Chrome profile and try again."},
      {"pull_conversation", {{"conversationId", "C_A"}}, "missing required arg: platform"},
      {"pull_conversation", {{"platform", "slack"}, {"conversationId", nullptr}}, "missing required arg: conversationId"},
      {"pull_conversation", {{"platform", "telegram"}, {"conversationId", "T1"}},
       "No connected browser fulfills telegram — open it and connect first."},
      {"pull_conversation", {{"platform", "mail"}, {"conversationId", "M1"}},
       "mail is a local source — its threads are already fully stored."},
      // The primary source carries the pull; it is not live.
      {"pull_conversation", {{"platform", "linkedin"}, {"conversationId", "L1"}}, stale_linkedin},
      {"pull_conversation", {{"platform", "linkedin"}, {"conversationId", "L_unknown"}}, stale_linkedin},
      {"pull_dm_with_person", {{"userId", 7}}, "missing required arg: userId (Slack user id, e.g. U0ABC123)"},
      {"expand_activity_item", {{"depth", "focused"}}, "missing required arg: activityId"},
      {"expand_activity_item", {{"activityId", "act_thread"}, {"depth", "Conversation"}},
       "unsupported depth 'Conversation'; expected focused or conversation"},
      {"expand_activity_item", {{"activityId", "act_thread"}, {"depth", ""}},
       "unsupported depth ''; expected focused or conversation"},
      {"expand_activity_item", {{"activityId", "act_none"}}, "Activity item not found: act_none"},
      {"expand_activity_item", {{"activityId", "act_far"}}, "No connected browser fulfills Slack workspace zeta."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(err(c.tool, c.args), c.error) << c.tool << " " << c.args;
    EXPECT_TRUE(queued().empty()) << c.tool << " " << c.args;
  }

  // The arguments are judged before the store is opened.
  use_missing_store();
  // With no store to open, an argument error can only come from a check made before opening it.
  // The refetch below has valid arguments, so it gets as far as the store and reports that
  // instead.
  EXPECT_EQ(err("pull_conversation", {{"platform", "slack"}}), "missing required arg: conversationId");
  EXPECT_EQ(err("expand_activity_item", {{"activityId", "a"}, {"depth", "wide"}}),
            "unsupported depth 'wide'; expected focused or conversation");
  EXPECT_TRUE(err("refetch", {{"platform", "slack"}}).starts_with(velto_mcp_test::kCannotOpen));
}

TEST_F(ExtensionToolsTest, PullDmWithoutASlackBrowserIsRefused) {
  sql("INSERT INTO connections (id, platform, status) VALUES ('cs', 'slack', 'active')");
  const std::string none = "No connected browser fulfills Slack — open it and connect first.";
  EXPECT_EQ(err("pull_dm_with_person", {{"userId", "U1"}}), none);
  // A connection with no source and one whose only source is this Mac get the same refusal,
  // because a DM pull needs a browser.
  sql("INSERT INTO connection_sources (connection_id, chrome_profile_id, is_primary) VALUES ('cs', 'local', 1)");
  EXPECT_EQ(err("pull_dm_with_person", {{"userId", "U1"}}), none);
  EXPECT_TRUE(queued().empty());
}

// Checks both sides of a successful call: the file name and content meant for the extension, and
// the answer meant for the caller. The two differ: the command carries the workspace hint, which
// none of these answers repeats.
TEST_F(ExtensionToolsTest, QueuedCommandsAndAnswers) {
  connected_platforms();
  const std::string activity_note =
      "The browser is expanding this Activity item. Wait a few seconds, then call get_messages with the returned "
      "conversationId; the exact target and any resolved thread/context will be present.";
  const std::string dm_note = "Pulling the DM thread — call get_messages / list_conversations shortly to read it.";
  struct Case {
    const char* tool;
    Json args;
    std::string profile;  // of the command file
    Json command;         // without "_queuedAt"
    Json answer;
  };
  // A DM pull without a workspace takes the hint of the chosen connection, acme. With an unknown
  // one, "elsewhere", it falls back to pa but sends the given hint on unchanged. A missing depth
  // becomes "focused", and the expansion path follows: act_thread gives exact_item+thread, act_dm
  // with depth "conversation" gives exact_item+conversation_window. A missing thread or actor is
  // sent as null, not left out.
  const std::vector<Case> cases = {
      // An offline (stale) primary and a stale second source give way to an online one.
      {"refetch", {{"platform", "linkedin"}}, "l_on",
       {{"type", "sync_request"}, {"platforms", Json::array({"linkedin"})}},
       {{"status", "queued"}, {"platform", "linkedin"}, {"profile", "l_on"},
        {"note", "Re-syncing this platform. Wait a few seconds, then poll get_new_messages / list_recent_messages "
                 "for anything new."}}},
      {"refetch", {{"platform", "slack"}}, "pa",
       {{"type", "sync_request"}, {"platforms", Json::array({"slack"})}},
       {{"status", "queued"}, {"platform", "slack"}, {"profile", "pa"},
        {"note", "Re-syncing this platform. Wait a few seconds, then poll get_new_messages / list_recent_messages "
                 "for anything new."}}},
      {"pull_dm_with_person", {{"userId", "U9"}}, "pa",
       {{"type", "pull_dm"}, {"platform", "slack"}, {"userId", "U9"}, {"workspaceHint", "acme"}},
       {{"status", "requested"}, {"userId", "U9"}, {"note", dm_note}}},
      // A named workspace reaches the browser that serves it.
      {"pull_dm_with_person", {{"userId", "U9"}, {"workspaceHint", "beta"}}, "pb",
       {{"type", "pull_dm"}, {"platform", "slack"}, {"userId", "U9"}, {"workspaceHint", "beta"}},
       {{"status", "requested"}, {"userId", "U9"}, {"note", dm_note}}},
      {"pull_dm_with_person", {{"userId", "U9"}, {"workspaceHint", "elsewhere"}}, "pa",
       {{"type", "pull_dm"}, {"platform", "slack"}, {"userId", "U9"}, {"workspaceHint", "elsewhere"}},
       {{"status", "requested"}, {"userId", "U9"}, {"note", dm_note}}},
      {"expand_activity_item", {{"activityId", "act_thread"}}, "pb",
       {{"type", "expand_activity_item"}, {"platform", "slack"}, {"activityId", "act_thread"},
        {"eventType", "thread_reply"}, {"workspaceHint", "beta"}, {"conversationId", "C_B"}, {"messageId", "1.1"},
        {"threadTs", "1.0"}, {"actorId", "U1"}, {"depth", "focused"}},
       {{"status", "requested"}, {"platform", "slack"}, {"activityId", "act_thread"}, {"activityType", "thread_reply"},
        {"conversationId", "C_B"}, {"messageId", "1.1"}, {"threadTs", "1.0"}, {"depth", "focused"},
        {"expansionPath", "exact_item+thread"}, {"note", activity_note}}},
      {"expand_activity_item", {{"activityId", "act_dm"}, {"depth", "conversation"}}, "pa",
       {{"type", "expand_activity_item"}, {"platform", "slack"}, {"activityId", "act_dm"}, {"eventType", "dm"},
        {"workspaceHint", "acme"}, {"conversationId", "D1"}, {"messageId", "2.2"}, {"threadTs", nullptr},
        {"actorId", nullptr}, {"depth", "conversation"}},
       {{"status", "requested"}, {"platform", "slack"}, {"activityId", "act_dm"}, {"activityType", "dm"},
        {"conversationId", "D1"}, {"messageId", "2.2"}, {"threadTs", nullptr}, {"depth", "conversation"},
        {"expansionPath", "exact_item+conversation_window"}, {"note", activity_note}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.args.dump());
    // Without this the files of earlier cases would still be there and the check for exactly one
    // would fail.
    clear_outbox();
    EXPECT_EQ(ok(c.tool, c.args), c.answer);
    const auto files = queued();
    ASSERT_EQ(files.size(), 1u);
    // The name has to carry the right profile, since the command's content does not say which
    // browser it is for.
    EXPECT_TRUE(bridge_files::is_queued_command_name(files[0].first, c.profile)) << files[0].first;
    EXPECT_EQ(files[0].second, c.command);
  }
}

// The test plays the host and the extension: it answers the pull's command file with a
// result file, first half-written, whole after the wait has looked at the half.
TEST_F(ExtensionToolsTest, PullConversationWaitsForTheResult) {
  connected_platforms();
  struct Case {
    const char* conversation;
    std::string profile;
    Json hint;
    std::string result;
    Json answer;  // without the members every answer has
  };
  const std::string stored = "The browser pulled and stored this thread. Call get_messages now.";
  const std::string empty =
      "The provider completed the pull but returned no messages. Open the conversation in the connected browser "
      "once, then retry if history should exist.";
  const std::string refresh =
      "Open this provider's messaging page in the connected Chrome profile once, then retry pull_conversation. You "
      "do not need to reconnect Velto.";
  // The count is forgiving and the success flag is strict: a missing or negative count becomes 0
  // and gives the note about an empty pull, while "ok":"yes" is not the boolean true and counts as
  // a failure. The result's own error text is passed on, with a general one when it has none.
  const std::vector<Case> cases = {
      // The thread's own connection decides the browser and the hint, primary or not.
      {"C_B", "pb", "beta", R"({"ok":true,"count":12})",
       {{"status", "completed"}, {"messageCount", 12}, {"note", stored}}},
      {"C_A", "pa", "acme", R"({"ok":true})", {{"status", "completed"}, {"messageCount", 0}, {"note", empty}}},
      {"C_A", "pa", "acme", R"({"ok":true,"count":-3})", {{"status", "completed"}, {"messageCount", 0}, {"note", empty}}},
      // Unknown thread, or one of a connection no longer active: the platform's primary.
      {"C_NEW", "pa", "acme", R"({"ok":false})",
       {{"status", "needs_browser_refresh"}, {"error", "The provider pull failed."}, {"note", refresh}}},
      {"C_GONE", "pa", "acme", R"({"ok":"yes","error":"Thread not found"})",
       {{"status", "needs_browser_refresh"}, {"error", "Thread not found"}, {"note", refresh}}},
  };
  for (const auto& c : cases) {
    // The inner brackets make a std::string first; two plain C strings could not be joined with +.
    SCOPED_TRACE(c.conversation + (" " + c.result));
    clear_outbox();
    // The wait's first sleep: the command file is queued, and the half-written result goes
    // in; its second: the whole one, the half still there (a broken file is not taken).
    std::optional<std::pair<std::string, Json>> command;
    std::string request_id;
    // The callback holds references to command and request_id, so both are declared before the
    // clock. The request id is known only from the queued command, which is why that file is read
    // before a result can be written.
    velto_testing::FakeClock clock(jumping([&](int sleeps) {
      if (sleeps == 1) {
        if (auto files = queued(); !files.empty()) command = files[0];
        // Without a command there is no id to answer. The wait then runs to its deadline and the
        // ASSERT_TRUE after the call reports the cause.
        if (!command) return;
        request_id = command->second.value("requestId", "");
        // Half of {"ok":true,"count":12}, 22 characters long, is {"ok":true, and so already shows
        // success but does not parse. A wait that judged by the text's beginning would take it too
        // early.
        velto_testing::write_file(result_path(request_id), c.result.substr(0, c.result.size() / 2));
      } else if (sleeps == 2 && command) {
        EXPECT_EQ(velto_testing::read_file(result_path(request_id)), c.result.substr(0, c.result.size() / 2));
        ASSERT_TRUE(bridge_files::write_file_atomic(result_path(request_id), c.result));
      }
    }));
    // Called through call_tool with the clock passed in, because the callback has to run between
    // the looks of this very call.
    auto pull = velto_mcp::call_tool(
        Json{{"name", "pull_conversation"}, {"arguments", {{"platform", "slack"}, {"conversationId", c.conversation}}}},
        clock);
    ASSERT_TRUE(command) << "no command file";
    EXPECT_TRUE(bridge_files::is_queued_command_name(command->first, c.profile)) << command->first;
    EXPECT_TRUE(request_id.starts_with("pull_")) << command->second;
    EXPECT_EQ(command->second, (Json{{"type", "fetch_conversation"}, {"requestId", request_id}, {"platform", "slack"},
                                     {"conversationId", c.conversation}, {"workspaceHint", c.hint}}));

    Json want = c.answer;
    // Adds the members that every case's answer shares, so the table lists just what differs. The
    // profile is the one whose name the command file carries.
    want.update(Json{{"platform", "slack"}, {"conversationId", c.conversation}, {"profile", c.profile}});
    EXPECT_EQ(ok(pull), want);
    // The result is used up by the answer; a file left here would mean that finished pulls pile up
    // in the results directory.
    EXPECT_FALSE(fs::exists(result_path(request_id)));
  }
}

// Runs the pull through the server loop, so the JSON-RPC wrapping and the passing on of the clock
// are covered too. The 20 seconds pass on the fake clock only.
TEST_F(ExtensionToolsTest, PullWithoutAResultAnswersQueuedAfterTwentySeconds) {
  connected_platforms();
  velto_testing::FakeClock clock(jumping());
  const auto started = clock.now();
  const std::vector<std::string> lines = serve_lines(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"pull_conversation",)"
      R"("arguments":{"platform":"slack","conversationId":"C_B"}}})"
      "\n",
      clock);
  EXPECT_GE(clock.now() - started, 20s);
  ASSERT_EQ(lines.size(), 1u);
  const Json result = Json::parse(lines[0])["result"];
  EXPECT_EQ(result["isError"], false);
  // The tool's answer is JSON held as a string inside the JSON reply, so it takes a second parse.
  // Running out of time is not an error: isError stays false.
  const Json answer = Json::parse(result["content"][0]["text"].get<std::string>());
  const auto files = queued();
  ASSERT_EQ(files.size(), 1u);
  // The command file is still in the outbox after the wait has ended, and the answer names its
  // request id, so the caller can tie the two together.
  EXPECT_EQ(answer, (Json{{"status", "queued"}, {"requestId", files[0].second["requestId"]}, {"platform", "slack"},
                          {"conversationId", "C_B"}, {"profile", "pb"},
                          {"note", "The live extension accepted the queued pull but did not report completion within "
                                   "20 seconds. It may still finish; call get_messages before retrying."}}));
}

}  // namespace
