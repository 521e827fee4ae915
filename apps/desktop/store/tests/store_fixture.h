// A fresh store for each test, made through the real opening inside the test's own
// VELTO_HOME, and the small reads the store tests check it with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "local_state/open.h"
#include "velto/db.h"
#include "velto_testing/testing.h"

namespace store_tests {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }
  // Closes the store and opens it again, as a restart would.
  void reopen() {
    db_ = velto::Db();
    auto db = local_state::init();
    ASSERT_TRUE(db) << db.error();
    db_ = std::move(*db);
  }
  void exec(const std::string& sql) { ASSERT_TRUE(db_.exec(sql)) << sql; }
  // The first column of the first row, or nothing when there is no row or it is NULL.
  std::optional<std::string> text(const std::string& sql) {
    auto st = db_.prepare(sql);
    EXPECT_TRUE(st) << sql;
    if (!st || !st->step().value_or(false)) return std::nullopt;
    return st->opt_text(0);
  }
  int64_t count(const std::string& table) { return std::stoll(*text("SELECT COUNT(*) FROM " + table)); }

  // Declared first: the store opens inside this home.
  velto_testing::TestHome home_;
  velto::Db db_;
};

}  // namespace store_tests
