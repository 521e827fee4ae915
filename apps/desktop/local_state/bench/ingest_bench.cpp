// Builds a store of 10,000 conversations and 200,000 messages through the ingest, in
// documents of 500 conversations with 20 messages each, and prints: (a) the ingest rate of
// one such document of 10,000 messages, (b) the time of the opening on the store, and
// (c) the time to deliver one conversation with one new message, opening included.
// (b) and (c) are taken at a quarter, half and the whole store, to show their growth.
// Usage: ingest_bench [runs [divisor]]   (runs of (b) and (c) at each size, default 7;
// median and best; a divisor shrinks the store for a quick run)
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

int kConversations = 10'000;  // a second argument divides it, for a quick run
constexpr int kPerConversation = 20;
constexpr int kPerDocument = 500;  // conversations of one document: 10,000 messages

// This bench's documents.
Json document(int first, int count, int messages, int first_message) {
  return store_bench::document(first, count, messages, first_message, {.gaps = true});
}

struct Stats {
  double median, best;
};
// Median and best, where best is the lowest (times) or, for rates, the highest.
Stats stats(std::vector<double> v, bool rate = false) {
  std::sort(v.begin(), v.end());
  if (rate) std::reverse(v.begin(), v.end());
  return {v[v.size() / 2], v.front()};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  if (argc > 2) kConversations = std::max(kPerDocument * 4, kConversations / std::max(1, std::atoi(argv[2])));
  velto_testing::TestHome home;
  {
    auto db = must(local_state::init(), "open");
    must(local_state::add_connection(db, "slack", "extension", std::nullopt, std::nullopt, std::nullopt), "declare");
  }

  fmt::print("store: {} conversations, {} messages, documents of {} messages\n", kConversations,
             kConversations * kPerConversation, kPerDocument * kPerConversation);
  fmt::print("{:>13} {:>12} {:>15} {:>15} {:>15} {:>15}\n", "conversations", "messages", "(a) msgs/s",
             "(b) init ms", "(c) deliver ms", "whole-store ms");
  int stored = 0, delivered = 0;
  for (int checkpoint : {kConversations / 4, kConversations / 2, kConversations}) {
    std::vector<double> rates;
    while (stored < checkpoint) {
      Json doc = document(stored, kPerDocument, kPerConversation, 0);
      auto db = must(local_state::init(), "open");
      auto t = Clock::now();
      auto counts = must(local_state::ingest_velto_json(db, doc), "ingest");
      double ms = ms_since(t);
      if (counts.messages != uint64_t(kPerDocument * kPerConversation)) {
        fmt::print(stderr, "ingest stored {} messages\n", counts.messages);
        return 1;
      }
      rates.push_back(counts.messages / (ms / 1000.0));
      stored += kPerDocument;
    }

    // The store as it stands between deliveries: its rows written well before this opening.
    {
      auto db = must(local_state::init(), "open");
      must(db.exec("UPDATE conversations SET updated_at = datetime(updated_at, '-1 day')"), "age");
    }
    std::vector<double> opening, delivery, full;
    for (int r = 0; r < runs; ++r) {
      {
        auto db = must(local_state::init(), "open");
        must(db.exec("PRAGMA user_version = 0"), "forget repairs");
      }
      auto t = Clock::now();
      auto db = must(local_state::init(), "open");
      full.push_back(ms_since(t));
    }
    for (int r = 0; r < runs; ++r) {
      auto t = Clock::now();
      auto db = must(local_state::init(), "open");
      opening.push_back(ms_since(t));
    }
    for (int r = 0; r < runs; ++r) {
      // One new message in an existing conversation, as the browser bridge delivers it.
      Json doc = document(delivered++ % stored, 1, 1, kPerConversation + r);
      auto t = Clock::now();
      auto db = must(local_state::init(), "open");
      auto counts = must(local_state::ingest_velto_json(db, doc), "deliver");
      delivery.push_back(ms_since(t));
      if (counts.messages != 1) return 1;
    }
    auto a = stats(rates, true), b = stats(opening), c = stats(delivery), f = stats(full);
    fmt::print("{:>13} {:>12} {:>6.0f} ({:>6.0f}) {:>7.1f} ({:>5.1f}) {:>7.1f} ({:>5.1f}) {:>7.1f} ({:>5.1f})\n",
               stored, stored * kPerConversation, a.median, a.best, b.median, b.best, c.median, c.best, f.median,
               f.best);
  }
  fmt::print("(a) the documents since the previous size; (b), (c) {} runs; each median (best);\n"
             "whole-store: an opening that repairs every conversation (a store met for the first time)\n", runs);

  // Where the opening and the delivery spend their time, on the whole store.
  auto db = must(local_state::init(), "open");
  auto time_of = [&](const char* what, auto&& step) {
    std::vector<double> v;
    for (int r = 0; r < runs; ++r) {
      auto t = Clock::now();
      step();
      v.push_back(ms_since(t));
    }
    fmt::print("  {:<44} {:>7.2f} ms\n", what, stats(v).median);
  };
  time_of("connection-id backfill", [&] { local_state::backfill_conversation_connection_ids(db); });
  time_of("participant backfill", [&] { (void)local_state::backfill_conversation_participants(db); });
  time_of("recency of every conversation", [&] { (void)local_state::repair_all_conversation_recency(db); });
  time_of("opaque person names", [&] { (void)local_state::repair_opaque_person_names(db); });
  time_of("person names from messages", [&] { (void)local_state::repair_people_names_from_messages(db); });
  return 0;
}
