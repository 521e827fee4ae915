/*
 * Tests the path of a page's message from its text to the answer: the sender's address is checked,
 * the message is parsed into a call or an address to open, a dispatcher runs the named command,
 * and the result is written as an envelope or as marked text. Most tests walk a table of inputs
 * with the exact output or error wanted. The envelope is the reference for the marked form, which
 * must carry the same string. The last tests cover the worker threads that run posted tasks, where
 * locals used by a task must outlive the workers.
 */
#include "core/page_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <thread>

#include "core/headless.h"
#include "velto/text.h"
#include "velto_testing/wait_until.h"

namespace {

using namespace velto_app;
using namespace velto_app::page_bridge;
using namespace std::chrono_literals;
using velto::Json;

constexpr std::string_view kOwn = "velto-app://localhost/index.html";

TEST(PageBridge, OwnPageIsOnlyTheApplicationsSchemeAndHost) {
  struct Case {
    std::string_view uri;
    bool own;
  } cases[] = {
      {"velto-app://localhost/index.html", true},
      {"velto-app://localhost/", true},
      {"velto-app://localhost/assets/index-1.js", true},
      {"", false},
      {"velto-app://localhost", false},
      {"velto-app://localhost.example.com/index.html", false},
      {"velto-app://otherhost/index.html", false},
      {"VELTO-APP://localhost/index.html", false},
      {"https://localhost/index.html", false},
      {"about:blank", false},
      {" velto-app://localhost/index.html", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_page(c.uri), c.own) << c.uri;
}

// The content path brings its own leading slash, so "/pages/start.html" follows the host directly
// with nothing put between them.
TEST(PageBridge, PageUriIsTheWindowsContentUnderThePrefix) {
  EXPECT_EQ(page_uri(WindowConfig{}), "velto-app://localhost/index.html");
  WindowConfig nested;
  nested.content = "/pages/start.html";
  EXPECT_EQ(page_uri(nested), "velto-app://localhost/pages/start.html");
}

// A missing args becomes an empty object, while an explicit null stays null. The name need only be
// a string: an empty or oddly spelled one passes here, and it is the dispatcher that reports an
// unknown command.
TEST(PageBridge, CommandMessagesAcceptedAndRefused) {
  const std::string refused_outside = "Commands are answered only for the application's own page";
  const std::string invalid = "invalid command message: expected {name, args}";
  struct Case {
    std::string_view uri;
    std::string message;
    std::string name;   // when accepted
    Json args;          // when accepted
    std::string error;  // when refused
  } cases[] = {
      {kOwn, R"({"name":"get_setting","args":{"key":"x"}})", "get_setting", Json{{"key", "x"}}, ""},
      {kOwn, R"({"name":"load_conversations"})", "load_conversations", Json::object(), ""},
      {kOwn, R"({"args":{"key":"x"},"name":"get_setting","extra":1})", "get_setting", Json{{"key", "x"}}, ""},
      {kOwn, R"({"name":"get_setting","args":null})", "get_setting", Json(nullptr), ""},
      {kOwn, R"({"name":"get_setting","args":[1,"a"]})", "get_setting", Json::array({1, "a"}), ""},
      {kOwn, R"({"name":"","args":{}})", "", Json::object(), ""},
      {kOwn, R"({"name":"Get_setting "})", "Get_setting ", Json::object(), ""},
      {kOwn, R"("get_setting")", "", {}, invalid},
      {kOwn, "", "", {}, invalid},
      {kOwn, "[1,2]", "", {}, invalid},
      {kOwn, "null", "", {}, invalid},
      {kOwn, R"({"args":{}})", "", {}, invalid},
      {kOwn, R"({"name":5,"args":{}})", "", {}, invalid},
      {kOwn, R"({"name":null})", "", {}, invalid},
      {kOwn, R"({"name":"get_setting")", "", {}, invalid},
      {"", R"({"name":"get_setting","args":{}})", "", {}, refused_outside},
      {"https://example.com/", R"({"name":"get_setting","args":{}})", "", {}, refused_outside},
      {"velto-app://localhost.example.com/", R"({"name":"get_setting","args":{}})", "", {}, refused_outside},
      // The page's origin is checked before the message is read.
      {"https://example.com/", "", "", {}, refused_outside},
  };
  for (const auto& c : cases) {
    auto inv = read_invocation(c.uri, c.message);
    if (c.error.empty()) {
      ASSERT_TRUE(inv) << c.uri << " " << c.message << ": " << inv.error();
      EXPECT_EQ(inv->name, c.name) << c.message;
      EXPECT_EQ(inv->args, c.args) << c.message;
      EXPECT_FALSE(inv->bytes_payload) << c.message;
    } else {
      ASSERT_FALSE(inv) << c.uri << " " << c.message;
      EXPECT_EQ(inv.error(), c.error) << c.uri << " " << c.message;
    }
  }
}

TEST(PageBridge, OpenMessagesAcceptedAndRefused) {
  // The scope comes from a default application context, so the table below is judged by the
  // application's own list of allowed addresses.
  const std::vector<std::string> scope = AppContext{}.opener_scope;
  const std::string refused_outside = "Addresses are opened only for the application's own page";
  const std::string invalid = "invalid open message: expected {url}";
  struct Case {
    std::string_view uri;
    std::string message;
    std::string url;    // when accepted
    std::string error;  // when refused
  } cases[] = {
      {kOwn, R"({"url":"https://example.com/velto?x=1"})", "https://example.com/velto?x=1", ""},
      {kOwn, R"({"url":"http://example.com/"})", "http://example.com/", ""},
      {kOwn, R"({"url":"mailto:ann@example.com"})", "mailto:ann@example.com", ""},
      {kOwn, R"({"url":"tel:+15550100"})", "tel:+15550100", ""},
      {kOwn, R"({"url":"HTTPS://Example.com/"})", "HTTPS://Example.com/", ""},
      {kOwn, R"({"url":"slack://channel?team=T1&id=C1"})", "",
       "Not allowed to open the address slack://channel?team=T1&id=C1"},
      {kOwn, R"({"url":"file:///etc/passwd"})", "", "Not allowed to open the address file:///etc/passwd"},
      {kOwn, R"({"url":"https://example.com/a b"})", "", "Not allowed to open the address https://example.com/a b"},
      {kOwn, R"({"url":"https:"})", "", "Not allowed to open the address https:"},
      {kOwn, R"({"url":""})", "", "Not allowed to open the address "},
      {kOwn, R"({"url":5})", "", invalid},
      {kOwn, R"({"href":"https://example.com/"})", "", invalid},
      {kOwn, R"("https://example.com/")", "", invalid},
      {kOwn, "", "", invalid},
      {"", R"({"url":"https://example.com/"})", "", refused_outside},
      {"https://example.com/", R"({"url":"https://example.com/"})", "", refused_outside},
  };
  for (const auto& c : cases) {
    auto url = read_open_request(c.uri, c.message, scope);
    if (c.error.empty()) {
      ASSERT_TRUE(url) << c.uri << " " << c.message << ": " << url.error();
      EXPECT_EQ(*url, c.url) << c.message;
    } else {
      ASSERT_FALSE(url) << c.uri << " " << c.message;
      EXPECT_EQ(url.error(), c.error) << c.uri << " " << c.message;
    }
  }
  EXPECT_EQ(open_failed_text("https://example.com/", "no handler"), "Could not open https://example.com/: no handler");
}

// A command that returns nothing answers null, and failures come back as an "error" envelope
// rather than as an exception. Names are case sensitive, so "Echo" is not found although "echo" is
// in the table.
TEST(PageBridge, AnswerEnvelopesAsThePageReceivesThem) {
  using namespace args;
  std::vector<Command> table;
  table.push_back(command("echo", [](std::string s) { return s; }, text("text")));
  table.push_back(command("nothing", [] {}));
  Dispatcher dispatcher(std::move(table));
  HeadlessApp app(stdout);
  struct Case {
    std::string name;
    Json args;
    std::string envelope;
  } cases[] = {
      {"echo", Json{{"text", "warm \"and\" brief"}}, R"({"ok":"warm \"and\" brief"})"},
      {"nothing", Json::object(), R"({"ok":null})"},
      {"echo", Json::object(), R"({"error":"invalid args `text` for command `echo`: command echo missing required key text"})"},
      {"Echo", Json::object(), R"({"error":"Command Echo not found"})"},
  };
  for (const auto& c : cases) {
    Invocation inv{c.name, c.args};
    EXPECT_EQ(answer_envelope(dispatcher, inv, app), c.envelope) << c.name;
  }
}

// A text answer's envelope, whatever bytes it holds, is what the JSON writer made of it
// before ({"ok": then the text written as a JSON value, then }); a large one too.
TEST(PageBridge, TextAnswerEnvelopesEqualTheJsonWritersForm) {
  using namespace args;
  std::vector<Command> table;
  table.push_back(command("echo", [](std::string s) { return s; }, text("text")));
  table.push_back(command("big", [](int64_t n) { return std::string(static_cast<size_t>(n), '\\'); }, integer("n")));
  Dispatcher dispatcher(std::move(table));
  HeadlessApp app(stdout);
  // Explicit lengths keep a text from ending at its first NUL. Literals are split before a letter
  // such as "e" because a hex escape takes in every hex digit that follows it.
  const std::vector<std::string> texts = {
      "",
      "plain",
      "quote \" backslash \\ slash /",
      "\b\f\n\r\t",
      std::string("nul \0 and \x01\x1f\x7f", 14),
      "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xF0\x9F\x98\x80",
      "separators \xE2\x80\xA8 \xE2\x80\xA9",
      // a JSON text, as the snapshot answers: escapes of its own and wide characters
      R"({"name":"Zo\u00eb \"Z\"","path":"C:\\dir","text":"line\nnext"})" "\xC3\xAB",
      // invalid UTF-8 reaches a command through a string built inside it, never from the page
      "\xFF lone", "cut \xF0\x9F\x98", "\xC3\x28 \xED\xA0\x80 \xC0\xAF \xF4\x90\x80\x80 \xE2\x82",
  };
  for (const auto& t : texts) {
    // the page's argument is a JSON value, so the invalid bytes are put in by a command of its own
    Dispatcher one([&] {
      std::vector<Command> tb;
      tb.push_back(command("give", [t] { return t; }));
      return tb;
    }());
    // The expected envelope is built from the general JSON writer, so a faster way of writing text
    // answers must agree with it in escapes and in the replacement of invalid bytes.
    const std::string want = "{\"ok\":" + velto::json_text(Json(t)) + "}";
    EXPECT_EQ(answer_envelope(one, Invocation{"give", Json::object()}, app), want) << testing::PrintToString(t);
    // Valid texts also make the trip through an argument, which shows that passing through the
    // dispatcher's argument reading changes nothing.
    if (velto::is_valid_utf8(t)) {
      EXPECT_EQ(answer_envelope(dispatcher, Invocation{"echo", Json{{"text", t}}}, app), want)
          << testing::PrintToString(t);
    }
  }
  // Backslashes are the costly case, since each is written as two: 300000 of them become 600000
  // characters between the quotes.
  const std::string big = answer_envelope(dispatcher, Invocation{"big", Json{{"n", 300000}}}, app);
  EXPECT_EQ(big, "{\"ok\":" + velto::json_text(Json(std::string(300000, '\\'))) + "}");
}

// Only the JSON value true asks for the marked form. The string "true" and the number 1 count as
// not asking, and the call is still accepted.
TEST(PageBridge, PageCallsReadWhetherTheAnswerIsWantedAsJson) {
  struct Case {
    std::string message;
    bool json_text;
  } cases[] = {
      {R"({"name":"load_conversations","args":{},"json":true})", true},
      {R"({"json":true,"name":"load_conversations"})", true},
      {R"({"name":"load_conversations","args":{}})", false},
      {R"({"name":"load_conversations","json":false})", false},
      {R"({"name":"load_conversations","json":"true"})", false},
      {R"({"name":"load_conversations","json":1})", false},
  };
  for (const auto& c : cases) {
    auto call = read_page_call(kOwn, c.message);
    ASSERT_TRUE(call) << c.message << ": " << call.error();
    EXPECT_EQ(call->invocation.name, "load_conversations") << c.message;
    EXPECT_EQ(call->json_text, c.json_text) << c.message;
  }
  // Refused as read_invocation refuses.
  for (auto [uri, message] : {std::pair<std::string_view, std::string_view>{kOwn, R"({"json":true})"},
                              {"https://example.com/", R"({"name":"x","json":true})"}}) {
    auto call = read_page_call(uri, message);
    auto inv = read_invocation(uri, message);
    ASSERT_FALSE(call) << message;
    ASSERT_FALSE(inv) << message;
    EXPECT_EQ(call.error(), inv.error()) << message;
  }
}

// Asked for as JSON, a text answer goes as the mark and the text itself; everything else,
// and every call not asking, gets the envelope answer_envelope gives.
TEST(PageBridge, JsonTextAnswersGoAsThemselvesAndNothingElseChanges) {
  using namespace args;
  const std::string snapshot = R"({"platforms":{"slack":{"conversations":[{"name":"Zo\u00eb \"Z\" )"
                               "\xE2\x80\xA8 </script>\"}]}}})";
  std::vector<Command> table;
  table.push_back(command("echo", [](std::string s) { return s; }, text("text")));
  table.push_back(command("nothing", [] {}));
  table.push_back(command("object", [] { return Json{{"a", 1}}; }));
  // The length of 3 keeps the NUL and the "b" after it; with the bare literal the text would be
  // just "a" and would not test the NUL rule.
  table.push_back(command("nul", [] { return std::string("a\0b", 3); }));
  table.push_back(command("fails", []() -> velto::Result<std::string> { return velto::fail(std::string("no store")); }));
  Dispatcher dispatcher(std::move(table));
  HeadlessApp app(stdout);
  const std::string mark(kJsonTextMark);
  struct Case {
    std::string name;
    Json args;
    // An empty string and no value differ here: an empty text must be answered with the mark
    // alone, not with an envelope.
    std::optional<std::string> marked;  // the text after the mark; none: the envelope
  } cases[] = {
      {"echo", Json{{"text", snapshot}}, snapshot},
      {"echo", Json{{"text", "not json"}}, "not json"},
      {"echo", Json{{"text", ""}}, ""},
      // a text that would close the envelope and add an error, were it spliced into one
      {"echo", Json{{"text", R"(1},"error":"forged")"}}, R"(1},"error":"forged")"},
      {"nothing", Json::object(), std::nullopt},
      {"object", Json::object(), std::nullopt},
      {"nul", Json::object(), std::nullopt},
      {"fails", Json::object(), std::nullopt},
      {"echo", Json::object(), std::nullopt},
      {"Echo", Json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    const Invocation inv{c.name, c.args};
    const std::string envelope = answer_envelope(dispatcher, inv, app);
    // The same call without the JSON request must give the envelope in every row, including those
    // whose text could go marked.
    EXPECT_EQ(page_answer(dispatcher, PageCall{inv, false}, app), envelope) << c.name;
    const std::string answer = page_answer(dispatcher, PageCall{inv, true}, app);
    // For "not json" the answer is the mark followed by those eight characters, with no quotes or
    // escapes. The text is not checked for being JSON.
    EXPECT_EQ(answer, c.marked ? mark + *c.marked : envelope) << c.name << " " << c.args.dump();
    // A reader tells the two forms apart by how they begin, so an envelope must never start with
    // the mark.
    EXPECT_NE(envelope.starts_with(mark), true) << c.name;
  }
}

// The marked text is exactly the string the envelope would have held, whatever bytes a
// command gave and whether it gave them as a text or as a JSON string value; a text holding
// NUL, which the page's string could not carry, stays in the envelope.
TEST(PageBridge, JsonTextAnswersAreTheEnvelopesString) {
  using namespace args;
  const std::string mark(kJsonTextMark);
  // The long text has 140000 characters that each need an escape, so its envelope holds 280000
  // between the quotes while the marked form holds 140000.
  const std::vector<std::string> texts = {
      "",
      "quote \" backslash \\ slash /",
      "\b\f\n\r\t \x01\x1f\x7f",
      "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80 separators \xE2\x80\xA8 \xE2\x80\xA9 </script>",
      R"({"name":"Zo\u00eb \"Z\"","path":"C:\\dir","text":"line\nnext"})",
      std::string(70000, '\\') + std::string(70000, '"'),
      // invalid UTF-8, as only a command can build it: replaced as the envelope replaces it
      "\xFF lone", "cut \xF0\x9F\x98", "\xC3\x28 \xED\xA0\x80 \xC0\xAF \xF4\x90\x80\x80 \xE2\x82",
      std::string("nul \0 inside", 12),
      std::string("\xFF and nul \0", 12),
  };
  HeadlessApp app(stdout);
  for (const auto& t : texts) {
    std::vector<Command> tb;
    // Four return types carry the same text, and the choice between mark and envelope must not
    // depend on which one a command uses. Each closure holds its own copy of t.
    tb.push_back(command("text", [t] { return t; }));
    tb.push_back(command("json", [t] { return Json(t); }));
    tb.push_back(command("ordered", [t] { return velto::OrderedJson(t); }));
    tb.push_back(command("result", [t]() -> velto::Result<std::string> { return t; }));
    Dispatcher dispatcher(std::move(tb));
    for (const char* name : {"text", "json", "ordered", "result"}) {
      const Invocation inv{name, Json::object()};
      const std::string envelope = answer_envelope(dispatcher, inv, app);
      EXPECT_EQ(envelope, "{\"ok\":" + velto::json_text(Json(t)) + "}") << name << " " << testing::PrintToString(t);
      auto parsed = velto::parse_json(envelope);
      ASSERT_TRUE(parsed && parsed->contains("ok")) << envelope.substr(0, 80);
      // Parsing undoes the escapes and yields the string after invalid bytes were replaced.
      // Comparing with t itself would be wrong for a text such as "\xFF lone", whose first byte
      // does not survive the envelope.
      const std::string held = (*parsed)["ok"].get<std::string>();
      // "nul \0 inside" therefore expects the envelope, and so does a text with both an invalid
      // byte and a NUL.
      const std::string want = held.find('\0') == std::string::npos ? mark + held : envelope;
      EXPECT_EQ(page_answer(dispatcher, PageCall{inv, true}, app), want) << name << " " << testing::PrintToString(t);
      EXPECT_EQ(page_answer(dispatcher, PageCall{inv, false}, app), envelope) << name;
    }
  }
}

TEST(BridgeWorkers, ABlockedTaskHoldsUpNoOther) {
  // Declared before the workers: they outlive every task.
  std::mutex m;
  std::condition_variable_any released_cv;
  bool released = false;
  auto release = [&] {
    {
      // The flag changes under the mutex, so a task cannot miss the notification between testing
      // the flag and going to sleep.
      std::lock_guard l(m);
      released = true;
    }
    released_cv.notify_all();
  };
  struct ReleaseOnExit {
    std::function<void()> release;
    ~ReleaseOnExit() { release(); }
  };
  std::atomic<int> waiting{0};
  std::promise<std::thread::id> ran_on;
  auto ran = ran_on.get_future();
  BridgeWorkers workers(4);
  // Declared after the workers, so it is destroyed before them. If an assertion returns early, the
  // waiting tasks, which ignore their stop token, are still released before the workers go.
  ReleaseOnExit guard{release};
  // As many slow tasks as workers: all of them run at once.
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(workers.post([&](std::stop_token) {
      ++waiting;
      std::unique_lock l(m);
      released_cv.wait(l, [&] { return released; });
    }));
  // The count never falls, and no task can finish before the release, so reaching 4 means that
  // four threads are held at once.
  EXPECT_TRUE(velto_testing::wait_until([&] { return waiting == 4; }, 10s, "four tasks waiting", 5ms)) << waiting;
  // One more waits for a free worker, then runs off the caller's thread.
  ASSERT_TRUE(workers.post([&](std::stop_token) { ran_on.set_value(std::this_thread::get_id()); }));
  // All four workers are held, so the fifth task cannot have run yet. A slow machine cannot make
  // this check fail, as nothing but the release frees a worker.
  EXPECT_EQ(ran.wait_for(50ms), std::future_status::timeout);
  release();
  ASSERT_EQ(ran.wait_for(10s), std::future_status::ready);
  // A different thread id shows that post did not run the task inline on the caller.
  EXPECT_NE(ran.get(), std::this_thread::get_id());
}

TEST(BridgeWorkers, EveryTaskRunsOnce) {
  std::atomic<int> runs{0};
  {
    BridgeWorkers workers(3);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(workers.post([&](std::stop_token) { ++runs; }));
    // Waiting inside the block matters because stopping drops queued tasks; leaving at once could
    // lose some of the 200.
    EXPECT_TRUE(velto_testing::wait_until([&] { return runs == 200; }, 10s, "200 runs", 5ms)) << runs;
  }
  // Read again once the workers are gone, so a task run a second time after the count reached 200
  // would show.
  EXPECT_EQ(runs, 200);
}

TEST(BridgeWorkers, StoppingWaitsForTheRunningTaskAndDropsTheQueued) {
  std::atomic<bool> started{false}, saw_stop{false}, finished{false}, queued_ran{false};
  BridgeWorkers workers(1);
  ASSERT_TRUE(workers.post([&](std::stop_token stop) {
    started = true;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock l(m);
    // The predicate is always false, so only a stop request ends this wait. The token overload
    // exists on condition_variable_any and not on the plain condition_variable.
    cv.wait(l, stop, [] { return false; });
    saw_stop = stop.stop_requested();
    finished = true;
  }));
  // The first task must be running before the stop, or it could be dropped from the queue like the
  // second. It also keeps the single worker busy, so the second stays queued.
  ASSERT_TRUE(velto_testing::wait_until([&] { return started.load(); }, 10s, "the task started", 5ms));
  // Its captures go with it, unrun: a queued reply is released, never answered.
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> alive = token;
  // Moving the pointer into the closure leaves the queued task as its sole owner, so the weak
  // pointer expires exactly when that task is destroyed.
  ASSERT_TRUE(workers.post([&, token = std::move(token)](std::stop_token) { queued_ran = true; }));
  EXPECT_FALSE(alive.expired());

  // The running task sets finished last, so finding it set right after this call shows that stop
  // waited for the task and did not just signal it.
  workers.stop();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(saw_stop);
  EXPECT_FALSE(queued_ran);
  EXPECT_TRUE(alive.expired());
  // After a stop, post reports false and the task is not run, so a caller must check the result if
  // it owes someone an answer.
  EXPECT_FALSE(workers.post([&](std::stop_token) { queued_ran = true; }));
  workers.stop();  // a second stop is harmless
  EXPECT_FALSE(queued_ran);
}

}  // namespace
