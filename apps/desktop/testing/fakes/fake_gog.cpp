// A stand-in for the Google command-line tool, for tests. Appends its arguments as one JSON
// line ({"argv": [...]}) to $VELTO_FAKE_GOG_LOG, then answers from the first rule of
// $VELTO_FAKE_GOG_SCRIPT (a JSON array) whose "argv" equals its arguments, or begins them
// when the rule says "prefix": true. A rule's keys, all optional:
//   "wait_for": a path; the answer waits (up to 60 s) until it exists
//   "sleep_ms": a pause before answering
//   "stdout" / "stdout_hex" / "stderr": texts written (hex: raw bytes)
//   "stdout_filler" / "stderr_filler": that many more bytes of "x" after the text
//   "flood": "stdout" or "stderr": that stream is written without end
//   "grandchild_ms": a grandchild keeps standard output open this long after the exit
//   "holder_ms": a child keeps both output streams open this long after the exit
//   "after_ms": a pause after the output (a send that went out, then a hang)
//   "ignore_term": SIGTERM is ignored
//   "signal": after the output, the fake ends itself with this signal
//   "exit": the exit code (default 0)
//   "gate": {"dir", "at_once", "total"}: the runs of the rules naming that folder count
//     themselves in its "count.json" ({"running", "started", "peak"}, under a lock) from
//     their start to their exit, and each waits (up to 60 s) before answering until
//     "at_once" of them run together or "total" have started
// A call is parsed as gog parses it first, and a usage error is gog's, on standard error with
// status 2, before any rule: only the commands below and only the flags each accepts (root
// flags before or after the subcommand, "--flag=value" or "--flag value", short flags, command
// aliases); "unknown flag --x" for any other flag. A send or a draft that names both the
// message replied to and the thread is refused too, and so is an answer to an event that the
// rule's "event" (a Calendar event) shows one cannot answer. The rules see the arguments as
// they came. `version` and `--version` are answered by a rule that names them in "argv", else
// with $VELTO_FAKE_GOG_VERSION (default 0.37.0). No rule: exit 2 with "fake gog: no rule".
// Run under the name "zsh" (a link), the fake stands in for a login shell and answers from the
// rules alone.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

void write_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t w = ::write(fd, s.data() + off, s.size() - off);
    if (w <= 0) return;
    off += static_cast<size_t>(w);
  }
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// gog's command line, as its parser reads it.
struct Flag {
  std::vector<std::string> names;  // long names; the first is the one gog documents
  char short_name = 0;
  bool value = false;  // takes a value; else a bool
};

struct Command {
  std::vector<std::string> names;  // the name, then its aliases
  std::vector<Flag> flags;
  std::vector<std::string> required, optional;  // positionals
  std::vector<Command> children;
};

Flag text(std::vector<std::string> names, char short_name = 0) { return {std::move(names), short_name, true}; }
Flag boolean(std::vector<std::string> names, char short_name = 0) { return {std::move(names), short_name, false}; }

std::vector<Flag> send_flags(bool draft) {
  std::vector<Flag> f = {text({"to"}),
                         text({"cc"}),
                         text({"bcc"}),
                         text({"subject"}),
                         text({"body"}),
                         text({"body-file"}),
                         text({"body-html"}),
                         text({"body-html-file"}),
                         text({"reply-to-message-id", "in-reply-to"}),
                         text({"thread-id"}),
                         boolean({"reply-all"}),
                         text({"reply-to"}),
                         text({"attach"}),
                         text({"from"}),
                         boolean({"quote"})};
  if (draft) {
    f.push_back(boolean({"auto-from-addressed-alias"}));
  } else {
    f.insert(f.end(), {boolean({"signature"}), text({"signature-from"}), text({"signature-file"}), boolean({"track"}),
                       boolean({"track-split"})});
  }
  return f;
}

