/*
 * Runs the native messaging host over real pipes in a temporary home, then checks the frames it
 * answers with and the files, database rows and log entries it leaves. HostRun owns the pipes and
 * the host's thread: a test sends framed JSON, reads replies in order, and calls finish() before
 * reading files that must be complete. A ping without a profile often serves as a barrier, since
 * its pong shows that the read loop is past whatever was sent before. Declare the TestHome before
 * the HostRun, so that the host has stopped before the home is torn down. The log sink is shared
 * by the whole process, so tests that set one put it back.
 */
#include "native_messaging/host.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "local_state/actions.h"
#include "local_state/connections.h"
#include "local_state/open.h"
#include "bridge_files/bridge_files.h"
#include "native_messaging/outbox.h"
#include "frame_pipe.h"
#include "velto/log.h"
#include "velto_testing/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace velto_app::native_messaging;
using namespace std::chrono_literals;
using nm_testing::frame_bytes;
using nm_testing::next_frame;
using nm_testing::Pipe;
using velto::Json;
using velto_testing::read_file;
using velto_testing::TestHome;
using velto_testing::write_file;

// One host run over pipes, in a thread of the test.
class HostRun {
 public:
  // The first option is the keepalive interval. At one hour no keepalive slips in between the
  // replies, which matters because the tests take the very next frame as the answer. The thread
  // captures this, so a HostRun has to stay where it was built.
  explicit HostRun(HostOptions options = {1h, 50ms}) {
    done_ = std::async(std::launch::async, [this, options] { run_host_on(in_.read_fd, out_.write_fd, options); });
  }
  // Closing the input has to come before the members go. A future from std::async blocks in its
  // destructor until the thread ends, and done_ is destroyed ahead of the pipes, so without this
  // call it would wait for a host that still waits for input.
  ~HostRun() { finish(); }

