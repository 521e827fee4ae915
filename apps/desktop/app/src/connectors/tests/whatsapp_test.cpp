// The WhatsApp sidecar client, its output reader and conversation store, the snapshot's
// document and ingest, and the supervisor's back-off; the client against the fake sidecar.
#include "connectors/whatsapp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "connectors/tests/fake_whatsapp.h"
#include "connectors/whatsapp_commands.h"
#include "bridge_files/bridge_files.h"
#include "local_state/connections.h"
#include "local_state/open.h"
#include "core/tests/fake_app.h"
#include "velto/log.h"
#include "velto_testing/testing.h"

namespace {

using namespace std::chrono_literals;
using connector_testing::ended;
using connector_testing::Logged;
using connector_testing::still_running;
using connector_testing::within;
using velto::Json;
using whatsapp_testing::FakeWhatsApp;
namespace fs = std::filesystem;

// Returns -1 when the query fails or gives no row, a value that no real count can have, so a
// broken query does not pass for an empty table.
int64_t count(velto::Db& db, const std::string& sql) {
  auto st = db.prepare(sql);
  if (!st || !st->step().value_or(false)) return -1;
  return st->int64(0);
}

// Turns a result into one text, so that a single comparison covers both success and failure. The
// overload below is for errors that carry a kind, of which only the text is shown.
std::string show(const velto::Result<Json>& r) { return r ? "ok: " + r->dump() : "error: " + r.error(); }
std::string show(const velto::KindResult<Json>& r) { return r ? "ok: " + r->dump() : "error: " + r.error().text(); }

// The order has two levels: built programs in the places tried, then scripts that need node. A
// script therefore loses even to a program in a later folder, as the third case shows.
TEST(WhatsAppProgram, TheSearchOrderAndThePlacesANotFoundNames) {
  struct Case {
    std::string name;
    std::vector<std::string> present;  // under the temporary folder: wa/, exe/, base/, checkout/
    // The three switches decide which places are known at all. A place that is not known is left
    // out of the search and, but for the variable, out of the message too.
    bool program_dir_set;              // VELTO_WA_DIR names wa/
    bool executable_known;
    bool development_set;
    std::string want;  // the program and its arguments, or the error
  };
  // The found path keeps its ".." steps, since the search joins them to the development folder.
  // The not-found message shows the same place shortened, as
  // checkout/packages/whatsapp/dist/serve.js.
  const std::string dev_script = "checkout/apps/desktop/app/../../../packages/whatsapp/dist/serve.js";
  const std::string not_found = "error: WhatsApp sidecar velto-whatsapp not found. Looked for it at: ";
  const std::vector<Case> cases = {
      {"the VELTO_WA_DIR folder first", {"wa/velto-whatsapp", "exe/velto-whatsapp"}, true, true, true, "wa/velto-whatsapp"},
      {"beside the executable next", {"exe/velto-whatsapp", "base/bin/velto-whatsapp"}, true, true, true, "exe/velto-whatsapp"},
      {"a built program before any script",
       {"base/bin/velto-whatsapp", "checkout/packages/whatsapp/dist/serve.js", "base/bin/whatsapp/serve.js"}, true, true,
       true, "base/bin/velto-whatsapp"},
      {"an unknown executable folder is skipped", {"exe/velto-whatsapp", "base/bin/velto-whatsapp"}, false, false, true,
       "base/bin/velto-whatsapp"},
      {"the development script before the installed one",
       {"checkout/packages/whatsapp/dist/serve.js", "base/bin/whatsapp/serve.js"}, true, true, true, "node " + dev_script},
      {"no development folder: the installed script", {"checkout/packages/whatsapp/dist/serve.js", "base/bin/whatsapp/serve.js"},
       false, true, false, "node base/bin/whatsapp/serve.js"},
      {"nothing, as a machine without the sidecar has it", {"checkout/packages/whatsapp/dist/serve.js"}, false, true, false,
       not_found + "$VELTO_WA_DIR (not set), exe/velto-whatsapp, base/bin/velto-whatsapp, "
                   "base/bin/whatsapp/serve.js (run by node)"},
      {"nothing anywhere tried", {}, true, false, true,
       not_found + "wa/velto-whatsapp ($VELTO_WA_DIR), base/bin/velto-whatsapp, checkout/packages/whatsapp/dist/serve.js (run by node), "
                   "base/bin/whatsapp/serve.js (run by node)"},
  };
  for (const auto& c : cases) {
    velto_testing::TempDir dir;
    // The development folder is the desktop application's source folder, three levels down.
    const fs::path development = dir.path() / "checkout" / "apps" / "desktop" / "app";
    // Made even when a case puts nothing in it: the script's path climbs out of this folder by
    // "..", and the file system can follow that only if the folder exists.
    fs::create_directories(development);
    // Empty files are enough, as the search asks whether a file is there and does not run it.
    for (const auto& p : c.present) velto_testing::write_file(dir.path() / p, "");
    auto found = connectors::whatsapp::find_program(c.program_dir_set ? std::optional(dir.path() / "wa") : std::nullopt,
                                                    c.executable_known ? std::optional(dir.path() / "exe") : std::nullopt,
                                                    dir.path() / "base", c.development_set ? development : fs::path());
    std::string got = "error: " + (found ? std::string() : found.error());
    if (found) {
      got = found->program;
      for (const auto& a : found->args) got += " " + a;
    }
    const std::string root = dir.path().string() + "/";
    // Removes the temporary folder wherever it occurs, as an error can name it several times. A
    // path such as <root>/wa/velto-whatsapp becomes wa/velto-whatsapp, which the table can state.
    for (size_t at; (at = got.find(root)) != std::string::npos;) got.erase(at, root.size());
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// The number ends at the first ':' or '@', whichever comes first. So "a@b:c" gives "a", the later
// colon having no say, and ":3@x" gives nothing at all.
TEST(WhatsAppStore, BareNumbers) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"15551234567:12@s.whatsapp.net", "15551234567"}, {"15551234567@s.whatsapp.net", "15551234567"},
      {"15551234567", "15551234567"},                   {"a@b:c", "a"},
      {":3@x", ""},                                     {"", ""},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(connectors::whatsapp::bare_number(id), want) << id;
}

// The timestamps are compared as text and never parsed here, so short ones such as "1" or
// "2026-02" serve as well as full ones.
Json msg(const std::string& id, const std::string& ts, const std::string& text = "t") {
  return Json{{"id", id}, {"timestamp", ts}, {"text", text}};
}

// The lines of a case are merged in turn into one map, and only the end state is compared. A case
// with two lines shows how the second changes what the first left.
TEST(WhatsAppStore, MergingConversationLines) {
  struct Case {
    std::string name;
    std::vector<Json> lines;
    Json want;  // the conversations afterwards
    bool dirty;
  };
  std::vector<Json> fifty_one;
  // The seconds run from 10 to 49 and then start again, which keeps them at two digits. The last
  // message, m50, has :20, while m39 has :49, so the newest by position is not the newest by time.
  for (int i = 0; i < 51; ++i) fifty_one.push_back(msg("m" + std::to_string(i), "2026-01-01T00:00:" + std::to_string(10 + i % 40) + "Z"));
  Json last_fifty = Json(std::vector<Json>(fifty_one.begin() + 1, fifty_one.end()));
  // In the third case m1 is replaced in place while the message without an id is added twice,
  // giving four entries. That last entry has no timestamp, so there is no lastActivityAt. In the
  // fifth, lastActivityAt is the :20 of the last message and not the greatest among them.
  const std::vector<Case> cases = {
      {"no conversation id changes nothing",
       {{{"messages", {msg("m1", "1")}}}, {{"conversationId", ""}, {"name", "x"}}, {{"conversationId", 5}}},
       Json::object(),
       false},
      {"lastMessage stands in for an empty messages array",
       {{{"conversationId", "c"}, {"messages", Json::array()}, {"lastMessage", msg("m1", "2026-02")}, {"name", "Ann"}}},
       {{"c",
         {{"conversationId", "c"}, {"platform", "whatsapp"}, {"name", "Ann"}, {"messages", {msg("m1", "2026-02")}},
          {"lastMessage", msg("m1", "2026-02")}, {"lastActivityAt", "2026-02"}}}},
       true},
      {"the same id keeps its place with the later content; id-less messages always append",
       {{{"conversationId", "c"}, {"messages", {msg("m1", "1", "old"), msg("m2", "2"), Json{{"text", "x"}}}}},
        {{"conversationId", "c"}, {"messages", {msg("m1", "3", "new"), Json{{"text", "x"}}}}}},
       {{"c",
         {{"conversationId", "c"}, {"platform", "whatsapp"},
          {"messages", {msg("m1", "3", "new"), msg("m2", "2"), Json{{"text", "x"}}, Json{{"text", "x"}}}},
          {"lastMessage", Json{{"text", "x"}}}}}},
       true},
      {"an older last message still becomes lastMessage; lastActivityAt keeps the greater text",
       {{{"conversationId", "c"}, {"lastActivityAt", "2026-05"}, {"messages", {msg("m1", "2026-03")}}},
        {{"conversationId", "c"}, {"messages", {msg("m2", "2026-04")}}}},
       {{"c",
         {{"conversationId", "c"}, {"platform", "whatsapp"}, {"lastActivityAt", "2026-05"},
          {"messages", {msg("m1", "2026-03"), msg("m2", "2026-04")}}, {"lastMessage", msg("m2", "2026-04")}}}},
       true},
      {"the 51st message pushes the first out",
       {{{"conversationId", "c"}, {"messages", fifty_one}}},
       {{"c",
         {{"conversationId", "c"}, {"platform", "whatsapp"}, {"messages", last_fifty},
          {"lastMessage", fifty_one.back()}, {"lastActivityAt", fifty_one.back()["timestamp"]}}}},
       true},
  };
  for (const auto& c : cases) {
    std::map<std::string, Json> conversations;
    bool dirty = false;
    for (const auto& l : c.lines) connectors::whatsapp::upsert_conversation(conversations, dirty, l);
    // The map is turned into an object keyed by conversation id, so an unexpected extra
    // conversation fails the case too.
    EXPECT_EQ(Json(conversations), c.want) << c.name;
    EXPECT_EQ(dirty, c.dirty) << c.name;
  }
}

// A line is an answer, an event for the page, a change to the store, or nothing. Each case checks
// all of these, so a line taken for two kinds at once would show.
TEST(WhatsAppOutput, EachLineByItsKind) {
  struct Case {
    std::string line;
    std::vector<Json> events;           // "whatsapp-status" payloads
    std::optional<std::string> self_id;
    std::vector<std::string> conversations;
    std::string reply;  // of the waiter on id 7, or "" when it still waits
  };
  // A whole-number id that is not negative marks an answer, even beside a type: the line with id 7
  // and "qr" sends no event. The ids -1 and 1.5 are no request's, so those lines go by their type.
  // Only a true that is a boolean counts as success, and an error that is missing or not a text
  // becomes the general one.
  const std::vector<Case> cases = {
      {R"({"type":"qr","data":{"qr":"2@abc"}})", {Json::parse(R"({"type":"qr","data":{"qr":"2@abc"}})")}, {}, {}, ""},
      {R"({"type":"connection","data":{"state":"open"},"id":-1})",
       {Json::parse(R"({"type":"connection","data":{"state":"open"},"id":-1})")}, {}, {}, ""},
      {R"({"type":"relink_required"})", {Json::parse(R"({"type":"relink_required"})")}, {}, {}, ""},
      {R"({"type":"ready","data":{"selfId":"4915:7@s.whatsapp.net"}})",
       {Json::parse(R"({"type":"ready","data":{"selfId":"4915:7@s.whatsapp.net"}})")}, "4915", {}, ""},
      {R"({"type":"ready"})", {Json::parse(R"({"type":"ready"})")}, {}, {}, ""},
      {R"({"type":"ready","data":{"selfId":7}})", {Json::parse(R"({"type":"ready","data":{"selfId":7}})")}, {}, {}, ""},
      {R"({"type":"message","data":{"conversationId":"c1","id":"m","timestamp":"1"}})", {}, {}, {"c1"}, ""},
      {R"({"type":"message","data":{"id":"m"}})", {}, {}, {}, ""},
      {R"({"type":"conversation","data":{"conversationId":"c2","messages":[]}})", {}, {}, {"c2"}, ""},
      {R"({"type":"typing","data":{}})", {}, {}, {}, ""},
      {R"({"id":1.5,"type":"qr"})", {Json::parse(R"({"id":1.5,"type":"qr"})")}, {}, {}, ""},
      {R"({"id":7,"ok":true})", {}, {}, {}, "ok: null"},
      {R"({"id":7,"ok":true,"result":{"a":1}})", {}, {}, {}, R"(ok: {"a":1})"},
      {R"({"id":7,"ok":false,"error":""})", {}, {}, {}, "error: "},
      {R"({"id":7})", {}, {}, {}, "error: whatsapp sidecar error"},
      {R"({"id":7,"ok":"true","error":3,"type":"qr"})", {}, {}, {}, "error: whatsapp sidecar error"},
      {R"({"id":8,"ok":true})", {}, {}, {}, ""},
      {"   ", {}, {}, {}, ""},
      {"plain text", {}, {}, {}, ""},
      {R"({"data":{}})", {}, {}, {}, ""},
  };
  for (const auto& c : cases) {
    shell_testing::RecordingApp app;
    connectors::line_program::Waiters waiters;
    connectors::whatsapp::Store store;
    // The waiter has to be there before the line is handled. An answer that nobody waits for is
    // dropped, as the case with id 8 shows.
    auto reply = waiters.expect(7);
    connectors::whatsapp::handle_output_line(app, waiters, store, c.line);
    std::vector<Json> events;
    for (const auto& e : app.events()) {
      EXPECT_EQ(e["event"], "whatsapp-status") << c.line;
      events.push_back(e["payload"]);
    }
    EXPECT_EQ(events, c.events) << c.line;
    EXPECT_EQ(store.self_id, c.self_id) << c.line;
    std::vector<std::string> ids;
    for (const auto& [id, conv] : store.conversations) ids.push_back(id);
    EXPECT_EQ(ids, c.conversations) << c.line;
    // Only an own number or a changed conversation is worth a snapshot. Codes, connection states
    // and answers leave the store as it was.
    EXPECT_EQ(store.dirty, c.self_id.has_value() || !c.conversations.empty()) << c.line;
    std::string got;
    // Asks without waiting, since the line has been handled by now. A plain get() would block for
    // good in the cases where no answer comes.
    if (reply.wait_for(0s) == std::future_status::ready) got = show(reply.get());
    EXPECT_EQ(got, c.reply) << c.line;
  }
}

TEST(WhatsAppSnapshot, TheDocumentWithAndWithoutAnOwnNumber) {
  connectors::whatsapp::Store store;
  // A flag apart from the store's own, which therefore stays false and can show at the end that
  // building the document did not set it.
  bool dirty = false;
  connectors::whatsapp::upsert_conversation(store.conversations, dirty, {{"conversationId", "c"}, {"messages", {msg("m", "1")}}});
  auto without = connectors::whatsapp::build_payload_json(store);
  ASSERT_TRUE(without["platforms"]["whatsapp"]["lastFetched"].is_string());
  // The time of building differs from run to run, so it is checked to be a text and then taken out
  // before the whole document is compared.
  without["platforms"]["whatsapp"].erase("lastFetched");
  EXPECT_EQ(without, Json::parse(R"({"_profile":{"id":"whatsapp","name":"whatsapp"},"platform":"whatsapp",
      "platforms":{"whatsapp":{"accounts":[],"conversations":[{"conversationId":"c","lastActivityAt":"1",
      "lastMessage":{"id":"m","text":"t","timestamp":"1"},"messages":[{"id":"m","text":"t","timestamp":"1"}],
      "platform":"whatsapp"}]}},"type":"data"})"));
  // With an own number the list of accounts gets one entry, whose id joins the platform and the
  // number: "whatsapp:4915". Without it the list is there but empty.
  store.self_id = "4915";
  EXPECT_EQ(connectors::whatsapp::build_payload_json(store)["platforms"]["whatsapp"]["accounts"],
            Json::parse(R"([{"displayName":"WhatsApp","enabled":true,"id":"whatsapp:4915","platform":"whatsapp",
                "platformUserId":"4915"}])"));
  EXPECT_TRUE(store.dirty == false) << "building changes nothing";
}

