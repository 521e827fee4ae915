/*
 * Checks how commands are handed to the browser extension through files under the Velto home. The
 * extension's presence records, one file per profile, decide whether it counts as live and which
 * instances are listed; commands go out as numbered files in the outbox folder. The tests write
 * presence files with a chosen age or size, call the velto_mcp functions and then look at the
 * answer or at the files left behind.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include "bridge_files/bridge_files.h"
#include "outbox.h"
#include "velto_testing/testing.h"

namespace {

namespace fs = std::filesystem;
using velto::Json;

// A record of exactly `size` bytes that says it is online.
std::string padded_record(size_t size) {
  // The size must cover the fixed parts, 22 bytes of head and 2 of tail; a smaller one would wrap
  // around in the unsigned subtraction. A size of 100 gives 76 letters of padding.
  const std::string head = R"({"online":true,"pad":")", tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

class OutboxTest : public ::testing::Test {
 protected:
  fs::path presence(const std::string& profile) const {
    return bridge_files::presence_path(home_.velto_home(), profile);
  }
  // Age is judged by the file's modification time, so that is set after the text, as writing would
  // reset it. A negative age puts the time in the future.
  void write_presence(const std::string& profile, const std::string& text, std::chrono::seconds age) {
    velto_testing::write_file(presence(profile), text);
    fs::last_write_time(presence(profile), std::chrono::file_clock::now() - age);
  }
  velto_testing::TestHome home_;
};

TEST_F(OutboxTest, LivenessGate) {
  // This text stands for a record that is absent or cannot be used; the next one is for a record
  // that was read but is too old, dated ahead or not online. "slack" in both comes from the second
  // argument of the call.
  const std::string inactive =
      "The connected Chrome extension is not active. Open the Chrome profile used for slack and try again.";
  const std::string stale =
      "The connected Chrome extension has not been active recently. Open the Chrome profile used for slack and try "
      "again.";
  struct Case {
    const char* what;
    std::optional<std::string> text;
    std::chrono::seconds age;
    std::string want;  // empty: passes
  };
  // The cases at 119 and 121 seconds bracket the age limit with a second to spare on either side.
  // "online" must be the boolean true, not a text. A record one byte over the cap is treated like
  // one that is not there, even though it is valid JSON.
  const std::vector<Case> cases = {
      {"fresh and online", R"({"online":true})", std::chrono::seconds(60), ""},
      {"just inside the window", R"({"online":true})", std::chrono::seconds(119), ""},
      {"too old", R"({"online":true})", std::chrono::seconds(121), stale},
      {"in the future", R"({"online":true})", std::chrono::seconds(-30), stale},
      {"online as a text", R"({"online":"true"})", std::chrono::seconds(1), stale},
      {"offline", R"({"online":false})", std::chrono::seconds(1), stale},
      {"not JSON", "{", std::chrono::seconds(1), inactive},
      {"at the cap", padded_record(bridge_files::kMaxPresenceRecord), std::chrono::seconds(1), ""},
      {"over the cap", padded_record(bridge_files::kMaxPresenceRecord + 1), std::chrono::seconds(1), inactive},
      {"no record", std::nullopt, std::chrono::seconds(0), inactive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Without this the last case, which writes nothing, would find the record of the case before
    // it.
    fs::remove(presence("P 1"), ec);
    if (c.text) write_presence("P 1", *c.text, c.age);
    auto r = velto_mcp::require_live_extension("P 1", "slack");
    EXPECT_EQ(r ? std::string() : r.error(), c.want);
  }
}

// Records larger than any host writes are left out of the listing unread; the rest are in.
TEST_F(OutboxTest, InstancesOverTheCapAreLeftOut) {
  write_presence("small", R"({"online":true,"profileId":"small"})", std::chrono::seconds(1));
  write_presence("big", padded_record(bridge_files::kMaxPresenceRecord + 1), std::chrono::seconds(1));
  velto_testing::write_sparse_file(presence("huge"), R"({"profileId":"huge"})", velto_testing::kHugeFile);
  auto listed = velto_mcp::extension_instances();
  std::vector<std::string> keys;
  for (const auto& [key, record] : listed) keys.push_back(key);
  EXPECT_EQ(keys, std::vector<std::string>{"small"});
}

// An instances folder that is a link to another folder is not listed from.
TEST_F(OutboxTest, ALinkedInstancesFolderIsNotRead) {
  const fs::path elsewhere = home_.root() / "elsewhere";
  velto_testing::write_file(elsewhere / "p.json", R"({"online":true,"profileId":"p"})");
  // The link can only be made once the folder that holds it exists.
  fs::create_directories(home_.velto_home());
  fs::create_directory_symlink(elsewhere, bridge_files::instances_dir(home_.velto_home()));
  EXPECT_TRUE(velto_mcp::extension_instances().empty());
  // The record behind the link is fresh and online, so the link alone accounts for the refusal;
  // the single lookup holds to it as the listing does.
  EXPECT_FALSE(velto_mcp::require_live_extension("p", "slack"));
}

TEST_F(OutboxTest, CommandFilesAreCompleteAndNumbered) {
  // The answer is the profile name as used in the file name: the blank and the "!" are dropped,
  // and an empty profile becomes "default".
  auto first = velto_mcp::enqueue_extension_command("My profile!", Json{{"type", "mark_read"}});
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, "Myprofile");
  auto second = velto_mcp::enqueue_extension_command("", Json{{"type", "x"}, {"_queuedAt", "kept"}});
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*second, "default");

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(home_.velto_home() / "outbox")) names.push_back(e.path().filename());
  // Folder entries come in no fixed order. Sorting puts "cmd-Myprofile-" first because capitals
  // sort before small letters, so names[0] is the first command.
  std::sort(names.begin(), names.end());
  // Exactly two entries also means that no partly written file is left in the folder.
  ASSERT_EQ(names.size(), 2u);
  const std::string pid = fmt::format("{:010}", ::getpid());
  EXPECT_TRUE(names[0].starts_with("cmd-Myprofile-")) << names[0];
  EXPECT_TRUE(names[1].starts_with("cmd-default-")) << names[1];
  EXPECT_TRUE(bridge_files::is_queued_command_name(names[0], "Myprofile")) << names[0];
  // Sequence numbers follow one another within the process.
  auto seq = [](const std::string& n) { return std::stoull(n.substr(n.size() - 15, 10)); };
  EXPECT_EQ(seq(names[1]), seq(names[0]) + 1);
  EXPECT_NE(names[0].find("-" + pid + "-"), std::string::npos);

  std::string text = velto_testing::read_file(home_.velto_home() / "outbox" / names[1]);
  // A _queuedAt that the caller supplies is kept; the first command had none and gets the current
  // time, checked below.
  EXPECT_EQ(text, R"({"_queuedAt":"kept","type":"x"})");
  Json cmd = Json::parse(velto_testing::read_file(home_.velto_home() / "outbox" / names[0]));
  auto when = bridge_files::parse_rfc3339(cmd["_queuedAt"].get<std::string>());
  ASSERT_TRUE(when.has_value()) << cmd;
  EXPECT_LT(std::chrono::abs(*when - std::chrono::system_clock::now()), std::chrono::seconds(60));
}

// Command files carry message texts: the folders made for them and the files are the user's
// alone, whatever the umask.
TEST_F(OutboxTest, CommandFilesArePrivate) {
  // Under this umask plain creation would leave files and folders readable by others, so the
  // private modes have to be set by the code under test.
  velto_testing::ScopedUmask umask(022);
  ASSERT_TRUE(velto_mcp::enqueue_extension_command("p", Json{{"type", "mark_read"}, {"text", "secret"}}));
  EXPECT_EQ(velto_testing::entries_not_private(home_.velto_home()), std::vector<std::string>{});
  // Makes sure the check above had a command file to look at.
  EXPECT_FALSE(fs::is_empty(bridge_files::outbox_dir(home_.velto_home())));
}

TEST_F(OutboxTest, CommandsTheBrowserCannotReceiveAreRefused) {
  // The text alone fills the browser's limit, so the JSON around it pushes the command over.
  auto r = velto_mcp::enqueue_extension_command(
      "p", Json{{"type", "x"}, {"text", std::string(bridge_files::kMaxBrowserMessage, 'a')}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("Command too large for the browser: ", 0), 0u) << r.error();
  // Refusing may or may not leave the folder behind, but there must be no file in it.
  EXPECT_FALSE(fs::exists(bridge_files::outbox_dir(home_.velto_home())) &&
               !fs::is_empty(bridge_files::outbox_dir(home_.velto_home())));
}

TEST_F(OutboxTest, UnwritableOutboxIsAnError) {
  // A plain file in the folder's place makes the write fail whatever rights the tests run with,
  // which permission bits would not do for root.
  velto_testing::write_file(home_.velto_home() / "outbox", "a file where the folder belongs");
  auto r = velto_mcp::enqueue_extension_command("p", Json{{"type", "x"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("os error"), std::string::npos) << r.error();
}

}  // namespace
