// The person layer's reads over a large store: the people list for the page and for
// everyone, one person's entry, the person behind a conversation, one person's thread, and
// a first merge-suggestion sync. The store: 20,000 people (half named, with repeating
// names), 50,000 handles on five platforms, 10,000 conversations with 50,000 memberships
// (every twentieth conversation excluded) and 100,000 messages, written directly in SQL.
// Beside them, for comparison, the list statement as first written (one grouped join).
// Usage: people_bench [runs] [part]   (best of runs, default 5; only the figures whose name
// holds part, for profiling one)
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "bench_documents.h"
#include "local_state/merge_suggestions.h"
#include "local_state/open.h"
#include "local_state/people_queries.h"
#include "local_state/suggestions.h"
#include "velto/json_writer.h"
#include "velto_testing/testing.h"

namespace {

using store_bench::Clock;
using store_bench::ms_since;
using store_bench::must;

constexpr const char* kStore = R"SQL(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
INSERT INTO people (id, display_name, contact_record_id)
SELECT 'person:' || i, CASE WHEN i % 2 = 0 THEN 'Name' || (i % 700) || ' Family' END,
       CASE WHEN i % 50 = 0 THEN i END FROM n;
WITH RECURSIVE n(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM n WHERE j < 50000)
INSERT INTO person_handles (id, person_id, platform, display_name, username)
SELECT 'p' || (j % 5) || ':h' || j, 'person:' || ((j - 1) % 20000 + 1), 'p' || (j % 5), 'Handle ' || j, 'h' || j FROM n;
WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 10000)
INSERT INTO conversations (platform, conversation_id, name, last_message_text, last_activity_at)
SELECT 'p' || (k % 5), 'c' || k, 'Conversation ' || k, 'last text of ' || k,
       strftime('%Y-%m-%dT%H:%M:%SZ', 1767225600 + k * 137, 'unixepoch') FROM n;
WITH RECURSIVE n(m) AS (SELECT 1 UNION ALL SELECT m + 1 FROM n WHERE m < 50000)
INSERT OR IGNORE INTO conversation_participants (platform, conversation_id, handle_id)
SELECT 'p' || (k % 5), 'c' || k, 'p' || (k % 5) || ':h' || (5 * (((m - 1) * 7 + ((m - 1) / 10000) * 1237) % 10000) + CASE WHEN k % 5 = 0 THEN 5 ELSE k % 5 END)
FROM (SELECT m, (m - 1) % 10000 + 1 AS k FROM n);
WITH RECURSIVE n(k) AS (SELECT 20 UNION ALL SELECT k + 20 FROM n WHERE k < 10000)
INSERT INTO conversation_status (platform, conversation_id, status) SELECT 'p' || (k % 5), 'c' || k, 'excluded' FROM n;
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 100000)
INSERT INTO messages (platform, conversation_id, message_id, sender_id, sender_name, text, timestamp)
SELECT 'p' || (k % 5), 'c' || k, 'm' || x, CASE WHEN x % 3 = 0 THEN 'me' ELSE 'h' || x END, 'Sender ' || x,
       'message ' || x, strftime('%Y-%m-%dT%H:%M:%SZ', 1767225600 + x * 13, 'unixepoch')
FROM (SELECT x, (x - 1) % 10000 + 1 AS k FROM n);
COMMIT;
ANALYZE;
)SQL";

// The list statement as first written, for the "all" filter.
constexpr const char* kAsWritten =
    "WITH lc AS ( SELECT h.person_id AS person_id, c.platform AS platform, c.conversation_id AS conversation_id, "
    "c.name AS conv_name, c.last_message_text AS last_message_text, c.last_activity_at AS last_activity_at, "
    "ROW_NUMBER() OVER ( PARTITION BY h.person_id ORDER BY c.last_activity_at DESC ) AS rn FROM "
    "conversation_participants cp JOIN person_handles h ON h.id = cp.handle_id JOIN conversations c ON c.platform = "
    "cp.platform AND c.conversation_id = cp.conversation_id WHERE NOT EXISTS ( SELECT 1 FROM conversation_status s "
    "WHERE s.platform = cp.platform AND s.conversation_id = cp.conversation_id AND s.status = 'excluded' ) ), prev "
    "AS ( SELECT person_id, json_group_array(json_object( 'platform', platform, 'name', conv_name, 'text', "
    "last_message_text, 'at', last_activity_at )) AS previews_json FROM lc WHERE rn <= 3 GROUP BY person_id ) SELECT "
    "p.id, p.display_name, p.contact_record_id, p.designation, COUNT(DISTINCT h.id) AS handle_count, "
    "GROUP_CONCAT(DISTINCT h.platform) AS platforms, lc.last_message_text, lc.last_activity_at, lc.platform, "
    "lc.conversation_id, lc.conv_name, prev.previews_json FROM people p LEFT JOIN person_handles h ON h.person_id = "
    "p.id LEFT JOIN lc ON lc.person_id = p.id AND lc.rn = 1 LEFT JOIN prev ON prev.person_id = p.id GROUP BY p.id "
    "ORDER BY (p.contact_record_id IS NOT NULL OR p.designation IN ('contact','important')) DESC, (p.display_name IS "
    "NOT NULL) DESC, lc.last_activity_at DESC, handle_count DESC LIMIT ?1";