// One document is ingested twice, first where the store cannot be opened and then where it can.
// The failure must leave no event and no marker, so that what is seen after the second call is
// that call's alone.
TEST(WhatsAppSnapshot, IngestStoresAndSignalsOrFailsQuietly) {
  velto_testing::TestHome home;
  shell_testing::RecordingApp app;
  Logged logged;
  connectors::whatsapp::Store store;
  connectors::whatsapp::upsert_conversation(store.conversations, store.dirty,
                                {{"conversationId", "c@s.whatsapp.net"}, {"messages", {msg("m1", "2026-01-01T00:00:00Z")}}});
  const Json document = connectors::whatsapp::build_payload_json(store);
  const fs::path marker = home.velto_home() / "events" / "data-changed";

  // A store that cannot be opened: a file where the data folder would be.
  velto_testing::write_file(home.velto_home() / "data", "");
  EXPECT_FALSE(connectors::whatsapp::ingest_snapshot(app, document));
  EXPECT_TRUE(app.events().empty());
  EXPECT_FALSE(fs::exists(marker));
  // Only this file stood in the way. With it gone, the second ingest can make the folder and the
  // store itself.
  fs::remove(home.velto_home() / "data");

  ASSERT_TRUE(connectors::whatsapp::ingest_snapshot(app, document));
  EXPECT_EQ(app.events(), (std::vector<Json>{{{"event", "conversations-updated"}, {"payload", ""}}}));
  // The marker holds a time, and its being readable as RFC 3339 is checked without fixing the
  // value.
  EXPECT_TRUE(bridge_files::parse_rfc3339(velto_testing::read_file(marker)));
  auto db = local_state::init();
  ASSERT_TRUE(db);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM messages WHERE platform = 'whatsapp'"), 1);
  std::vector<std::string> lines;
  // Other parts log as well while the store is opened, so only the lines of this module are
  // counted and put in order.
  for (const auto& l : logged.lines())
    if (l.find("[whatsapp]") != std::string::npos) lines.push_back(l);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("warn [whatsapp] ingest failed: ")) << lines[0];
  EXPECT_EQ(lines[1], "info [whatsapp] ingested snapshot: 1 conversations, 1 messages");
}

