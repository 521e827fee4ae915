// Stores for the benches that read them (velto_bench's snapshot, window_bench's window):
// conversation and message rows inserted straight, as the store keeps them.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>

#include "bench_documents.h"
#include "velto/db.h"

namespace bench_store {

using store_bench::must;

// The two insert statements: conversation and message rows as the store keeps them.
struct RowInserts {
  velto::Stmt conversation, message;

  explicit RowInserts(velto::Db& db)
      : conversation(must(db.prepare("INSERT INTO conversations (platform, conversation_id, account_id, "
                                     "conversation_type, name, last_activity_at, unread_count, has_replied, "
                                     "last_message_text, last_message_at, participants_json, is_active) "
                                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?8, ?6, ?9, 1)"),
                          "prepare")),
        message(must(db.prepare("INSERT INTO messages (platform, conversation_id, message_id, account_id, "
                                "sender_id, sender_name, text, timestamp, type, is_from_me, reactions_json) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'text', ?9, ?10)"),
                     "prepare")) {}

  template <class... V>
  void add_conversation(const V&... values) {
    conversation.reset();
    conversation.bind_all(values...);
    must(conversation.run(), "insert conversation");
  }
  template <class... V>
  void add_message(const V&... values) {
    message.reset();
    message.bind_all(values...);
    must(message.run(), "insert message");
  }
};

// Conversations first..first+count-1 of `per` messages each on five platforms, in one
// transaction: conversation i's activity at activity_of(i), its message j at message_at(i, j).
// Then dated two days back, as rows written well before.
template <class ActivityOf, class MessageAt>
void fill(velto::Db& db, int first, int count, int per, ActivityOf activity_of, MessageAt message_at) {
  auto tx = must(velto::Transaction::begin(db), "begin");
  RowInserts rows(db);
  const char* platforms[] = {"slack", "whatsapp", "imessage", "email", "linkedin"};
  for (int i = first; i < first + count; ++i) {
    const std::string platform = platforms[i % 5];
    const std::string cid = fmt::format("conv-{:06}", i);
    rows.add_conversation(platform, cid, "acct-" + platform, "dm", fmt::format("Conversation {}", i), activity_of(i),
                          int64_t{i % 7}, fmt::format("Last words in conversation {}", i),
                          fmt::format(R"([{{"id":"u{}","name":"Person {}"}},{{"id":"me","name":"Me"}}])", i, i));
    for (int j = 0; j < per; ++j) {
      const bool mine = j % 3 == 0;
      rows.add_message(platform, cid, fmt::format("{}-m{:04}", cid, j), std::optional<std::string>(),
                       mine ? "me" : fmt::format("u{}", i), mine ? "Me" : fmt::format("Person {}", i),
                       fmt::format("Message {} of conversation {}: a line of ordinary length to stand for a chat "
                                   "message.", j, i),
                       message_at(i, j), int64_t{mine ? 1 : 0},
                       j % 10 == 0 ? std::optional<std::string>(R"([{"emoji":"+1","count":2}])") : std::nullopt);
    }
  }
  must(tx.commit(), "commit");
  must(db.exec("UPDATE conversations SET updated_at = datetime(updated_at, '-2 days')"), "age");
}

}  // namespace bench_store
