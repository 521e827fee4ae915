/*
 * Implements the fixtures' store access: opening through local_state::init, small SQL helpers that
 * report failures to GoogleTest, and runs of the harness program over a store seeded beforehand.
 */
#include "local_state_testing/store_fixture.h"

#include "local_state/open.h"

namespace velto_testing {

void FreshStore::reopen() {
  // The old connection is closed first, so init opens the store with no other one of this
  // fixture's still on it.
  db_ = velto::Db();
  auto db = local_state::init();
  ASSERT_TRUE(db) << db.error();
  db_ = std::move(*db);
}

void FreshStore::exec(const std::string& sql) {
  auto r = db_.exec(sql);
  ASSERT_TRUE(r) << r.error() << " in " << sql;
}

std::optional<std::string> FreshStore::text(const std::string& sql) {
  auto st = db_.prepare(sql);
  EXPECT_TRUE(st) << (st ? "" : st.error()) << " in " << sql;
  if (!st || !st->step().value_or(false)) return std::nullopt;
  return st->opt_text(0);
}

int64_t FreshStore::count(const std::string& query) {
  auto st = db_.prepare(query);
  EXPECT_TRUE(st) << (st ? "" : st.error()) << " in " << query;
  if (!st) return -1;
  auto row = st->step();
  EXPECT_TRUE(row.has_value() && *row) << "no row from " << query;
  if (!row.has_value() || !*row) return -1;
  return st->int64(0);
}

void HarnessStore::seed(const std::string& sql) {
  // Closed at the end of this scope, before the harness opens the store.
  auto db = local_state::init();
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(db->exec(sql)) << db->errmsg() << "\n" << sql;
}

HarnessRun HarnessStore::harness(const std::vector<std::string>& lines) {
  auto r = run_command_harness(program_, lines, home.velto_home());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.answers.size(), lines.size()) << r.err;
  return r;
}

std::vector<velto::Json> HarnessStore::run(const std::vector<std::string>& lines) {
  auto answers = harness(lines).answers;
  // A short run is padded with nulls, so indexing by line stays in range.
  answers.resize(lines.size());
  return answers;
}

}  // namespace velto_testing
