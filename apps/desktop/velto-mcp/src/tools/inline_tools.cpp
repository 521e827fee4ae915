#include "tools/inline_tools.h"

#include <span>

#include "local_state/conversations.h"
#include "rows.h"
#include "store.h"
#include "tools/tool_support.h"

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
    p[name] = velto::json_or_null(*v);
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
  // "default" is no preference row.
  if (auto r = local_state::set_channel_pref(*db, key->platform, key->conversation_id,
                                             *pref == "default" ? std::nullopt : std::optional(*pref));
      !r) {
    return velto::fail(r.error());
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
  if (auto r = local_state::exclude_conversation(*db, key->platform, key->conversation_id); !r) {
    return velto::fail(r.error());
  }
  return exclusion_answer(*key);
}

ToolOutcome tool_purge_conversation(const Json& args) {
  auto key = conversation_key(args);
  if (!key) return velto::fail(key.error());
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  auto counts = local_state::purge_conversation(*db, key->platform, key->conversation_id);
  if (!counts) return velto::fail(counts.error());
  Json out = exclusion_answer(*key);
  out["messagesDeleted"] = counts->conversation.messages;
  out["rawDeleted"] = counts->conversation.raw;
  out["conversationsDeleted"] = counts->conversation.conversations;
  out["participantsDeleted"] = counts->conversation.participants;
  out["handlesDeleted"] = counts->handles;
  out["peopleDeleted"] = counts->people;
  out["identifiersDeleted"] = counts->identifiers;
  return out;
}

}  // namespace velto_mcp
