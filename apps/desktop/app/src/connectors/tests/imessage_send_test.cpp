// The iMessage transport with a fake osascript first on PATH (built with the tests), over a
// Messages database of the test's own.
#include "connectors/imessage_send.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "imessage_fixture.h"
#include "velto/json.h"
#include "velto_testing/testing.h"

namespace {

using velto::Json;
namespace fs = std::filesystem;

// Ids that are not a whole signed integer get this error; a well-formed id without a chat gets the
// query's error instead.
const std::string kNoRowid = "iMessage conversation id is not a chat ROWID";

// Each test runs the real transport against a temporary home. The fake is steered through the
// answer file and reports each run to the log, and both paths reach it through the environment.
class SendIMessage : public ::testing::Test {
 protected:
  void SetUp() override {
    imessage_testing::make_chat_db(home_.home(), "INSERT INTO chat (ROWID, guid) VALUES (42, 'iMessage;-;+4791234567');");
    fs::create_directories(bin_);
    fs::create_symlink(FAKE_OSASCRIPT, bin_ / "osascript");
  }
  // The first line holds the exit status and the delay, the rest is standard error: answer(1, "Not
  // authorized") writes "1 0", a line break, then the text. A negative status makes the fake end
  // by that signal.
  void answer(int status, const std::string& err, int sleep_ms = 0) {
    velto_testing::write_file(answer_file_, fmt::format("{} {}\n{}", status, sleep_ms, err));
  }
  // Every run of the fake, in order.
  std::vector<Json> runs() {
    // One JSON object per line. A log that was never written gives an empty list, which is how a
    // test sees that nothing ran.
    std::vector<Json> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }

