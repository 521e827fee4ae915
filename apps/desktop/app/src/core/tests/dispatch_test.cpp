/*
 * Checks the Dispatcher from invocation to answer with a table of small probe commands: how
 * arguments are read from JSON, the exact error texts, how answers are written, and how the shared
 * state and its locked connection reach a function. dispatch shows whether a name was found apart
 * from the command's own result, while answer folds an unknown name into an error. Tests that need
 * state open an in-memory database and register it with the FakeApp; a function that throws under
 * the lock leaves it poisoned, and the later steps of those tests rely on that.
 */
#include "core/dispatch.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <sqlite3.h>

#include "fake_app.h"
#include "velto/db.h"

namespace {

using namespace velto_app;
using velto::Json;

using shell_testing::FakeApp;

// Shared by the tests in this program, so a test that compares them resets them first. They show
// whether a command's function ran, which an error text alone would not.
int g_state_calls = 0;
int g_store_calls = 0;
// The connection the last with_store call was given, kept for comparing addresses.
const velto::Db* g_store_seen = nullptr;

// Commands for every argument kind; each answers what it received.
Dispatcher probe_dispatcher() {
  using namespace args;
  std::vector<Command> t;
  // A command pairs a function with one reader for each parameter, in the same order; the string
  // is the key looked up in the arguments.
  t.push_back(command("take_text", [](std::string s) { return s; }, text("name")));
  t.push_back(command("take_int", [](int64_t n) { return n; }, integer("limit")));
  t.push_back(command("take_uint", [](uint64_t n) { return n; }, uinteger("limit")));
  t.push_back(command("take_small", [](uint32_t n) { return n; }, small_uint("limit")));
  // The function answers a double, so an integer argument of 3 comes back as 3.0.
  t.push_back(command("take_number", [](double x) { return x; }, number("x")));
  t.push_back(command("take_bool", [](bool b) { return b; }, boolean("flag")));
  t.push_back(command("take_list", [](std::vector<std::string> v) { return Json(v); }, text_list("items")));
  t.push_back(command("take_json", [](Json v) { return v; }, json_value("update")));
  // Answers the word "absent" for an empty optional, so the table can tell it from a JSON null
  // passed on as a value.
  t.push_back(command("take_opt_json", [](std::optional<Json> v) { return v ? *v : Json("absent"); }, opt_json_value("update")));
  // 200 is the probe's own default: seeing it in an answer means the function got no value.
  t.push_back(command("take_opt_int", [](std::optional<int64_t> n) { return n.value_or(200); }, opt_integer("limit")));
  // Hands the optional straight back: none is written as null, while an empty string stays an
  // empty string.
  t.push_back(command("take_opt_text", [](std::optional<std::string> s) { return s; }, opt_text("platform")));
  t.push_back(command("two_keys", [](std::string a, std::string b) { return a + b; }, text("first"), text("second")));
  // app_state() takes nothing from the JSON arguments; the state comes from the application
  // handle.
  t.push_back(command("with_state", [](AppState&, std::string k) { ++g_state_calls; return k; }, app_state(), text("key")));
  // Built with b first to show that a plain Json object is written with its keys sorted.
  t.push_back(command("sorted_object", [] { return Json{{"b", 1}, {"a", 2}}; }));
  // Unlike the plain object above, an OrderedJson keeps the order of insertion, so id comes out
  // before action_type.
  t.push_back(command("ordered_record", [] {
    velto::OrderedJson o;
    o["id"] = "act_1";
    o["created_by"] = "user";
    o["action_type"] = "reply";
    return o;
  }));
  // A function without a result, and the successful status below, are both answered as null.
  t.push_back(command("answers_nothing", [] {}));
  t.push_back(command("answers_status", []() -> velto::Status { return {}; }));
  // A failure the function returns reaches the caller as its bare text, without the "Command ...
  // failed" frame that a thrown one gets.
  t.push_back(command("store_failure", []() -> velto::Result<Json> { return velto::fail("get_setting: disk I/O error"); }));
  // store() locks the state's connection for the call and passes the connection itself, so the
  // function does no locking.
  t.push_back(command("with_store", [](velto::Db& db, std::string k) {
    ++g_store_calls;
    g_store_seen = &db;
    return k;
  }, store(), text("key")));
  // Throws while the dispatcher holds the lock; in boom below the function takes the lock itself.
  t.push_back(command("store_boom", [](velto::Db&) -> std::string { throw std::runtime_error("kaboom"); }, store()));
  t.push_back(command("boom", [](AppState& s) -> std::string {
    // Looks unused, but the guard must be held when the exception unwinds: that is what poisons
    // the lock.
    auto db = s.db.lock();
    throw std::runtime_error("kaboom");
  }, app_state()));
  return Dispatcher(std::move(t));
}

// One call and its expected outcome; ok decides whether want is compared with the answer or with
// the error text.
struct Case {
  const char* name;
  const char* args;  // JSON text
  const char* want;  // the answer's JSON text, or the error text
  bool ok;
};

std::string err(const char* key, const char* cmd, const std::string& cause) {
  return args::arg_error(key, cmd, cause);
}

// Runs without registered state, so the table holds only commands that need none.
TEST(Dispatch, ArgumentKindsTable) {
  auto d = probe_dispatcher();
  FakeApp app;
  // Texts are compared whole. A wrong kind of value reads "invalid type", and a number of the
  // right kind but out of range reads "invalid value": for i64, 5.0 is the first and
  // 9223372036854775808 the second. Arguments that are not an object count as having no keys, so a
  // required key is missing and an optional one is absent.
  const std::vector<Case> cases = {
      // text
      {"take_text", R"({"name":"  padded "})", R"("  padded ")", true},
      {"take_text", R"({})", "invalid args `name` for command `take_text`: command take_text missing required key name", false},
      {"take_text", R"({"name":null})", "invalid args `name` for command `take_text`: invalid type: null, expected a string", false},
      {"take_text", R"({"NAME":"x"})", "invalid args `name` for command `take_text`: command take_text missing required key name", false},
      {"take_text", R"({"name":7})", "invalid args `name` for command `take_text`: invalid type: integer `7`, expected a string", false},
      {"take_text", R"(["x"])", "invalid args `name` for command `take_text`: command take_text missing required key name", false},
      {"take_text", R"({"name":"x","state":1,"wa":2,"app":3,"extra":true})", R"("x")", true},
      // integer
      {"take_int", R"({"limit":5})", "5", true},
      {"take_int", R"({"limit":-9223372036854775808})", "-9223372036854775808", true},
      {"take_int", R"({"limit":9223372036854775807})", "9223372036854775807", true},
      {"take_int", R"({"limit":9223372036854775808})", "invalid args `limit` for command `take_int`: invalid value: integer `9223372036854775808`, expected i64", false},
      {"take_int", R"({"limit":"5"})", "invalid args `limit` for command `take_int`: invalid type: string \"5\", expected i64", false},
      {"take_int", R"({"limit":5.0})", "invalid args `limit` for command `take_int`: invalid type: floating point `5.0`, expected i64", false},
      {"take_int", R"({"limit":true})", "invalid args `limit` for command `take_int`: invalid type: boolean `true`, expected i64", false},
      // unsigned and small unsigned
      {"take_uint", R"({"limit":18446744073709551615})", "18446744073709551615", true},
      {"take_uint", R"({"limit":-1})", "invalid args `limit` for command `take_uint`: invalid value: integer `-1`, expected u64", false},
      {"take_small", R"({"limit":4294967295})", "4294967295", true},
      {"take_small", R"({"limit":4294967296})", "invalid args `limit` for command `take_small`: invalid value: integer `4294967296`, expected u32", false},
      {"take_small", R"({"limit":-1})", "invalid args `limit` for command `take_small`: invalid value: integer `-1`, expected u32", false},
      {"take_small", R"({"limit":[1]})", "invalid args `limit` for command `take_small`: invalid type: sequence, expected u32", false},
      // number, boolean
      {"take_number", R"({"x":3})", "3.0", true},
      {"take_number", R"({"x":0.25})", "0.25", true},
      {"take_number", R"({"x":"0.25"})", "invalid args `x` for command `take_number`: invalid type: string \"0.25\", expected f64", false},
      {"take_bool", R"({"flag":false})", "false", true},
      {"take_bool", R"({"flag":"true"})", "invalid args `flag` for command `take_bool`: invalid type: string \"true\", expected a boolean", false},
      {"take_bool", R"({"flag":1})", "invalid args `flag` for command `take_bool`: invalid type: integer `1`, expected a boolean", false},
      // list of text
      {"take_list", R"({"items":[]})", "[]", true},
      {"take_list", R"({"items":["a","b"]})", R"(["a","b"])", true},
      {"take_list", R"({"items":["a",1]})", "invalid args `items` for command `take_list`: invalid type: integer `1`, expected a string", false},
      {"take_list", R"({"items":"a"})", "invalid args `items` for command `take_list`: invalid type: string \"a\", expected a sequence", false},
      {"take_list", R"({"items":{}})", "invalid args `items` for command `take_list`: invalid type: map, expected a sequence", false},
      // JSON value: null is a value when required, absence when optional
      {"take_json", R"({"update":null})", "null", true},
      {"take_json", R"({"update":{"b":1,"a":[true]}})", R"({"a":[true],"b":1})", true},
      {"take_json", R"({})", "invalid args `update` for command `take_json`: command take_json missing required key update", false},
      {"take_opt_json", R"({"update":null})", R"("absent")", true},
      // optional: null and absent are the same
      {"take_opt_int", R"({"limit":null})", "200", true},
      {"take_opt_int", R"({})", "200", true},
      {"take_opt_int", R"("not an object")", "200", true},
      {"take_opt_int", R"({"limit":7})", "7", true},
      {"take_opt_int", R"({"limit":7.5})", "invalid args `limit` for command `take_opt_int`: invalid type: floating point `7.5`, expected i64", false},
      {"take_opt_text", R"({"platform":null})", "null", true},
      {"take_opt_text", R"({"platform":""})", R"("")", true},
      // the first failing parameter in declared order
      {"two_keys", R"({})", "invalid args `first` for command `two_keys`: command two_keys missing required key first", false},
      {"two_keys", R"({"second":"b"})", "invalid args `first` for command `two_keys`: command two_keys missing required key first", false},
      {"two_keys", R"({"first":"a","second":false})", "invalid args `second` for command `two_keys`: invalid type: boolean `false`, expected a string", false},
      {"two_keys", R"({"second":"b","first":"a"})", R"("ab")", true},
      // answer forms
      {"sorted_object", R"({})", R"({"a":2,"b":1})", true},
      {"ordered_record", R"({})", R"({"id":"act_1","created_by":"user","action_type":"reply"})", true},
      {"answers_nothing", R"({"anything":1})", "null", true},
      {"answers_status", R"({})", "null", true},
      {"store_failure", R"({})", "get_setting: disk I/O error", false},
  };
  for (const auto& c : cases) {
    Invocation inv{c.name, Json::parse(c.args)};
    auto got = d.dispatch(inv, app);
    // The outer layer says only that the name is known; the inner one holds the answer or the
    // error.
    ASSERT_TRUE(got) << c.name;
    if (c.ok) {
      ASSERT_TRUE(*got) << c.name << " " << c.args << ": " << got->error();
      EXPECT_EQ(**got, c.want) << c.name << " " << c.args;
    } else {
      ASSERT_FALSE(*got) << c.name << " " << c.args << " answered " << **got;
      EXPECT_EQ(got->error(), c.want) << c.name << " " << c.args;
    }
  }
}

// 18446744073709551616 is one more than the largest unsigned 64-bit value, so the parser keeps it
// as a floating point number and the error speaks of the type, not the range.
TEST(Dispatch, IntegerBeyondSixtyFourBitsIsAFloatingPointTypeError) {
  auto d = probe_dispatcher();
  FakeApp app;
  auto got = d.dispatch({"take_uint", Json::parse(R"({"limit":18446744073709551616})")}, app);
  ASSERT_TRUE(got && !*got);
  // Only the start is compared, which leaves open how the large number itself is printed.
  EXPECT_TRUE(got->error().starts_with("invalid args `limit` for command `take_uint`: invalid type: floating point `"))
      << got->error();
}

TEST(Dispatch, NamesMatchExactly) {
  auto d = probe_dispatcher();
  FakeApp app;
  // Differences in case, a trailing space or newline, a missing last letter and an empty name must
  // all fail to match.
  for (const char* name : {"Take_text", "take_text ", "TAKE_TEXT", "take_tex", "", "take_text\n"}) {
    Invocation inv{name, Json{{"name", "x"}}};
    // dispatch reports an unknown name as no result at all; answer, below, turns the same case
    // into an error text that repeats the name unchanged.
    EXPECT_FALSE(d.dispatch(inv, app)) << name;
    auto answer = d.answer(inv, app);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Command " + std::string(name) + " not found");
  }
  // The same arguments under the exact name succeed, so the refusals above come from the names.
  EXPECT_TRUE(d.answer({"take_text", Json{{"name", "x"}}}, app));
}

TEST(Dispatch, BytesPayloadIsRefusedForTheFirstJsonParameter) {
  auto d = probe_dispatcher();
  FakeApp app;
  // The last value sets bytes_payload. The empty object would otherwise give a missing-key error
  // for first, so the text below shows that the payload kind is checked earlier.
  Invocation inv{"two_keys", Json::object(), true};
  auto got = d.answer(inv, app);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), err("first", "two_keys",
                             "command two_keys expected a value for key first but the IPC call used a bytes payload"));
  // Commands without JSON arguments do not look at the body at all.
  Invocation none{"answers_nothing", Json::object(), true};
  EXPECT_EQ(d.answer(none, app).value_or(""), "null");
}