  void send_raw(const std::string& bytes) {
    // One write must take the whole buffer, so a short count fails here instead of leaving the
    // host with half a frame. The assertion returns from this helper alone; the test that called
    // it goes on.
    ASSERT_EQ(::write(in_.write_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // For messages that a Json value can hold. Broken text, duplicated keys and false lengths have
  // to go through send_raw.
  void send(const Json& message) { send_raw(frame_bytes(velto::json_text(message))); }
  // Empty when no frame came within the wait. Some tests expect exactly that, as the sign that the
  // host stayed silent.
  std::optional<Json> next(std::chrono::milliseconds wait = 5s) { return next_frame(out_.read_fd, wait); }
  // The reply to a message, ignoring nothing: the very next frame.
  Json reply_to(const Json& message) {
    send(message);
    auto frame = next();
    EXPECT_TRUE(frame) << "no reply to " << message.dump();
    // Without a reply the result is a null Json, so the caller's comparison fails as well and no
    // empty optional is dereferenced.
    return frame.value_or(Json());
  }
  // Whether the host returned by itself within the wait.
  bool ended_within(std::chrono::milliseconds wait) { return done_.wait_for(wait) == std::future_status::ready; }
  // Ends the input and waits for the host to return, after which its files can be read without a
  // race. It runs a second time from the destructor when a test has called it; wait() leaves the
  // future valid, so the later call returns at once.
  void finish() {
    in_.close_write();
    if (done_.valid()) done_.wait();
  }

 private:
  // Declared before done_, so the descriptors are there when the thread starts and outlive the
  // future that waits for it.
  Pipe in_, out_;
  std::future<void> done_;
};

// Takes the message by value, so a constant shared between sends stays unchanged. Without a name
// the member is left out rather than set to null: "work" alone gives {"id":"work"}.
Json with_profile(Json message, const std::string& id, std::optional<std::string> name = std::nullopt) {
  Json profile = {{"id", id}};
  if (name) profile["name"] = *name;
  message["_profile"] = profile;
  return message;
}

// Reads a log of one JSON value per line, in file order. For {"a":1} and {"b":2} the first line
// feed is at 7, so the next parse starts at 8; the second is at 15, and start becomes 16, the size
// of the text, which ends the loop. A line that is not JSON throws and fails the test.
std::vector<Json> log_entries(const fs::path& path) {
  std::vector<Json> out;
  std::string text = read_file(path);
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    out.push_back(Json::parse(text.substr(start, nl - start)));
    start = nl + 1;
  }
  return out;
}

// Follows one host through a ping without a profile, a ping that names "work", and messages from a
// second profile. Presence records are kept per profile, while the relay stays bound to the first
// profile it was started for.
TEST(Host, PingRefreshesPresenceAndStartsTheRelay) {
  TestHome home;
  // Queued before the host starts, so the relay's first pass already has something to send once a
  // profile is known.
  ASSERT_TRUE(queue_extension_command("work", Json{{"type", "reload"}}));
  HostRun host;
  // No profile yet: no presence, no relay.
  EXPECT_EQ(host.reply_to(Json{{"type", "ping"}}), (Json{{"type", "pong"}}));
  EXPECT_FALSE(host.next(300ms));
  EXPECT_FALSE(fs::exists(home.velto_home() / "instances"));
  // The silence above is not a lost command: its file still waits in the outbox.
  EXPECT_EQ(queued_command_paths("work").size(), 1u);

  // The relay's first pass and the reply race; both come.
  host.send(with_profile(Json{{"type", "ping"}, {"version", "1.2"}}, "work", "Work"));
  auto a = host.next(), b = host.next();
  ASSERT_TRUE(a && b);
  // A set accepts the two frames in either order. Two pongs would collapse into one element and
  // fail the comparison.
  std::set<std::string> types = {(*a)["type"], (*b)["type"]};
  EXPECT_EQ(types, (std::set<std::string>{"pong", "reload"}));

  auto record = Json::parse(read_file(home.velto_home() / "instances" / "work.json"));
  EXPECT_EQ(record["profileName"], "Work");
  EXPECT_EQ(record["version"], "1.2");
  // The host runs as a thread of this test, so the process id it records is the test's own.
  EXPECT_EQ(record["pid"], static_cast<int64_t>(::getpid()));
  const std::string first_seen = record["lastSeen"];

  // An unknown type still refreshes the record and gets no reply: the next frame is the
  // pong of a ping without a profile, which the read loop handles after it.
  // A later "lastSeen": the clock's text has moved on from the first one's.
  while (bridge_files::timestamp_text(bridge_files::Clock::now()) == first_seen) std::this_thread::yield();
  host.send(with_profile(Json{{"type", "mystery"}}, "other"));
  EXPECT_EQ(host.reply_to(Json{{"type", "ping"}}), (Json{{"type", "pong"}}));
  EXPECT_TRUE(fs::exists(home.velto_home() / "instances" / "other.json"));

  // The relay stays with "work": a pass over the other profile's command sends nothing.
  ASSERT_TRUE(queue_extension_command("other", Json{{"type", "ping"}, {"for", "other"}}));
  EXPECT_FALSE(host.next(400ms));
  // This message carries no profile name. The refresh it causes must keep the "Work" recorded
  // earlier, which the last check of the test looks at.
  host.send(with_profile(Json{{"type", "mystery"}}, "work"));
  EXPECT_EQ(host.reply_to(Json{{"type", "ping"}}), (Json{{"type", "pong"}}));
  ASSERT_TRUE(queue_extension_command("work", Json{{"type", "ping"}, {"for", "work"}}));
  auto second = host.next();
  ASSERT_TRUE(second);
  // This "ping" is the queued command passed on to the extension, not an answer; the host's own
  // answer to a ping would be a pong.
  EXPECT_EQ((*second)["type"], "ping");
  EXPECT_EQ((*second)["for"], "work");
  // The pass that sent work's command listed the outbox after the other's was queued.
  EXPECT_EQ(queued_command_paths("other").size(), 1u);
  record = Json::parse(read_file(home.velto_home() / "instances" / "work.json"));
  EXPECT_NE(record["lastSeen"], first_seen);
  EXPECT_EQ(record["profileName"], "Work");
}

// The reserved id is refused with an error frame, and neither a presence record nor the host's
// current profile comes of it.
TEST(Host, LocalProfileIsRefused) {
  TestHome home;
  HostRun host;
  // The second id matches "local" only once its dot is gone, so comparing the raw text with
  // "local" would let it through.
  for (const char* id : {"local", "lo.cal"}) {
    auto reply = host.reply_to(with_profile(Json{{"type", "ping"}}, id));
    EXPECT_EQ(reply["type"], "error") << id;
    EXPECT_TRUE(reply["message"].is_string());
  }
  EXPECT_FALSE(fs::exists(home.velto_home() / "instances" / "local.json"));
  // Not taken as the current profile either.
  auto declared = host.reply_to(Json{{"type", "declare_request"}, {"platform", "slack"}});
  EXPECT_EQ(declared, (Json{{"declared", "slack"}, {"type", "ack"}}));
  // The file name ends with the profile id, and "default" takes that place while the host has
  // accepted no profile.
  EXPECT_TRUE(fs::exists(home.velto_home() / "requests" / "declare-slack-default.json"));
}

// The handshake gets the same ack whatever protocol the extension names; a mismatch shows only in
// the activity log.
TEST(Host, HelloReportsProtocolMismatch) {
  TestHome home;
  HostRun host;
  const Json ack = {{"hello", true}, {"hostVersion", "0.1.1"}, {"protocol", 1}, {"type", "ack"}};
  for (const Json& protocol : {Json(1), Json(2), Json("1"), Json(-1), Json(1.5), Json(nullptr)}) {
    Json hello = {{"type", "hello"}};
    // The null case stands for a hello without the member, not for one that sends null.
    if (!protocol.is_null()) hello["protocol"] = protocol;
    EXPECT_EQ(host.reply_to(hello), ack) << protocol.dump();
  }
  auto entries = log_entries(home.velto_home() / "activity.jsonl");
  // Six hellos leave one entry, from the integer 2. The matching 1 is no mismatch, and the text
  // "1", -1, 1.5 and the missing member are acknowledged without being logged.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["action"], "bridge:protocol_mismatch");
  EXPECT_EQ(entries[0]["extensionProtocol"], 2);
  EXPECT_EQ(entries[0]["hostProtocol"], 1);
  EXPECT_TRUE(entries[0]["ts"].is_number_integer());
}

// Sends one message of each logged or dropped kind in a row and checks where each ends up. Since
// none before the last declare request has a reply, the ack read at the end must be the first
// frame out.
TEST(Host, LogsResultsAndDeclareRequests) {
  TestHome home;
  HostRun host;
  const Json trace = {{"type", "trace"}, {"step", "x"}};
  const Json activity = {{"type", "activity"}, {"action", "slack:sync"}};
  const Json pull = {{"type", "pull_result"}, {"requestId", "pull_1_2_3"}, {"messages", Json::array()}};
  host.send(trace);
  host.send(activity);
  host.send(pull);
  host.send(Json{{"type", "pull_result"}});                  // no request id: logged only
  host.send(Json{{"type", "declare_request"}, {"label", 3}});  // no platform: dropped
  host.send_raw(frame_bytes("{not json"));
  // Valid JSON but not an object, so it has no type to act on and is passed over like the
  // unreadable frame before it.
  host.send(Json::array({1, 2}));
  EXPECT_EQ(host.reply_to(with_profile(Json{{"type", "declare_request"}, {"platform", "linked in"}, {"label", "Me"}}, "work")),
            (Json{{"declared", "linked in"}, {"type", "ack"}}));
  // The ack covers only its own message's writes for certain; ending the host first makes all the
  // files below final.
  host.finish();

  EXPECT_EQ(log_entries(home.velto_home() / "dev-trace.jsonl"), std::vector<Json>{trace});
  auto entries = log_entries(home.velto_home() / "activity.jsonl");
  // The activity and both pull results, including the one without a request id. The trace went to
  // its own log, and the declare request without a platform left no entry.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], activity);
  EXPECT_EQ(entries[1], pull);
  EXPECT_EQ(Json::parse(read_file(home.velto_home() / "operation-results" / "pull_1_2_3.json")), pull);
  // The platform loses its space in the file name, "linked in" becoming "linkedin", while the
  // content keeps the text as it was sent.
  auto request = Json::parse(read_file(home.velto_home() / "requests" / "declare-linkedin-work.json"));
  EXPECT_EQ(request["platform"], "linked in");
  EXPECT_EQ(request["label"], "Me");
  EXPECT_EQ(request["profileId"], "work");
  EXPECT_EQ(fs::directory_iterator(home.velto_home() / "requests")->path().filename(), "declare-linkedin-work.json");
}

// A log that is a FIFO or a link is left standing: the frames that would go into it are
// dropped and the host still answers the next message.
TEST(Host, LogsThatAreNoRegularFilesAreLeftAlone) {
  TestHome home;
  fs::create_directories(home.velto_home());
  write_file(home.root() / "notes.txt", "{\"secret\":1}\n");
  // Nobody reads this FIFO, so a plain blocking open for writing would hold up the read loop for
  // good. The reply further down shows that the host got past it.
  ASSERT_EQ(::mkfifo((home.velto_home() / "activity.jsonl").c_str(), 0600), 0);
  // The link leads to a file with known content, so a trace line appended through it would show in
  // the final comparison.
  fs::create_symlink(home.root() / "notes.txt", home.velto_home() / "dev-trace.jsonl");
  HostRun host;
  host.send(Json{{"type", "activity"}, {"action", "slack:sync"}});
  host.send(Json{{"type", "trace"}, {"step", "x"}});
  EXPECT_EQ(host.reply_to(Json{{"type", "declare_request"}, {"platform", "slack"}}),
            (Json{{"declared", "slack"}, {"type", "ack"}}));
  host.finish();
  // symlink_status looks at the entry itself and does not follow it, so a FIFO replaced by a fresh
  // log file would be noticed.
  EXPECT_EQ(fs::symlink_status(home.velto_home() / "activity.jsonl").type(), fs::file_type::fifo);
  EXPECT_TRUE(fs::is_symlink(home.velto_home() / "dev-trace.jsonl"));
  EXPECT_EQ(read_file(home.root() / "notes.txt"), "{\"secret\":1}\n");
}

// The same message is sent twice, before and after a profile is known. The first must leave no
// change marker; the second must add the workspaces to the profile's record and signal the change.
TEST(Host, SlackWorkspacesNeedAProfile) {
  TestHome home;
  HostRun host;
  const Json ws = {{"type", "slack_workspaces"}, {"workspaces", Json::parse(R"([{"domain":"acme","teamId":"T1"}])")}};
  host.send(ws);
  // The reply is not looked at: reading it makes sure the workspaces message has been handled
  // before the marker is checked.
  host.reply_to(Json{{"type", "ping"}});
  EXPECT_FALSE(fs::exists(home.velto_home() / "events" / "data-changed"));

  host.reply_to(with_profile(Json{{"type", "ping"}}, "work", "Work"));
  // The message names no profile itself. It is filed under "work" because the ping before it made
  // that the host's current profile.
  host.send(ws);
  host.reply_to(Json{{"type", "ping"}});
  auto record = Json::parse(read_file(home.velto_home() / "instances" / "work.json"));
  EXPECT_EQ(record["slackWorkspaces"][0]["domain"], "acme");
  EXPECT_EQ(record["profileName"], "Work");
  EXPECT_TRUE(fs::exists(home.velto_home() / "events" / "data-changed"));
}

// A write the host cannot make is answered: a declare request gets an error instead of its
// ack; a presence record that cannot be written gets an error frame before the message's
// own reply.
TEST(Host, FailedWritesAreAnswered) {
  const std::string long_id(251, 'a');  // with ".json" one byte above a file name's limit
  struct Case {
    std::string name;
    std::string blocked;  // made a regular file first; "" for none
    Json message;
    std::vector<std::string> error_has;
    std::optional<Json> then;  // the message's own reply after the error
  };
  // The two declare requests that expect only an error carry no profile, so no presence write
  // takes part. In the last case the presence record fails but the request's own write works, so
  // an error and then an ack are due.
  const std::vector<Case> cases = {
      {"requests is a file", "requests", Json{{"type", "declare_request"}, {"platform", "slack"}},
       {"Could not write the declare request: ", "requests", "Not a directory"}, std::nullopt},
      {"platform too long for a file name", "", Json{{"type", "declare_request"}, {"platform", std::string(300, 'p')}},
       {"Could not write the declare request: ", "file name too long"}, std::nullopt},
      {"profile id too long for a presence file", "", with_profile(Json{{"type", "ping"}}, long_id),
       {"Could not write the presence record: ", "file name too long"}, Json{{"type", "pong"}}},
      {"instances is a file", "instances", with_profile(Json{{"type", "ping"}}, "work"),
       {"Could not write the presence record: ", "instances", "Not a directory"}, Json{{"type", "pong"}}},
      {"presence fails, declare still acked", "instances",
       with_profile(Json{{"type", "declare_request"}, {"platform", "slack"}}, "work"),
       {"Could not write the presence record: "}, Json{{"declared", "slack"}, {"type", "ack"}}},
  };
  for (const auto& c : cases) {
    TestHome home;
    // A regular file where the host needs a folder makes any write below it fail with "Not a
    // directory", whatever user runs the test.
    if (!c.blocked.empty()) write_file(home.velto_home() / c.blocked, "x");
    HostRun host;
    Json error = host.reply_to(c.message);
    EXPECT_EQ(error["type"], "error") << c.name << ": " << error;
    // Just "type" and "message": an error frame carries nothing else.
    EXPECT_EQ(error.size(), 2u) << c.name << ": " << error;
    const std::string text = error.value("message", "");
    for (const auto& part : c.error_has) EXPECT_NE(text.find(part), std::string::npos) << c.name << ": " << text;
    if (c.then) {
      auto reply = host.next();
      ASSERT_TRUE(reply) << c.name;
      EXPECT_EQ(*reply, *c.then) << c.name;
    }
    // Nothing else came for the message: the next frame is this ping's pong.
    EXPECT_EQ(host.reply_to(Json{{"type", "ping"}}), (Json{{"type", "pong"}})) << c.name;
  }
}

// A small bridge document: one Slack account that claims another profile, one conversation
// of two messages.
Json slack_delivery(const std::string& account_profile) {
  // The profile is pasted into the JSON text as it is, so pass an id that needs no escaping. The
  // bare string among the accounts must not stop the import: the tests still expect one
  // conversation and two messages from this document.
  return Json::parse(R"({"type": "data", "version": "1.0", "platforms": {"slack": {
    "accounts": [{"id": "U1", "platformUserId": "U1", "username": "me", "chromeProfileId": ")" +
                     account_profile + R"("}, "not an account"],
    "conversations": [{"conversationId": "C1", "accountId": "U1", "conversationType": "dm", "name": "Ada",
      "lastActivityAt": "2026-01-02T10:00:01+00:00", "participants": [{"id": "U2", "name": "Ada"}],
      "messages": [
        {"id": "m1", "senderId": "U2", "text": "hi", "timestamp": "2026-01-02T10:00:00+00:00"},
        {"id": "m2", "senderId": "U2", "text": "bye", "timestamp": "2026-01-02T10:00:01+00:00"}]}]}}})");
}

