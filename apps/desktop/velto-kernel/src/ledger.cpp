#include "velto_kernel/ledger.h"

#include <fmt/format.h>

#include "velto/ids.h"

namespace velto_kernel {

namespace {

std::unexpected<CapabilityError> invalid(std::string message) {
  return cap_fail(CapabilityErrorKind::InvalidInput, std::move(message));
}

// The first requirement of the type that the input does not meet, if any.
std::optional<std::string> type_refusal(const ProposeActionInput& in) {
  const std::string& t = in.type;
  const bool payload = in.payload.has_value();
  if (t == "send" || t == "reply" || t == "delegate") {
    if (!payload) return fmt::format("{} actions require payload", t);
    return std::nullopt;
  }
  if (t == "task" || t == "enrich") return std::nullopt;
  if (t == "rsvp") {
    if (!in.source_conversation_id) return "rsvp actions require sourceConversationId (the calendar event id)";
    const auto& p = in.payload;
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
    if (in.source_platform != "instagram") return "follow actions currently require sourcePlatform='instagram'";
    if (!in.target_ref && !payload) return "follow actions require targetRef or payload with an Instagram username";
    return std::nullopt;
  }
  if (t == "later_add" || t == "later_done") {
    if (!in.source_conversation_id || !in.source_message_id) {
      return fmt::format("{} actions require sourceConversationId and sourceMessageId", t);
    }
    return std::nullopt;
  }
  return fmt::format("invalid action type: {}", t);
}

}  // namespace

velto::Result<std::string> insert_action(::velto::Db& db, const NewAction& a, std::string_view status,
                                         const InsertContexts& contexts) {
  auto id = ::velto::draw_action_id(db);
  if (!id) return ::velto::fail(std::string(contexts.draw_id) + id.error());
  auto inserted = db.execute(
      "INSERT INTO actions (id,created_by,type,source_platform,source_conversation_id,source_message_id,"
      "from_connection_id,target_kind,target_ref,payload,status) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)",
      *id, a.created_by, a.type, a.source_platform, a.source_conversation_id, a.source_message_id,
      a.from_connection_id, a.target_kind, a.target_ref, a.payload, status);
  if (!inserted) return ::velto::fail(std::string(contexts.insert) + inserted.error());
  return id;
}

velto::Result<bool> update_action(::velto::Db& db, std::string_view id, const ActionChange& c,
                                  std::string_view context) {
  auto changed = db.execute(
      "UPDATE actions SET status = COALESCE(?2, status), result = COALESCE(?3, result), error = COALESCE(?4, "
      "error), payload = COALESCE(?5, payload), updated_at = datetime('now') WHERE id = ?1 AND (?6 IS NULL OR "
      "status = ?6)",
      id, c.status, c.result, c.error, c.payload, c.only_from);
  if (!changed) return ::velto::fail(std::string(context) + changed.error());
  return *changed > 0;
}

CapResult<std::vector<Action>> list_actions(::velto::Db& db, const ListActionsInput& input) {
  if (input.limit < 0) return invalid("limit must be zero or greater");
  const std::string columns(kActionColumns);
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

  const OptText target = in.target_ref ? in.target_ref : in.source_conversation_id;
  auto id = insert_action(db,
                          NewAction{std::string(actor), in.type, in.source_platform, in.source_conversation_id,
                                    in.source_message_id, in.from_connection_id, "person", target, in.payload},
                          "proposed", {"failed to generate action id: ", "failed to propose action: "});
  if (!id) return cap_fail(CapabilityErrorKind::Storage, std::move(id.error()));
  return ProposedActionOutput{*id, "proposed"};
}

CapResult<ListActionsOutput> execute_list_actions(const CapabilityContext& ctx, ListActionsInput input) {
  auto actions = list_actions(ctx.connection, input);
  if (!actions) return std::unexpected(std::move(actions.error()));
  return ListActionsOutput{std::move(*actions)};
}

CapResult<ProposedActionOutput> execute_propose_action(const CapabilityContext& ctx, ProposeActionInput input) {
  return propose_action(ctx.connection, ctx.actor, input);
}

}  // namespace velto_kernel
