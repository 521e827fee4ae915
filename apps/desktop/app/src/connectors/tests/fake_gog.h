// The fake gog of the test tree, named through VELTO_GOG_BIN for one test: the rules it
// answers from, the version it reports and the argument lists it was run with. The process's
// verdict on gog's version is forgotten at its start and end, so each test's first run asks
// the version again. Not thread-safe: environment.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "connectors/gog.h"
#include "local_state/open.h"
#include "velto/json.h"
#include "velto_testing/testing.h"
#include "velto_testing/processes.h"

namespace gog_testing {

namespace fs = std::filesystem;
using velto::Json;

inline bool fixed_gog_present() {
  std::error_code ec;
  return fs::exists("/opt/homebrew/bin/gog", ec) || fs::exists("/usr/local/bin/gog", ec);
}

// A rule that answers exactly these arguments with this JSON on standard output.
inline Json answer(const std::vector<std::string>& argv, const Json& out) {
  return {{"argv", argv}, {"stdout", out.dump()}};
}

// A rule's gate (see the fake): its runs wait until `at_once` of them run together, or
// `total` have started; gate_count tells how many ran at most ("peak"), "started" and "running".
inline Json gate(const fs::path& dir, int at_once, int total) {
  fs::create_directories(dir);
  return {{"dir", dir.string()}, {"at_once", at_once}, {"total", total}};
}
inline Json gate_count(const fs::path& dir) { return Json::parse(velto_testing::read_file(dir / "count.json")); }

// The first column of the first row of a query on the store that VELTO_HOME names now
// (a JSON text of the rows, say); a failure's text instead.
inline std::string stored(const std::string& query) {
  auto db = local_state::init();
  if (!db) return "open: " + db.error();
  auto st = db->prepare(query);
  if (!st) return "prepare: " + st.error();
  auto row = st->step();
  if (!row) return "step: " + row.error();
  return *row ? st->text(0) : "(no row)";
}

// How many gog reads run at once while it lives; the default again after.
class ReadsAtOnce {
 public:
  explicit ReadsAtOnce(size_t n) { connectors::set_gog_reads_at_once(n); }
  ~ReadsAtOnce() { connectors::set_gog_reads_at_once(connectors::kGogReadsAtOnce); }
  ReadsAtOnce(const ReadsAtOnce&) = delete;
  ReadsAtOnce& operator=(const ReadsAtOnce&) = delete;
};

class FakeGog {
 public:
  explicit FakeGog(const fs::path& dir)
      : script_(dir / "gog-script.json"),
        log_(dir / "gog-log.jsonl"),
        bin_("VELTO_GOG_BIN", VELTO_FAKE_GOG),
        script_env_("VELTO_FAKE_GOG_SCRIPT", script_.string()),
        log_env_("VELTO_FAKE_GOG_LOG", log_.string()),
        version_env_("VELTO_FAKE_GOG_VERSION", std::nullopt) {
    script(Json::array());
    connectors::reset_gog_version_check();
  }
  ~FakeGog() { connectors::reset_gog_version_check(); }
  // The version that `version` and `--version` report (else 0.37.0); the verdict is asked again.
  void version(const std::string& v) {
    ::setenv("VELTO_FAKE_GOG_VERSION", v.c_str(), 1);
    connectors::reset_gog_version_check();
  }
  void script(const Json& rules) { velto_testing::write_file(script_, rules.dump()); }
  // A braced list is always the list of rules, even with one rule in it.
  void script(std::initializer_list<Json> rules) { script(Json(std::vector<Json>(rules))); }
  // The argument list of every run so far, in order.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) out.push_back(Json::parse(line)["argv"].get<std::vector<std::string>>());
    return out;
  }
  static std::string path() { return VELTO_FAKE_GOG; }
  // Whether every process of this fake (found in /proc by the log its environment names) has
  // ended, waited for up to 5 s: a killed process takes a moment to go.
  bool none_left() const { return velto_testing::no_process_with_env("VELTO_FAKE_GOG_LOG=" + log_.string()); }

 private:
  fs::path script_, log_;
  velto_testing::ScopedEnv bin_, script_env_, log_env_, version_env_;
};

}  // namespace gog_testing
