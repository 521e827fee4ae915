// Hostile input at the real programs' doors: frames the browser host cannot take, a presence
// record too deep for any reader, each program opening the store while another process
// holds its write lock, and a store reached through links. The rows are what the in-process tests of each module do not
// already cover.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>

#include "process_fixture.h"
#include "velto_testing/harness.h"
#include "velto_testing/processes.h"

namespace {

using namespace process_testing;
using namespace std::chrono_literals;

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A one-message delivery with `member` of the message replaced by the raw JSON text `value`.
std::string data_with(const std::string& member, const std::string& value) {
  Json doc = slack_data("C1", 1);
  doc["platforms"]["slack"]["conversations"][0]["messages"][0][member] = "@@";
  std::string body = velto::json_text(doc);
  body.replace(body.find("\"@@\""), 4, value);
  return body;
}

// A message of another type with `member` set to the raw JSON text `value`.
std::string message_with(const std::string& type, const std::string& member, const std::string& value) {
  Json message = {{"type", type}, {"requestId", "pull_1"}, {member, "@@"}};
  std::string body = velto::json_text(message);
  body.replace(body.find("\"@@\""), 4, value);
  return body;
}

// Every frame is sent to a fresh host on a fresh store; a "ping" follows it. A frame the
// host cannot read is dropped with one warning naming its size and the cause, and leaves
// no trace in the store or the logs.
TEST(HostileFrames, AreDroppedOrRefusedAndTheHostGoesOn) {
  const std::string kTooDeep = "JSON nested deeper than 512 levels";
  const std::string kNotJson = "[json.exception.parse_error";
  // The message's members sit 7 levels down: 505 more is the deepest a frame may go.
  const std::string deepest_raw = nested(505);
  struct Case {
    std::string name;
    std::string body;
    std::string dropped_because;  // empty: the frame is taken
  } cases[] = {
      {"raw 60,000 deep", data_with("raw", nested(60000)), kTooDeep},
      {"attachments 60,000 deep", data_with("attachments", nested(60000)), kTooDeep},
      {"reactions 60,000 deep", data_with("reactions", nested(60000)), kTooDeep},
      {"mentions 60,000 deep", data_with("mentions", nested(60000)), kTooDeep},
      {"platformMeta 60,000 deep", data_with("platformMeta", nested(60000)), kTooDeep},
      {"raw unclosed 60,000 deep", data_with("raw", std::string(60000, '{')), kTooDeep},
      {"trace 60,000 deep", message_with("trace", "step", nested(60000)), kTooDeep},
      {"activity 60,000 deep", message_with("activity", "action", nested(60000)), kTooDeep},
      {"pull_result 60,000 deep", message_with("pull_result", "messages", nested(60000)), kTooDeep},
      {"raw one level past the limit", data_with("raw", nested(506)), kTooDeep},
      {"invalid UTF-8 in a message text", data_with("text", "\"hi \xC3\x28\""), kNotJson},
      {"a cut UTF-8 sequence at the end of a text", data_with("text", "\"hi \xE2\x82\""), kNotJson},
      {"raw at the deepest level allowed", data_with("raw", deepest_raw), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velto_testing::TestHome home;
    const fs::path base = home.velto_home();
    { auto db = make_store(base); }
    Env env = program_env(base);
    env.emplace_back("VELTO_LOG", "warn");
    Child host(VELTO_APP, {"--native-messaging"}, env, home.root() / "host.err");
    ASSERT_TRUE(host.write(frame(c.body)));
    if (c.dropped_because.empty()) {
      auto ack = host.next_frame(60s);
      ASSERT_TRUE(ack) << host.err();
      EXPECT_EQ((*ack)["type"], "ack") << *ack;
    }
    ASSERT_TRUE(host.write(frame(R"({"type":"ping"})")));
    auto pong = host.next_frame(60s);
    EXPECT_EQ(pong, (Json{{"type", "pong"}})) << host.err();
    host.close_input();
    EXPECT_EQ(host.wait(), 0);

    velto_testing::ScopedEnv home_env("VELTO_HOME", base.string());
    auto db = local_state::init();
    ASSERT_TRUE(db) << db.error();
    const std::string err = host.err();
    if (c.dropped_because.empty()) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM message_raw WHERE raw_json = ?", deepest_raw), 1);
      continue;
    }
    const std::string warning = fmt::format("velto warn native_messaging: dropped a frame of {} bytes that is not JSON: {}",
                                            c.body.size(), c.dropped_because);
    EXPECT_TRUE(err.starts_with(warning)) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM messages"), 0);
    for (const char* file : {"activity.jsonl", "dev-trace.jsonl", "operation-results", "events"})
      EXPECT_FALSE(fs::exists(base / file)) << file;
  }
}

// A presence record nesting 100,000 arrays (written back out, it would take the writer's
// recursion past the stack) is left out, with a warning, by the desktop's listing, by its
// debug bundle and by the agent server; the valid record beside it is listed by all three.
TEST(HostileRecords, APresenceRecordTooDeepIsLeftOutAndTheOthersListed) {
  velto_testing::TestHome home;
  const fs::path base = home.velto_home();
  {
    auto db = make_store(base);
    ASSERT_TRUE(db.exec("INSERT INTO connection_sources (connection_id, chrome_profile_id, is_primary) "
                        "SELECT id, 'ok', 1 FROM connections; "
                        "INSERT INTO connection_sources (connection_id, chrome_profile_id, is_primary) "
                        "SELECT id, 'deep', 0 FROM connections"));
  }
  const fs::path instances = base / "instances";
  const Json ok = {{"lastSeen", "2020-01-01T00:00:00Z"}, {"online", false}, {"profileId", "ok"}, {"version", "1.0"}};
  velto_testing::write_file(instances / "ok.json", velto::json_text(ok));
  const std::string deep = R"({"online":true,"profileId":"deep","version":"9.9","x":)" + nested(100000) + "}";
  velto_testing::write_file(instances / "deep.json", deep);

  {
    Child mcp(VELTO_MCP_PROGRAM, {}, program_env(base), home.root() / "mcp.err");
    ASSERT_TRUE(mcp.write(tools_call(1, "list_sender_accounts", Json::object()) + "\n"));
    auto line = mcp.next_line(60s);
    ASSERT_TRUE(line) << mcp.err();
    const Json answer = Json::parse(*line);
    ASSERT_EQ(answer["result"]["isError"], false) << *line;
    const Json accounts = Json::parse(answer["result"]["content"][0]["text"].get<std::string>());
    ASSERT_EQ(accounts.size(), 1u) << accounts;
    Json versions = Json::object();
    for (const auto& source : accounts[0]["sources"]) versions[source["chromeProfileId"].get<std::string>()] = source["version"];
    EXPECT_EQ(versions, (Json{{"deep", nullptr}, {"ok", "1.0"}})) << accounts;
    mcp.close_input();
    EXPECT_EQ(mcp.wait(), 0) << mcp.err();
  }

  const fs::path tools = home.root() / "tools";
  fs::create_directories(tools);
  fs::create_symlink("/bin/true", tools / "xdg-open");  // the bundle's folder is not opened for real
  velto_testing::ScopedEnv path("PATH", tools.string() + ":" + std::getenv("PATH"));
  velto_testing::ScopedEnv desk("XDG_DESKTOP_DIR", (home.root() / "desk").string());
  velto_testing::ScopedEnv log("VELTO_LOG", "warn");
  auto run = velto_testing::run_command_harness(
      VELTO_COMMAND_HARNESS,
      {R"({"cmd":"list_extension_instances","args":{}})", R"({"cmd":"export_debug_bundle","args":{}})"}, base);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(run.answers.size(), 2u) << run.err;
  EXPECT_EQ(run.answers[0], (Json{{"ok", Json::array({ok})}}));
  EXPECT_TRUE(run.answers[1].contains("ok")) << run.answers[1];
  const std::string summary = velto_testing::read_file(base / "debug-summary.txt");
  EXPECT_TRUE(summary.ends_with("\n== extension instances ==\n  " + velto::json_text(ok) + "\n")) << summary;
  EXPECT_NE(run.err.find("velto warn native_messaging::profiles: skipping deep.json: JSON nested deeper than 512 levels\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(velto_testing::read_file(instances / "deep.json"), deep) << "the record itself stays";
}

// One program's first use of the store while this process holds the write lock for a
// second: the program waits and then succeeds, and never answers before the lock is free.
TEST(StoreOpening, EveryProgramWaitsForAWriteLockHeldElsewhere) {
  struct Case {
    std::string name;
    std::string program;
    std::vector<std::string> args;  // "{base}" is replaced by the base directory
    std::string journal;            // the store's journal mode while it is held
    std::string input;
    bool framed;  // frames (the host) or lines
    std::function<bool(Json)> succeeded;
  } cases[] = {
      {"host delivering data", VELTO_APP, {"--native-messaging"}, "wal", frame(velto::json_text(slack_data("C1", 3))), true,
       [](Json j) { return j["type"] == "ack" && j["messages"] == 3; }},
      {"host on a store left in rollback mode", VELTO_APP, {"--native-messaging"}, "delete",
       frame(velto::json_text(slack_data("C1", 3))), true,
       [](Json j) { return j["type"] == "ack" && j["messages"] == 3; }},
      {"velto-mcp ingesting", VELTO_MCP_PROGRAM, {}, "wal",
       tools_call(1, "ingest_messages",
                  {{"messages", Json::array({{{"platform", "x"}, {"conversationId", "c"}, {"messageId", "m"}}})}}) +
           "\n",
       false, [](Json j) { return j["result"]["isError"] == false; }},
      {"velto-mcp adding a suggestion", VELTO_MCP_PROGRAM, {}, "wal",
       tools_call(1, "add_suggestion", {{"type", "enrich"}}) + "\n", false,
       [](Json j) { return j["result"]["isError"] == false; }},
      {"the desktop's setup and a command", VELTO_COMMAND_HARNESS, {"--base", "{base}"}, "wal",
       R"({"cmd":"add_action","args":{"actionType":"send_message"}})" "\n", false,
       [](Json j) { return j.contains("ok") && j["ok"]["status"] == "proposed"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velto_testing::TestHome home;
    const fs::path base = home.velto_home();
    velto::Db holder = make_store(base);
    ASSERT_TRUE(holder.exec("PRAGMA journal_mode = " + c.journal));
    ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE"));
    ASSERT_TRUE(holder.exec("INSERT INTO settings (key, value) VALUES ('held', 'yes')"));

    std::vector<std::string> args = c.args;
    for (auto& a : args)
      if (a == "{base}") a = base.string();
    Child child(c.program, args, program_env(base), home.root() / "child.err");
    ASSERT_TRUE(child.write(c.input));
    // The program reaches the held store and waits there; nothing but the harness's ready
    // line may have come by then.
    ASSERT_TRUE(velto_testing::thread_sleeping(child.pid(), 60s)) << "never waited for the store: " << child.err();
    std::optional<Json> answer;
    if (c.framed) {
      EXPECT_FALSE(child.output_within(0ms)) << "answered while the store was held";
    } else if (auto early = child.next_line(0ms)) {
      answer = Json::parse(*early, nullptr, false);
      EXPECT_EQ(*answer, (Json{{"ready", true}})) << "answered while the store was held";
      EXPECT_FALSE(child.output_within(0ms)) << "answered while the store was held";
    }
    ASSERT_TRUE(holder.exec("COMMIT"));

    if (c.framed) {
      answer = child.next_frame(60s);
    } else {
      for (int lines = 0; lines < 2; ++lines) {  // the harness's ready line, then its answer
        if (answer && !answer->contains("ready")) break;
        auto line = child.next_line(60s);
        ASSERT_TRUE(line) << child.err();
        answer = Json::parse(*line, nullptr, false);
      }
    }
    ASSERT_TRUE(answer) << child.err();
    EXPECT_TRUE(c.succeeded(*answer)) << *answer;
    EXPECT_FALSE(answer->contains("ready")) << "no answer after the ready line";
    EXPECT_FALSE(mentions_lock(answer->dump())) << *answer;
    child.close_input();
    EXPECT_EQ(child.wait(), 0);
    EXPECT_FALSE(mentions_lock(child.err())) << child.err();
  }
}

// Every entry of a folder: its bytes (a file's) and its mode, as lstat gives them.
std::map<std::string, std::pair<std::string, unsigned>> entries_of(const fs::path& folder) {
  std::map<std::string, std::pair<std::string, unsigned>> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    struct stat st{};
    EXPECT_EQ(::lstat(e.path().c_str(), &st), 0) << e.path();
    out[e.path().filename().string()] = {S_ISREG(st.st_mode) ? velto_testing::read_file(e.path()) : "",
                                         static_cast<unsigned>(st.st_mode)};
  }
  return out;
}

// The default store reached through a link, by each program that opens it: the opening is
// refused with a text that names the link, and nothing outside the base folder is created,
// changed or given another mode.
TEST(StoreOpening, EveryProgramRefusesALinkedDataFolderOrStore) {
  struct Shape {
    std::string name;
    bool folder;  // the link stands at data/, else at data/velto.db
    std::string target;  // in the outside folder ("" for the folder itself)
  } shapes[] = {
      {"data/ a link to an outside folder that holds a store", true, ""},
      {"velto.db a link to another database", false, "theirs.db"},
      {"velto.db a link to nothing yet", false, "new.db"},
  };
  struct Program {
    std::string name;
    // Runs the program on the base folder; its answer or its error output.
    std::function<std::string(const fs::path& base, const fs::path& root)> run;
    std::string data_prefix, file_prefix;  // before the cause, for a link at data/ or at velto.db
  };
  const Program programs[] = {
      {"the host delivering data",
       [](const fs::path& base, const fs::path& root) {
         Child host(VELTO_APP, {"--native-messaging"}, {{"VELTO_HOME", base.string()}}, root / "host.err");
         EXPECT_TRUE(host.write(frame(velto::json_text(slack_data("C1", 1)))));
         auto answer = host.next_frame(60s);
         host.close_input();
         EXPECT_EQ(host.wait(), 0);
         EXPECT_TRUE(answer && (*answer)["type"] == "error") << (answer ? answer->dump() : host.err());
         return answer ? answer->value("message", "") : "";
       },
       "Failed to create data dir: ", "Failed to open database: "},
      {"the desktop's setup",
       [](const fs::path& base, const fs::path&) {
         auto run = velto_testing::run_command_harness(VELTO_COMMAND_HARNESS, {}, base);
         EXPECT_EQ(run.exit_code, 1) << run.err;
         return run.err;
       },
       "Failed to initialize database: Failed to create data dir: ",
       "Failed to initialize database: Failed to open database: "},
      {"velto-mcp on its default path",
       [](const fs::path& base, const fs::path& root) {
         Child mcp(VELTO_MCP_PROGRAM, {}, {{"VELTO_HOME", base.string()}}, root / "mcp.err");
         EXPECT_TRUE(mcp.write(tools_call(1, "ingest_messages",
                                          {{"messages", Json::array({{{"platform", "x"},
                                                                      {"conversationId", "c"},
                                                                      {"messageId", "m"}}})}}) +
                               "\n"));
         auto line = mcp.next_line(60s);
         mcp.close_input();
         EXPECT_EQ(mcp.wait(), 0) << mcp.err();
         if (!line) return mcp.err();
         const Json answer = Json::parse(*line, nullptr, false);
         EXPECT_EQ(answer["result"]["isError"], true) << *line;
         return answer["result"]["content"][0].value("text", "");
       },
       "", ""},
  };
  // velto-mcp's default store is ~/.velto/data/velto.db, whatever VELTO_HOME says.
  velto_testing::ScopedEnv no_db_path("VELTO_DB_PATH", std::nullopt);
  for (const auto& shape : shapes) {
    for (const auto& program : programs) {
      SCOPED_TRACE(shape.name + ", " + program.name);
      velto_testing::TestHome home;
      const fs::path base = home.home() / ".velto";
      const fs::path outside = home.root() / "outside";
      fs::create_directories(outside);
      fs::create_directories(base);
      {
        auto theirs = velto::Db::open((outside / (shape.folder ? "velto.db" : "theirs.db")).string(),
                                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_TRUE(theirs) << theirs.error();
        ASSERT_TRUE(theirs->exec("CREATE TABLE theirs (x); INSERT INTO theirs VALUES ('kept')"));
      }
      for (const auto& e : fs::directory_iterator(outside)) fs::permissions(e.path(), fs::perms(0644));
      const fs::path data = base / "data";
      if (shape.folder) {
        fs::create_directory_symlink(outside, data);
      } else {
        fs::create_directory(data);
        fs::create_symlink(outside / shape.target, data / "velto.db");
      }
      const auto before = entries_of(outside);

      const std::string cause = shape.folder ? fmt::format("{} is a symbolic link", data.string())
                                             : fmt::format("{} is a symbolic link", (data / "velto.db").string());
      const std::string expected =
          program.data_prefix.empty()
              ? fmt::format("Cannot open {}: {}", (data / "velto.db").string(), cause)
              : (shape.folder ? program.data_prefix : program.file_prefix) + cause;
      const std::string said = program.run(base, home.root());
      EXPECT_NE(said.find(expected), std::string::npos) << said;
      EXPECT_EQ(entries_of(outside), before);
    }
  }
}

}  // namespace
