// Drafting and triage over the conversation snapshot the page already holds: a reply to one
// conversation, recorded as a proposed "reply" by "ai" so it waits in the approval queue,
// and a briefing over the most recently active conversations. Both prefer the resident
// intelligence program and fall back to a one-shot run when none can be started. No store
// lock is held while the program works; the store is locked only to record the draft.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "connectors/intelligence.h"
#include "core/app_state.h"
#include "velto/json.h"
#include "velto/result.h"

namespace commands {

inline constexpr size_t kTriageConversationLimit = 20;

// The program's conversation record from one snapshot entry (any JSON value; members of the
// wrong type count as absent).
connectors::intelligence::ConversationInput build_conversation_input(const std::string& platform, const velto::Json& entry);

// The conversations a triage covers: every platform's entries (platforms in name order),
// the greatest lastActivityAt texts first, equal ones in that order, at most the limit.
std::vector<connectors::intelligence::ConversationInput> triage_choice(const velto::Json& platforms);

// How long the one-shot fallback may run; tests shorten them.
struct OneShotLimits {
  std::chrono::milliseconds draft = connectors::intelligence::kDraftLimit;
  std::chrono::milliseconds triage = connectors::intelligence::kTriageLimit;
};

// Command: the program's draft; when its "reply" is non-empty text the draft is recorded and
// an object result gains "actionId". A draft that cannot be recorded is the error.
velto::Result<velto::Json> draft_reply(velto_app::SidecarState& state, velto_app::AppState& app_state,
                                       const std::string& data, const std::string& platform,
                                       const std::string& conversation_id, const std::optional<std::string>& context,
                                       const std::optional<std::string>& instruction,
                                       const std::optional<std::string>& tone,
                                       const std::optional<std::string>& signature,
                                       const std::optional<std::string>& stream_id, OneShotLimits limits = {});

// Command: the program's briefing over triage_choice of the snapshot.
velto::Result<velto::Json> triage_conversations(velto_app::SidecarState& state, const std::string& data,
                                                const std::optional<std::string>& context,
                                                OneShotLimits limits = {});

}  // namespace commands