// The sidecar's conversations name no account: they belong to the declared WhatsApp
// connection that the snapshot's own number binds, which counts them.
TEST(WhatsAppSnapshot, TheConversationsBelongToTheLinkedConnection) {
  velto_testing::TestHome home;
  shell_testing::RecordingApp app;
  std::string id;
  {
    // This connection is closed at the end of the block, before the ingest opens its own. The id
    // is copied out for the query further down.
    auto db = local_state::init();
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(local_state::ensure_declared(*db, "whatsapp", "local", "WhatsApp"));
    auto st = db->prepare("SELECT id FROM connections WHERE platform = 'whatsapp'");
    ASSERT_TRUE(st && st->step().value_or(false));
    id = st->text(0);
  }
  connectors::whatsapp::Store store;
  store.self_id = "4915";
  // Both conversations have a message with the id m1, so the test also relies on conversations
  // being told apart by their own id.
  for (const char* c : {"a@s.whatsapp.net", "b@g.us"})
    connectors::whatsapp::upsert_conversation(store.conversations, store.dirty,
                                              {{"conversationId", c}, {"messages", {msg("m1", "2026-01-01T00:00:00Z")}}});
  ASSERT_TRUE(connectors::whatsapp::ingest_snapshot(app, connectors::whatsapp::build_payload_json(store)));
  auto db = local_state::init();
  ASSERT_TRUE(db);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM conversations WHERE platform = 'whatsapp'"), 2);
  // The same number as without the condition: no conversation was left without a connection or
  // given to another one.
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM conversations WHERE connection_id = '" + id + "'"), 2);
  auto listed = local_state::list_connections(*db);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().conversation_count, 2);
}

