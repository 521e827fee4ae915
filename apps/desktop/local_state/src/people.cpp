/*
 * Turns the participants of bridge conversations into rows for people, their handles and their
 * e-mail and phone identifiers, and deletes such rows again. ingest_people_from_conversations
 * leaves out the excluded conversations and passes the rest to ingest_people, which runs
 * one_participant on the participants with one shared set of prepared statements. A participant
 * joins the person that owns its handle, else its e-mail, else its phone; a new person is made
 * when none matches. No transaction is opened here, so rows written before a failure stay unless
 * the caller holds one.
 */
#include "local_state/people.h"

#include "local_state/conversations.h"
#include "local_state/identity.h"
#include "local_state/row_reading.h"

namespace local_state {

using velto::fail;
using velto::Result;

namespace {

// On a known handle, COALESCE keeps the stored value wherever the new one is NULL: a stored phone
// survives an update that brings only a username. person_id is not in the update list, so
// ingesting again never moves a handle to another person.
constexpr const char* kUpsertHandle =
    "INSERT INTO person_handles (id, person_id, platform, account_id, platform_user_id, username, display_name, "
    "avatar_url, profile_url, email, phone, updated_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11, datetime('now')) "
    "ON CONFLICT(id) DO UPDATE SET username = COALESCE(?6, username), display_name = COALESCE(?7, display_name), "
    "avatar_url = COALESCE(?8, avatar_url), profile_url = COALESCE(?9, profile_url), email = COALESCE(?10, email), "
    "phone = COALESCE(?11, phone), account_id = COALESCE(?4, account_id), updated_at = datetime('now')";

// A statement that has been stepped takes no new bindings until it is reset, so each use below
// resets first.
struct Statements {
  velto::Stmt handle_lookup, identifier_lookup, create_person, upsert_handle, add_identifier;
};

Result<Statements> prepare(velto::Db& db) {
  Statements s;
  auto take = [&](velto::Stmt& into, const char* sql, const char* context) -> velto::Status {
    auto st = db.prepare(sql);
    if (!st) return fail(context + st.error());
    into = std::move(*st);
    return {};
  };
  if (auto r = take(s.handle_lookup, "SELECT person_id FROM person_handles WHERE id = ?1", "handle lookup: "); !r)
    return fail(r.error());
  if (auto r = take(s.identifier_lookup, "SELECT person_id FROM person_identifiers WHERE kind = ?1 AND value = ?2",
                    "identifier lookup: ");
      !r)
    return fail(r.error());
  if (auto r = take(s.create_person, "INSERT OR IGNORE INTO people (id, display_name) VALUES (?1, ?2)",
                    "create person: ");
      !r)
    return fail(r.error());
  if (auto r = take(s.upsert_handle, kUpsertHandle, "upsert handle: "); !r) return fail(r.error());
  if (auto r = take(s.add_identifier,
                    "INSERT OR IGNORE INTO person_identifiers (kind, value, person_id) VALUES (?1, ?2, ?3)",
                    "email identifier: ");
      !r)
    return fail(r.error());
  return s;
}

velto::Status one_participant(velto::Db& db, Statements& s, std::string_view platform,
                              const std::optional<std::string>& account, const BridgeParticipant& p,
                              PeopleCounts& counts) {
  auto handle_id = participant_handle_id(platform, p);
  if (!handle_id) return {};
  // E-mail and phone are normalized once, so that the lookup and the insert use the same form; a
  // phone that normalizes to nothing counts as absent.
  std::optional<std::string> email = p.email ? normalize_email(*p.email) : std::nullopt;
  std::optional<std::string> phone;
  if (p.phone) {
    auto n = normalize_phone(*p.phone);
    if (!n.empty()) phone = std::move(n);
  }

  s.handle_lookup.reset();
  s.handle_lookup.bind(1, *handle_id);
  auto person = step_first_row(s.handle_lookup, first_required_text);
  if (!person) return fail("handle lookup: " + person.error());
  // The handle's owner wins over both identifiers, and e-mail over phone. For a new handle whose
  // e-mail belongs to A and phone to B, A is taken and the phone lookup is skipped; the insert
  // further down then leaves the phone with B.
  for (const auto& [kind, value] : {std::pair{"email", &email}, std::pair{"phone", &phone}}) {
    if (*person || !*value) continue;
    s.identifier_lookup.reset();
    s.identifier_lookup.bind_all(kind, **value);
    person = step_first_row(s.identifier_lookup, first_required_text);
    if (!person) return fail("identifier lookup: " + person.error());
  }
  if (!*person) {
    std::string id = new_person_id(*handle_id);
    std::optional<std::string> name;
    // An opaque name leaves the person unnamed, while the handle row below still stores it as
    // received.
    if (p.name && !is_opaque_display_name(*p.name)) name = p.name;
    s.create_person.reset();
    s.create_person.bind_all(id, name);
    auto added = s.create_person.run();
    if (!added) return fail("create person: " + added.error());
    // The insert ignores an id that is already stored, so only a row that really went in counts as
    // a new person.
    if (*added > 0) counts.people_created += 1;
    *person = std::move(id);
  }

  std::optional<std::string> platform_user_id;
  if (p.id && !p.id->empty()) platform_user_id = p.id;
  s.upsert_handle.reset();
  s.upsert_handle.bind_all(*handle_id, **person, platform, account, platform_user_id, p.username, p.name,
                           p.avatar_url, p.profile_url, email, phone);
  if (auto r = s.upsert_handle.run(); !r) return fail("upsert handle: " + r.error());

  if (email) {
    s.add_identifier.reset();
    s.add_identifier.bind_all("email", *email, **person);
    if (auto r = s.add_identifier.run(); !r) return fail("email identifier: " + r.error());
  }
  if (phone) {
    s.add_identifier.reset();
    s.add_identifier.bind_all("phone", *phone, **person);
    if (auto r = s.add_identifier.run(); !r) return fail("phone identifier: " + r.error());
  }
  // Counts participants stored, not distinct handles: one handle met in two conversations adds
  // two.
  counts.handles += 1;
  return {};
}

}  // namespace

Result<PeopleCounts> ingest_people(velto::Db& db, const std::vector<PeopleSource>& sources) {
  PeopleCounts counts;
  std::optional<Statements> statements;
  for (const PeopleSource& source : sources) {
    const BridgeConversation& c = *source.conversation;
    if (c.conversation_type == "channel" || !c.participants || c.participants->empty()) continue;
    // Prepared at the first conversation with participants to store, so a batch of channels or
    // empty conversations runs no SQL.
    if (!statements) {
      auto s = prepare(db);
      if (!s) return fail(s.error());
      statements = std::move(*s);
    }
    for (const BridgeParticipant& p : *c.participants) {
      if (auto r = one_participant(db, *statements, source.platform, c.account_id, p, counts); !r)
        return fail(r.error());
    }
  }
  return counts;
}

Result<PeopleCounts> ingest_people_from_conversations(velto::Db& db, const velto::Json& document) {
  auto doc = read_bridge_document(document);
  // A document that cannot be read gives empty counts, not an error. Failing to read the
  // exclusions is an error, since going on would ingest conversations the user left out.
  if (!doc) return PeopleCounts{};
  auto excluded = excluded_conversation_keys(db);
  if (!excluded) return fail(excluded.error());
  std::vector<PeopleSource> sources;
  for (const BridgePlatform& p : doc->platforms) {
    for (const BridgeConversation& c : p.conversations) {
      if (excluded->contains(ConversationKey(p.platform, c.conversation_id.value_or("")))) continue;
      // The pointer refers into doc, which has to stay alive and unchanged until ingest_people
      // returns.
      sources.push_back(PeopleSource{p.platform, &c});
    }
  }
  return ingest_people(db, sources);
}

velto::Status set_person_designation(velto::Db& db, std::string_view person_id, std::string_view designation) {
  auto r = db.execute("UPDATE people SET designation = ?2, updated_at = datetime('now') WHERE id = ?1", person_id,
                      designation);
  if (!r) return fail(r.error());
  return {};
}

// A person is kept when linked to a card, designated 'contact' or 'important', or when one of its
// handles is in a conversation. With no card and a NULL designation the first test is NULL, which
// COALESCE turns into 0, so the conversations decide.
Result<PersonRowsDeleted> delete_person_unless_kept(velto::Db& db, const std::string& person_id) {
  auto st = db.prepare(
      "SELECT COALESCE((SELECT contact_record_id IS NOT NULL OR designation IN ('contact', 'important') FROM people "
      "WHERE id = ?1), 0) OR EXISTS (SELECT 1 FROM conversation_participants cp JOIN person_handles h ON h.id = "
      "cp.handle_id WHERE h.person_id = ?1)");
  if (!st) return fail("check person preservation: " + st.error());
  st->bind(1, person_id);
  auto row = st->step();
  if (!row) return fail("check person preservation: " + row.error());
  if (*row && st->int64(0) != 0) return PersonRowsDeleted{};
  return delete_person_rows(db, person_id);
}

Result<PersonRowsDeleted> delete_person_rows(velto::Db& db, const std::string& person_id) {
  PersonRowsDeleted out;
  struct Step {
    std::string_view sql, context;
    int64_t* count;
  };
  // The people row goes last, so a failure part-way leaves none of this person's handles or
  // identifiers naming a missing row. Rows in conversation_participants are not touched.
  const Step steps[] = {
      {"DELETE FROM person_identifiers WHERE person_id = ?1", "delete identifiers: ", &out.identifiers},
      {"DELETE FROM person_handles WHERE person_id = ?1", "delete handles: ", &out.handles},
      {"DELETE FROM people WHERE id = ?1", "delete person: ", &out.people},
  };
  for (const Step& step : steps) {
    auto n = run_bound(db, step.sql, step.context, person_id);
    if (!n) return fail(n.error());
    *step.count = *n;
  }
  return out;
}

}  // namespace local_state