// The browser profiles recorded as sources of the store's connections.
std::vector<std::string> source_profiles(velto::Db& db) {
  std::vector<std::string> out;
  // Sorted, so that the result can be compared with a fixed list. Rows are not merged, so a
  // profile recorded twice would show up twice.
  auto st = db.prepare("SELECT chrome_profile_id FROM connection_sources ORDER BY chrome_profile_id");
  EXPECT_TRUE(st) << st.error();
  while (st && st->step().value_or(false)) out.push_back(st->text(0));
  return out;
}

// The home's store with the Slack connection that the deliveries' account binds.
std::optional<velto::Db> slack_store() {
  // Opens the store under the current TestHome, which must already exist. A failure is reported
  // here and gives nullopt, so callers assert on the result before using it.
  auto db = local_state::init();
  EXPECT_TRUE(db) << db.error();
  if (!db) return std::nullopt;
  auto declared = local_state::add_connection(*db, "slack", "extension", "Slack", std::nullopt, std::nullopt);
  EXPECT_TRUE(declared) << declared.error();
  if (!declared) return std::nullopt;
  // Hands the open database on to the caller; returning *db without the move would ask for a copy.
  return std::move(*db);
}

// The profile that counts is the one the host knows from the message envelope, not the one written
// in the document's account.
TEST(Host, DataIsStampedWithTheHostsProfileAndAcked) {
  struct Case {
    std::string name;
    std::optional<std::string> host_profile;  // the message's "_profile"."id"
    std::string stamped;
  } cases[] = {
      {"the delivering profile replaces the document's", "work", "work"},
      {"no profile yet", std::nullopt, "default"},
  };
  for (const auto& c : cases) {
    TestHome home;
    auto db = slack_store();
    ASSERT_TRUE(db);
    HostRun host;
    // The account claims "local", which must appear in neither outcome: it is replaced by "work"
    // in one case and by "default" in the other.
    Json delivery = slack_delivery("local");
    if (c.host_profile) delivery = with_profile(delivery, *c.host_profile);
    Json reply = host.reply_to(delivery);  // the outbox is empty: the relay sends nothing
    EXPECT_EQ(reply, (Json{{"conversations", 1}, {"messages", 2}, {"profile", c.stamped}, {"type", "ack"}})) << c.name;
    EXPECT_EQ(source_profiles(*db), std::vector<std::string>{c.stamped}) << c.name;
    // Counts the stored rows, so the ack's figure of two messages is checked against the store and
    // not merely taken as said.
    auto st = db->prepare("SELECT COUNT(*) FROM messages WHERE platform = 'slack' AND conversation_id = 'C1'");
    ASSERT_TRUE(st && st->step().value_or(false));
    EXPECT_EQ(st->int64(0), 2) << c.name;
    EXPECT_TRUE(fs::exists(home.velto_home() / "events" / "data-changed")) << c.name;
  }
}