// The supervisor is given its times and keeps no clock, so minutes of back-off are checked without
// any waiting.
TEST(WhatsAppSupervisor, BackOffAndUptime) {
  using Clock = std::chrono::steady_clock;
  struct Step {
    bool keep_running, alive;
    // Seconds from the start of the case. They are chosen to fall after the restart that the step
    // before asked for.
    int at_s;                  // the look's time
    std::optional<int> sleep;  // the back-off it asks for, seconds
    bool restart_ok = true;    // when it asks: how the restart went
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  // In the first case the look at 0 s asks for 1 s, so the restart is at 1 s; the look at 2 s asks
  // for 2 s, and so on until 64 is cut to 60. In the third, the restart is at 4 s and the look at
  // 35 s sees 31 s of running, so the next wait is 1 s. In the fourth, the look at 30 s sees only
  // 26 s, and the wait goes on to 4 s.
  const std::vector<Case> cases = {
      {"dies at once after every start",
       {{true, false, 0, 1}, {true, false, 2, 2}, {true, false, 5, 4}, {true, false, 10, 8}, {true, false, 19, 16},
        {true, false, 36, 32}, {true, false, 69, 60}, {true, false, 130, 60}}},
      {"a failed start doubles too", {{true, false, 0, 1, false}, {true, false, 2, 2, false}, {true, false, 5, 4}}},
      {"thirty seconds up resets to one",
       {{true, false, 0, 1}, {true, false, 2, 2}, {true, true, 5, {}}, {true, true, 35, {}}, {true, false, 36, 1}}},
      {"less than thirty seconds up keeps the back-off",
       {{true, false, 0, 1}, {true, false, 2, 2}, {true, true, 5, {}}, {true, true, 30, {}}, {true, false, 31, 4}}},
      {"not wanted: idle, and the back-off starts over",
       {{true, false, 0, 1}, {true, false, 2, 2}, {false, false, 5, {}}, {true, false, 6, 1}}},
  };
  for (const auto& c : cases) {
    connectors::whatsapp::Supervisor s;
    const auto t0 = Clock::now();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const auto& step = c.steps[i];
      auto now = t0 + std::chrono::seconds(step.at_s);
      auto sleep = s.look(step.keep_running, step.alive, now);
      std::optional<int> got;
      if (sleep) got = int(std::chrono::duration_cast<std::chrono::seconds>(*sleep).count());
      // Both sides are optional: no value means that the supervisor asked for nothing, which
      // differs from a wait of zero seconds.
      EXPECT_EQ(got, step.sleep) << c.name << " step " << i;
      // The restart comes after the sleep; a successful one counts as the start.
      if (sleep) s.restarted(step.restart_ok, now + *sleep);
    }
  }
}