const Command& gog_commands() {
  static const Command root = {
      {"gog"},
      {text({"account", "acct"}, 'a'), boolean({"json", "machine"}, 'j'), boolean({"plain"}, 'p'), text({"client"}),
       text({"home"}), text({"color"}), text({"access-token"}), text({"enable-commands"}),
       text({"enable-commands-exact"}), text({"disable-commands"}), boolean({"gmail-no-send"}), boolean({"readonly"}),
       boolean({"wrap-untrusted"}), boolean({"results-only"}), text({"select"}), boolean({"dry-run"}, 'n'),
       boolean({"force"}, 'y'), boolean({"no-input"}), boolean({"verbose"}, 'v'), boolean({"version"})},
      {},
      {},
      {{{"auth"},
        {},
        {},
        {},
        {{{"list"}, {boolean({"check"}), text({"timeout"})}, {}, {}, {}},
         {{"add"},
          {boolean({"manual"}), boolean({"remote"}), text({"step"}), text({"listen-addr"}), text({"redirect-host"}),
           text({"redirect-uri"}), text({"auth-url"}), text({"timeout"}), boolean({"force-consent"}), text({"services"}),
           text({"drive-scope"}), text({"gmail-scope"}), text({"extra-scopes"})},
          {"email"},
          {},
          {}}}},
       {{"gmail"},
        {},
        {},
        {},
        {{{"search", "find", "query", "ls", "list"},
          {text({"max", "limit"}), text({"page", "cursor"}), boolean({"all", "all-pages", "allpages"}),
           boolean({"fail-empty"}), boolean({"count"}), boolean({"oldest"}), text({"timezone"}, 'z'), boolean({"local"}),
           text({"from-contact"})},
          {"query"},
          {},
          {}},
         {{"thread"},
          {},
          {},
          {},
          {{{"get", "info", "show"},
            {boolean({"full"}), boolean({"download"}), text({"out-dir"}), boolean({"sanitize-content"}),
             boolean({"use-indexed-attachment-ids"})},
            {"threadId"},
            {},
            {}}}},
         {{"get", "info", "show"},
          {text({"format"}), text({"headers"}), boolean({"sanitize-content"}), boolean({"use-indexed-attachment-ids"})},
          {"messageId"},
          {},
          {}},
         {{"send"}, send_flags(false), {}, {}, {}},
         {{"drafts"}, {}, {}, {}, {{{"create", "add", "new"}, send_flags(true), {}, {}, {}}}}}},
       {{"calendar"},
        {},
        {},
        {},
        {{{"events", "list", "ls"},
          {text({"from"}), text({"to"}), text({"max", "limit"}), text({"page", "cursor"}), boolean({"all-pages"}),
           boolean({"today"}), boolean({"tomorrow"}), boolean({"week"}), text({"days"}), text({"query"}),
           text({"timezone", "tz"})},
          {},
          {"calendarId"},
          {}},
         {{"create", "add", "new"},
          {text({"summary"}), text({"from"}), text({"to"}), text({"description"}), text({"location"}),
           text({"attendees"}), boolean({"all-day"}), text({"send-updates"}), boolean({"with-meet"}),
           text({"timezone"}), text({"rrule"}), text({"reminder"})},
          {"calendarId"},
          {},
          {}},
         {{"respond", "rsvp", "reply"}, {text({"status"}), text({"comment"})}, {"calendarId", "eventId"}, {}, {}}}},
       {{"version"}, {}, {}, {}, {}}}};
  return root;
}

struct Call {
  std::vector<std::string> path;  // the commands' own names
  std::map<std::string, std::vector<std::string>> flags;  // by documented name; a bool's value is "true"
  std::vector<std::string> positionals;
  bool has(const std::string& name) const {
    auto it = flags.find(name);
    return it != flags.end() && std::any_of(it->second.begin(), it->second.end(), [](auto& v) { return !v.empty(); });
  }
  bool is(std::initializer_list<std::string> want) const { return std::equal(path.begin(), path.end(), want.begin(), want.end()); }
};

