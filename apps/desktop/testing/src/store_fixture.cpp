/*
 * Gives store tests a database they can reopen, and short helpers that run SQL and name the
 * statement when it fails.
 */
#include "velto_testing/store_fixture.h"

#include "local_state/open.h"

namespace velto_testing {

void FreshStore::reopen() {
  // Drops the old handle first, so db_ no longer holds it while the store is opened again.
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
  // Minus one keeps a failed query apart from a true count of 0.
  if (!row.has_value() || !*row) return -1;
  return st->int64(0);
}

}  // namespace velto_testing