// A delivery is read from its text: the members around "platforms" in any order, the last
// of a duplicated key counting, as in the parsed message.
TEST(Host, DataIsReadAsTheParsedMessageWouldBe) {
  // Kept as text because a Json value cannot hold a duplicated key. The messages have no
  // timestamps and the conversation no last activity, yet they count as one conversation and two
  // messages.
  const std::string conversations =
      R"("conversations":[{"conversationId":"C1","accountId":"U1","participants":[{"id":"U2","name":"Ada"}],)"
      R"("messages":[{"id":"m1","senderId":"U2","text":"hi"},{"id":"m2","senderId":"U2","text":"bye"}]}])";
  const std::string accounts = R"("accounts":[{"id":"U1","username":"me","chromeProfileId":"local"}])";
  // In the second case "type" is first "ping" and at the end "data". A reader that settled for the
  // first would send a pong; the expected ack needs the last one to win. Platforms given as an
  // array are no error: the delivery is acknowledged with zero counts and leaves no source.
  struct Case {
    std::string name, body;
    Json reply;
    std::vector<std::string> sources;
  } cases[] = {
      {"accounts after the conversations, the profile first",
       R"({"_profile":{"id":"work"},"platforms":{"slack":{)" + conversations + "," + accounts + R"(}},"type":"data"})",
       Json{{"conversations", 1}, {"messages", 2}, {"profile", "work"}, {"type", "ack"}},
       {"work"}},
      {"the last type counts",
       R"({"type":"ping","platforms":{"slack":{)" + accounts + "," + conversations + R"(}},"type":"data"})",
       Json{{"conversations", 1}, {"messages", 2}, {"profile", "default"}, {"type", "ack"}},
       {"default"}},
      {"platforms not an object", R"({"type":"data","platforms":[1]})",
       Json{{"conversations", 0}, {"messages", 0}, {"profile", "default"}, {"type", "ack"}},
       {}},
  };
  for (const auto& c : cases) {
    TestHome home;
    auto db = slack_store();
    ASSERT_TRUE(db);
    HostRun host;
    // Sent as raw bytes, since a pass through Json would drop the duplicated "type" before the
    // host saw it.
    host.send_raw(frame_bytes(c.body));
    auto reply = host.next();
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(*reply, c.reply) << c.name;
    EXPECT_EQ(source_profiles(*db), c.sources) << c.name;
  }
}