// Starts real client objects on the fake program. The clients are kept here and not only in the
// test, so they are killed even when a check ends the test early.
class Client : public ::testing::Test {
 protected:
  ~Client() override {
    for (auto& c : clients) c->kill();
  }
  // Writes the script before the program starts, as it is read by the new process. On failure it
  // returns null after recording the reason, and the tests stop on that.
  std::shared_ptr<connectors::whatsapp::WhatsAppClient> start(const Json& script, size_t max_line = velto::LineReader::kMaxLine) {
    fake.install(script);
    auto c = connectors::whatsapp::WhatsAppClient::spawn(app, max_line);
    EXPECT_TRUE(c) << c.error();
    if (!c) return nullptr;
    clients.push_back(*c);
    return *c;
  }

  shell_testing::RecordingApp app;  // first: outlives what the readers may still emit
  velto_testing::TestHome home;
  FakeWhatsApp fake{home.velto_home()};
  std::vector<std::shared_ptr<connectors::whatsapp::WhatsAppClient>> clients;
};

// Two requests are open at once, and the second is answered while the first still waits. Answers
// must therefore be matched by id and not by order.
TEST_F(Client, RequestsAreSortedLinesNumberedFromOneAndAnsweredInAnyOrder) {
  Logged logged;
  auto c = start({{"stderr", {"  ", "booting"}},
                  {"answers",
                   {{"send", {R"({"id":$ID,"ok":true,"result":{"messageId":"w1"}})"}},
                    {"fetch_history", {R"({"id":$ID,"ok":true,"result":"history"})"}}}},
                  {"answerLater", {"send"}}});
  ASSERT_TRUE(c);
  std::string first, second;
  // request() blocks until its answer is there, so the held-back send needs a thread of its own.
  std::thread t([&] {
    first = show(c->request("send", {{"text", "hi"}, {"conversationId", "c"}, {"replyTo", nullptr}}, 10s));
  });
  // Waiting for the send to reach the sidecar fixes the numbering: it has id 1, and the fetch that
  // follows has id 2.
  ASSERT_TRUE(within(10s, [&] { return fake.logged("request").size() == 1; }));
  second = show(c->request("fetch_history", {{"count", 20}, {"conversationId", "c"}}, 10s));
  t.join();
  EXPECT_EQ(first, R"(ok: {"messageId":"w1"})");
  EXPECT_EQ(second, R"(ok: "history")");
  // The keys come out in alphabetical order whatever order the test gave them in, and a null value
  // such as replyTo is sent and not left out.
  EXPECT_EQ(fake.logged("request"),
            (std::vector<Json>{R"({"action":"send","id":1,"payload":{"conversationId":"c","replyTo":null,"text":"hi"}})",
                               R"({"action":"fetch_history","id":2,"payload":{"conversationId":"c","count":20}})"}));
  EXPECT_EQ(fake.logged("argv"), (std::vector<Json>{Json::array()}));
  EXPECT_EQ(fake.logged("waDir"), (std::vector<Json>{(home.velto_home() / "whatsapp").string()}));
  EXPECT_FALSE(fs::exists(home.velto_home() / "whatsapp")) << "the data folder is the sidecar's to make";
  // Error output comes by a way of its own, with no fixed order against the answers, so the line
  // is waited for.
  EXPECT_TRUE(within(5s, [&] {
    auto l = logged.lines();
    return std::find(l.begin(), l.end(), "debug [whatsapp] booting") != l.end();
  }));
}