// A usage error is the text gog prints; else the call as gog read it.
std::variant<Call, std::string> parse(const std::vector<std::string>& args) {
  Call call;
  std::vector<const Command*> chain = {&gog_commands()};
  auto find_long = [&](std::string_view name) -> const Flag* {
    for (auto c = chain.rbegin(); c != chain.rend(); ++c) {
      for (const auto& f : (*c)->flags) {
        if (std::find(f.names.begin(), f.names.end(), name) != f.names.end()) return &f;
      }
    }
    return nullptr;
  };
  auto find_short = [&](char name) -> const Flag* {
    for (auto c = chain.rbegin(); c != chain.rend(); ++c) {
      for (const auto& f : (*c)->flags) {
        if (f.short_name == name) return &f;
      }
    }
    return nullptr;
  };
  auto missing_value = [](const Flag& f) { return "--" + f.names[0] + ": expected string value but got \"EOL\" (EOL)"; };
  bool only_positionals = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!only_positionals && a == "--") {
      only_positionals = true;
    } else if (!only_positionals && a.starts_with("--")) {
      const size_t eq = a.find('=');
      const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const Flag* f = find_long(name);
      if (!f) return "unknown flag --" + name;
      std::string value = "true";
      if (eq != std::string::npos) {
        value = a.substr(eq + 1);
      } else if (f->value) {
        if (i + 1 == args.size()) return missing_value(*f);
        value = args[++i];
      }
      call.flags[f->names[0]].push_back(value);
    } else if (!only_positionals && a.size() > 1 && a[0] == '-') {
      // A cluster of short flags; one that takes a value takes the rest, else the next argument.
      for (size_t j = 1; j < a.size(); ++j) {
        const Flag* f = find_short(a[j]);
        if (!f) return std::string("unknown flag -") + a[j];
        if (!f->value) {
          call.flags[f->names[0]].push_back("true");
          continue;
        }
        std::string value = a.substr(j + 1);
        if (value.empty()) {
          if (i + 1 == args.size()) return missing_value(*f);
          value = args[++i];
        }
        call.flags[f->names[0]].push_back(value);
        break;
      }
    } else if (!chain.back()->children.empty()) {
      const auto& children = chain.back()->children;
      auto child = std::find_if(children.begin(), children.end(), [&](const Command& c) {
        return std::find(c.names.begin(), c.names.end(), a) != c.names.end();
      });
      if (child == children.end()) return "unexpected argument " + a;
      chain.push_back(&*child);
      call.path.push_back(child->names[0]);
    } else {
      const Command& leaf = *chain.back();
      if (call.positionals.size() == leaf.required.size() + leaf.optional.size()) return "unexpected argument " + a;
      call.positionals.push_back(a);
    }
  }
  if (call.has("version")) return call;  // gog answers --version whatever else the line holds
  const Command& last = *chain.back();
  if (!last.children.empty()) {
    std::string names;
    for (const auto& c : last.children) names += (names.empty() ? "\"" : ", \"") + c.names[0] + "\"";
    return "expected one of " + names;
  }
  if (call.positionals.size() < last.required.size()) {
    return "expected \"<" + last.required[call.positionals.size()] + ">\"";
  }
  return call;
}

// gog's own usage errors once it started: a send or a draft that names both the message and the
// thread, an answer to an event one may not answer.
std::optional<std::string> refused(const Call& call, const json& rule) {
  if ((call.is({"gmail", "send"}) || call.is({"gmail", "drafts", "create"})) && call.has("reply-to-message-id") &&
      call.has("thread-id")) {
    return "use only one of --reply-to-message-id or --thread-id";
  }
  if (!call.is({"calendar", "respond"}) || !rule.contains("event")) return std::nullopt;
  const json attendees = rule["event"].value("attendees", json::array());
  if (!attendees.is_array() || attendees.empty()) return "event has no attendees";
  auto self = std::find_if(attendees.begin(), attendees.end(),
                           [](const json& a) { return a.is_object() && a.value("self", false); });
  if (self == attendees.end()) return "you are not an attendee of this event";
  if (self->value("organizer", false)) return "cannot respond to your own event (you are the organizer)";
  return std::nullopt;
}

std::string fake_version() {
  const char* v = std::getenv("VELTO_FAKE_GOG_VERSION");
  return v ? v : "0.37.0";
}

bool matches(const json& rule, const std::vector<std::string>& args) {
  if (!rule.contains("argv")) return true;
  auto want = rule["argv"].get<std::vector<std::string>>();
  if (rule.value("prefix", false)) {
    return want.size() <= args.size() && std::equal(want.begin(), want.end(), args.begin());
  }
  return want == args;
}

// The gate's count, changed under an exclusive lock on its folder's "lock" file; the count
// as it is after the change.
json change_count(const std::string& dir, int running, int started) {
  const std::string lock_path = dir + "/lock", count_path = dir + "/count.json";
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  json count = {{"running", 0}, {"started", 0}, {"peak", 0}};
  {
    std::ifstream in(count_path);
    if (auto read = json::parse(in, nullptr, false); read.is_object()) count = read;
  }
  if (running != 0 || started != 0) {
    count["running"] = count["running"].get<int>() + running;
    count["started"] = count["started"].get<int>() + started;
    count["peak"] = std::max(count["peak"].get<int>(), count["running"].get<int>());
    std::ofstream(count_path + ".new") << count.dump();
    std::rename((count_path + ".new").c_str(), count_path.c_str());
  }
  if (lock >= 0) ::close(lock);  // and with it the lock
  return count;
}