TEST(Host, DataTheStoreCannotTakeGetsAnErrorReply) {
  TestHome home;
  // The store lives in a folder of this name, so a file in its place keeps the database from being
  // opened.
  write_file(home.velto_home() / "data", "not a folder");
  HostRun host;
  Json reply = host.reply_to(slack_delivery("work"));
  EXPECT_EQ(reply["type"], "error");
  EXPECT_TRUE(reply["message"].get<std::string>().starts_with("Failed to ")) << reply;
  // Nothing was stored, so the marker that announces new data must not appear.
  EXPECT_FALSE(fs::exists(home.velto_home() / "events" / "data-changed"));
}

// Writes whose messages have no reply of their own, or whose reply is not about the write:
// a failure is in the host's log, with its cause, and nothing more is sent.
TEST(Host, WritesWithoutAReplyLogTheirFailure) {
  // The sink runs on the host's side while the test reads the list, so both take this lock.
  std::mutex m;
  std::vector<std::string> warnings;
  velto::log::set_sink([&](velto::log::Level level, std::string_view, std::string_view message) {
    std::lock_guard lock(m);
    // Other warnings are passed over, which lets each case insist on exactly one failed write.
    if (level == velto::log::Level::Warn && message.starts_with("could not write")) warnings.emplace_back(message);
  });
  const Json workspaces = {{"type", "slack_workspaces"}, {"workspaces", Json::array()}};
  struct Case {
    std::string name;
    std::function<void(const TestHome&)> prepare;  // after the host has seen profile "work"
    Json message;
    std::optional<Json> reply;
    std::string warning, cause;
  };
  const std::vector<Case> cases = {
      {"operation result",
       [](const TestHome& home) { write_file(home.velto_home() / "operation-results", "x"); },
       Json{{"type", "pull_result"}, {"requestId", "pull_1"}}, std::nullopt,
       "could not write the operation result: ", "Not a directory"},
      {"slack workspaces",
       [](const TestHome& home) {
         // The ping that named "work" has already created this record as a file. It must be
         // removed before a folder can take its name, and that folder then makes the next write of
         // the record fail.
         const fs::path record = home.velto_home() / "instances" / "work.json";
         fs::remove(record);
         fs::create_directories(record);
       },
       workspaces, std::nullopt, "could not write the Slack workspaces: ", "Is a directory"},
      {"change marker after workspaces",
       [](const TestHome& home) { write_file(home.velto_home() / "events", "x"); }, workspaces, std::nullopt,
       "could not write the change marker: ", "Not a directory"},
      {"change marker after data",
       [](const TestHome& home) {
         // The connection has to be there so that the delivery itself succeeds. The blocked marker
         // is then the one write that fails, and the ack is still due.
         auto db = local_state::init();
         ASSERT_TRUE(db) << db.error();
         ASSERT_TRUE(local_state::add_connection(*db, "slack", "extension", "Slack", std::nullopt, std::nullopt));
         write_file(home.velto_home() / "events", "x");
       },
       slack_delivery("work"), Json{{"conversations", 1}, {"messages", 2}, {"profile", "work"}, {"type", "ack"}},
       "could not write the change marker: ", "Not a directory"},
  };
  for (const auto& c : cases) {
    TestHome home;
    HostRun host;
    // Sets the current profile, without which the workspaces message would be ignored, and lets
    // the first presence record be written before the case breaks something.
    EXPECT_EQ(host.reply_to(with_profile(Json{{"type", "ping"}}, "work")), (Json{{"type", "pong"}})) << c.name;
    c.prepare(home);
    host.send(c.message);
    if (c.reply) {
      EXPECT_EQ(host.next(), c.reply) << c.name;
    }
    // Shows that the message brought no further frame, and that the host is past the failing
    // write, so its warning is already in the list.
    EXPECT_EQ(host.reply_to(Json{{"type", "ping"}}), (Json{{"type", "pong"}})) << c.name;
    // Declared after the host and therefore released before the host is joined. The other way
    // round, a warning logged while the host shuts down would wait for this lock forever.
    std::lock_guard lock(m);
    ASSERT_EQ(warnings.size(), 1u) << c.name;
    EXPECT_TRUE(warnings[0].starts_with(c.warning)) << c.name << ": " << warnings[0];
    EXPECT_NE(warnings[0].find(c.cause), std::string::npos) << c.name << ": " << warnings[0];
    warnings.clear();
  }
  // The sink refers to locals of this test, so it must be gone before they are.
  velto::log::set_sink({});
}