// The second request's script first prints an answer to request 1, which has timed out, and then
// its own. Taking the first line that comes would give "late".
TEST_F(Client, ATimeOutKeepsTheClientAndALateAnswerIsDropped) {
  auto c = start({{"answers", {{"slow", {}}, {"fetch_history", {R"({"id":1,"ok":true,"result":"late"})",
                                                                R"({"id":$ID,"ok":true,"result":"mine"})"}}}}});
  ASSERT_TRUE(c);
  EXPECT_EQ(show(c->request("slow", Json::object(), 1s)), "error: whatsapp sidecar timed out after 1s");
  EXPECT_TRUE(c->alive());
  EXPECT_EQ(show(c->request("fetch_history", Json::object(), 10s)), R"(ok: "mine")");
  EXPECT_EQ(fake.logged("request").back(), R"({"action":"fetch_history","id":2,"payload":{}})");
}

// A request that was waiting when the sidecar went and one made afterwards fail with different
// texts, so a caller can tell a lost answer from a request that was not taken.
TEST_F(Client, TheEndOfOutputEndsTheClient) {
  struct Case {
    std::string name;
    Json script;
  };
  const std::vector<Case> cases = {
      {"exits while a request waits", {{"exitAfter", 1}}},
  };
  for (const auto& c : cases) {
    auto client = start(c.script);
    ASSERT_TRUE(client);
    EXPECT_EQ(show(client->request("send", Json::object(), 10s)), "error: whatsapp sidecar exited") << c.name;
    EXPECT_FALSE(client->alive()) << c.name;
    EXPECT_EQ(show(client->request("send", Json::object(), 10s)), "error: whatsapp sidecar is not running") << c.name;
  }
}

