#include "tools/inline_tools.h"

#include <span>
#include <vector>

#include "local_state/agent_reads.h"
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

using K = tools::ColumnKind;

constexpr tools::Field kEventFields[] = {
    {"accountId", K::text},         {"id", K::text},               {"summary", K::opt_text},
    {"location", K::opt_text},      {"status", K::opt_text},       {"startAt", K::opt_text},
    {"endAt", K::opt_text},         {"startMs", K::int64},         {"allDay", K::flag},
    {"timezone", K::opt_text},      {"organizerEmail", K::opt_text}, {"responseStatus", K::opt_text},
    {"eventType", K::opt_text},     {"htmlLink", K::opt_text},     {"hangoutLink", K::opt_text},
};

constexpr tools::Field kAttendeeFields[] = {
    {"email", K::text}, {"displayName", K::opt_text}, {"responseStatus", K::opt_text}, {"isSelf", K::flag}};

constexpr tools::Field kChannelPrefFields[] = {{"platform", K::text}, {"conversationId", K::text}, {"pref", K::text}};

// The row's object, or nothing when a column cannot be read: such rows are left out.
std::optional<Json> readable_row(const velto::Stmt& st, std::span<const tools::Field> fields) {
  auto out = tools::read_fields(st, fields);
  if (!out) return std::nullopt;
  return std::move(*out);
}

Json attendees_of(velto::Stmt* st, const Json& event) {
  if (!st || !local_state::bind_event_attendees(*st, text_arg(event, "accountId").value_or(""),
                                                text_arg(event, "id").value_or(""))) {
    return Json::array();
  }
  return Json(local_state::readable_rows<std::vector<Json>>(
      *st, [](const velto::Stmt& r) { return readable_row(r, kAttendeeFields); }));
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
  auto st = local_state::inbox_conversations(*db, text_arg(args, "platform"), limit_arg(args, "limit", 50));
  if (!st) return velto::fail(st.error());
  return json_rows(*st, conv_row);
}

ToolOutcome tool_get_messages(const Json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  auto key = conversation_key(args);
  if (!key) return velto::fail(key.error());
  auto st = local_state::conversation_messages(*db, key->platform, key->conversation_id, limit_arg(args, "limit", 200));
  if (!st) return velto::fail(st.error());
  return json_rows(*st, msg_row);
}

ToolOutcome tool_list_events(const Json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  auto st = local_state::events_between(*db, int_arg_or(args, "fromMs", 0), int_arg_or(args, "toMs", INT64_MAX),
                                        limit_arg(args, "limit", 100));
  if (!st) return velto::fail(st.error());
  Json events = Json::array();
  for (;;) {
    auto row = st->step();
    if (!row) return velto::fail(row.error());
    if (!*row) break;
    if (auto e = readable_row(*st, kEventFields)) events.push_back(std::move(*e));
  }
  auto attendees = local_state::prepare_event_attendees(*db);
  for (auto& e : events) e["attendees"] = attendees_of(attendees ? &*attendees : nullptr, e);
  return events;
}

ToolOutcome tool_list_people(const Json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  auto st = local_state::people_with_handles(*db, text_arg(args, "designation"), limit_arg(args, "limit", 100));
  if (!st) return velto::fail(st.error());
  return json_rows(*st, person_record);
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
  auto st = local_state::channel_pref_rows(*db);
  if (!st) return velto::fail("prepare channel_prefs: " + st.error());
  auto prefs = json_rows(*st, [](const velto::Stmt& row) { return tools::read_fields(row, kChannelPrefFields); });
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