// An action in the given status, with an optional stored result and error.
local_state::Action add_action_in(velto::Db& db, const std::string& status, std::optional<std::string> result = {},
                                  std::optional<std::string> error = {}) {
  // Creates the action and then moves it to the wanted status, returning it as the update left it.
  // The status must be a text that parse accepts, because its result is dereferenced unchecked.
  auto added = local_state::add_action(db, {.created_by = "user", .type = "send_message"});
  EXPECT_TRUE(added) << added.error();
  auto set = local_state::update_action_status(db, added->id, *local_state::ActionStatus::parse(status), result, error);
  EXPECT_TRUE(set) << set.error();
  return *set;
}

TEST(Host, ActionResultsSetExecutingActions) {
  TestHome home;
  auto db = local_state::init();
  ASSERT_TRUE(db) << db.error();
  HostRun host;
  // On success the stored error is cleared, and the result becomes the message id or, without one,
  // the whole report. On failure the result changes only if a message id came, and the error only
  // if the report has one. So "ok" given as the text "true" with "m2" ends as failed, with result
  // "m2" and the old error "earlier".
  struct Case {
    std::string name;
    Json report;  // without "actionId"
    std::string status;
    std::optional<std::string> result;  // "*" for the whole message
    std::optional<std::string> error;
  } cases[] = {
      // Each action failed once before this try: a send that went out keeps no failure.
      {"sent with a message id", {{"type", "send_result"}, {"ok", true}, {"messageId", "m1"}}, "done", "m1", {}},
      {"done without a message id", {{"type", "action_result"}, {"ok", true}}, "done", "*", {}},
      {"failed with an error", {{"type", "action_result"}, {"ok", false}, {"error", "no tab"}}, "failed", "before", "no tab"},
      {"failed without an error", {{"type", "action_result"}, {"ok", false}}, "failed", "before", "earlier"},
      {"ok as a text is a failure", {{"type", "send_result"}, {"ok", "true"}, {"messageId", "m2"}}, "failed", "m2", "earlier"},
      {"no ok at all", {{"type", "send_result"}}, "failed", "before", "earlier"},
  };
  for (const auto& c : cases) {
    // The starting values "before" and "earlier" make a kept field distinguishable from one that
    // was replaced or cleared.
    auto action = add_action_in(*db, "executing", "before", "earlier");
    Json report = c.report;
    // The id exists only once the action is stored, so the case's report is completed here.
    report["actionId"] = action.id;
    EXPECT_EQ(host.reply_to(report), (Json{{"actionId", action.id}, {"status", c.status}, {"type", "ack"}})) << c.name;
    auto stored = local_state::get_action(*db, action.id);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->status.text(), c.status) << c.name;
    if (c.result == "*") EXPECT_EQ(Json::parse(stored->result.value()), report) << c.name;
    else EXPECT_EQ(stored->result, c.result) << c.name;
    EXPECT_EQ(stored->error, c.error) << c.name;
  }
  host.finish();
  // Every report is in the activity log as received.
  auto entries = log_entries(home.velto_home() / "activity.jsonl");
  // One entry per report and no more: none of them led to an additional error note.
  ASSERT_EQ(entries.size(), std::size(cases));
  EXPECT_EQ(entries[0]["messageId"], "m1");
  // Action results never signal the desktop's ingest.
  EXPECT_FALSE(fs::exists(home.velto_home() / "events" / "data-changed"));
}

