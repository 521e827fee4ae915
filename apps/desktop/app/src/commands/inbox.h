// The conversation snapshot: every platform with its accounts and its most recently active
// conversations, each with its newest messages, triage status and channel preference, as
// the page's Inbox reads it. Builders borrow a store connection and only read it; the
// caller serialises access to that connection.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "local_state/conversations.h"
#include "velto/db.h"
#include "velto/json.h"

namespace commands {

// The snapshot holds at most this many conversations, each with at most this many messages.
inline constexpr int64_t kSnapshotConversationLimit = 1000;
inline constexpr int64_t kSnapshotMessageLimit = 500;

// The message entry of one stored message; cannot fail.
velto::Json db_message_json(const local_state::Message& m);

// The snapshot as compact JSON text, every object's keys in ascending byte order:
// {"_loadedAt": RFC 3339 now, "_source": "sqlite", "platforms": {...}}, or the first read's
// error. Written straight to text, into one buffer reserved from the rows' sizes, so the
// document is never held twice in memory nor copied as it grows.
velto::Result<std::string> db_velto_data_json(velto::Db& db);
// The same document as a JSON value.
velto::Result<velto::Json> db_velto_data_value(velto::Db& db);

// Command: the snapshot text, built on a private connection of its own (never the shared
// one), after legacy bridge files have been ingested and the people-name repairs have run;
// neither of those can fail the load. The first call may take a build made ahead for it
// (SnapshotAhead below).
velto::Result<std::string> load_conversations();

// A snapshot built before it is asked for (the window's first one, while its page is still
// loading). The next answer() gives it, provided no legacy bridge file has come and no other
// connection has written to the store since the build began; otherwise that answer builds
// again on the same connection, as every load does. Only the first build() builds, and only
// before the first answer(); an answer asked for during the build waits for it. Every
// answer after the first builds anew. Thread-safe.
class SnapshotAhead {
 public:
  void build();
  // load_conversations' answer.
  velto::Result<std::string> answer();

 private:
  enum class Phase { kIdle, kBuilding, kReady, kUsed };
  std::mutex mutex_;
  std::condition_variable built_;
  Phase phase_ = Phase::kIdle;
  std::optional<velto::Db> db_;
  int64_t version_ = 0;  // the connection's data version before anything was read
  std::optional<velto::Result<std::string>> text_;
};

// The process's own, answered by load_conversations.
SnapshotAhead& first_snapshot();
// first_snapshot().build(): the desktop calls it on a worker as the window opens.
void build_first_snapshot_ahead();

}  // namespace commands
