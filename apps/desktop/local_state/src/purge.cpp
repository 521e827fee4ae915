/*
 * Removes an excluded conversation together with the participants whom nothing else keeps: no
 * contact record, no protecting designation and no membership in another conversation. Candidates
 * are gathered from both the stored participant list and the membership rows, then the
 * conversation is deleted, and then each candidate is tested against the memberships that remain.
 * That order matters, because the deletion removes the evidence of who took part. Commit comes
 * last, so an error on the way returns with the transaction uncommitted.
 */
#include "local_state/purge.h"

#include <set>

#include "local_state/identity.h"
#include "local_state/people.h"
#include "local_state/row_reading.h"

namespace local_state {

using velto::fail;
using velto::Result;

namespace {

using PersonIds = std::set<std::string>;

// A failed question leaves the person out: a purge never deletes whom it cannot clear.
bool unprotected(velto::Db& db, const std::string& person_id) {
  // A NULL designation makes the condition NULL rather than true, so such a person counts as
  // unprotected, as does an id with no row in people.
  auto st = db.prepare(
      "SELECT EXISTS(SELECT 1 FROM people WHERE id = ?1 AND (contact_record_id IS NOT NULL OR designation IN "
      "('contact', 'important')))");
  if (!st) return false;
  st->bind(1, person_id);
  auto row = st->step();
  return row && *row && st->int64(0) == 0;
}

// The people behind the stored participant list.
velto::Status listed_people(velto::Db& db, const std::string& platform, const std::string& conversation_id,
                            PersonIds& out) {
  auto st = db.prepare("SELECT participants_json FROM conversations WHERE platform = ?1 AND conversation_id = ?2");
  if (!st) return fail("load participants: " + st.error());
  st->bind_all(platform, conversation_id);
  auto row = st->step();
  if (!row) return fail("load participants: " + row.error());
  // No row, no text, unreadable JSON or a non-array is not an error: this source then adds nobody,
  // and the membership rows can still supply candidates.
  if (!*row) return {};
  auto text = st->opt_text(0);
  if (!text) return {};
  auto list = velto::parse_json(*text);
  if (!list || !list->is_array()) return {};

  auto lookup = db.prepare("SELECT person_id FROM person_handles WHERE id = ?1");
  if (!lookup) return fail("handle lookup: " + lookup.error());
  for (const velto::Json& who : *list) {
    auto handle = participant_handle_id(platform, who);
    if (!handle) continue;
    // The one prepared lookup serves the whole list, and SQLite refuses new bindings on a
    // statement that has been stepped until it is reset.
    lookup->reset();
    lookup->bind(1, *handle);
    auto found = lookup->step();
    if (!found) return fail("handle lookup: " + found.error());
    if (!*found) continue;
    std::string person = lookup->text(0);
    if (unprotected(db, person)) out.insert(std::move(person));
  }
  return {};
}

// The people behind the membership rows.
velto::Status member_people(velto::Db& db, const std::string& platform, const std::string& conversation_id,
                            PersonIds& out) {
  // Applies the same protection rule as unprotected(), so the two must stay in step. COALESCE is
  // needed because NULL NOT IN (...) is NULL, which would drop people without a designation.
  auto st = db.prepare(
      "SELECT DISTINCT ph.person_id FROM conversation_participants cp JOIN person_handles ph ON ph.id = cp.handle_id "
      "JOIN people p ON p.id = ph.person_id WHERE cp.platform = ?1 AND cp.conversation_id = ?2 AND "
      "p.contact_record_id IS NULL AND COALESCE(p.designation, '') NOT IN ('contact', 'important')");
  if (!st) return fail("prepare participant people: " + st.error());
  st->bind_all(platform, conversation_id);
  auto people = collect_rows<PersonIds>(*st, "query participant people: ", "read participant person: ", first_text);
  if (!people) return fail(people.error());
  // A person found by both routes stays a single set element, so is examined and counted once.
  out.merge(*people);
  return {};
}

// Deletes a person that no other conversation knows.
velto::Status delete_if_unused(velto::Db& db, const std::string& person, PurgeCounts& counts) {
  // Must run after the conversation's own memberships are deleted, or they would count as
  // remaining use. The test spans all handles of the person: with two handles, one still in
  // another conversation, the person and both handles stay.
  auto st = db.prepare(
      "SELECT EXISTS(SELECT 1 FROM conversation_participants cp JOIN person_handles ph ON ph.id = cp.handle_id "
      "WHERE ph.person_id = ?1)");
  if (!st) return fail("check remaining person use: " + st.error());
  st->bind(1, person);
  auto row = st->step();
  if (!row) return fail("check remaining person use: " + row.error());
  if (*row && st->int64(0) != 0) return {};
  auto deleted = delete_person_rows(db, person);
  if (!deleted) return fail(deleted.error());
  counts.identifiers += deleted->identifiers;
  counts.handles += deleted->handles;
  counts.people += deleted->people;
  return {};
}

}  // namespace

velto::OrderedJson to_json(const PurgeCounts& c) {
  velto::OrderedJson j = velto::OrderedJson::object();
  j["messagesDeleted"] = c.conversation.messages;
  j["rawDeleted"] = c.conversation.raw;
  j["conversationsDeleted"] = c.conversation.conversations;
  j["participantsDeleted"] = c.conversation.participants;
  j["handlesDeleted"] = c.handles;
  j["peopleDeleted"] = c.people;
  j["identifiersDeleted"] = c.identifiers;
  return j;
}

Result<PurgeCounts> purge_excluded_conversation(velto::Db& db, const std::string& platform,
                                                const std::string& conversation_id) {
  // A conversation with no status row is refused just like one with another status.
  auto check = db.prepare(
      "SELECT EXISTS(SELECT 1 FROM conversation_status WHERE platform = ?1 AND conversation_id = ?2 AND status = "
      "'excluded')");
  if (!check) return fail("Failed to check excluded status: " + check.error());
  check->bind_all(platform, conversation_id);
  auto excluded = check->step();
  if (!excluded) return fail("Failed to check excluded status: " + excluded.error());
  if (!*excluded || check->int64(0) == 0) return fail(std::string("Conversation must be excluded before it can be purged."));
  // After returning a row the statement keeps its read open until reset, so it is closed before
  // the transaction begins.
  check->reset();

  // A deferred transaction takes no lock yet, so a competing writer can surface as an error at the
  // first deletion instead of here.
  auto tx = velto::Transaction::begin(db, "BEGIN DEFERRED");
  if (!tx) return fail("start purge transaction: " + tx.error());

  // Who took part, read before the memberships go.
  PersonIds candidates;
  if (auto r = listed_people(db, platform, conversation_id, candidates); !r) return fail(r.error());
  if (auto r = member_people(db, platform, conversation_id, candidates); !r) return fail(r.error());

  PurgeCounts counts;
  auto rows = delete_conversation_rows(db, platform, conversation_id, DeleteFailures::kStop);
  if (!rows) return fail(rows.error());
  counts.conversation = *rows;
  for (const std::string& person : candidates) {
    if (auto r = delete_if_unused(db, person, counts); !r) return fail(r.error());
  }
  // The counts are returned only once the commit has succeeded, so they never describe deletions
  // that did not last.
  if (auto r = tx->commit(); !r) return fail("commit purge transaction: " + r.error());
  return counts;
}

}  // namespace local_state