// Only an executing action takes a result. Reports for five actions in other statuses and for one
// id that is not in the store must leave the store as it was and get no reply, but each is noted
// in the activity log.
TEST(Host, LateOrUnknownActionResultsChangeNothing) {
  TestHome home;
  auto db = local_state::init();
  ASSERT_TRUE(db) << db.error();
  std::vector<local_state::Action> settled;
  for (const char* status : {"done", "failed", "proposed", "approved", "cancelled"})
    settled.push_back(add_action_in(*db, status, "kept"));
  HostRun host;
  std::vector<std::string> ids;
  for (const auto& action : settled) ids.push_back(action.id);
  // Has no row in the store, so it fails when the action is loaded and not at the status check.
  ids.push_back("act_000000000000");
  for (const auto& id : ids) {
    host.send(Json{{"type", "action_result"}, {"actionId", id}, {"ok", false}, {"error", "late"}});
    // No reply: the next frame is the ping's.
    EXPECT_EQ(host.reply_to(Json{{"type", "ping"}}), (Json{{"type", "pong"}})) << id;
  }
  host.send(Json{{"type", "action_result"}, {"actionId", 7}, {"ok", true}});  // no text id: logged only
  host.finish();

  for (const auto& before : settled) {
    auto after = local_state::get_action(*db, before.id);
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->status, before.status);
    EXPECT_EQ(after->result, "kept");
    EXPECT_EQ(after->error, std::nullopt);
    // An unchanged update time shows that the row was not even rewritten with the same values.
    EXPECT_EQ(after->updated_at, before.updated_at);
  }
  auto entries = log_entries(home.velto_home() / "activity.jsonl");
  // Each of the six ids gives two entries, the report as received and then the note about it; the
  // report with a numeric id gives one. That makes 2 * 6 + 1 = 13, with the notes at the odd
  // indexes 1 to 11.
  ASSERT_EQ(entries.size(), 2 * ids.size() + 1);
  for (size_t i = 0; i < ids.size(); ++i) {
    const Json& noted = entries[2 * i + 1];
    EXPECT_EQ(noted["action"], "bridge:action_result_error");
    EXPECT_EQ(noted["actionId"], ids[i]);
    EXPECT_EQ(noted["type"], "activity");
    EXPECT_TRUE(noted["ts"].is_number_integer());
    EXPECT_TRUE(noted["error"].is_string());
  }
  EXPECT_NE(entries[1]["error"].get<std::string>().find("not executing"), std::string::npos) << entries[1];
  // Index 11 is the note for the last id, the one without a row.
  EXPECT_TRUE(entries[2 * ids.size() - 1]["error"].get<std::string>().starts_with("Failed to load action: "))
      << entries[2 * ids.size() - 1];
  EXPECT_EQ(entries.back()["actionId"], 7);
}

// Frames that cannot be read as JSON are dropped with a warning naming the cause and size;
// the host goes on. A lone surrogate escape is read as U+FFFD, so its delivery is kept.
TEST(Host, UnreadableFramesAreDroppedAndLogged) {
  std::mutex m;
  std::vector<std::string> warnings;
  velto::log::set_sink([&](velto::log::Level level, std::string_view, std::string_view message) {
    std::lock_guard lock(m);
    // Takes every warning, unlike the filter in the failed-write test, so a frame that caused a
    // second one would fail the count.
    if (level == velto::log::Level::Warn) warnings.emplace_back(message);
  });
  struct Case {
    std::string name;
    std::string body;
    std::string cause;  // the start of the logged cause
  } cases[] = {
      {"not JSON", "{\"type\":", "[json.exception.parse_error"},
      {"invalid UTF-8", "{\"type\":\"ping\xFF\"}", "[json.exception.parse_error"},
      {"nested too deep", std::string(60000, '[') + std::string(60000, ']'), "JSON nested deeper than 512 levels"},
  };
  for (const auto& c : cases) {
    TestHome home;
    HostRun host;
    host.send_raw(frame_bytes(c.body));
    EXPECT_EQ(host.reply_to(Json{{"type", "ping"}}), (Json{{"type", "pong"}})) << c.name;
    std::lock_guard lock(m);
    ASSERT_EQ(warnings.size(), 1u) << c.name;
    // A find result of 0 means that the warning starts with this text. The size is that of the
    // body without its length prefix: 8 bytes for the first case, 120000 for the nested one.
    EXPECT_EQ(warnings[0].find(fmt::format("dropped a frame of {} bytes that is not JSON: {}", c.body.size(), c.cause)),
              0u)
        << warnings[0];
    warnings.clear();
  }
  velto::log::set_sink({});

  TestHome home;
  auto db = local_state::init();
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(local_state::add_connection(*db, "slack", "extension", "Slack", std::nullopt, std::nullopt));
  std::string body = velto::json_text(with_profile(slack_delivery("work"), "work"));
  const std::string hi = "\"text\":\"hi\"";
  // A lone surrogate has no UTF-8 form, so the escape is put into the finished text. The search
  // relies on json_text writing no space after the colon; otherwise find gives npos and replace
  // throws. The first match is the text of m1.
  body.replace(body.find(hi), hi.size(), "\"text\":\"hi \\ud83d\"");
  HostRun host;
  host.send_raw(frame_bytes(body));
  auto reply = host.next();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["type"], "ack") << *reply;
  auto st = db->prepare("SELECT text FROM messages WHERE message_id = 'm1'");
  ASSERT_TRUE(st && st->step().value_or(false));
  // The three bytes are U+FFFD in UTF-8; the rest of the text is kept.
  EXPECT_EQ(st->text(0), "hi \xEF\xBF\xBD");
}