// The cap is lowered to 1024 bytes so that small floods exceed it. Bad lines come both before the
// request and between it and its answer.
TEST_F(Client, LinesOverTheCapOrNotUtf8AreDroppedAndReadingGoesOn) {
  Logged logged;
  auto c = start({{"start", {"FLOOD:5000", "HEX:7b22ff7d"}},
                  {"answers", {{"send", {"HEX:7b22ff7d", "FLOOD:100000", R"({"id":$ID,"ok":true,"result":"after"})"}}}}},
                 1024);
  ASSERT_TRUE(c);
  EXPECT_EQ(show(c->request("send", Json::object(), 10s)), R"(ok: "after")");
  EXPECT_TRUE(c->alive());
  auto l = logged.lines();
  // One long line from the start and one from the send, each dropped and logged as soon as it is
  // met. No waiting is needed: the answer comes after them in the same output, so they were
  // handled before it.
  EXPECT_EQ(std::count(l.begin(), l.end(), "warn [whatsapp] 1 line(s) over 1024 bytes dropped"), 2);
  EXPECT_EQ(std::count(l.begin(), l.end(), "warn [whatsapp] a line that is not UTF-8 dropped"), 2);
}

// A send that the sidecar took and never answered may have gone out; one it refused or
// never took did not.
TEST_F(Client, ASendWithoutAnAnswerHasAnUnknownOutcome) {
  struct Case {
    std::string name;
    Json script;
    std::string want;
    // Only the sidecar that never answers waits out its limit.
    std::chrono::milliseconds limit = 10s;
  };
  // The outcome is in doubt only where the request was handed over and no answer came back. The
  // case with the sidecar's own "exited" text shows that this is decided by how the failure arose
  // and not by its wording.
  const std::vector<Case> cases = {
      {"hangs", {{"answers", Json::object()}},
       "error: outcome unknown: whatsapp sidecar timed out after 1s; check the conversation before retrying", 1s},
      {"dies after the request", {{"exitAfter", 1}},
       "error: outcome unknown: whatsapp sidecar exited; check the conversation before retrying"},
      {"refuses", {{"answers", {{"send", {R"({"id":$ID,"ok":false,"error":"not on WhatsApp"})"}}}}},
       "error: not on WhatsApp"},
      // The sidecar's own refusal in the words of a lost sidecar is still its answer.
      {"refuses as if it had gone", {{"answers", {{"send", {R"({"id":$ID,"ok":false,"error":"whatsapp sidecar exited"})"}}}}},
       "error: whatsapp sidecar exited"},
      {"answers", {{"answers", {{"send", {R"({"id":$ID,"ok":true,"result":{"messageId":"w1"}})"}}}}},
       R"(ok: {"messageId":"w1"})"},
  };
  for (const auto& c : cases) {
    auto client = start(c.script);
    ASSERT_TRUE(client);
    auto sent = client->send({{"text", "hi"}}, c.limit);
    EXPECT_EQ(show(sent), c.want) << c.name;
    // Checks the kind both ways: set where the text says the outcome is unknown, and not set
    // elsewhere. A caller that must not send twice goes by the kind.
    EXPECT_EQ(!sent && sent.error().kind == velto::ErrorKind::OutcomeUnknown, c.want.starts_with("error: outcome unknown: "))
        << c.name;
    // end() has to have finished with the process on return, as the next line looks for it without
    // waiting.
    client->end();
    EXPECT_EQ(still_running(fake.logged("pid")), std::vector<int>{}) << c.name;
  }
  // The last client was ended above, so this send fails before anything is written, and the error
  // is a plain one with no doubt about the outcome.
  EXPECT_EQ(show(clients.back()->send({{"text", "hi"}}, 1s)), "error: whatsapp sidecar is not running")
      << "nothing handed over";
}

