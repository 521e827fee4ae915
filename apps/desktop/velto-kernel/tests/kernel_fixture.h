// The shared fresh store with the small row writers of the kernel's tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "local_state_testing/store_fixture.h"

namespace kernel_test {

// The defaults describe a finished reply, which the send policy counts as a send, so a test names
// just the fields it is about.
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

class StoreTest : public velto_testing::FreshStore {
 protected:
  // Written with plain SQL, past the ledger's own checks, so a test picks the status and times
  // itself. An empty created_at is bound as NULL for COALESCE to replace with now; an empty offset
  // becomes "+0 seconds", since datetime() gives NULL for a modifier it does not know.
  void insert_action(const LedgerRow& row) {
    run("INSERT INTO actions (id, type, status, target_ref, payload, created_at, updated_at) VALUES (?1, ?2, ?3, "
        "?4, ?5, COALESCE(?6, datetime('now')), datetime('now', ?7))",
        row.id, row.type, row.status, row.target_ref, row.payload,
        row.created_at.empty() ? std::optional<std::string>() : row.created_at,
        row.updated_offset.empty() ? std::string("+0 seconds") : row.updated_offset);
  }

  void insert_conversation(const std::string& platform, const std::string& id, const std::string& name) {
    run("INSERT INTO conversations (platform, conversation_id, name) VALUES (?1, ?2, ?3)", platform, id, name);
  }

  void set_setting(const std::string& key, const std::string& value) {
    run("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, value);
  }
};

}  // namespace kernel_test