// Best of runs; before() runs untimed ahead of each.
double best_of(int runs, const std::function<void()>& body, const std::function<void()>& before = [] {}) {
  double best = std::numeric_limits<double>::infinity();
  for (int i = 0; i < runs; ++i) {
    before();
    auto t = Clock::now();
    body();
    best = std::min(best, ms_since(t));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string only = argc > 2 ? argv[2] : "";
  velto_testing::TestHome home;
  auto db = must(local_state::init(), "open");
  auto t = Clock::now();
  must(db.exec(kStore), "fill store");
  fmt::print("store filled in {:.0f} ms\n", ms_since(t));

  // A person in five conversations, and a conversation with five members.
  const std::string person = "person:10001";
  const std::string conversation = "c4242";
  size_t n = 0;
  // PEOPLE_BENCH_DUMP=file: the lists at several limits and a first sync's suggestions
  // (ids drawn at random left out), for comparing two builds' results byte for byte.
  if (const char* dump = std::getenv("PEOPLE_BENCH_DUMP")) {
    std::string out;
    for (const char* filter : {"all", "primary"}) {
      for (int64_t limit : {1, 7, 100, 1000, 5000, 10001, 20000, 30000}) {
        auto list = must(local_state::list_people(db, filter, limit), "dump list");
        out += fmt::format("{} {} {}\n", filter, limit, list.size());
        for (size_t i = 0; i < list.size(); ++i) out += list.json(i).dump() + "\n";
      }
    }
    must(db.exec("DELETE FROM suggestions"), "clear suggestions");
    out += fmt::format("synced {}\n", must(local_state::sync_person_merge_suggestions(db, 50), "sync"));
    auto st = must(db.prepare("SELECT rowid, type, subject_kind, subject_ref, proposed_json, rationale, confidence, "
                              "source, status, result_ref, length(id), substr(id, 1, 4) FROM suggestions ORDER BY rowid"),
                   "dump suggestions");
    while (must(st.step(), "step")) {
      for (int i = 0; i < 12; ++i) out += (st.is_null(i) ? std::string("NULL") : st.text(i)) + "\t";
      out += "\n";
    }
    // A dump that cannot be written must not pass for an empty comparison.
    FILE* f = std::fopen(dump, "w");
    const bool written = f && std::fwrite(out.data(), 1, out.size(), f) == out.size();
    const bool closed = f && std::fclose(f) == 0;
    if (!written || !closed) {
      fmt::print(stderr, "people_bench: cannot write {}\n", dump);
      return 1;
    }
    return 0;
  }
  auto figure = [&](const char* what, const std::function<void()>& body,
                    const std::function<void()>& before = [] {}) {
    if (std::string_view(what).find(only) == std::string_view::npos) return;
    const double ms = best_of(runs, body, before);
    fmt::print("{:<44} {:>9.2f} ms  ({} rows)\n", what, ms, n);
  };

  figure("list_people(\"primary\", 1000)",
         [&] { n = local_state::list_people(db, "primary", 1000).value().size(); });
  figure("list_people(\"all\", 20000)", [&] { n = local_state::list_people(db, "all", 20000).value().size(); });
  // The page's command: the list and its JSON text.
  figure("the page's JSON of list_people(\"all\")", [&] {
    auto list = local_state::list_people(db, "all", 20000).value();
    std::string text;
    velto::JsonWriter w(text);
    list.write_json(w);
    n = list.size();
  });
  figure("person_summary", [&] { n = must(local_state::person_summary(db, person), "summary").has_value(); });
  figure("person_for_conversation", [&] {
    n = must(local_state::person_for_conversation(db, "p2", conversation), "for conversation").has_value();
  });
  figure("person_messages(12)",
         [&] { n = must(local_state::person_messages(db, person, 12), "thread").messages.size(); });
  figure("suggest_person_merges(50), pairs alone",
         [&] { n = must(local_state::suggest_person_merges(db, 50), "pairs").size(); });
  figure("first sync_person_merge_suggestions(50)",
         [&] { n = must(local_state::sync_person_merge_suggestions(db, 50), "sync"); },
         [&] { must(db.exec("DELETE FROM suggestions"), "clear suggestions"); });
  figure("list statement as first written (\"all\")", [&] {
    auto st = must(db.prepare(kAsWritten), "prepare");
    st.bind(1, int64_t{20000});
    n = 0;
    while (must(st.step(), "step")) ++n;
  });
  return 0;
}