TEST_F(Client, SnapshotsComeOnlyAfterChangesAndKillEndsEverything) {
  Logged logged;
  // Opened first, so that creating the tables does not fall together with the snapshot. The same
  // connection counts the stored messages later.
  velto::Db seeded = *local_state::init();  // the schema, before the sidecar's first snapshot
  auto c = start({{"start",
                   {R"({"type":"message","data":{"conversationId":"a@s.whatsapp.net","id":"1","timestamp":"2026-01-01T00:00:01Z"}})",
                    R"({"type":"message","data":{"conversationId":"a@s.whatsapp.net","id":"2","timestamp":"2026-01-01T00:00:02Z"}})",
                    R"({"type":"conversation","data":{"conversationId":"b@s.whatsapp.net","lastMessage":{"id":"3"}}})"}}});
  ASSERT_TRUE(c);
  auto updates = [&] {
    size_t n = 0;
    // The comparison adds one for each event of that name and nothing for the others.
    for (const auto& e : app.events()) n += e["event"] == "conversations-updated";
    return n;
  };
  // Only the first snapshot is waited for here. That it stays the only one is checked after the
  // quiet periods.
  ASSERT_TRUE(within(10s, [&] { return updates() >= 1; }));
  // Three lines at once are one snapshot; with no change since, none follows: two quiet
  // periods after it, and a snapshot that the first had wrongly taken came before the second.
  const auto quiet = [&] {
    const auto lines = logged.lines();
    return std::count(lines.begin(), lines.end(), "debug WhatsApp snapshot: nothing changed");
  };
  // Counted after the update has been seen, so the two further quiet periods lie wholly after that
  // snapshot.
  const auto before = quiet();
  ASSERT_TRUE(within(20s, [&] { return quiet() >= before + 2; }));
  EXPECT_EQ(updates(), 1u);
  // Two messages of the first conversation and the lastMessage of the second, which is stored as a
  // message although its line had no messages array.
  EXPECT_EQ(count(seeded, "SELECT COUNT(*) FROM messages WHERE platform = 'whatsapp'"), 3);

  // Read before the kill, as the number is needed to ask for the process afterwards.
  const int pid = fake.logged("pid").at(0).get<int>();
  c->kill();
  EXPECT_FALSE(c->alive());
  // Asked at once and without a wait: kill() returns only when the process has been ended and
  // collected, as one left uncollected would still answer here.
  EXPECT_NE(::kill(pid, 0), 0) << "killed and reaped";
}

}  // namespace
