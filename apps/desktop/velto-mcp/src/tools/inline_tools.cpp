#include "tools/inline_tools.h"

#include <set>
#include <span>

#include "rows.h"
#include "store.h"
#include "tools/tool_support.h"
#include "velto/text.h"

namespace velto_mcp {

namespace {

// The platform and conversation id that ignore and purge both require, in that order.
struct ConversationKey {
  std::string platform;
  std::string conversation_id;
};

velto::Result<ConversationKey> conversation_key(const Json& args) {
  auto platform = required_text(args, "platform");
  if (!platform) return velto::fail(platform.error());
  auto id = required_text(args, "conversationId");
  if (!id) return velto::fail(id.error());
  return ConversationKey{std::move(*platform), std::move(*id)};
}

Json exclusion_answer(const ConversationKey& key) {
  return Json{{"ok", true},
              {"platform", key.platform},
              {"conversationId", key.conversation_id},
              {"status", "excluded"},
              {"futureIngestBlocked", true}};
}

// Runs one deletion with its arguments bound in order and gives the rows removed.
template <class... A>
velto::Result<int64_t> delete_rows(velto::Db& db, std::string_view sql, std::string_view context, const A&... args) {
  auto st = db.prepare(sql);
  if (!st) return velto::fail(std::string(context) + st.error());
  st->bind_all(args...);
  auto n = st->run();
  if (!n) return velto::fail(std::string(context) + n.error());
  return *n;
}

// The handle id key of one participant object: its id, else username, else its e-mail
// trimmed and lower-cased; nullopt when it has none of them.
std::optional<std::string> participant_key(const Json& p) {
  if (!p.is_object()) return std::nullopt;
  for (const char* member : {"id", "username"}) {
    if (auto v = text_arg(p, member); v && !v->empty()) return v;
  }
  if (auto email = text_arg(p, "email")) {
    std::string key = velto::to_lower_ascii(velto::trim(*email));
    if (!key.empty()) return key;
  }
  return std::nullopt;
}

struct PurgeCounts {
  int64_t raw = 0, messages = 0, participants = 0, conversations = 0;
  int64_t identifiers = 0, handles = 0, people = 0;
};

velto::Status collect_candidates(velto::Db& db, const ConversationKey& key, std::set<std::string>& people) {
  std::optional<std::string> participants_json;
  {
    auto st = db.prepare("SELECT participants_json FROM conversations WHERE platform = ?1 AND conversation_id = ?2");
    if (!st) return velto::fail("load participants: " + st.error());
    st->bind_all(key.platform, key.conversation_id);
    auto row = st->step();
    if (!row) return velto::fail("load participants: " + row.error());
    if (*row) {
      auto v = st->get_opt_text(0);
      if (!v) return velto::fail("load participants: " + v.error());
      participants_json = std::move(*v);
    }
  }
  Json participants = parse_json_col(participants_json);
  if (participants.is_array()) {
    auto st = db.prepare("SELECT person_id FROM person_handles WHERE id = ?1");
    if (!st) return velto::fail("handle lookup: " + st.error());
    for (const auto& p : participants) {
      auto k = participant_key(p);
      if (!k) continue;
      if (auto r = st->reset(); !r) return velto::fail("handle lookup: " + r.error());
      st->bind(1, key.platform + ":" + *k);
      auto row = st->step();
      if (!row) return velto::fail("handle lookup: " + row.error());
      if (!*row) continue;
      auto person = st->get_text(0);
      if (!person) return velto::fail("handle lookup: " + person.error());
      people.insert(std::move(*person));
    }
  }

  auto st = db.prepare(
      "SELECT DISTINCT h.person_id FROM conversation_participants cp JOIN person_handles h ON h.id = cp.handle_id "
      "WHERE cp.platform = ?1 AND cp.conversation_id = ?2");
  if (!st) return velto::fail("prepare participant people: " + st.error());
  st->bind_all(key.platform, key.conversation_id);
  for (;;) {
    auto row = st->step();
    if (!row) return velto::fail("query participant people: " + row.error());
    if (!*row) break;
    auto person = st->get_text(0);
    if (!person) return velto::fail("read participant person: " + person.error());
    people.insert(std::move(*person));
  }
  return {};
}

velto::Status delete_conversation_rows(velto::Db& db, const ConversationKey& key, PurgeCounts& counts) {
  struct Step {
    std::string_view sql;
    std::string_view context;
    int64_t* count;
  };
  const Step steps[] = {
      {"DELETE FROM message_raw WHERE platform = ?1 AND conversation_id = ?2", "delete raw messages: ", &counts.raw},
      {"DELETE FROM messages WHERE platform = ?1 AND conversation_id = ?2", "delete messages: ", &counts.messages},
      {"DELETE FROM conversation_participants WHERE platform = ?1 AND conversation_id = ?2",
       "delete conversation participants: ", &counts.participants},
      {"DELETE FROM channel_prefs WHERE platform = ?1 AND conversation_id = ?2", "", nullptr},
      {"DELETE FROM conversations WHERE platform = ?1 AND conversation_id = ?2", "delete conversation: ",
       &counts.conversations},
  };
  for (const auto& step : steps) {
    auto n = delete_rows(db, step.sql, step.context, key.platform, key.conversation_id);
    if (!step.count) continue;  // a channel preference that stays behind is harmless
    if (!n) return velto::fail(n.error());
    *step.count = *n;
  }
  return {};
}

// Deletes a candidate person unless linked to a Contacts card, designated, or still a
// participant elsewhere.
velto::Status prune_person(velto::Db& db, const std::string& person, PurgeCounts& counts) {
  auto st = db.prepare(
      "SELECT COALESCE((SELECT contact_record_id IS NOT NULL OR designation IN ('contact', 'important') FROM people "
      "WHERE id = ?1), 0) OR EXISTS (SELECT 1 FROM conversation_participants cp JOIN person_handles h ON h.id = "
      "cp.handle_id WHERE h.person_id = ?1)");
  if (!st) return velto::fail("check person preservation: " + st.error());
  st->bind(1, person);
  auto row = st->step();
  if (!row) return velto::fail("check person preservation: " + row.error());
  if (*row && st->int64(0) != 0) return {};

  auto ids = delete_rows(db, "DELETE FROM person_identifiers WHERE person_id = ?1", "delete identifiers: ", person);
  if (!ids) return velto::fail(ids.error());
  auto handles = delete_rows(db, "DELETE FROM person_handles WHERE person_id = ?1", "delete handles: ", person);
  if (!handles) return velto::fail(handles.error());
  auto people = delete_rows(db, "DELETE FROM people WHERE id = ?1", "delete person: ", person);
  if (!people) return velto::fail(people.error());
  counts.identifiers += *ids;
  counts.handles += *handles;
  counts.people += *people;
  return {};
}

velto::Result<PurgeCounts> purge(velto::Db& db, const ConversationKey& key) {
  auto tx = velto::Transaction::begin(db, "BEGIN DEFERRED");
  if (!tx) return velto::fail("start purge transaction: " + tx.error());
  if (auto r = set_conversation_status(db, key.platform, key.conversation_id, "excluded", std::nullopt); !r) {
    return velto::fail(r.error());
  }
  std::set<std::string> candidates;
  if (auto r = collect_candidates(db, key, candidates); !r) return velto::fail(r.error());
  PurgeCounts counts;
  if (auto r = delete_conversation_rows(db, key, counts); !r) return velto::fail(r.error());
  for (const auto& person : candidates) {
    if (auto r = prune_person(db, person, counts); !r) return velto::fail(r.error());
  }
  if (auto r = tx->commit(); !r) return velto::fail("commit purge transaction: " + r.error());
  return counts;
}

using enum tools::ColumnKind;

constexpr tools::Field kEventFields[] = {
    {"accountId", kText},       {"id", kText},           {"summary", kOptText},        {"location", kOptText},
    {"status", kOptText},       {"startAt", kOptText},   {"endAt", kOptText},          {"startMs", kInt64},
    {"allDay", kFlag},          {"timezone", kOptText},  {"organizerEmail", kOptText}, {"responseStatus", kOptText},
    {"eventType", kOptText},    {"htmlLink", kOptText},  {"hangoutLink", kOptText},
};

constexpr tools::Field kAttendeeFields[] = {
    {"email", kText}, {"displayName", kOptText}, {"responseStatus", kOptText}, {"isSelf", kFlag}};

constexpr tools::Field kChannelPrefFields[] = {{"platform", kText}, {"conversationId", kText}, {"pref", kText}};

// The row's object, or nothing when a column cannot be read: such rows are left out.
std::optional<Json> readable_row(const velto::Stmt& st, std::span<const tools::Field> fields) {
  RowReader r(st);
  Json out = tools::read_fields(r, fields);
  if (!r.ok()) return std::nullopt;
  return out;
}

Json attendees_of(velto::Stmt* st, const Json& event) {
  Json out = Json::array();
  if (!st) return out;
  (void)st->reset();
  st->bind_all(text_arg(event, "accountId").value_or(""), text_arg(event, "id").value_or(""));
  if (!st->bind_error().empty()) return out;
  for (;;) {
    auto row = st->step();
    if (!row || !*row) break;
    if (auto a = readable_row(*st, kAttendeeFields)) out.push_back(std::move(*a));
  }
  return out;
}

velto::Result<Json> person_record(const velto::Stmt& st) {
  auto id = st.get_text(0);
  if (!id) return velto::fail(id.error());
  Json p{{"personId", *id}};
  const std::pair<int, const char*> texts[] = {{1, "displayName"}, {2, "designation"}, {3, "notes"}, {6, "platforms"}};
  for (const auto& [col, name] : texts) {
    auto v = st.get_opt_text(col);
    if (!v) return velto::fail(v.error());
    p[name] = or_null(*v);
  }
  auto record = st.get_opt_int64(4);
  if (!record) return velto::fail(record.error());
  auto index = st.get_opt_int64(5);
  if (!index) return velto::fail(index.error());
  p["contact"] = Json{{"recordId", *record ? Json(**record) : Json(nullptr)},
                      {"sourceIndex", *index ? Json(**index) : Json(nullptr)}};
  auto handles = st.get_opt_text(7);
  if (!handles) return velto::fail(handles.error());
  p["handles"] = parse_json_col(*handles);
  return p;
}

}  // namespace

velto::Status set_conversation_status(velto::Db& db, std::string_view platform, std::string_view conversation_id,
                                      std::string_view status, const std::optional<std::string>& snoozed_until) {
  auto st = db.prepare(
      "INSERT INTO conversation_status (platform, conversation_id, status, snoozed_until, updated_at) VALUES "
      "(?1, ?2, ?3, ?4, datetime('now')) ON CONFLICT(platform, conversation_id) DO UPDATE SET "
      "status = excluded.status, snoozed_until = excluded.snoozed_until, updated_at = excluded.updated_at");
  if (!st) return velto::fail("Failed to set conversation status: " + st.error());
  st->bind_all(platform, conversation_id, status, snoozed_until);
  if (auto r = st->run(); !r) return velto::fail("Failed to set conversation status: " + r.error());
  return {};
}

ToolOutcome tool_list_conversations(const Json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  auto platform = text_arg(args, "platform");
  const int64_t limit = limit_arg(args, "limit", 50);
  constexpr std::string_view kNewest =
      "FROM messages m WHERE m.platform = c.platform AND m.conversation_id = c.conversation_id "
      "ORDER BY m.timestamp DESC LIMIT 1";
  std::string sql = "SELECT c.platform, c.conversation_id, c.name, c.last_activity_at, c.unread_count, "
                    "c.last_message_text, COALESCE(s.status, 'inbox'), (SELECT m.is_from_me " +
                    std::string(kNewest) +
                    "), EXISTS (SELECT 1 FROM messages m WHERE m.platform = c.platform AND m.conversation_id = "
                    "c.conversation_id), (SELECT CASE WHEN julianday(m.timestamp) IS NULL THEN NULL WHEN "
                    "julianday(m.timestamp) >= julianday('now') - 30 THEN 1 ELSE 0 END " +
                    std::string(kNewest) +
                    "), c.participants_json, c.unsubscribe_json FROM conversations c LEFT JOIN conversation_status s "
                    "ON s.platform = c.platform AND s.conversation_id = c.conversation_id WHERE COALESCE(s.status, "
                    "'inbox') <> 'excluded'";
  if (platform) sql += " AND c.platform = ?1";
  sql += " ORDER BY c.last_activity_at DESC LIMIT " + std::to_string(limit);
  auto st = db->prepare(sql);
  if (!st) return velto::fail(st.error());
  if (platform) st->bind(1, *platform);
  return collect_rows(*st, conv_row);
}

ToolOutcome tool_get_messages(const Json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  auto key = conversation_key(args);
  if (!key) return velto::fail(key.error());
  auto st = db->prepare("SELECT " + std::string(kMessageColumns) +
                        " FROM messages WHERE platform = ?1 AND conversation_id = ?2 ORDER BY timestamp ASC LIMIT ?3");
  if (!st) return velto::fail(st.error());
  st->bind_all(key->platform, key->conversation_id, limit_arg(args, "limit", 200));
  return collect_rows(*st, msg_row);
}

ToolOutcome tool_list_events(const Json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  auto st = db->prepare(
      "SELECT account_id, id, summary, location, status, start_at, end_at, start_ms, all_day, timezone, "
      "organizer_email, response_status, event_type, html_link, hangout_link FROM events WHERE start_ms >= ?1 AND "
      "start_ms < ?2 AND (status IS NULL OR status <> 'cancelled') ORDER BY start_ms ASC LIMIT ?3");
  if (!st) return velto::fail(st.error());
  st->bind_all(int_arg_or(args, "fromMs", 0), int_arg_or(args, "toMs", INT64_MAX), limit_arg(args, "limit", 100));
  Json events = Json::array();
  for (;;) {
    auto row = st->step();
    if (!row) return velto::fail(row.error());
    if (!*row) break;
    if (auto e = readable_row(*st, kEventFields)) events.push_back(std::move(*e));
  }
  auto attendees = db->prepare(
      "SELECT email, display_name, response_status, is_self FROM event_attendees WHERE account_id = ?1 AND "
      "event_id = ?2 ORDER BY is_self DESC, email ASC");
  for (auto& e : events) e["attendees"] = attendees_of(attendees ? &*attendees : nullptr, e);
  return events;
}

ToolOutcome tool_list_people(const Json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  auto designation = text_arg(args, "designation");
  std::string sql =
      "SELECT p.id, p.display_name, p.designation, p.notes, p.contact_record_id, p.contact_source_index, "
      "(SELECT group_concat(DISTINCT h.platform) FROM person_handles h WHERE h.person_id = p.id), "
      "(SELECT json_group_array(json_object('id', h.id, 'platform', h.platform, 'platformUserId', "
      "h.platform_user_id, 'username', h.username, 'displayName', h.display_name, 'avatarUrl', h.avatar_url, "
      "'profileUrl', h.profile_url, 'email', h.email, 'phone', h.phone)) FROM person_handles h WHERE h.person_id = "
      "p.id) FROM people p";
  if (designation) sql += " WHERE p.designation = ?1";
  sql += " ORDER BY p.display_name ASC LIMIT " + std::to_string(limit_arg(args, "limit", 100));
  auto st = db->prepare(sql);
  if (!st) return velto::fail(st.error());
  if (designation) st->bind(1, *designation);
  return collect_rows(*st, person_record);
}

ToolOutcome tool_set_channel_pref(const Json& args) {
  auto key = conversation_key(args);
  if (!key) return velto::fail(key.error());
  auto pref = required_text(args, "pref");
  if (!pref) return velto::fail(pref.error());
  if (*pref != "important" && *pref != "muted" && *pref != "default") {
    return velto::fail("invalid pref '" + *pref + "': must be important, muted, or default");
  }
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  if (*pref == "default") {
    auto n = delete_rows(*db, "DELETE FROM channel_prefs WHERE platform = ?1 AND conversation_id = ?2",
                         "Failed to clear channel pref: ", key->platform, key->conversation_id);
    if (!n) return velto::fail(n.error());
  } else {
    auto st = db->prepare(
        "INSERT INTO channel_prefs (platform, conversation_id, pref, updated_at) VALUES (?1, ?2, ?3, "
        "datetime('now')) ON CONFLICT(platform, conversation_id) DO UPDATE SET pref = excluded.pref, "
        "updated_at = excluded.updated_at");
    if (!st) return velto::fail("Failed to set channel pref: " + st.error());
    st->bind_all(key->platform, key->conversation_id, *pref);
    if (auto r = st->run(); !r) return velto::fail("Failed to set channel pref: " + r.error());
  }
  return Json{{"ok", true}, {"platform", key->platform}, {"conversationId", key->conversation_id}, {"pref", *pref}};
}

ToolOutcome tool_get_channel_prefs(const Json&) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  auto st = db->prepare("SELECT platform, conversation_id, pref FROM channel_prefs");
  if (!st) return velto::fail("prepare channel_prefs: " + st.error());
  auto prefs = collect_rows(*st, [](RowReader& r) { return tools::read_fields(r, kChannelPrefFields); });
  if (!prefs) return velto::fail("collect channel_prefs: " + prefs.error());
  return Json{{"prefs", std::move(*prefs)}};
}

ToolOutcome tool_ignore_conversation(const Json& args) {
  auto key = conversation_key(args);
  if (!key) return velto::fail(key.error());
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  if (auto r = set_conversation_status(*db, key->platform, key->conversation_id, "excluded", std::nullopt); !r) {
    return velto::fail(r.error());
  }
  return exclusion_answer(*key);
}

ToolOutcome tool_purge_conversation(const Json& args) {
  auto key = conversation_key(args);
  if (!key) return velto::fail(key.error());
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  auto counts = purge(*db, *key);
  if (!counts) return velto::fail(counts.error());
  Json out = exclusion_answer(*key);
  out["messagesDeleted"] = counts->messages;
  out["rawDeleted"] = counts->raw;
  out["conversationsDeleted"] = counts->conversations;
  out["participantsDeleted"] = counts->participants;
  out["handlesDeleted"] = counts->handles;
  out["peopleDeleted"] = counts->people;
  out["identifiersDeleted"] = counts->identifiers;
  return out;
}

}  // namespace velto_mcp
