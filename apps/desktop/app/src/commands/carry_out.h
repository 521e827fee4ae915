// Carrying out one action that was decided on, for the approval and the executor alike: the
// claim that makes this caller its only carrier, its route under the store lock, the wait on
// an outside program without it, and the outcome written under it again. A send through an
// outside program goes out only while it is marked as this process's own (an advisory lock
// on sends/{id}.lock under the base folder), so that another process's start settles it
// only once its carrier has ended. Any thread; the store lock arrives as a parameter and
// only one managed-state lock is held at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "commands/transports.h"
#include "core/app_state.h"
#include "core/guarded.h"
#include "local_state/actions.h"
#include "velto/db.h"
#include "velto/outcome.h"
#include "velto/result.h"

namespace commands {

using velto_kernel::ActionStatus;

// "Only proposed or failed actions can be {decision} ({id} is {status})".
std::string undecidable(std::string_view decision, const local_state::Action& action);

// Why an action is not claimed, as the check before the claim finds it, and what the executor
// makes of it (the approval answers the text whatever it is).
enum class Hold : std::uint8_t {
  Incomplete,  // a field its kind needs is missing, or its transport is not set up: left as is
  Unsendable,  // a text its transport would cut short: left, with the text as its error
  Spaced,      // too soon after the last send: left, and so are the pass's later sends
  Refused,     // never to be carried out as it stands: written "failed" with the text
  Unchecked,   // the store could not be read for a check: left as is
};
struct NotClaimed {
  std::string text;
  Hold hold;
};

// What the check knows of its caller: whether the WhatsApp state is registered, and whether
// the executor's pass already holds its sends.
struct ClaimConditions {
  bool whatsapp_set_up = true;
  bool sends_held = false;
};

// The one check before an action of any kind is claimed, in order: a text its transport
// would cut short (velto_kernel::unsendable_text; every kind but plain), then by kind: a Later
// action's channel and ts; a follow's platform and user name, and only Instagram; a send's
// platform, target and text, the pass's hold, WhatsApp set up, then the send policy (spacing,
// then the same text to another recipient). Reads only.
std::expected<void, NotClaimed> check_before_claim(velto::Db& db, const local_state::Action& action,
                                                   const ClaimConditions& conditions = {});

// Carries out a send, a calendar change or a follow (action_kind Send, Calendar or Follow)
// that passed check_before_claim: claims it from `from` to "executing" (lost to another
// writer: undecidable("approved", …) with the status it now has), routes it and writes what
// the transport achieved (settle_action, with `record_send_errors`). Answers the action as
// then stored, or the failure's text where it was put back. One that runs an outside program
// takes its mark first: a mark that cannot be taken fails it before the claim ("Not sent: …"
// with the path and the cause), the action left in `from`, or written "failed" with that
// text when `record_send_errors`.
velto::Result<local_state::Action> carry_out_action(velto_app::AppState& state, velto_app::WhatsAppState* wa,
                                                    velto_app::Guarded<velto::Db>::Lock lock,
                                                    const local_state::Action& action, ActionStatus from,
                                                    bool record_send_errors);

// At a start, before the executor's first pass: an action still "executing" through an
// outside program (a Gmail, iMessage or WhatsApp send, a calendar answer or event) whose
// carrier has ended (its lock is free, or it has no mark, as an older build's claim) was cut
// short, so nobody knows whether it went out. Each is written "failed" with kInterruptedSend,
// its outcome unknown, for the user to check and retry; a send whose carrier still runs is
// left to it, and so is one whose mark cannot be checked (sends/ or the mark is no plain
// folder or file, or cannot be opened), with a log line. The extension's sends and Later actions keep waiting for the
// extension's report. Gives how many changed.
velto::Result<size_t> settle_interrupted_sends(velto::Db& db);

inline const std::string kInterruptedSend = velto::outcome_unknown("Velto stopped during the send");

}  // namespace commands
