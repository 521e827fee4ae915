/*
 * Stores actions as rows of the actions table and reads them back, newest first. A proposal passes
 * two gates before it is written: type_refusal checks that the type has the fields it needs, then
 * unsendable_text looks for NUL characters. insert_action and update_action repeat the text check
 * on what they write, so a caller that comes to them directly meets it too. These two report plain
 * text with the caller's context in front, while the capability functions turn failures into an
 * InvalidInput or Storage kind.
 */
#include "velto_kernel/ledger.h"

#include <algorithm>

#include <fmt/format.h>

#include "velto/ids.h"
#include "velto/json.h"

namespace velto_kernel {

namespace {

std::unexpected<CapabilityError> invalid(std::string message) {
  return cap_fail(CapabilityErrorKind::InvalidInput, std::move(message));
}

// The first requirement of the type that the input does not meet, if any.
std::optional<std::string> type_refusal(const ProposeActionInput& in) {
  const std::string& t = in.type;
  const bool payload = in.payload.has_value();
  if (is_send(t)) {
    // Presence is all that counts here: an empty string is a payload and passes.
    if (!payload) return fmt::format("{} actions require payload", t);
    return std::nullopt;
  }
  if (t == "task" || t == "enrich") return std::nullopt;
  if (t == "rsvp") {
    if (!in.source_conversation_id) return "rsvp actions require sourceConversationId (the calendar event id)";
    const auto& p = in.payload;
    // The match is exact and case-sensitive, so "Accepted" is refused just like a missing payload.
    if (!p || (*p != "accepted" && *p != "declined" && *p != "tentative" && *p != "needsAction")) {
      return "rsvp payload must be accepted|declined|tentative|needsAction";
    }
    return std::nullopt;
  }
  if (t == "event") {
    if (!payload) return "event actions require a JSON payload";
    return std::nullopt;
  }
  if (t == "follow") {
    // An unset sourcePlatform compares unequal to the text, so it is refused here as well.
    if (in.source_platform != "instagram") return "follow actions currently require sourcePlatform='instagram'";
    // Looks at target_ref itself. propose_action later falls back to source_conversation_id for
    // the target, but that id alone does not satisfy a follow.
    if (!in.target_ref && !payload) return "follow actions require targetRef or payload with an Instagram username";
    return std::nullopt;
  }
  if (t == "later_add" || t == "later_done") {
    if (!in.source_conversation_id || !in.source_message_id) {
      return fmt::format("{} actions require sourceConversationId and sourceMessageId", t);
    }
    return std::nullopt;
  }
  // Reached by any type not matched above, including one that differs only in case.
  return fmt::format("invalid action type: {}", t);
}

std::string unsendable(std::string_view what) {
  return fmt::format("{} contains a NUL character, which cannot be sent", what);
}

// The view carries its length, so the search covers the text past an embedded NUL, where a C
// string would end.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Any key or text at any depth (the parser bounds the depth).
bool json_has_nul(const Json& value) {
  if (value.is_string()) return has_nul(value.get_ref<const std::string&>());
  if (value.is_object()) {
    // Keys are searched too, and the recursion stops at the first NUL found.
    for (const auto& [key, member] : value.items()) {
      if (has_nul(key) || json_has_nul(member)) return true;
    }
  }
  if (value.is_array()) {
    for (const auto& element : value) {
      if (json_has_nul(element)) return true;
    }
  }
  return false;
}

// The columns in their order; the payload last, judged with the type.
template <class A>
std::optional<std::string> first_unsendable(const A& a) {
  if (has_nul(a.type)) return unsendable("type");
  // Pointers avoid copying the texts. The names are column names, not the JSON keys, and the first
  // match in this order is the one reported.
  const std::pair<std::string_view, const OptText*> columns[] = {
      {"source_platform", &a.source_platform}, {"source_conversation_id", &a.source_conversation_id},
      {"source_message_id", &a.source_message_id}, {"from_connection_id", &a.from_connection_id},
      {"target_kind", &a.target_kind}, {"target_ref", &a.target_ref}};
  for (const auto& [name, value] : columns) {
    if (*value && has_nul(**value)) return unsendable(name);
  }
  if (a.payload) return unsendable_payload(a.type, *a.payload);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> unsendable_payload(std::string_view type, std::string_view payload) {
  if (has_nul(payload)) return unsendable("payload");
  // An escaped NUL is a NUL once the calendar transport reads the event's members.
  if (type != "event") return std::nullopt;
  auto parsed = ::velto::parse_json(payload);
  if (!parsed) return std::nullopt;  // the transport's own refusal
  if (parsed->is_object()) {
    for (const auto& [key, member] : parsed->items()) {
      if (has_nul(key) || json_has_nul(member)) {
        return unsendable("payload member " + ::velto::json_string_text(key));
      }
    }
    return std::nullopt;
  }
  // An array or a bare value has no member to name, so the payload as a whole is reported.
  if (json_has_nul(*parsed)) return unsendable("payload");
  return std::nullopt;
}

std::optional<std::string> unsendable_text(const NewAction& action) { return first_unsendable(action); }
std::optional<std::string> unsendable_text(const Action& action) { return first_unsendable(action); }

bool is_send(std::string_view type) {
  return std::find(kSendTypes.begin(), kSendTypes.end(), type) != kSendTypes.end();
}

bool is_guarded_send(std::string_view type) {
  return std::find(kGuardedSendTypes.begin(), kGuardedSendTypes.end(), type) != kGuardedSendTypes.end();
}

// Returns the new id. A refused text comes back without a context, before an id is drawn; the two
// contexts tell a failed draw from a failed insert.
velto::Result<std::string> insert_action(::velto::Db& db, const NewAction& a, ActionStatus status,
                                         const InsertContexts& contexts) {
  if (auto refusal = unsendable_text(a)) return ::velto::fail(std::move(*refusal));
  auto id = ::velto::draw_action_id(db);
  if (!id) return ::velto::fail(std::string(contexts.draw_id) + id.error());
  // The values are bound in the order of the column list, so both must change together. Columns
  // not listed take the table's defaults.
  auto inserted = db.execute(
      "INSERT INTO actions (id,created_by,type,source_platform,source_conversation_id,source_message_id,"
      "from_connection_id,target_kind,target_ref,payload,status) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)",
      *id, a.created_by, a.type, a.source_platform, a.source_conversation_id, a.source_message_id,
      a.from_connection_id, a.target_kind, a.target_ref, a.payload, status.str());
  if (!inserted) return ::velto::fail(std::string(contexts.insert) + inserted.error());
  return id;
}

// Returns true when a row changed. An unknown id, or a row whose status is not only_from, gives
// false and not an error.
velto::Result<bool> update_action(::velto::Db& db, std::string_view id, const ActionChange& c,
                                  std::string_view context) {
  if (c.payload) {
    // The stored type is needed because an event's payload is judged more deeply than others.
    auto st = db.prepare("SELECT type FROM actions WHERE id = ?1");
    if (!st) return ::velto::fail(std::string(context) + st.error());
    st->bind(1, id);
    auto row = st->step();
    if (!row) return ::velto::fail(std::string(context) + row.error());
    // An unknown id changes nothing below; its payload is still judged as text.
    const std::string type = *row ? st->get_text(0).value_or("") : "";
    if (auto refusal = unsendable_payload(type, *c.payload)) return ::velto::fail(std::move(*refusal));
  }
  auto text = [](const std::optional<ActionStatus>& s) -> OptText {
    if (!s) return std::nullopt;
    return s->str();
  };
  // An empty field binds NULL and COALESCE keeps the old value. Moving to done replaces the error
  // even with NULL: a failed row with error "timeout" and outcome_unknown 1 ends with NULL and 0,
  // while moving it to executing keeps both. A new error takes outcome_unknown from ?7. The
  // only_from test sits in the same statement as the write, so of two callers moving one row out
  // of the same status, only the first matches.
  auto changed = db.execute(
      "UPDATE actions SET status = COALESCE(?2, status), result = COALESCE(?3, result), error = CASE WHEN ?2 = "
      "'done' THEN ?4 ELSE COALESCE(?4, error) END, outcome_unknown = CASE WHEN ?4 IS NOT NULL THEN ?7 WHEN ?2 = "
      "'done' THEN 0 ELSE outcome_unknown END, payload = COALESCE(?5, payload), updated_at = datetime('now') "
      "WHERE id = ?1 AND (?6 IS NULL OR status = ?6)",
      id, text(c.status), c.result, c.error, c.payload, text(c.only_from), c.outcome_unknown);
  if (!changed) return ::velto::fail(std::string(context) + changed.error());
  return *changed > 0;
}

CapResult<std::vector<Action>> list_actions(::velto::Db& db, const ListActionsInput& input) {
  // SQLite reads a negative LIMIT as no limit, so -1 would return the whole table. Zero is allowed
  // and gives an empty list.
  if (input.limit < 0) return invalid("limit must be zero or greater");
  const std::string columns(kActionColumns);
  // The limit is ?2 with a status and ?1 without, which the binds below must follow. The status is
  // bound, never joined into the text.
  const std::string sql =
      input.status ? "SELECT " + columns + " FROM actions WHERE status = ?1 ORDER BY created_at DESC LIMIT ?2"
                   : "SELECT " + columns + " FROM actions ORDER BY created_at DESC LIMIT ?1";
  auto st = db.prepare(sql);
  if (!st) return storage_fail("failed to prepare action query: ", st.error());
  if (input.status) st->bind(1, *input.status).bind(2, input.limit);
  else st->bind(1, input.limit);
  if (!st->bind_error().empty()) return storage_fail("failed to list actions: ", st->bind_error());

  std::vector<Action> actions;
  for (;;) {
    auto more = st->step();
    // One unreadable row fails the whole call; no partial list is returned.
    if (!more) return storage_fail("failed to read action: ", more.error());
    if (!*more) break;
    auto a = action_row(*st);
    if (!a) return storage_fail("failed to read action: ", a.error());
    actions.push_back(std::move(*a));
  }
  return actions;
}

CapResult<ProposedActionOutput> propose_action(::velto::Db& db, std::string_view actor,
                                               const ProposeActionInput& in) {
  if (auto refusal = type_refusal(in)) return invalid(std::move(*refusal));

  // With neither field given the target stays empty.
  const OptText target = in.target_ref ? in.target_ref : in.source_conversation_id;
  const NewAction action{std::string(actor), in.type,  in.source_platform, in.source_conversation_id,
                         in.source_message_id, in.from_connection_id, "person", target, in.payload};
  // insert_action makes the same check, but its failures all become Storage below. Checking here
  // first reports bad text as InvalidInput.
  if (auto refusal = unsendable_text(action)) return invalid(std::move(*refusal));
  auto id = insert_action(db, action, ActionStatus::Proposed,
                          {"failed to generate action id: ", "failed to propose action: "});
  if (!id) return cap_fail(CapabilityErrorKind::Storage, std::move(id.error()));
  return ProposedActionOutput{*id, ActionStatus(ActionStatus::Proposed).str()};
}

CapResult<ListActionsOutput> execute_list_actions(const CapabilityContext& ctx, ListActionsInput input) {
  auto actions = list_actions(ctx.connection, input);
  if (!actions) return std::unexpected(std::move(actions.error()));
  return ListActionsOutput{std::move(*actions)};
}

// The creator comes from the context, not from the input, so the input cannot name another actor.
CapResult<ProposedActionOutput> execute_propose_action(const CapabilityContext& ctx, ProposeActionInput input) {
  return propose_action(ctx.connection, ctx.actor, input);
}

}  // namespace velto_kernel
