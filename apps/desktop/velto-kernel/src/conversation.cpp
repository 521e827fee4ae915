/*
 * Stores the triage state of conversations and queues direct sends, which here means inserting an
 * approved row in the ledger. send_message runs its checks in a fixed order: the setting, the
 * input, the conversation, then can_send. The insert comes last, so a refusal by a check leaves no
 * row behind. The send policy keeps no state of its own: it reads the actions table, where rows
 * that are executing or done count as sends.
 */
#include "velto_kernel/conversation.h"

#include <fmt/format.h>

#include "velto/text.h"
#include "velto_kernel/conversation_status.h"
#include "velto_kernel/ledger.h"
#include "velto_kernel/settings.h"

namespace velto_kernel {

namespace {

constexpr std::string_view kDirectSendNote =
    "Velto desktop auto-send is enabled; the desktop executor will perform the send through the platform "
    "transport.";

// The guarded sends as an SQL list: constants of ours, not outside input.
const std::string& guarded_types_sql() {
  // Built once, on the first call, and shared afterwards. With the present two types the text is
  // 'reply','send'; the comma is added only once something stands before it.
  static const std::string list = [] {
    std::string out;
    for (auto t : kGuardedSendTypes) out += (out.empty() ? "'" : ",'") + std::string(t) + "'";
    return out;
  }();
  return list;
}

// Auto-send counts as on only for the exact text "true".
CapResult<bool> autosend_enabled(::velto::Db& db) {
  // The first test is for a failed read, the second looks at the optional inside. A missing row
  // and a NULL value both read as none, which is unequal to "true" and so means off, as do "TRUE"
  // and "1".
  auto value = read_setting(db, kAutosendSetting);
  if (!value) return storage_fail("failed to read setting: ", value.error());
  return *value == "true";
}

CapResult<bool> conversation_exists(::velto::Db& db, std::string_view platform, std::string_view id) {
  auto st = db.prepare("SELECT 1 FROM conversations WHERE platform = ?1 AND conversation_id = ?2 LIMIT 1");
  if (!st) return storage_fail("failed to inspect conversation: ", st.error());
  st->bind_all(platform, id);
  auto row = st->step();
  if (!row) return storage_fail("failed to inspect conversation: ", row.error());
  return *row;
}

}  // namespace

// Reads the old state before writing, because the write replaces it in place; a conversation
// without a stored state gives no previous.
CapResult<MarkConversationOutput> mark_conversation(::velto::Db& db, const MarkConversationInput& in) {
  std::optional<ConversationState> previous;
  {
    // The inner block destroys this statement before the write below starts on the same
    // connection.
    auto st = db.prepare("SELECT status, snoozed_until FROM conversation_status WHERE platform = ?1 AND "
                         "conversation_id = ?2");
    if (!st) return storage_fail("failed to load conversation state: ", st.error());
    st->bind_all(in.platform, in.conversation_id);
    auto row = st->step();
    if (!row) return storage_fail("failed to load conversation state: ", row.error());
    if (*row) {
      // Kept as stored and not parsed, so that a text outside the known states is still reported
      // rather than failing the call.
      auto status = st->get_text(0);
      if (!status) return storage_fail("failed to load conversation state: ", status.error());
      auto until = st->get_opt_text(1);
      if (!until) return storage_fail("failed to load conversation state: ", until.error());
      previous = ConversationState{std::move(*status), std::move(*until)};
    }
  }

  const std::string status(in.status.text());
  // The snooze time is written whatever the status, so marking a snoozed conversation done without
  // a time also clears the old time.
  if (auto r = write_conversation_status(db, in.platform, in.conversation_id, status, in.snoozed_until); !r) {
    return storage_fail("failed to set conversation status: ", r.error());
  }

  return MarkConversationOutput{true, in.platform, in.conversation_id, status, std::move(previous)};
}

CapResult<SendMessageOutput> send_message(::velto::Db& db, const SendMessageInput& in) {
  // Comes first, so with auto-send off the answer is Unauthorized whatever the input holds.
  auto enabled = autosend_enabled(db);
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  if (!*enabled) {
    return cap_fail(CapabilityErrorKind::Unauthorized,
                    "agent_autosend_enabled is off; refusing direct send. Enable Velto agent auto-send or use "
                    "propose_action.");
  }
  // Narrower than is_send: "delegate" sends a message too, but is refused here.
  if (!is_guarded_send(in.type)) {
    return cap_fail(CapabilityErrorKind::InvalidInput, "invalid direct-send action type: " + in.type);
  }
  // Trimming serves only this test; the text is stored and compared with its spaces.
  if (::velto::trim(in.text).empty()) {
    return cap_fail(CapabilityErrorKind::InvalidInput, "message text cannot be empty");
  }
  // Filled by position, and most members share one type, so a swapped pair would still compile.
  // The conversation id serves twice, as source and as target_ref, the column that check_same_text
  // compares.
  const NewAction action{"quarn_direct", in.type, in.platform, in.conversation_id, in.source_message_id,
                         in.from_connection_id, "person", in.conversation_id, in.text};
  // insert_action makes the same check, but its errors are reported below as Storage; checking
  // here lets the caller see InvalidInput instead.
  if (auto refusal = unsendable_text(action)) return cap_fail(CapabilityErrorKind::InvalidInput, std::move(*refusal));
  auto known = conversation_exists(db, in.platform, in.conversation_id);
  if (!known) return std::unexpected(std::move(known.error()));
  if (!*known) {
    return cap_fail(CapabilityErrorKind::NotFound,
                    fmt::format("unknown {} conversation {}; direct sends require an existing Velto conversation",
                                in.platform, in.conversation_id));
  }
  // Must be given the same target and text that the row will hold, or later sends would be
  // compared with something else.
  if (auto allowed = can_send(db, in.conversation_id, in.text); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }

  // Already approved: the desktop's executor carries it out while auto-send stays on.
  auto id = insert_action(db, action, ActionStatus::Approved,
                          {"failed to generate action id: ", "failed to queue send: "});
  // The error already begins with one of the two contexts above, so only its kind is added.
  if (!id) return cap_fail(CapabilityErrorKind::Storage, std::move(id.error()));
  return SendMessageOutput{*id, ActionStatus(ActionStatus::Approved).str(), true, std::string(kDirectSendNote)};
}

// Spacing is tested first, so a send that breaks both rules is told that it came too soon.
CapResult<void> can_send(::velto::Db& db, std::string_view target, std::string_view payload) {
  if (auto spaced = check_send_spacing(db); !spaced) return spaced;
  return check_same_text(db, target, payload);
}

// A store failure refuses the send rather than letting it through unchecked.
CapResult<void> check_send_spacing(::velto::Db& db) {
  // julianday counts days, so the factor 86400 gives seconds, and the cast drops the fraction: 4.9
  // becomes 4 and is blocked, 5.2 becomes 5 and passes. The time is that of the row's latest
  // update, so finishing a send starts the wait again.
  auto st = db.prepare(
      "SELECT CAST((julianday('now') - julianday(MAX(updated_at))) * 86400 AS INTEGER) FROM actions WHERE "
      "type IN (" + guarded_types_sql() + ") AND status IN ('executing','done')");
  if (!st) return storage_fail("failed to apply send policy: ", st.error());
  auto row = st->step();
  if (!row) return storage_fail("failed to apply send policy: ", row.error());
  // MAX gives one row even when nothing matches, holding NULL; without the null test that would
  // read as 0 seconds and block the very first send.
  if (*row && !st->is_null(0) && st->int64(0) < 5) {
    return cap_fail(CapabilityErrorKind::PolicyBlocked, "Too soon since the last send — slow down.");
  }
  return {};
}

// A row without a target counts as another recipient.
CapResult<void> check_same_text(::velto::Db& db, std::string_view target, std::string_view payload) {
  // IS NOT also holds when target_ref is NULL, where <> would give NULL and drop the row. The
  // window is one day, and repeating a text to the same target passes.
  auto st = db.prepare(
      "SELECT target_ref FROM actions WHERE type IN (" + guarded_types_sql() + ") AND status IN ('executing','done') "
      "AND payload = ?1 AND target_ref IS NOT ?2 AND julianday('now') - julianday(updated_at) < 1 LIMIT 1");
  if (!st) return storage_fail("failed to apply send policy: ", st.error());
  st->bind_all(payload, target);
  auto row = st->step();
  if (!row) return storage_fail("failed to apply send policy: ", row.error());
  if (*row) {
    return cap_fail(CapabilityErrorKind::PolicyBlocked,
                    "Identical message already sent to another recipient — blocked (anti-spam).");
  }
  return {};
}

CapResult<MarkConversationOutput> execute_mark_conversation(const CapabilityContext& ctx,
                                                            MarkConversationInput input) {
  return mark_conversation(ctx.connection, input);
}

// Takes only the connection from ctx; the row's created_by is the fixed text set in send_message.
CapResult<SendMessageOutput> execute_send_message(const CapabilityContext& ctx, SendMessageInput input) {
  return send_message(ctx.connection, input);
}

}  // namespace velto_kernel