TEST(Dispatch, InjectedStateAndLockFailures) {
  auto d = probe_dispatcher();
  FakeApp app;
  g_state_calls = 0;
  // The key is valid here, so the missing state is the sole reason for the failure.
  auto unregistered = d.answer({"with_state", Json{{"key", "k"}}}, app);
  ASSERT_FALSE(unregistered);
  EXPECT_EQ(unregistered.error(), "state not registered for key `state` of command `with_state`");

  auto db = velto::Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db);
  // The handle takes ownership of the state; from here on the same dispatcher and handle can serve
  // with_state.
  ASSERT_TRUE(app.states().manage(std::make_unique<AppState>(std::move(*db))));
  EXPECT_EQ(d.answer({"with_state", Json{{"key", "k"}}}, app).value_or(""), R"("k")");
  // An argument error is answered before the function runs.
  EXPECT_FALSE(d.answer({"with_state", Json::object()}, app));
  // Of the three with_state calls, the one without state and the one without its key must not have
  // reached the function.
  EXPECT_EQ(g_state_calls, 1);

  // A function that fails inside the lock answers an error and poisons the lock.
  auto boom = d.answer({"boom", Json::object()}, app);
  ASSERT_FALSE(boom);
  // The dispatcher catches the exception and puts the command's name in front of its message.
  EXPECT_EQ(boom.error(), "Command boom failed: kaboom");
  // Taking the lock now reports the poisoning instead of handing out a connection that was in use
  // when a function failed.
  auto lock = app.states().app_state()->db.lock();
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), "poisoned lock: another task failed inside");
}

