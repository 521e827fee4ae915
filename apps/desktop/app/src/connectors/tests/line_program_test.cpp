// The line program on its own, against tiny shell scripts: how each request ends, told
// apart by its ending rather than by a text.
#include "connectors/line_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connectors/tests/fake_log.h"

namespace {

using namespace std::chrono_literals;
using connector_testing::within;
using connectors::line_program::Ending;
using connectors::line_program::LineProgram;
using velto::Json;

// The lines the reader handed over that were nobody's answer.
struct Seen {
  // Guards `lines`: the output callback appends to it while the test polls `has` from its own
  // thread.
  std::mutex mutex;
  std::vector<std::string> lines;
  bool has(const std::string& line) {
    std::lock_guard lock(mutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// Starts `sh -c script` and returns null if that fails, so the caller has to check. The output
// callback holds its own share of `seen`, which keeps the list alive for as long as the callback
// exists.
std::unique_ptr<LineProgram> start(const std::string& script, std::shared_ptr<Seen> seen) {
  auto started = LineProgram::start({
      .program = "sh",
      .args = {"-c", script},
      .log_target = "line_program_test",
      .who = "test:",
      .exited = "the program exited",
      .on_output =
          [seen](connectors::line_program::Waiters& waiters, std::string_view line) {
            auto parsed = velto::parse_json(line);
            // A line that is not JSON, such as "ready", or that is JSON but no answer, gives
            // nothing here and ends up in `seen`.
            auto answer = parsed ? connectors::line_program::answer_of(*parsed, "no error text") : std::nullopt;
            // Handed over whatever its id; an answer with id 99 that nobody waits for goes this
            // way too and is not added to `seen`.
            if (answer) return waiters.deliver(answer->first, std::move(answer->second));
            std::lock_guard lock(seen->mutex);
            seen->lines.emplace_back(line);
          },
      .on_error = [](std::string_view) {},
  });
  EXPECT_TRUE(started) << (started ? "" : started.error().cause);
  return started ? std::move(*started) : nullptr;
}

std::string show(const velto::Result<Json>& r) { return r ? "ok: " + r->dump() : "error: " + r.error(); }

TEST(LineProgram, HowARequestEnds) {
  struct Case {
    std::string name;
    std::string script;  // says "ready" once it is set to take the request
    Ending ending;
    std::string answer_or_cause;
    bool running_after;
    // Only a request that is never answered waits out its limit.
    std::chrono::milliseconds limit = 10s;
  };
  // The refusal repeats the `exited` text word for word, so just the ending tells it from a real
  // exit. `cat >/dev/null` keeps a script alive with its input open. The script that closes its
  // input lives on as `sleep 30`, yet counts as not running once the write has failed. A timeout
  // alone leaves the program running.
  const std::vector<Case> cases = {
      {"answers its own id past one nobody asked for",
       R"(echo ready; read l; echo '{"id":99,"ok":true,"result":"other"}'; echo '{"id":1,"ok":true,"result":"mine"}'; cat >/dev/null)",
       Ending::Answered, R"(ok: "mine")", true},
      {"refuses in the words of a program that went",
       R"(echo ready; read l; echo '{"id":1,"ok":false,"error":"the program exited"}'; cat >/dev/null)", Ending::Answered,
       "error: the program exited", true},
      {"exits with the request unanswered", "echo ready; read l; exit 0", Ending::Exited, "the program exited", false},
      {"closed its input before the request", "exec 0<&-; echo ready; exec sleep 30", Ending::WriteFailed,
       "Broken pipe", false},
      {"reads and never answers", "echo ready; cat >/dev/null", Ending::TimedOut, "", true, 300ms},
  };
  for (const auto& c : cases) {
    auto seen = std::make_shared<Seen>();
    auto program = start(c.script, seen);
    ASSERT_TRUE(program) << c.name;
    // Without this wait the request could be written before the script has closed its input, and
    // the broken pipe case would depend on timing.
    ASSERT_TRUE(within(10s, [&] { return seen->has("ready"); })) << c.name;
    auto done = program->exchange(Json{{"action", "ask"}}, c.limit);
    EXPECT_EQ(done.ending, c.ending) << c.name;
    EXPECT_EQ(c.ending == Ending::Answered ? show(done.answer) : done.cause, c.answer_or_cause) << c.name;
    // True where the request went out and no answer came back; a failed write does not count,
    // since the request was not delivered.
    EXPECT_EQ(done.unanswered(), c.ending == Ending::Exited || c.ending == Ending::TimedOut) << c.name;
    // Polled, because an exit may be noticed a little after the exchange has returned.
    EXPECT_TRUE(within(10s, [&] { return program->running() == c.running_after; })) << c.name;
    if (!c.running_after) {
      // A later request on a stopped program gets its own ending rather than a repeat of the first
      // one.
      EXPECT_EQ(program->exchange(Json{{"action", "ask"}}, 10s).ending, Ending::NotRunning) << c.name;
    }
    // Some scripts are still waiting for input here, so each program is ended before the next case
    // starts.
    program->end();
  }
}

// Each ending in the owner's words; an answer, the program's own refusal included, as it came.
TEST(LineProgram, TheFailuresInTheOwnersWords) {
  using connectors::line_program::Outcome;
  const connectors::line_program::Names names{.program = "the helper", .written = "its input"};
  struct Case {
    Outcome done;
    std::string want;
  };
  // Each outcome is ending, answer, cause. The cause follows a prefix for the two write failures
  // and stands alone for an exit; a timeout and a lost connection are worded from the program's
  // name without one.
  const std::vector<Case> cases = {
      {{Ending::Answered, Json("yes")}, R"(ok: "yes")"},
      {{Ending::Answered, velto::fail(std::string("no such thing"))}, "error: no such thing"},
      {{Ending::NotRunning}, "error: the helper is not running"},
      {{Ending::Unwritable, Json(nullptr), "invalid UTF-8"}, "error: Failed to serialize request: invalid UTF-8"},
      {{Ending::WriteFailed, Json(nullptr), "Broken pipe"}, "error: Failed to write to its input: Broken pipe"},
      {{Ending::TimedOut}, "error: the helper timed out after 2s"},
      {{Ending::Exited, Json(nullptr), "the helper exited"}, "error: the helper exited"},
      {{Ending::Disconnected}, "error: the helper disconnected"},
  };
  for (const auto& c : cases) {
    // The limit of 2500 ms is reported as "2s": whole seconds, cut off rather than rounded up.
    EXPECT_EQ(show(connectors::line_program::answer_or_failure(c.done, names, 2500ms)), c.want);
  }
}

}  // namespace
