// How an action of the ledger is carried out: its kind by type, the claim that makes one
// writer its only carrier, and the transports of each platform with what their failures
// mean. Shared by the approval command and the approved-action executor. The extension
// routes run under the caller's store lock; every other transport reads what it needs from
// the store under that lock too, and is then carried without any lock.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "connectors/calendar_commands.h"
#include "connectors/email.h"
#include "connectors/imessage_send.h"
#include "local_state/actions.h"
#include "core/app_state.h"
#include "velto/db.h"
#include "velto/error.h"
#include "velto/json.h"
#include "velto/result.h"

namespace commands {

enum class ActionKind { Send, Calendar, Follow, Later, Plain };

// By the exact type: the kernel's sends (velto_kernel::is_send); "rsvp", "event"; "follow";
// "later_add", "later_done"; anything else is plain.
ActionKind action_kind(std::string_view type);

// What a failed transport leaves behind.
enum class FailureKind {
  SendError,  // nothing went out: approval answers it, the executor records "failed"
  Recorded,   // both record "failed" (no browser profile, a calendar run that failed, an
              // outcome unknown)
  NotSent,    // nothing went out and may go later: the action goes back to where it was
};

struct TransportFailure {
  std::string text;
  FailureKind kind = FailureKind::SendError;
  bool outcome_unknown = false;  // it may have gone out: written beside the text
};

// The failure of a transport with this error's text: Recorded and outcome_unknown whenever the
// error is an unknown outcome (velto::ErrorKind::OutcomeUnknown), else of the given kind.
TransportFailure transport_failure(velto::Error error, FailureKind kind);

// How long the program transports wait: the WhatsApp sidecar's answer to a send, and
// osascript. Process-wide; tests shorten them.
struct TransportLimits {
  std::chrono::milliseconds whatsapp_send{std::chrono::seconds(60)};
  std::chrono::milliseconds osascript{connectors::imessage::kOsascriptTimeout};
};
void set_transport_limits(const TransportLimits& limits);

// What a transport achieved: "done" (with the new message's or event's id, if any) or
// "executing" (queued for the extension, which reports the outcome).
struct Delivered {
  velto_kernel::ActionStatus status;
  std::optional<std::string> result;
};

using Transported = std::expected<Delivered, TransportFailure>;

// Claims the action for one carrier: moves it from `from` to `to` in one conditional update
// and answers it as then stored, or nothing when its status was no longer `from`.
velto::Result<std::optional<local_state::Action>> claim_action(velto::Db& db, const std::string& id,
                                                               velto_kernel::ActionStatus from,
                                                               velto_kernel::ActionStatus to);

// Writes a status (with a result or an error, and beside an error whether the outcome is
// unknown) only while the action is still in `from`. Gives whether it changed.
velto::Result<bool> move_action(velto::Db& db, const std::string& id, velto_kernel::ActionStatus from,
                                velto_kernel::ActionStatus to, const std::optional<std::string>& result = std::nullopt,
                                const std::optional<std::string>& error = std::nullopt, bool outcome_unknown = false);

// The user name a follow goes to: target_ref, else payload.
std::optional<std::string> follow_username(const local_state::Action& action);
// A send names its platform, its target and its text (an empty text counts).
bool has_send_fields(const local_state::Action& action);

// Writes what the transport achieved into the claimed ("executing") action: its status and
// result, or "failed" with the text of a Recorded failure and whether its outcome is unknown. A NotSent failure puts the action
// back to `from`; so does a SendError, unless `record_send_errors` (the executor), which
// writes it "failed". Answers the action as then stored, or the failure's text where it was
// put back (or the store's).
velto::Result<local_state::Action> settle_action(velto::Db& db, const local_state::Action& claimed,
                                                 velto_kernel::ActionStatus from, const Transported& transported,
                                                 bool record_send_errors);

// The browser extension's routes, under the caller's store lock: a send of another web
// platform ("send_message") and an Instagram follow ("follow_user", to `username`).
Transported extension_send(velto::Db& db, const local_state::Action& action);
Transported extension_follow(velto::Db& db, const local_state::Action& action, const std::string& username);

// Gmail ("email", "gmail"), "imessage" and "whatsapp" send through an outside program; any
// other platform through the browser extension.
bool sends_through_program(std::string_view platform);
// Whether the action waits on an outside program when carried out: a calendar change, or a
// send of a platform that sends_through_program.
bool runs_outside_program(const local_state::Action& action);

// What a transport that waits on an outside program needs, read from the store: Gmail's
// sending inbox and thread, the calendar's account and call; iMessage needs nothing, and
// WhatsApp its sidecar's state.
struct ImessageRoute {};
struct WhatsAppRoute {
  velto_app::WhatsAppState* wa;
};
using ProgramRoute = std::variant<connectors::GmailSend, connectors::ResolvedCalendar, ImessageRoute, WhatsAppRoute>;

// Under the caller's store lock, for an action that runs_outside_program: its route, or the
// transport's failure (what cannot be resolved is a SendError; WhatsApp not set up, `wa`
// absent, is NotSent).
std::expected<ProgramRoute, TransportFailure> resolve_program_route(velto::Db& db, velto_app::WhatsAppState* wa,
                                                                    const local_state::Action& action);
// Without any lock: runs the route's program for the action.
Transported carry_program_route(const ProgramRoute& route, const local_state::Action& action);

// The payload of the WhatsApp sidecar's "send" request.
velto::Json whatsapp_send_payload(const local_state::Action& action);

}  // namespace commands
