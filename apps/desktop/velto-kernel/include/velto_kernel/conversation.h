// Conversation triage and the direct send, with the send policy that guards every external
// send of a reply or message. Free functions over a borrowed connection; no locks: the
// caller serialises use of its connection.
#pragma once

#include <string_view>

#include "velto/db.h"
#include "velto_kernel/capability.h"
#include "velto_kernel/records.h"

namespace velto_kernel {

inline constexpr std::string_view kAutosendSetting = "agent_autosend_enabled";

// Sets the triage state and returns the state it replaced.
CapResult<MarkConversationOutput> mark_conversation(::velto::Db& db, const MarkConversationInput& input);
// Records an agent's send as an approved action when auto-send is on and the policy allows.
CapResult<SendMessageOutput> send_message(::velto::Db& db, const SendMessageInput& input);
// The send policy: 5 s spacing between sends system-wide and no identical text to another
// recipient within a day. Nothing on success.
CapResult<void> can_send(::velto::Db& db, std::string_view target, std::string_view payload);
// Its two halves, each refusing with PolicyBlocked, for a caller that treats them apart: a
// send too soon after the last may go later, a repeated text never.
CapResult<void> check_send_spacing(::velto::Db& db);
CapResult<void> check_same_text(::velto::Db& db, std::string_view target, std::string_view payload);

CapResult<MarkConversationOutput> execute_mark_conversation(const CapabilityContext& ctx,
                                                            MarkConversationInput input);
CapResult<SendMessageOutput> execute_send_message(const CapabilityContext& ctx, SendMessageInput input);

}  // namespace velto_kernel
