// The whole-process baseline of a delivery: velto_bench_baseline PREFIX reads one framed
// "data" message on standard input, opens the store file the host opens (under VELTO_HOME,
// with the store's page cache, memory map, WAL and synchronous setting), and writes its
// Slack conversations and messages in one transaction: each conversation inserted or its
// last message and activity updated, each message inserted. PREFIX goes before every
// conversation id and account id, so that the baseline's rows never meet the host's. Its heap
// is padded as the host's. It prints {"messages":N} and exits; any failure exits 1. Nothing of
// the store's ingest runs.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "bench_documents.h"
#include "local_state/open.h"
#include "velto/db.h"
#include "velto/heap.h"
#include "velto/home.h"
#include "velto/json.h"

namespace {

using store_bench::must;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

bool read_all(int fd, char* to, size_t n) {
  while (n > 0) {
    ssize_t got = ::read(fd, to, n);
    if (got <= 0) return false;
    to += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

std::string read_one_frame() {
  uint32_t n = 0;
  if (!read_all(STDIN_FILENO, reinterpret_cast<char*>(&n), sizeof n)) die("no frame on standard input");
  std::string body(n, '\0');
  if (!read_all(STDIN_FILENO, body.data(), n)) die("a short frame");
  return body;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PREFIX < frame\n", argv[0]);
    return 2;
  }
  velto::pad_heap_top();  // as the host sets its heap
  const std::string prefix = argv[1];
  const std::string text = read_one_frame();
  const velto::Json doc = must(velto::parse_json(text), "parse");

  const auto home = must(velto::velto_home_from_env(), "home");
  auto db = must(velto::Db::open((home / "data" / "velto.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX),
                 "open");
  must(db.set_busy_timeout(15000), "busy timeout");
  must(local_state::size_page_cache(db), "page cache");
  must(db.exec("PRAGMA journal_mode = WAL"), "WAL");
  must(db.exec("PRAGMA synchronous = NORMAL"), "synchronous");
  must(db.exec("PRAGMA foreign_keys = ON"), "foreign keys");

  auto tx = must(velto::Transaction::begin(db, "BEGIN IMMEDIATE"), "begin");
  auto conversation = must(
      db.prepare("INSERT INTO conversations (platform, conversation_id, account_id, conversation_type, name, "
                 "last_activity_at, unread_count, has_replied, last_message_text, last_message_at, "
                 "participants_json, is_active) VALUES ('slack', ?1, ?2, ?3, ?1, ?4, ?5, 0, ?6, ?4, ?7, 1) "
                 "ON CONFLICT (platform, conversation_id) DO UPDATE SET last_message_text = excluded.last_message_text, "
                 "last_message_at = excluded.last_message_at, last_activity_at = excluded.last_activity_at, "
                 "updated_at = datetime('now')"),
      "prepare");
  auto message = must(db.prepare("INSERT INTO messages (platform, conversation_id, message_id, account_id, sender_id, "
                                 "sender_name, text, timestamp, type, is_from_me) "
                                 "VALUES ('slack', ?1, ?2, ?3, ?4, ?5, ?6, ?7, 'text', ?8)"),
                      "prepare");
  auto str = [](const velto::Json& o, const char* key) { return o.value(key, std::string()); };
  uint64_t count = 0;
  for (const auto& c : doc["platforms"]["slack"]["conversations"]) {
    const std::string id = prefix + str(c, "conversationId");
    // Under an account of its own as well: rows of the host's account without its connection
    // would be the host's to bind at its next delivery.
    const std::string account = prefix + str(c, "accountId");
    const velto::Json& messages = c["messages"];
    conversation.reset();
    conversation.bind_all(id, account, c.value("conversationType", std::string("dm")),
                          str(c, "lastActivityAt"), c.value("unreadCount", int64_t{0}),
                          messages.empty() ? std::string() : str(messages.back(), "text"),
                          velto::json_text(c["participants"]));
    must(conversation.run(), "write conversation");
    for (const auto& m : messages) {
      message.reset();
      message.bind_all(id, str(m, "id"), account, str(m, "senderId"), str(m, "senderName"),
                       str(m, "text"), str(m, "timestamp"), int64_t{m.value("isFromMe", false) ? 1 : 0});
      must(message.run(), "insert message");
      ++count;
    }
  }
  must(tx.commit(), "commit");
  std::printf("{\"messages\":%llu}\n", static_cast<unsigned long long>(count));
  return 0;
}