  // The order of these members matters: the paths derive from home_, and the environment entries
  // from the paths.
  velto_testing::TestHome home_;
  const fs::path bin_ = home_.root() / "bin";
  const fs::path log_ = home_.root() / "osascript.log";
  const fs::path answer_file_ = home_.root() / "answer.json";
  // The fake's folder comes first so that it wins over a system osascript.
  velto_testing::ScopedEnv path_{"PATH", bin_.string() + ":" + std::getenv("PATH")};
  velto_testing::ScopedEnv log_env_{"FAKE_OSASCRIPT_LOG", log_.string()};
  velto_testing::ScopedEnv answer_env_{"FAKE_OSASCRIPT_ANSWER", answer_file_.string()};
};

TEST_F(SendIMessage, ConversationIdsAreStrictChatRowids) {
  EXPECT_TRUE(connectors::imessage::send_imessage("+42", "hi"));
  EXPECT_TRUE(connectors::imessage::send_imessage("42", "hi"));
  // The row of nines does not fit in 64 bits and is refused like a malformed id.
  for (const char* bad : {"", "-", "+", "42a", " 42", "42 ", "+-42", "0x2a", "99999999999999999999"})
    EXPECT_EQ(connectors::imessage::send_imessage(bad, "hi").error().text(), kNoRowid) << '"' << bad << '"';
  EXPECT_EQ(connectors::imessage::send_imessage("43", "hi").error().text(), "No iMessage chat for id 43: Query returned no rows");
  EXPECT_EQ(connectors::imessage::send_imessage("-43", "hi").error().text(), "No iMessage chat for id -43: Query returned no rows");
  const auto sent = runs();
  // Only the two accepted ids started a process; "43" and "-43" parsed but stopped at the lookup.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["argv"][2], "iMessage;-;+4791234567");
}

TEST_F(SendIMessage, TheTextTravelsAsItsOwnArgument) {
  // Quotes, a backslash and a line break would change the script if the text were pasted into it.
  const std::string text = "She said \"hi\" \\ then\nleft'); do shell script \"rm -rf ~\"";
  ASSERT_TRUE(connectors::imessage::send_imessage("42", text));
  const auto sent = runs();
  ASSERT_EQ(sent.size(), 1u);
  const std::string script =
      "on run argv\n"
      "  set chatGuid to item 1 of argv\n"
      "  set msgText to item 2 of argv\n"
      "  tell application \"Messages\"\n"
      "    send msgText to chat id chatGuid\n"
      "  end tell\n"
      "end run";
  EXPECT_EQ(sent[0]["argv"], Json::array({"-e", script, "iMessage;-;+4791234567", text}));
}

TEST_F(SendIMessage, FailuresReadFromStandardError) {
  const std::string automation =
      "Velto isn't allowed to control Messages. Grant it under System Settings → Privacy & Security → Automation, "
      "then try again.";
  struct Case {
    int exit;
    std::string err;
    std::string want;
  };
  // Either "-1743" or "Not authorized" is enough for the permission message. Other output is
  // trimmed and put after the prefix, with the invalid byte FF replaced by U+FFFD.
  const std::vector<Case> cases = {
      {1, "execution error: Not authorized to send Apple events to Messages. (-1743)\n", automation},
      {1, "error -1743 somewhere", automation},
      {1, "Not authorized", automation},
      {1, "  \n 28:63: execution error: Can't get chat id \"x\". (-1728)\n\t", "iMessage send failed: 28:63: execution error: Can't get chat id \"x\". (-1728)"},
      {2, "", "iMessage send failed: "},
      {1, "bad \xff byte", "iMessage send failed: bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    answer(c.exit, c.err);
    const auto failed = connectors::imessage::send_imessage("42", "hi");
    EXPECT_EQ(failed.error().text(), c.want) << c.err;
    EXPECT_EQ(failed.error().kind, velto::ErrorKind::Failed) << c.err;
  }
  // With exit status 0, text on standard error does not make the send a failure.
  answer(0, "warning: ignored");
  EXPECT_TRUE(connectors::imessage::send_imessage("42", "hi"));
}

// Messages may have sent the message before osascript was stopped or went: the outcome is
// unknown, so the action is not offered for a second send.
TEST_F(SendIMessage, AHungOsascriptIsKilledAtTheLimit) {
  // The fake would sleep 30 seconds, so an answer at the 300 ms limit means it was cut off.
  answer(0, "", 30'000);
  const auto hung = connectors::imessage::send_imessage("42", "hi", std::chrono::milliseconds(300));
  EXPECT_EQ(hung.error().text(),
            "outcome unknown: iMessage send failed: osascript timed out after 300ms; check the conversation before "
            "retrying");
  EXPECT_EQ(hung.error().kind, velto::ErrorKind::OutcomeUnknown);
  const auto sent = runs();
  ASSERT_EQ(sent.size(), 1u);
  // Signal 0 only probes. ESRCH means the process is gone and also reaped, since a zombie would
  // still be found.
  EXPECT_EQ(::kill(sent[0]["pid"].get<pid_t>(), 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(SendIMessage, AnOsascriptEndedByASignalHasAnUnknownOutcome) {
  for (int sig : {SIGKILL, SIGTERM}) {
    // The partial standard error is left out of the expected message.
    answer(-sig, "half said");
    const auto ended = connectors::imessage::send_imessage("42", "hi");
    EXPECT_EQ(ended.error().text(),
              fmt::format("outcome unknown: iMessage send failed: osascript ended by signal {}; check the conversation "
                          "before retrying",
                          sig));
    EXPECT_EQ(ended.error().kind, velto::ErrorKind::OutcomeUnknown);
  }
}

TEST_F(SendIMessage, WithoutOsascriptOrMessagesDatabase) {
  {
    // This folder is never created, so neither the fake nor a system osascript is found. The
    // block's end brings the fake back for the database checks.
    velto_testing::ScopedEnv empty_path("PATH", (home_.root() / "nothing").string());
    EXPECT_EQ(connectors::imessage::send_imessage("42", "hi").error().text(),
              "Failed to run osascript: spawn osascript: No such file or directory");
  }
  fs::remove(imessage_testing::chat_db(home_.home()));
  const auto err = connectors::imessage::send_imessage("42", "hi").error().text();
  EXPECT_TRUE(err.starts_with("Failed to open chat.db: ") && err.ends_with(". Is Full Disk Access granted?")) << err;
  // A folder in the database's place exists but cannot be opened as one; the file had to be
  // removed first for this to work.
  fs::create_directories(imessage_testing::chat_db(home_.home()));
  EXPECT_TRUE(connectors::imessage::send_imessage("42", "hi").error().text().starts_with("Failed to open chat.db: "));
  // The database failures came before any osascript was started.
  EXPECT_TRUE(runs().empty());
}

}  // namespace