// Under the usual umask every folder a host run makes is 0700 and every file 0600: the
// store, the logs, results, requests, presence records, the change marker and the outbox.
TEST(Host, EverythingARunLeavesIsPrivate) {
  // With this mask a file created with the common mode 0666 would end up as 0644, so the private
  // modes have to come from the program and not from the environment. Set first, it also covers
  // the making of the home.
  velto_testing::ScopedUmask umask(022);
  TestHome home;
  {
    // The inner scope closes this connection before the host starts.
    auto db = local_state::init();
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(local_state::add_connection(*db, "slack", "extension", "Slack", std::nullopt, std::nullopt));
  }
  ASSERT_TRUE(queue_extension_command("work", Json{{"type", "reload"}}));
  {
    HostRun host;
    host.send(with_profile(Json{{"type", "trace"}, {"step", "x"}}, "work"));
    host.send(Json{{"type", "activity"}, {"action", "slack:sync"}});
    host.send(Json{{"type", "pull_result"}, {"requestId", "pull_1_2_3"}, {"messages", Json::array()}});
    host.send(with_profile(Json{{"type", "declare_request"}, {"platform", "linkedin"}, {"label", "Me"}}, "work"));
    host.send(with_profile(slack_delivery("work"), "work"));
    // Nobody reads the replies in this run. The host has to be finished before the folder is
    // listed, or files could still be missing.
    host.finish();
  }
  // Each kind of file must really be there; otherwise the empty list below could pass because
  // little was written.
  for (const char* made : {"data/velto.db", "activity.jsonl", "dev-trace.jsonl", "operation-results/pull_1_2_3.json",
                           "requests/declare-linkedin-work.json", "instances/work.json", "events/data-changed"}) {
    EXPECT_TRUE(fs::exists(home.velto_home() / made)) << made;
  }
  EXPECT_EQ(velto_testing::entries_not_private(home.velto_home()), std::vector<std::string>{});
}

TEST(Host, EndsOnBadLengthOrCutInput) {
  // Builds the four-byte length prefix in the machine's own byte order, without a body.
  auto with_length = [](uint32_t n) { return std::string(reinterpret_cast<const char*>(&n), 4); };
  struct Case {
    std::string name;
    std::string tail;
  } cases[] = {
      {"length zero", with_length(0)},
      {"above 64 MiB", with_length(kMaxIncomingFrame + 1)},
  };
  for (const auto& c : cases) {
    TestHome home;
    HostRun host;
    EXPECT_EQ(host.reply_to(Json{{"type", "ping"}}), (Json{{"type", "pong"}})) << c.name;
    host.send_raw(c.tail);
    // The input is still open here, so it was the length that ended the host and not the end of
    // its input.
    EXPECT_TRUE(host.ended_within(5s)) << c.name;
  }
  TestHome home;
  HostRun host;
  // The prefix promises 100 bytes but only 15 follow before finish() closes the pipe. The text
  // would be a valid ping by itself, so a pong would mean that a cut frame had been handled.
  host.send_raw(with_length(100) + "{\"type\":\"ping\"}");
  host.finish();
  EXPECT_FALSE(host.next(100ms));
}

TEST(Host, KeepaliveGoesOutOnItsInterval) {
  TestHome home;
  constexpr auto interval = 200ms;
  // Taken before the host starts, so the time measured here is never shorter than the host's own.
  const auto started = std::chrono::steady_clock::now();
  // No message is sent in this test: keepalives have to come without a ping or a profile.
  HostRun host(HostOptions{interval, 50ms});
  auto first = host.next(5s);
  // Lower bounds only, which load cannot break: none goes out before its interval.
  EXPECT_GE(std::chrono::steady_clock::now(), started + interval);
  auto second = host.next(5s);
  EXPECT_GE(std::chrono::steady_clock::now(), started + 2 * interval);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, (Json{{"type", "keepalive"}}));
  EXPECT_EQ(*second, (Json{{"type", "keepalive"}}));
}

}  // namespace
