/*
 * Applies edits to stored people: merging two, tying a handle to a contact card, setting a
 * designation and removing people that own no handle. A handle changes hands by rewriting its
 * person_id, and merge_people then relies on delete_orphan_people to drop the person it emptied.
 * Merging and linking finish with repair_written_rows, whose failure is ignored, so the edit still
 * reports success. Apart from delete_orphan_people nothing here opens a transaction; a caller that
 * wants a whole edit or none must hold one.
 */
#include "local_state/people_curation.h"

#include "local_state/identity.h"
#include "local_state/repairs.h"
#include "local_state/row_reading.h"

namespace local_state {

using velto::fail;
using velto::Result;

namespace {

// The card's e-mail and phone identifiers for the person; one that fails to insert (or that
// another person already holds) is passed over.
void add_card_identifiers(velto::Db& db, const std::string& person_id, const std::vector<std::string>& emails,
                          const std::vector<std::string>& phones) {
  constexpr const char* kInsert = "INSERT OR IGNORE INTO person_identifiers (kind, value, person_id) VALUES (?1, ?2, ?3)";
  // Stored in the normalized form that ingestion looks up, so a later new handle with the same
  // e-mail or phone can find this person.
  for (const auto& e : emails) {
    if (auto v = normalize_email(e)) (void)db.execute(kInsert, "email", *v, person_id);
  }
  for (const auto& p : phones) {
    if (auto v = normalize_phone(p); !v.empty()) (void)db.execute(kInsert, "phone", v, person_id);
  }
}

}  // namespace

velto::Status merge_people(velto::Db& db, const std::string& from, const std::string& into) {
  if (from == into) return {};
  auto st = db.prepare("SELECT display_name FROM people WHERE id = ?1");
  if (!st) return fail("from name: " + st.error());
  st->bind(1, from);
  auto row = st->step();
  if (!row) return fail("from name: " + row.error());
  // The name moves only where the target has none: 'Ann' fills a NULL or empty name, but an
  // existing 'Anna' stays. The card link and designation of the merged person are not carried
  // over.
  if (*row && !st->is_null(0)) {
    const std::string name = st->text(0);
    if (auto r = run_bound(db, "UPDATE people SET display_name = ?1 WHERE id = ?2 AND (display_name IS NULL OR display_name = '')",
                           "carry name: ", name, into);
        !r)
      return fail(r.error());
  }
  if (auto r = run_bound(db, "UPDATE person_handles SET person_id = ?1 WHERE person_id = ?2", "repoint handles: ",
                         into, from);
      !r)
    return fail(r.error());
  // A row that cannot move without breaking a uniqueness rule stays with the old person and is
  // deleted along with it in the next step.
  if (auto r = run_bound(db, "UPDATE OR IGNORE person_identifiers SET person_id = ?1 WHERE person_id = ?2",
                         "repoint identifiers: ", into, from);
      !r)
    return fail(r.error());
  // Has to follow the repointing, which leaves the old person without handles. It covers the whole
  // table, so any other person without a handle goes too.
  if (auto r = delete_orphan_people(db); !r) return fail(r.error());
  // The carried name passes the name rules now, not at the next opening.
  (void)repair_written_rows(db);
  return {};
}

Result<std::string> link_handle_to_contact(velto::Db& db, const std::string& platform, const std::string& identifier,
                                           const std::string& name, int64_t record_id, int64_t source_index,
                                           const std::vector<std::string>& emails,
                                           const std::vector<std::string>& phones) {
  const std::string handle_id = platform + ":" + identifier;
  auto st = db.prepare("SELECT person_id FROM person_handles WHERE id = ?1");
  if (!st) return fail("handle lookup: " + st.error());
  st->bind(1, handle_id);
  auto row = st->step();
  if (!row) return fail("handle lookup: " + row.error());
  std::string person_id;
  // A known handle keeps its person, so the card is tied to that person and thereby to all its
  // other handles; repoint_handle_to_contact moves one handle alone.
  if (*row) {
    person_id = st->text(0);
  } else {
    person_id = new_person_id(handle_id);
    if (auto r = run_bound(db, "INSERT OR IGNORE INTO people (id, display_name) VALUES (?1, ?2)", "create person: ",
                           person_id, name);
        !r)
      return fail(r.error());
    if (auto r = run_bound(db,
                           "INSERT OR IGNORE INTO person_handles (id, person_id, platform, platform_user_id, "
                           "updated_at) VALUES (?1, ?2, ?3, ?4, datetime('now'))",
                           "create handle: ", handle_id, person_id, platform, identifier);
        !r)
      return fail(r.error());
  }
  // Runs for new and existing people alike, and the given name replaces whatever name was stored.
  if (auto r = run_bound(db,
                         "UPDATE people SET display_name = ?1, contact_record_id = ?2, contact_source_index = ?3, "
                         "updated_at = datetime('now') WHERE id = ?4",
                         "link person: ", name, record_id, source_index, person_id);
      !r)
    return fail(r.error());
  add_card_identifiers(db, person_id, emails, phones);
  (void)repair_written_rows(db);
  return person_id;
}

velto::Status repoint_handle_to_contact(velto::Db& db, const std::string& handle_id, const std::string& name,
                                        int64_t record_id, int64_t source_index,
                                        const std::vector<std::string>& emails,
                                        const std::vector<std::string>& phones) {
  // The id comes from the card, so repointing several handles to one card gathers them under one
  // person.
  const std::string person_id = contact_person_id(source_index, record_id);
  if (auto r = run_bound(db,
                         "INSERT INTO people (id, display_name, contact_record_id, contact_source_index) VALUES "
                         "(?1, ?2, ?3, ?4) ON CONFLICT(id) DO UPDATE SET display_name = ?2, contact_record_id = ?3, "
                         "contact_source_index = ?4, updated_at = datetime('now')",
                         "upsert contact-person: ", person_id, name, record_id, source_index);
      !r)
    return fail(r.error());
  // The person is stored first, so the handle does not name a missing one. The previous owner
  // stays even if this was its last handle, and an unknown handle_id changes no row yet succeeds.
  if (auto r = run_bound(db, "UPDATE person_handles SET person_id = ?1, updated_at = datetime('now') WHERE id = ?2",
                         "repoint handle: ", person_id, handle_id);
      !r)
    return fail(r.error());
  add_card_identifiers(db, person_id, emails, phones);
  (void)repair_written_rows(db);
  return {};
}

// An unknown person_id matches no row and still returns success.
velto::Status set_person_designation(velto::Db& db, const std::string& person_id,
                                     const std::optional<std::string>& designation) {
  if (auto r = run_bound(db, "UPDATE people SET designation = ?2, updated_at = datetime('now') WHERE id = ?1",
                         "Failed to set designation: ", person_id, designation);
      !r)
    return fail(r.error());
  return {};
}

Result<int64_t> delete_orphan_people(velto::Db& db) {
  // A removed person's identifiers go with it: left behind, an e-mail or phone would tie the
  // next handle that carries it to an id that no longer exists.
  std::optional<velto::Transaction> tx;
  // SQLite does not nest BEGIN, so inside a caller's transaction the deletes join it and the
  // caller decides whether they last.
  if (!db.in_transaction()) {
    auto t = velto::Transaction::begin(db);
    if (!t) return fail("delete orphans: " + t.error());
    tx.emplace(std::move(*t));
  }
  // People go first, as the next statement compares identifiers with the people that remain. A
  // card or designation gives no protection here, and with person_handles empty every person is
  // deleted.
  auto deleted = run_bound(db, "DELETE FROM people WHERE id NOT IN (SELECT DISTINCT person_id FROM person_handles)",
                           "delete orphans: ");
  if (!deleted) return deleted;
  if (auto r = run_bound(db, "DELETE FROM person_identifiers WHERE person_id NOT IN (SELECT id FROM people)",
                         "delete orphans: ");
      !r)
    return fail(r.error());
  if (tx) {
    if (auto r = tx->commit(); !r) return fail("delete orphans: " + r.error());
  }
  // The number of people deleted; their identifiers are not counted.
  return deleted;
}

}  // namespace local_state
