// The cost of one new message as the browser bridge's host delivers it: a fresh store
// connection through the opening, then the ingest of one conversation with one message.
// Beside it the bare write on a fresh connection (the message inserted and its
// conversation updated in one transaction), which no delivery can beat. Taken on stores of
// 1,000, 10,000 and 50,000 conversations of 20 messages, both for a delivery between two
// others and for the first opening of a day (the last repairs recorded before midnight).
// Usage: delivery_bench [runs [divisor]]   (runs per figure, default 9; a divisor shrinks
// every store for a quick run)
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "local_state/connections.h"
#include "local_state/ingest.h"
#include "local_state/open.h"
#include "local_state/repairs.h"
#include "bench_documents.h"
#include "velto_testing/testing.h"

namespace {

using store_bench::Clock;
using store_bench::ms_since;
using store_bench::must;
using velto::Json;

constexpr int kPerConversation = 20;
constexpr int kPerDocument = 500;

// This bench's documents.
Json document(int first, int count, int messages, int first_message) {
  return store_bench::document(first, count, messages, first_message, {.id_like_names = true});
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The repairs as the last opening of yesterday (UTC) would have recorded them.
void yesterday_was_the_last_opening(const velto_testing::TestHome& home) {
  auto db = must(velto::Db::open(home.db_path().string(), SQLITE_OPEN_READWRITE), "open");
  must(db.exec("PRAGMA user_version = " +
               std::to_string((std::chrono::system_clock::now().time_since_epoch() / std::chrono::seconds(1)) /
                                  86400 * 1440 -
                              1)),
       "set repairs");
}

// The bare write of one message: what the delivery costs without opening or ingest.
void bare_write(const velto_testing::TestHome& home, int conversation, int k) {
  auto db = must(velto::Db::open(home.db_path().string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX), "open");
  must(db.set_busy_timeout(15000), "busy timeout");
  must(db.exec("PRAGMA synchronous = NORMAL"), "synchronous");
  auto tx = must(velto::Transaction::begin(db, "BEGIN IMMEDIATE"), "begin");
  const std::string id = fmt::format("D{}", conversation), time = store_bench::at(conversation * 30 + k);
  const std::string text = fmt::format("message {} of conversation {}, with some ordinary text in it", k, conversation);
  must(db.execute("INSERT INTO messages (platform, conversation_id, message_id, account_id, sender_id, sender_name, "
                  "text, timestamp, is_from_me) VALUES ('slack', ?1, ?2, 'A1', ?3, ?4, ?5, ?6, 0)",
                  id, fmt::format("{}-bare{}", id, k), fmt::format("U{}", conversation),
                  fmt::format("Person {}", conversation), text, time),
       "insert message");
  must(db.execute("UPDATE conversations SET last_message_text = ?2, last_message_at = ?3, last_activity_at = ?3, "
                  "updated_at = datetime('now') WHERE platform = 'slack' AND conversation_id = ?1",
                  id, text, time),
       "update conversation");
  must(tx.commit(), "commit");
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const int divisor = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  velto_testing::TestHome home;
  {
    auto db = must(local_state::init(), "open");
    must(local_state::add_connection(db, "slack", "extension", std::nullopt, std::nullopt, std::nullopt), "declare");
  }

  fmt::print("one new message, median of {} runs (ms)\n", runs);
  fmt::print("{:>13} {:>9} {:>9} {:>7} {:>11} {:>7}\n", "conversations", "bare", "delivery", "ratio", "first/day",
             "ratio");
  int stored = 0, next_message = kPerConversation;
  for (int size : {1'000, 10'000, 50'000}) {
    size = std::max(kPerDocument, size / divisor);
    while (stored < size) {
      auto db = must(local_state::init(), "open");
      must(local_state::ingest_velto_json(db, document(stored, kPerDocument, kPerConversation, 0)), "ingest");
      stored += kPerDocument;
    }
    // Rows written well before the deliveries, as between two days of use.
    {
      auto db = must(local_state::init(), "open");
      for (const char* table : {"conversations", "people", "person_handles"})
        must(db.exec(fmt::format("UPDATE {} SET updated_at = datetime(updated_at, '-2 days')", table)), "age");
    }
    std::vector<double> bare, delivery, first;
    for (int r = 0; r < runs; ++r) {
      const int target = (r * 7919) % stored;
      auto t = Clock::now();
      bare_write(home, target, next_message++);
      bare.push_back(ms_since(t));

      auto doc = document((target + 1) % stored, 1, 1, next_message++);
      t = Clock::now();
      {
        auto db = must(local_state::init(), "open");
        must(local_state::ingest_velto_json(db, doc), "deliver");
      }
      delivery.push_back(ms_since(t));

      yesterday_was_the_last_opening(home);
      doc = document((target + 2) % stored, 1, 1, next_message++);
      t = Clock::now();
      {
        auto db = must(local_state::init(), "open");
        must(local_state::ingest_velto_json(db, doc), "deliver");
      }
      first.push_back(ms_since(t));
    }
    const double b = median(bare), d = median(delivery), f = median(first);
    fmt::print("{:>13} {:>9.1f} {:>9.1f} {:>6.1f}x {:>11.1f} {:>6.1f}x\n", stored, b, d, d / b, f, f / b);
  }
  // Where a delivery spends its time, on the largest store.
  auto time_of = [&](const char* what, auto&& step) {
    std::vector<double> v;
    for (int r = 0; r < runs; ++r) {
      auto t = Clock::now();
      step();
      v.push_back(ms_since(t));
    }
    fmt::print("  {:<40} {:>7.2f} ms\n", what, median(v));
  };
  time_of("opening (init)", [&] { (void)must(local_state::init(), "open"); });
  {
    auto db = must(local_state::init(), "open");
    time_of("ingest of one message, connection open", [&] {
      must(local_state::ingest_velto_json(db, document(next_message % stored, 1, 1, next_message)), "deliver");
      ++next_message;
    });
    time_of("opaque person names, whole store", [&] { (void)local_state::repair_opaque_person_names(db); });
    time_of("sender names, whole store", [&] { (void)local_state::repair_people_names_from_messages(db); });
    time_of("whole-store repair (the desktop's start)", [&] { must(local_state::repair_whole_store(db), "repair"); });
  }
  fmt::print("delivery: init() and the ingest of one conversation with one new message on a fresh connection;\n"
             "first/day: the same after the last repairs were recorded the minute before midnight (UTC)\n");
  return 0;
}