// The locked store connection: recorded as the AppState it comes from, the shared
// connection itself, held only for the call, taken after the arguments are resolved.
TEST(Dispatch, StoreConnectionArgument) {
  auto d = probe_dispatcher();
  FakeApp app;
  g_store_calls = 0;
  g_store_seen = nullptr;
  auto unregistered = d.answer({"with_store", Json{{"key", "k"}}}, app);
  ASSERT_FALSE(unregistered);
  // The key is `state`, as for with_state, although this command asks for the connection.
  EXPECT_EQ(unregistered.error(), "state not registered for key `state` of command `with_store`");

  auto db = velto::Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db);
  ASSERT_TRUE(app.states().manage(std::make_unique<AppState>(std::move(*db))));
  // Stays valid to the end of the test because the handle declared above owns the state.
  AppState& state = *app.states().app_state();
  EXPECT_EQ(d.answer({"with_store", Json{{"key", "k"}}}, app).value_or(""), R"("k")");
  EXPECT_EQ(g_store_calls, 1);
  {
    // The function got the shared connection, and the lock was released after the call.
    auto held = state.db.lock();
    ASSERT_TRUE(held);
    // The first star opens the result, the second the guard. Equal addresses mean the function
    // worked on the shared connection, not on one of its own. The block ends the guard's life
    // before store_boom needs the lock.
    EXPECT_EQ(g_store_seen, &**held);
  }

  // A function that throws answers its error and leaves the connection poisoned.
  auto boom = d.answer({"store_boom", Json::object()}, app);
  ASSERT_FALSE(boom);
  EXPECT_EQ(boom.error(), "Command store_boom failed: kaboom");
  // Asks for the flag directly, without taking the lock.
  EXPECT_TRUE(state.db.poisoned());

  // Poisoned: an argument error still comes first; otherwise the lock error, with no call.
  auto missing = d.answer({"with_store", Json::object()}, app);
  // The arguments are resolved before the lock is tried, so a bad call gets its own error even on
  // a poisoned connection.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `key` for command `with_store`: command with_store missing required key key");
  auto refused = d.answer({"with_store", Json{{"key", "k"}}}, app);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Lock error: poisoned lock: another task failed inside");
  // Ties the literal text above to the helper and constant it is made from, so the two cannot
  // drift apart unnoticed.
  EXPECT_EQ(refused.error(), lock_error(kPoisonedLock));
  // Still the single call from before the poisoning: neither refused call ran the function.
  EXPECT_EQ(g_store_calls, 1);
}

// The helper for callers that hold only the AppState: the same lock error, or fn's answer.
TEST(Dispatch, WithStoreRunsOnTheLockedConnection) {
  auto db = velto::Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db);
  AppState state(std::move(*db));
  // The lambda's Result type is also what with_store returns, so the helper can add its lock error
  // to it.
  auto ok = with_store(state, [](velto::Db& d) -> velto::Result<int> {
    // Running a real statement shows that the connection passed in is open and usable.
    if (auto r = d.exec("CREATE TABLE t (x)"); !r) return velto::fail(r.error());
    return 7;
  });
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, 7);
  // Marks the lock poisoned without throwing. The guard is a temporary that goes at the end of the
  // statement, so with_store below meets a free but poisoned lock.
  state.db.lock()->poison();
  bool ran = false;
  auto refused = with_store(state, [&](velto::Db&) -> velto::Status {
    ran = true;
    return {};
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Lock error: poisoned lock: another task failed inside");
  // The error alone would not prove that the function was skipped; the flag does.
  EXPECT_FALSE(ran);
}

}  // namespace
