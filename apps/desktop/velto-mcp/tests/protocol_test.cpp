/*
 * Tests the JSON-RPC server from the client's side: run_program feeds text to the server program
 * and returns its exit code, its output and its standard error, which the tests compare with exact
 * lines. The tests on a store then look into the database or at the files the session left behind.
 * One test starts the program by hand to close its output early, and the last calls the serve loop
 * in this process with a writer that fails.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <fmt/format.h>

#include "mcp_fixture.h"
#include "server.h"

namespace {

using velto_mcp_test::run_program;

// The input may hold several lines, and the loop adds the final line feed. out lists the answers
// in order, so an empty list means the server must stay silent.
struct Case {
  const char* what;
  std::string in;
  std::vector<std::string> out;
  std::string err_prefix;  // expected start of standard error, empty for none
};

// JSON-RPC's answer to a line that cannot be read as JSON.
const std::string kParseError = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";

// Gives balanced brackets, so nested(2) is "[[]]". The text is valid JSON, and depth alone can be
// the reason to refuse it.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }
const std::string kTooDeep = "velto-mcp: parse error: JSON nested deeper than 512 levels";

// Ids must come back as sent. 123456789012345678901234567890 does not fit in 64 bits, and reading
// it as a double would lose digits, so the answer has to carry the original digits. That holds
// only for the request's own id, not for one inside params, and of two ids the last one counts. A
// fraction goes through the parser and is written anew: 1.5e3 comes back as 1500.0.
TEST(ProtocolTest, LinesInLinesOut) {
  // Whether an id is present decides about silence: an unknown method without an id gets no
  // answer, but one with a null id does. Ping and tools/call are answered even without an id,
  // using null, while the notification methods stay silent even with one. Initialize echoes a
  // protocol version that is text, even an empty one, and otherwise answers 2024-11-05. A
  // top-level array gets no answer and no error.
  const std::vector<Case> cases = {
      {"initialize echoes the client's version",
       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
       {R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"velto-mcp","version":"0.1.0"}}})"}},
      {"initialize echoes an empty version", R"({"id":1,"method":"initialize","params":{"protocolVersion":""}})",
       {R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"","serverInfo":{"name":"velto-mcp","version":"0.1.0"}}})"}},
      {"initialize without params", R"({"id":"a","method":"initialize"})",
       {R"({"id":"a","jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"velto-mcp","version":"0.1.0"}}})"}},
      {"initialize with a numeric version", R"({"id":2,"method":"initialize","params":{"protocolVersion":5}})",
       {R"({"id":2,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"velto-mcp","version":"0.1.0"}}})"}},
      {"ping without id", R"({"jsonrpc":"2.0","method":"ping"})", {R"({"id":null,"jsonrpc":"2.0","result":{}})"}},
      {"ping keeps a float id", R"({"id":2.5,"method":"ping"})", {R"({"id":2.5,"jsonrpc":"2.0","result":{}})"}},
      {"unknown method with id", R"({"id":7,"method":"resources/list"})",
       {R"({"error":{"code":-32601,"message":"Method not found: resources/list"},"id":7,"jsonrpc":"2.0"})"}},
      {"unknown method without id", R"({"method":"resources/list"})", {}},
      {"unknown method with null id", R"({"id":null,"method":"Ping"})",
       {R"({"error":{"code":-32601,"message":"Method not found: Ping"},"id":null,"jsonrpc":"2.0"})"}},
      {"notification with an id", R"({"id":3,"method":"notifications/initialized"})", {}},
      {"initialized and cancelled", "{\"id\":1,\"method\":\"initialized\"}\n{\"method\":\"notifications/cancelled\"}", {}},
      {"no method", R"({"id":4})", {R"({"error":{"code":-32601,"message":"Method not found: "},"id":4,"jsonrpc":"2.0"})"}},
      {"method of another type", R"({"id":4,"method":12})",
       {R"({"error":{"code":-32601,"message":"Method not found: "},"id":4,"jsonrpc":"2.0"})"}},
      {"blank lines", " \t \n\n\r\n", {}},
      {"unterminated object, then a request", "{\"id\":1,\n{\"id\":9,\"method\":\"ping\"}",
       {kParseError, R"({"id":9,"jsonrpc":"2.0","result":{}})"}, "velto-mcp: parse error: "},
      {"a lone surrogate escape reads as U+FFFD", R"({"id":"a\ud83d","method":"nope"})",
       {"{\"error\":{\"code\":-32601,\"message\":\"Method not found: nope\"},\"id\":\"a\xEF\xBF\xBD\",\"jsonrpc\":\"2.0\"}"}},
      {"nesting beyond the limit is a parse error", std::string(60000, '[') + std::string(60000, ']'),
       {kParseError}, "velto-mcp: parse error: JSON nested deeper than 512 levels"},
      {"integer ids beyond 64 bits come back as sent", R"({"id":123456789012345678901234567890,"method":"ping"})",
       {R"({"id":123456789012345678901234567890,"jsonrpc":"2.0","result":{}})"}},
      {"a negative one, too", R"({"id":-99999999999999999999,"method":"nope"})",
       {R"({"error":{"code":-32601,"message":"Method not found: nope"},"id":-99999999999999999999,"jsonrpc":"2.0"})"}},
      {"a fraction id stays as read", R"({"id":1.5e3,"method":"ping"})", {R"({"id":1500.0,"jsonrpc":"2.0","result":{}})"}},
      {"an id member deeper down is not the request's", R"({"id":2,"method":"ping","params":{"id":123456789012345678901234567890}})",
       {R"({"id":2,"jsonrpc":"2.0","result":{}})"}},
      {"an array of numbers", "[1,2]", {}},
      {"a batch is not answered", R"([{"id":1,"method":"ping"}])", {}},
      {"carriage return and spaces around", "  {\"id\":5,\"method\":\"ping\"}  \r", {R"({"id":5,"jsonrpc":"2.0","result":{}})"}},
      {"tools/call without id", R"({"method":"tools/call","params":{"name":"nope"}})",
       {R"({"id":null,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool: nope","type":"text"}],"isError":true}})"}},
      {"two requests in order", "{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}",
       {R"({"id":1,"jsonrpc":"2.0","result":{}})", R"({"id":2,"jsonrpc":"2.0","result":{}})"}},
      {"non-ASCII goes out as itself", R"({"id":"é→","method":"nope"})",
       {R"({"error":{"code":-32601,"message":"Method not found: nope"},"id":"é→","jsonrpc":"2.0"})"}},
      {"invalid UTF-8 is a parse error, and the next line is served",
       "{\"id\":1,\"method\":\"ping\"}\n\"\xff\"\n{\"id\":2,\"method\":\"ping\"}",
       {R"({"id":1,"jsonrpc":"2.0","result":{}})", kParseError, R"({"id":2,"jsonrpc":"2.0","result":{}})"},
       "velto-mcp: parse error: invalid UTF-8 in the line"},
      {"an id nested beyond the limit is a parse error, and the next line is served",
       "{\"id\":" + nested(60000) + ",\"method\":\"ping\"}\n{\"id\":9,\"method\":\"ping\"}",
       {kParseError, R"({"id":9,"jsonrpc":"2.0","result":{}})"}, kTooDeep},
      {"params nested beyond the limit", R"({"id":1,"method":"tools/call","params":)" + nested(60000) + "}",
       {kParseError}, kTooDeep},
      {"an ingested raw value nested beyond the limit",
       R"({"id":1,"method":"tools/call","params":{"name":"ingest_messages","arguments":{"messages":[)"
       R"({"platform":"x","conversationId":"c","messageId":"m","raw":)" + nested(60000) + "}]}}}",
       {kParseError}, kTooDeep},
      {"a big integer id of a tool call comes back as sent",
       R"({"id":123456789012345678901234567890,"method":"tools/call","params":{"name":"nope"}})",
       {R"({"id":123456789012345678901234567890,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool: nope","type":"text"}],"isError":true}})"}},
      // No text the answer echoes can take the id's place, whatever it holds.
      {"a method text that looks like a stand-in for the id",
       R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"\u0001velto-raw-id\u0001"})",
       {R"({"error":{"code":-32601,"message":"Method not found: \u0001velto-raw-id\u0001"},"id":123456789012345678901234567890,"jsonrpc":"2.0"})"}},
      {"a tool name that the answer echoes",
       R"({"id":123456789012345678901234567890,"method":"tools/call","params":{"name":"\u0001velto-raw-id\u0001"}})",
       {R"({"id":123456789012345678901234567890,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool: \u0001velto-raw-id\u0001","type":"text"}],"isError":true}})"}},
      {"a protocol version that the answer echoes",
       R"({"id":-123456789012345678901234567890,"method":"initialize","params":{"protocolVersion":"\"\u0001velto-raw-id\u0001\""}})",
       {R"({"id":-123456789012345678901234567890,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"\"\u0001velto-raw-id\u0001\"","serverInfo":{"name":"velto-mcp","version":"0.1.0"}}})"}},
      {"a big id beside a lone surrogate escape comes back as sent",
       R"({"id":123456789012345678901234567890,"method":"no\udc00pe"})",
       {"{\"error\":{\"code\":-32601,\"message\":\"Method not found: no\xEF\xBF\xBDpe\"},\"id\":123456789012345678901234567890,\"jsonrpc\":\"2.0\"}"}},
      {"of two ids the last, as the parser keeps it",
       R"({"id":98765432109876543210,"method":"ping","id" : 123456789012345678901234567890 })",
       {R"({"id":123456789012345678901234567890,"jsonrpc":"2.0","result":{}})"}},
      {"a lone low surrogate in the method reads as U+FFFD", R"({"id":1,"method":"no\udc00pe"})",
       {"{\"error\":{\"code\":-32601,\"message\":\"Method not found: no\xEF\xBF\xBDpe\"},\"id\":1,\"jsonrpc\":\"2.0\"}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case runs in its own session, so an error in one cannot affect the next. Input is read
    // line by line: an object cut off by a line feed is one bad line, and the request after it is
    // still served.
    auto run = run_program(c.in + "\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.lines, c.out);
    // Guards the expected texts as well: an answer spliced together around a long id must still
    // parse as JSON.
    for (const auto& line : run.lines) EXPECT_TRUE(velto::parse_json(line).has_value()) << "not JSON: " << line;
    if (c.err_prefix.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_TRUE(run.err.starts_with(c.err_prefix)) << run.err;
      // One bad line gives one line of diagnostics, even when the input around it is many
      // thousands of brackets long.
      EXPECT_EQ(velto_mcp_test::split_lines(run.err).size(), 1u) << run.err;
    }
  }
}

// Needs its own name because GoogleTest does not allow TEST and TEST_F to share a suite, and the
// ProtocolTest cases use no fixture.
class ProtocolStoreTest : public velto_mcp_test::StoreFixture {};

// What hostile lines leave in the store: a lone surrogate is stored as U+FFFD, and a line
// that cannot be read writes nothing while the lines after it are served.
TEST_F(ProtocolStoreTest, HostileIngestLines) {
  // Doubled braces are how fmt writes a literal brace. extra goes in as raw JSON behind the
  // messageId value, so it must start with a comma. Braces inside it are left alone, since it is
  // an argument and not part of the format.
  auto ingest = [](int id, const std::string& message_id, const std::string& extra) {
    return fmt::format(
        R"({{"id":{},"method":"tools/call","params":{{"name":"ingest_messages","arguments":{{"messages":[)"
        R"({{"platform":"x","conversationId":"c","messageId":"{}"{}}}]}}}}}})",
        id, message_id, extra);
  };
  const std::string ingested =
      R"(,"jsonrpc":"2.0","result":{"content":[{"text":"{\"ingested\":1,\"skippedIgnored\":0}","type":"text"}],"isError":false}})";
  auto run = run_program(ingest(1, "m1", R"(,"text":"hi \ud83d")") + "\n" +
                         ingest(2, "m2", ",\"text\":\"hi \xC3\x28\"") + "\n" +
                         ingest(3, "m3", ",\"raw\":" + nested(60000)) + "\n" +
                         ingest(4, "m4", R"(,"text":"after")") + "\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"{\"id\":1" + ingested, kParseError, kParseError, "{\"id\":4" + ingested}));
  EXPECT_EQ(velto_mcp_test::split_lines(run.err).size(), 2u) << run.err;
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 2);
  EXPECT_EQ(text("SELECT text FROM messages WHERE message_id = 'm1'"), "hi \xEF\xBF\xBD");
  // Only m3 brought a raw value, and its line was refused before any tool ran.
  EXPECT_EQ(count("SELECT COUNT(*) FROM message_raw"), 0);
}

// Under the usual umask, a session that ingests into a store nobody else has open (so the
// server makes the store's side files itself) leaves only owner-only files and folders.
TEST_F(ProtocolStoreTest, AnIngestSessionLeavesOnlyPrivateFiles) {
  // With this mask a file created with default modes would be readable by everyone (0644) and a
  // folder open to listing (0755), so a mode the server forgets to restrict shows up.
  velto_testing::ScopedUmask umask(022);
  db_ = velto::Db();  // the desktop is closed
  // SQLite removes the -wal file when the last connection closes. If one were left over, the
  // server would reuse it with its old mode and the test would not see how the server creates it.
  ASSERT_FALSE(std::filesystem::exists(home_.db_path().string() + "-wal"));
  auto run = run_program(
      R"({"id":1,"method":"tools/call","params":{"name":"ingest_conversations","arguments":{"conversations":[{"platform":"x","conversationId":"c"}]}}})"
      "\n"
      R"({"id":2,"method":"tools/call","params":{"name":"ingest_messages","arguments":{"messages":[{"platform":"x","conversationId":"c","messageId":"m","raw":{"a":1}}]}}})"
      "\n"
      R"({"id":3,"method":"tools/call","params":{"name":"add_suggestion","arguments":{"type":"enrich"}}})"
      "\n");
  ASSERT_EQ(run.lines.size(), 3u) << run.err;
  // A failed tool call is still an ordinary answer, so counting lines is not enough. If the calls
  // had failed, there might be no new files and the check below would prove little.
  for (const auto& line : run.lines) EXPECT_NE(line.find(R"("isError":false)"), std::string::npos) << line;
  EXPECT_EQ(velto_testing::entries_not_private(home_.velto_home()), std::vector<std::string>{});
  // The connection was dropped at the start of the test, so the queries need a new one.
  reopen();
  EXPECT_EQ(count("SELECT COUNT(*) FROM message_raw"), 1);
}

// The last line is served even when the input ends without a line feed, and its answer still gets
// one. Empty input is a normal end with exit code 0.
TEST(ProtocolTest, EndsAtEndOfInputWithoutTrailingLineFeed) {
  auto run = run_program(R"({"id":1,"method":"ping"})");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_EQ(run_program("").exit_code, 0);
}

TEST(ProtocolTest, ToolsListIgnoresParams) {
  // Both requests use the same id, so the two answers can be compared as plain text, and any
  // effect of the cursor would show.
  auto a = run_program(R"({"id":1,"method":"tools/list"})" "\n" R"({"id":1,"method":"tools/list","params":{"cursor":"x"}})" "\n");
  ASSERT_EQ(a.lines.size(), 2u);
  EXPECT_EQ(a.lines[0], a.lines[1]);
  auto answer = velto::Json::parse(a.lines[0]);
  EXPECT_TRUE(answer["result"]["tools"].is_array());
}

TEST(ProtocolTest, ClientThatClosedItsEndIsAnOrderlyExit) {
  // The server may be gone before the third write below, and the default action of SIGPIPE would
  // then end the whole test program instead of failing a write.
  std::signal(SIGPIPE, SIG_IGN);  // our own writes may meet the ended server too
  // The server's input comes from in and its output goes to out. Both processes must close the
  // ends they don't use: a spare copy of in[1] would keep the server's input from ending, and a
  // spare copy of out[0] would let its writes succeed.
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // An ignored signal stays ignored across exec, so without this reset the server would inherit
    // the setting made above and the test would not show how it copes with SIGPIPE by itself.
    std::signal(SIGPIPE, SIG_DFL);  // as an agent would start it
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    ::execl(VELTO_MCP_PROGRAM, VELTO_MCP_PROGRAM, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(out[0]);  // nobody reads the answers
  const std::string line = "{\"id\":1,\"method\":\"ping\"}\n";
  // Write errors are expected once the server has ended, so the results are dropped. The negation
  // is there because a plain cast to void does not silence the unused-result warning in GCC.
  for (int i = 0; i < 3; ++i) (void)!::write(in[1], line.data(), line.size());
  ::close(in[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Death by SIGPIPE would show up here as a signal rather than an exit. A failed exec gives 127
  // and is caught by the check after this one.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProtocolTest, StopsAtAFailedWrite) {
  // The loop stops at the first answer it cannot write and reads nothing after it.
  std::istringstream in("{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}\n");
  std::ostringstream diag;
  int writes = 0;
  // Returning false tells the loop that the answer could not be written. The count shows that it
  // neither retries nor answers the second request.
  velto_mcp::serve(in, [&](std::string_view) { ++writes; return false; }, diag);
  EXPECT_EQ(writes, 1);
  std::string rest;
  // The stream is shared with the loop, so whatever it left unread is still here. Finding the
  // whole second request proves that it took exactly one line.
  std::getline(in, rest);
  EXPECT_EQ(rest, R"({"id":2,"method":"ping"})");
}

}  // namespace
