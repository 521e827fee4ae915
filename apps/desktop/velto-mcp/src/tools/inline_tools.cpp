/*
 * Turns JSON arguments into calls on local_state and shapes the rows or counts that come back into
 * JSON. The readers open the store before they look at an argument, while the tools that write
 * check their arguments first, so a bad request to them is refused without opening it. Ignore and
 * purge share one key reader and one base answer. Bad cells are treated in two ways: an event with
 * one is dropped from its list, while a person with one becomes an error.
 */
#include "tools/inline_tools.h"

#include <optional>
#include <string_view>
#include <vector>

#include "local_state/agent_reads.h"
#include "local_state/calendar.h"
#include "local_state/conversations.h"
#include "rows.h"
#include "store.h"
#include "tools/tool_support.h"

namespace velto_mcp {

namespace {

// The platform and conversation id that ignore and purge both require, in that order.
struct ConversationKey {
  // Both texts are owned copies, so the key stays valid however long the arguments live.
  std::string platform;
  std::string conversation_id;
};

// The platform is checked first, so a call that lacks both texts gets the error about the
// platform.
velto::Result<ConversationKey> conversation_key(const Json& args) {
  auto platform = required_text(args, "platform");
  if (!platform) return velto::fail(platform.error());
  auto id = required_text(args, "conversationId");
  if (!id) return velto::fail(id.error());
  return ConversationKey{std::move(*platform), std::move(*id)};
}

// Reports the exclusion as done without looking at the store, so both callers build it only after
// their write has succeeded. Purge then adds its counts to the same object.
Json exclusion_answer(const ConversationKey& key) {
  return Json{{"ok", true},
              {"platform", key.platform},
              {"conversationId", key.conversation_id},
              {"status", "excluded"},
              {"futureIngestBlocked", true}};
}

using local_state::cell_json;
using local_state::first_cell_error;

// An agent's event: the Agenda's fields less the calendar, meeting links and attachments,
// and attendees without the organizer mark; nothing when one of its cells is bad. An
// attendee with a bad cell is left out; those read before a failed attendee step stay.
std::optional<Json> event_object(const local_state::CalendarEvent& e) {
  // An empty text means that every cell is good. The error text itself is dropped, because the
  // caller skips the event instead of failing the whole list.
  if (!first_cell_error(e.account_id, e.id, e.summary, e.location, e.status, e.start_at, e.end_at, e.start_ms,
                        e.all_day, e.timezone, e.organizer_email, e.response_status, e.event_type, e.html_link,
                        e.hangout_link)
           .empty()) {
    return std::nullopt;
  }
  Json attendees = Json::array();
  for (const local_state::EventAttendee& a : e.attendees) {
    if (!first_cell_error(a.email, a.display_name, a.response_status, a.is_self).empty()) continue;
    attendees.push_back({{"email", cell_json(a.email)},
                         {"displayName", cell_json(a.display_name)},
                         {"responseStatus", cell_json(a.response_status)},
                         {"isSelf", cell_json(a.is_self)}});
  }
  // The attendees are set after the shared fields, so this filtered array is the one that stands
  // under "attendees".
  Json out = local_state::event_fields(e);
  out["attendees"] = std::move(attendees);
  return out;
}

// A person of the list; the first bad cell in the order the fields are shown is the error.
velto::Result<Json> person_record(const local_state::ListedPerson& p) {
  const local_state::PersonCard& c = p.card;
  Json out = person_fields(c);
  out["platforms"] = cell_json(p.platforms);
  // The handles go through parse_json_col instead of cell_json. The cell itself is still handed to
  // checked_object below, so a bad one is reported like the others.
  out["handles"] = parse_json_col(p.handles_json.value);
  return checked_object(std::move(out), c.id, c.display_name, c.designation, c.notes, p.platforms, c.contact_record_id,
                        c.contact_source_index, p.handles_json);
}

}  // namespace

ToolOutcome tool_list_conversations(const Json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  // An absent platform is handed on as an empty optional, not as an empty text.
  return shaped_read(local_state::inbox_conversations(*db, text_arg(args, "platform"), limit_arg(args, "limit", 50)),
                     conv_row);
}

ToolOutcome tool_get_messages(const Json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  // The store is already open here, so when it cannot be opened that error comes before one about
  // a missing key.
  auto key = conversation_key(args);
  if (!key) return velto::fail(key.error());
  return shaped_read(
      local_state::conversation_messages(*db, key->platform, key->conversation_id, limit_arg(args, "limit", 200)),
      msg_row);
}

// Without bounds the window runs from 0 to INT64_MAX. The limit goes to the query, before
// event_object drops anything, so 100 rows of which 3 have a bad cell give 97 events.
ToolOutcome tool_list_events(const Json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  // SQLite's text alone; an attendee query that cannot be prepared leaves the events without attendees.
  auto events = local_state::read_events(*db, int_arg_or(args, "fromMs", 0), int_arg_or(args, "toMs", INT64_MAX),
                                         limit_arg(args, "limit", 100), {});
  if (!events) return velto::fail(events.error());
  Json out = Json::array();
  for (const auto& e : *events) {
    if (auto j = event_object(e)) out.push_back(std::move(*j));
  }
  return out;
}

ToolOutcome tool_list_people(const Json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  return shaped_read(
      local_state::people_with_handles(*db, text_arg(args, "designation"), limit_arg(args, "limit", 100)),
      person_record);
}

ToolOutcome tool_set_channel_pref(const Json& args) {
  auto key = conversation_key(args);
  if (!key) return velto::fail(key.error());
  auto pref = required_text(args, "pref");
  if (!pref) return velto::fail(pref.error());
  // The comparison is exact, so "Muted" is refused. It comes before the store is opened, so a
  // refused word changes nothing.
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
  // The answer repeats the requested word, so clearing a preference answers "default" although no
  // such row is kept.
  return Json{{"ok", true}, {"platform", key->platform}, {"conversationId", key->conversation_id}, {"pref", *pref}};
}

ToolOutcome tool_get_channel_prefs(const Json&) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  // The same prefix fills the last two of the three error texts, so those two failures begin alike
  // and only a failed prepare reads differently.
  constexpr std::string_view kCollect = "collect channel_prefs: ";
  auto prefs = local_state::list_channel_prefs(*db, {"prepare channel_prefs: ", kCollect, kCollect});
  if (!prefs) return velto::fail(prefs.error());
  Json out = Json::array();
  for (const auto& p : *prefs) {
    out.push_back({{"platform", p.platform}, {"conversationId", p.conversation_id}, {"pref", p.pref}});
  }
  // With no preferences stored the answer is still an object, with an empty array under "prefs".
  return Json{{"prefs", std::move(out)}};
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
  // The result holds two groups: the conversation's own rows under `conversation`, and the
  // handles, people and identifiers that went with it. The answer lays both out flat.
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
