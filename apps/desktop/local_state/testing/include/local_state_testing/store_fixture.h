// The base of every store-backed test: a fresh TestHome, a store made through the desktop's
// real opening inside it, and the small reads and writes the tests check it with. Suites add
// their own rows and callers in thin fixtures deriving from this one. Not thread-safe.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "local_state/row_reading.h"
#include "velto/db.h"
#include "velto/json.h"
#include "velto_testing/harness.h"
#include "velto_testing/testing.h"

namespace velto_testing {

class FreshStore : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }
  // Closes the store and opens it again, as a restart would.
  void reopen();
  // Runs SQL on the test's own connection; a failure fails the test.
  void exec(const std::string& sql);
  // Runs one statement with the values bound in order; a failure fails the test.
  template <class... Values>
  void run(const std::string& sql, const Values&... values) {
    auto st = db_.prepare(sql);
    ASSERT_TRUE(st) << st.error() << " in " << sql;
    st->bind_all(values...);
    auto r = st->run();
    ASSERT_TRUE(r) << r.error() << " in " << sql;
  }
  // The first column of the first row, or nothing when there is no row or it is NULL.
  std::optional<std::string> text(const std::string& sql);
  // The single integer of a one-row query; -1 (and a failure) when it has no row.
  int64_t count(const std::string& query);

  // Declared first: the store opens inside this home.
  TestHome home_;
  velto::Db db_;
};

// The base of a suite that reaches the commands as the page does: a fresh TestHome whose
// store the test fills beforehand, and runs of the headless harness program over it.
class HarnessStore : public ::testing::Test {
 protected:
  explicit HarnessStore(std::string program) : program_(std::move(program)) {}
  // Fills the store the harness will open, then lets go of it; a failure fails the test.
  void seed(const std::string& sql);
  // Feeds the lines to one harness run; expects a clean exit and one answer per line.
  HarnessRun harness(const std::vector<std::string>& lines);
  // The answers alone, one per line (null where the harness gave none).
  std::vector<velto::Json> run(const std::vector<std::string>& lines);

  TestHome home;

 private:
  std::string program_;
};

// A record's cell that read cleanly, for comparing whole records; `some` is a present text.
template <class T>
local_state::Cell<T> clean(T value) {
  return {std::move(value), {}};
}
inline local_state::Cell<std::optional<std::string>> some(const char* text) { return {std::string(text), {}}; }

}  // namespace velto_testing