// Counted in from here to the process's exit.
struct GateEntry {
  std::string dir;
  explicit GateEntry(const json& gate) : dir(gate["dir"].get<std::string>()) {
    change_count(dir, 1, 1);
    const int at_once = gate.value("at_once", 1), total = gate.value("total", 1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (json c = change_count(dir, 0, 0);
         c["running"].get<int>() < at_once && c["started"].get<int>() < total && std::chrono::steady_clock::now() < deadline;
         c = change_count(dir, 0, 0)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~GateEntry() { change_count(dir, -1, 0); }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (const char* log = std::getenv("VELTO_FAKE_GOG_LOG")) {
    std::ofstream(log, std::ios::app) << json{{"argv", args}}.dump(-1, ' ', false, json::error_handler_t::replace)
                                      << "\n";
  }
  std::optional<Call> call;
  if (std::string_view(argv[0]).substr(std::string_view(argv[0]).rfind('/') + 1) != "zsh") {
    auto parsed = parse(args);
    if (const auto* error = std::get_if<std::string>(&parsed)) {
      write_all(2, *error + "\n");
      return 2;
    }
    call = std::get<Call>(std::move(parsed));
    if (auto why = refused(*call, json::object())) {
      write_all(2, *why + "\n");
      return 2;
    }
  }
  const bool version = call && (call->has("version") || call->is({"version"}));
  json rules = json::array();
  if (const char* script = std::getenv("VELTO_FAKE_GOG_SCRIPT")) {
    std::ifstream in(script);
    std::stringstream text;
    text << in.rdbuf();
    rules = json::parse(text.str(), nullptr, false);
    if (!rules.is_array()) rules = json::array();
  }
  for (const auto& rule : rules) {
    if ((version && !rule.contains("argv")) || !matches(rule, args)) continue;
    if (auto why = call ? refused(*call, rule) : std::nullopt) {
      write_all(2, *why + "\n");
      return 2;
    }
    if (rule.value("ignore_term", false)) ::signal(SIGTERM, SIG_IGN);
    std::optional<GateEntry> gate;
    if (rule.contains("gate")) gate.emplace(rule["gate"]);
    if (rule.contains("wait_for")) {
      auto path = rule["wait_for"].get<std::string>();
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      struct stat st;
      while (::stat(path.c_str(), &st) != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (rule.contains("sleep_ms")) std::this_thread::sleep_for(std::chrono::milliseconds(rule["sleep_ms"].get<int>()));
    std::string out = rule.contains("stdout_hex") ? from_hex(rule["stdout_hex"].get<std::string>())
                                                  : rule.value("stdout", std::string());
    out.append(rule.value("stdout_filler", size_t{0}), 'x');
    std::string err = rule.value("stderr", std::string());
    err.append(rule.value("stderr_filler", size_t{0}), 'x');
    // Interleaved, so a reader that drains only one stream at a time blocks the other.
    size_t o = 0, e = 0;
    while (o < out.size() || e < err.size()) {
      size_t no = std::min<size_t>(out.size() - o, 4096), ne = std::min<size_t>(err.size() - e, 4096);
      write_all(1, out.substr(o, no));
      write_all(2, err.substr(e, ne));
      o += no;
      e += ne;
    }
    if (rule.contains("flood")) {
      const int fd = rule["flood"] == "stderr" ? 2 : 1;
      const std::string chunk(65536, 'f');
      while (::write(fd, chunk.data(), chunk.size()) > 0) {
      }
      return 1;
    }
    if (rule.contains("holder_ms") && ::fork() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(rule["holder_ms"].get<int>()));
      _exit(0);
    }
    if (rule.contains("grandchild_ms") && ::fork() == 0) {
      if (::fork() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(rule["grandchild_ms"].get<int>()));
        _exit(0);
      }
      _exit(0);
    }
    if (rule.contains("after_ms")) std::this_thread::sleep_for(std::chrono::milliseconds(rule["after_ms"].get<int>()));
    if (rule.contains("signal")) ::raise(rule["signal"].get<int>());
    return rule.value("exit", 0);
  }
  if (version) {
    // --version prints the text alone, as gog's parser does, --json or not.
    if (call->has("json") && !call->has("version")) {
      write_all(1, json{{"version", fake_version()}, {"commit", "0000000"}, {"date", "2026-01-01T00:00:00Z"}}.dump() + "\n");
    } else {
      write_all(1, fake_version() + "\n");
    }
    return 0;
  }
  write_all(2, "fake gog: no rule\n");
  return 2;
}
