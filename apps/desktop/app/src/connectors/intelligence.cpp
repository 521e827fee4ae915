/*
 * Turns typed requests into JSON, hands them to the separate velto-intelligence program and turns
 * its answer back into typed records. draft, match_person and triage all pass through typed_run,
 * which writes the input with to_json, has run_action find the program and run it once, then
 * parses the answer and checks it with the reader for that record. The first fault at any stage
 * ends the call and comes back as error text, so a caller gets a complete record or none.
 */
#include "connectors/intelligence.h"

#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "paths.h"
#include "velto/json_describe.h"
#include "velto/process.h"
#include "velto/text.h"

#ifndef VELTO_INTELLIGENCE_DEVELOPMENT_PATH
// The build can define this on the compiler command line; the fallback keeps the file compiling
// when it does not.
#define VELTO_INTELLIGENCE_DEVELOPMENT_PATH ""
#endif

namespace connectors::intelligence {

using velto::fail;
using velto::Json;
using velto::OrderedJson;
using velto::Result;

namespace {

// An absent value leaves the key out altogether rather than writing null. A value that is present
// but empty is still written, as "".
void put(OrderedJson& o, const char* key, const OptText& v) {
  if (v) o[key] = *v;
}

OrderedJson texts(const std::vector<std::string>& v) {
  OrderedJson a = OrderedJson::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

// With an error_code, a path that cannot be examined counts as not existing instead of throwing.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// For the time-out text: 120000 ms reads "120s", 1500 ms reads "1500ms".
std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{}s", limit.count() / 1000);
  return fmt::format("{}ms", limit.count());
}

// Reading the program's answers: each error names the fault as a JSON reader would.
Result<std::string> read_text(const Json& o, const char* key) {
  // An absent key and a wrong type give different errors. A null value is present, so it is
  // reported as a wrong type, not as a missing field.
  auto it = o.find(key);
  if (it == o.end()) return fail(fmt::format("missing field `{}`", key));
  if (!it->is_string()) return fail(fmt::format("invalid type: {}, expected a string", velto::describe(*it)));
  return it->get<std::string>();
}

Result<int64_t> read_i64(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return fail(fmt::format("missing field `{}`", key));
  // Unsigned numbers are tested first because is_number_integer is true for them as well. Without
  // the range check, 9223372036854775808 would turn into a negative number.
  if (it->is_number_unsigned()) {
    auto u = it->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return fail(fmt::format("invalid value: integer `{}`, expected i64", u));
    return static_cast<int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  // Fractions and floats land here, 3.0 included: nothing is rounded to an integer.
  return fail(fmt::format("invalid type: {}, expected i64", velto::describe(*it)));
}

// `name` only serves the error text; the check itself is that the value is a JSON object.
velto::Status expect_struct(const Json& v, std::string_view name) {
  if (v.is_object()) return {};
  return fail(fmt::format("invalid type: {}, expected struct {}", velto::describe(v), name));
}

// Evaluates `expr` once, returns its error from the enclosing function, or else declares `var`
// with the value. VELTO_TRY(id, …) declares both id_r and id, so names must differ within a scope,
// and since it expands to several statements it cannot be the body of an `if` without braces.
#define VELTO_TRY(var, expr)                       \
  auto var##_r = (expr);                           \
  if (!var##_r) return fail(std::move(var##_r.error())); \
  auto var = std::move(*var##_r)

Result<DraftOutput> read_draft(const Json& v) {
  if (auto st = expect_struct(v, "DraftOutput"); !st) return fail(st.error());
  VELTO_TRY(id, read_text(v, "conversationId"));
  VELTO_TRY(platform, read_text(v, "platform"));
  VELTO_TRY(reply, read_text(v, "reply"));
  return DraftOutput{id, platform, reply};
}

Result<MatchPersonOutput> read_match(const Json& v) {
  if (auto st = expect_struct(v, "MatchPersonOutput"); !st) return fail(st.error());
  VELTO_TRY(candidate, read_i64(v, "candidateId"));
  VELTO_TRY(confidence, read_i64(v, "confidence"));
  std::string reason;
  // The one optional field: when absent it stays "", but when present it must be a string, so null
  // fails the whole record.
  if (v.contains("reason")) {
    VELTO_TRY(r, read_text(v, "reason"));
    reason = std::move(r);
  }
  return MatchPersonOutput{candidate, confidence, reason};
}

// All five fields are required. `priority` is accepted as any text and not compared with a list of
// known values.
Result<TriageOutput> read_triaged(const Json& v) {
  if (auto st = expect_struct(v, "TriageOutput"); !st) return fail(st.error());
  VELTO_TRY(id, read_text(v, "conversationId"));
  VELTO_TRY(platform, read_text(v, "platform"));
  VELTO_TRY(priority, read_text(v, "priority"));
  VELTO_TRY(summary, read_text(v, "summary"));
  VELTO_TRY(suggested, read_text(v, "suggestedAction"));
  return TriageOutput{id, platform, priority, summary, suggested};
}

// Returns a pointer into `o`, not a copy, so `o` must stay alive and unchanged while it is used.
// Here that holds because typed_run keeps the parsed answer until its reader has returned.
Result<const Json*> read_array(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return fail(fmt::format("missing field `{}`", key));
  if (!it->is_array()) return fail(fmt::format("invalid type: {}, expected a sequence", velto::describe(*it)));
  return &*it;
}

Result<BriefingOutput> read_briefing(const Json& v) {
  if (auto st = expect_struct(v, "BriefingOutput"); !st) return fail(st.error());
  BriefingOutput b;
  VELTO_TRY(headline, read_text(v, "headline"));
  b.headline = std::move(headline);
  // Taken as the program states it; it is not compared with the number of entries in `triaged`.
  VELTO_TRY(count, read_i64(v, "attentionCount"));
  b.attention_count = count;
  VELTO_TRY(items, read_array(v, "actionItems"));
  // One bad entry, here or in `triaged` below, fails the whole briefing; no shortened list is
  // returned.
  for (const auto& item : *items) {
    if (!item.is_string()) return fail(fmt::format("invalid type: {}, expected a string", velto::describe(item)));
    b.action_items.push_back(item.get<std::string>());
  }
  VELTO_TRY(triaged, read_array(v, "triaged"));
  for (const auto& t : *triaged) {
    VELTO_TRY(entry, read_triaged(t));
    b.triaged.push_back(std::move(entry));
  }
  return b;
}

#undef VELTO_TRY

// The one routine behind the three typed actions.
template <class Out, class In, class Read>
Result<Out> typed_run(std::string_view action, const In& input, std::chrono::milliseconds limit,
                      std::string_view parse_what, Read read) {
  std::string text;
  // An exception while the record is built or written as text becomes an ordinary error result,
  // like the other failures of this function.
  try {
    text = velto::json_text(to_json(input));
  } catch (const std::exception& e) {
    return fail(fmt::format("Failed to serialize input: {}", e.what()));
  }
  auto out = run_action(action, text, limit);
  if (!out) return fail(std::move(out.error()));
  auto parsed = velto::parse_json(*out);
  if (!parsed) return fail(fmt::format("Failed to parse {} output: {}", parse_what, parsed.error()));
  // The program can report its own failure as {"error": "…"}, and that text is passed on without a
  // prefix. This has to come before the reader, which would report a missing field instead. An
  // "error" that is not a string is ignored here and left to the reader.
  if (parsed->is_object()) {
    if (auto e = parsed->find("error"); e != parsed->end() && e->is_string()) return fail(e->get<std::string>());
  }
  // `read` must be the reader that yields Out; each of the three callers at the end passes the
  // matching pair.
  auto record = read(*parsed);
  if (!record) return fail(fmt::format("Failed to parse {} output: {}", parse_what, record.error()));
  return std::move(*record);
}

}  // namespace

OrderedJson to_json(const MessageInput& m) {
  OrderedJson o = OrderedJson::object();
  put(o, "sender", m.sender);
  o["text"] = m.text;
  put(o, "timestamp", m.timestamp);
  return o;
}

OrderedJson to_json(const ConversationInput& c) {
  OrderedJson o = OrderedJson::object();
  o["platform"] = c.platform;
  o["conversationId"] = c.conversation_id;
  o["name"] = c.name;
  // Tests whether a value is there, not whether it is true: a known false is written as false, an
  // unknown one is left out.
  if (c.is_dm) o["isDm"] = *c.is_dm;
  if (c.unread_count) o["unreadCount"] = *c.unread_count;
  put(o, "lastMessage", c.last_message);
  // An absent list writes no key, while a list that is present but empty writes "messages": [].
  if (c.messages) {
    OrderedJson a = OrderedJson::array();
    for (const auto& m : *c.messages) a.push_back(to_json(m));
    o["messages"] = std::move(a);
  }
  put(o, "lastActivityAt", c.last_activity_at);
  return o;
}

OrderedJson to_json(const DraftInput& d) {
  OrderedJson o = OrderedJson::object();
  o["conversation"] = to_json(d.conversation);
  put(o, "context", d.context);
  put(o, "instruction", d.instruction);
  put(o, "tone", d.tone);
  put(o, "signature", d.signature);
  return o;
}

OrderedJson to_json(const TriageInput& t) {
  OrderedJson o = OrderedJson::object();
  // Starts as an array so that "conversations" is [] and not null when there are none.
  OrderedJson a = OrderedJson::array();
  for (const auto& c : t.conversations) a.push_back(to_json(c));
  o["conversations"] = std::move(a);
  put(o, "context", t.context);
  return o;
}

OrderedJson to_json(const MatchPersonInput& m) {
  OrderedJson person = OrderedJson::object();
  person["name"] = m.person.name;
  put(person, "platform", m.person.platform);
  put(person, "handle", m.person.handle);
  put(person, "context", m.person.context);
  OrderedJson candidates = OrderedJson::array();
  for (const auto& c : m.candidates) {
    OrderedJson o = OrderedJson::object();
    o["id"] = c.id;
    o["name"] = c.name;
    if (!c.emails.empty()) o["emails"] = texts(c.emails);
    put(o, "organization", c.organization);
    if (!c.socials.empty()) o["socials"] = texts(c.socials);
    candidates.push_back(std::move(o));
  }
  OrderedJson o = OrderedJson::object();
  o["person"] = std::move(person);
  o["candidates"] = std::move(candidates);
  return o;
}

// Uses the same keys that read_draft expects, so a record written here can be read back; change
// both together.
OrderedJson to_json(const DraftOutput& d) {
  return OrderedJson{{"conversationId", d.conversation_id}, {"platform", d.platform}, {"reply", d.reply}};
}

// Likewise mirrors read_briefing and read_triaged, key for key.
OrderedJson to_json(const BriefingOutput& b) {
  OrderedJson triaged = OrderedJson::array();
  for (const auto& t : b.triaged) {
    triaged.push_back(OrderedJson{{"conversationId", t.conversation_id},
                                  {"platform", t.platform},
                                  {"priority", t.priority},
                                  {"summary", t.summary},
                                  {"suggestedAction", t.suggested_action}});
  }
  return OrderedJson{{"headline", b.headline},
                     {"attentionCount", b.attention_count},
                     {"actionItems", texts(b.action_items)},
                     {"triaged", std::move(triaged)}};
}

fs::path find_program(const fs::path& development, const std::optional<fs::path>& executable_dir,
                      const fs::path& base) {
  if (!development.empty() && path_exists(development)) return development;
  if (executable_dir) {
    fs::path beside = *executable_dir / kProgramName;
    if (path_exists(beside)) return beside;
  }
  // Returned without a check so that the caller always has a path to name in its error; run_action
  // tests it before use.
  return base / "bin" / kProgramName;
}

fs::path binary_path() {
  std::error_code ec;
  // The link leads to the running executable whatever the working directory is. If it cannot be
  // read, `dir` stays unset and find_program skips that place.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  std::optional<fs::path> dir;
  if (!ec && !self.empty()) dir = self.parent_path();
  return find_program(VELTO_INTELLIGENCE_DEVELOPMENT_PATH, dir, velto_app::velto_home());
}

// Answers for existence at this moment only; run_action looks the program up again for itself.
bool is_available() { return path_exists(binary_path()); }

std::string not_found_text(const fs::path& path) {
  return fmt::format("velto-intelligence binary not found at {}. Run: cmake --build build --target velto-intelligence",
                     path.string());
}

Result<std::string> run_action(std::string_view action, const std::string& input, std::chrono::milliseconds limit) {
  const fs::path program = binary_path();
  // Tested before the start so that a missing program gives the text with the build command rather
  // than a process error.
  if (!path_exists(program)) return fail(not_found_text(program));
  // An answer is one JSON record: past these sizes the program is ended rather than buffered.
  velto::ProcessSpec spec{.program = program.string(), .args = {std::string(action)}, .input = input,
                          .timeout = limit, .max_out = size_t{16} << 20, .max_err = size_t{1} << 20,
                          .end_group_on_exit = true};
  // The limits come to 16 << 20 = 16777216 bytes (16 MiB) of standard output and 1 << 20 = 1048576
  // bytes (1 MiB) of standard error.
  auto out = velto::run_process(spec);
  if (!out) return fail(fmt::format("Failed to run velto-intelligence: {}", out.error()));
  // Size and time come before the exit code, since a run ended for either reason may also carry a
  // failing status, which would hide the cause.
  if (out->output_too_large) return fail(std::string("velto-intelligence output too large"));
  if (out->timed_out) return fail(fmt::format("velto-intelligence timed out after {}", limit_text(limit)));
  if (out->exit_code != 0) {
    // A signal is named in preference to the exit code, as in "exited with signal: 9: …".
    std::string status = out->signal ? fmt::format("signal: {}", out->signal)
                                     : fmt::format("exit status: {}", out->exit_code);
    return fail(fmt::format("velto-intelligence exited with {}: {}", status, velto::lossy_utf8(out->err)));
  }
  // Standard output is held to strict UTF-8 because it is data to be parsed; standard error above
  // is only shown, so bad bytes there are replaced.
  if (!velto::is_valid_utf8(out->out)) {
    return fail(std::string("Invalid UTF-8 output: stream did not contain valid UTF-8"));
  }
  return std::move(out->out);
}

// "match_person" is the action sent to the program; "match" appears only in parse errors, such as
// "Failed to parse match output: missing field `candidateId`".
Result<MatchPersonOutput> match_person(const MatchPersonInput& input, std::chrono::milliseconds limit) {
  return typed_run<MatchPersonOutput>("match_person", input, limit, "match", read_match);
}

Result<DraftOutput> draft(const DraftInput& input, std::chrono::milliseconds limit) {
  return typed_run<DraftOutput>("draft", input, limit, "draft", read_draft);
}

// The answer is one briefing over all the conversations; the results for single ones sit in its
// `triaged` list.
Result<BriefingOutput> triage(const TriageInput& input, std::chrono::milliseconds limit) {
  return typed_run<BriefingOutput>("triage", input, limit, "triage", read_briefing);
}

Json intelligence_status() { return Json{{"available", is_available()}}; }

}  // namespace connectors::intelligence
