// A fresh store made through the desktop's real opening, and small row writers for the
// kernel's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "local_state/open.h"
#include "velto/db.h"
#include "velto_testing/testing.h"

namespace kernel_test {

struct LedgerRow {
  std::string id;
  std::string type = "reply";
  std::string status = "done";
  std::optional<std::string> target_ref;
  std::optional<std::string> payload;
  // SQLite modifier applied to now, e.g. "-3 seconds"; empty: now.
  std::string updated_offset;
  std::string created_at;  // empty: now
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = local_state::open_store(home_.db_path());
    ASSERT_TRUE(db) << db.error();
    db_ = std::move(*db);
  }

  void exec(const std::string& sql) {
    auto r = db_.exec(sql);
    ASSERT_TRUE(r) << r.error() << " in " << sql;
  }

  void insert_action(const LedgerRow& row) {
    auto st = db_.prepare(
        "INSERT INTO actions (id, type, status, target_ref, payload, created_at, updated_at) VALUES (?1, ?2, ?3, "
        "?4, ?5, COALESCE(?6, datetime('now')), datetime('now', ?7))");
    ASSERT_TRUE(st) << st.error();
    st->bind_all(row.id, row.type, row.status, row.target_ref, row.payload,
                 row.created_at.empty() ? std::optional<std::string>() : row.created_at,
                 row.updated_offset.empty() ? std::string("+0 seconds") : row.updated_offset);
    auto r = st->run();
    ASSERT_TRUE(r) << r.error();
  }

  void insert_conversation(const std::string& platform, const std::string& id, const std::string& name) {
    auto st = db_.prepare("INSERT INTO conversations (platform, conversation_id, name) VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(st) << st.error();
    st->bind_all(platform, id, name);
    auto r = st->run();
    ASSERT_TRUE(r) << r.error();
  }

  void set_setting(const std::string& key, const std::string& value) {
    auto st = db_.prepare("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)");
    ASSERT_TRUE(st) << st.error();
    st->bind_all(key, value);
    auto r = st->run();
    ASSERT_TRUE(r) << r.error();
  }

  int64_t count(const std::string& sql) {
    auto st = db_.prepare(sql);
    if (!st || !st->step().value_or(false)) return -1;
    return st->int64(0);
  }

  velto_testing::TestHome home_;
  velto::Db db_;
};

}  // namespace kernel_test
