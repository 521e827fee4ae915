/*
 * Carries out a ledger action in three steps: a conditional status update claims it, a transport
 * attempts it, and settle_action turns the outcome into the next status. Extension transports only
 * queue a command and leave the action "executing". Program transports are split into
 * resolve_program_route, which reads the store, and carry_program_route, which does the slow work
 * without it. Failures pass through transport_failure, so an unknown outcome overrides the kind a
 * transport chose. The wait limits are the only state kept here, behind a mutex.
 */
#include "commands/transports.h"

#include <cassert>
#include <chrono>
#include <mutex>

#include "connectors/calendar_commands.h"
#include "connectors/email.h"
#include "connectors/imessage_send.h"
#include "connectors/whatsapp_commands.h"
#include "local_state/bridge_document.h"
#include "local_state/later_activity.h"
#include "native_messaging/action_routing.h"
#include "native_messaging/outbox.h"
#include "velto/outcome.h"
#include "velto_kernel/ledger.h"

namespace commands {

using velto::fail;
using velto::Json;
using velto::Result;
using velto_kernel::ActionStatus;

namespace {

constexpr std::string_view kUpdateFailed = "Failed to update action: ";

std::mutex limits_mutex;
TransportLimits limits;

// Answers a copy, so the mutex is free again before a send starts waiting. Limits set meanwhile
// apply only to sends that read them later.
TransportLimits current_limits() {
  std::lock_guard lock(limits_mutex);
  return limits;
}

std::unexpected<TransportFailure> failure(velto::Error error, FailureKind kind) {
  return std::unexpected(transport_failure(std::move(error), kind));
}

// Success means only that the command was queued, hence Executing and no result. A profile that
// cannot be found is Recorded, while a queue that fails is NotSent, so settle_action puts the
// action back.
Transported queue_for_extension(velto::Db& db, std::string_view platform,
                                const std::optional<std::string>& from_connection_id,
                                const std::optional<std::string>& conversation_id, const Json& command) {
  auto profile =
      velto_app::native_messaging::extension_profile_for_action(db, platform, from_connection_id, conversation_id);
  if (!profile) return failure(profile.error(), FailureKind::Recorded);
  auto queued = velto_app::native_messaging::queue_extension_command(*profile, command);
  if (!queued) return failure(queued.error(), FailureKind::NotSent);
  return Delivered{ActionStatus::Executing, std::nullopt};
}

// Dereferences the payload, so the action must have passed has_send_fields.
Transported gmail_transport(const connectors::GmailSend& send, const local_state::Action& action) {
  auto id = connectors::gmail_execute_send(send, *action.payload);
  if (!id) return failure(id.error(), FailureKind::SendError);
  return Delivered{ActionStatus::Done, *id};
}

Transported imessage_transport(const local_state::Action& action) {
  if (auto sent = connectors::imessage::send_imessage(*action.target_ref, *action.payload, current_limits().osascript); !sent) {
    return failure(sent.error(), FailureKind::SendError);
  }
  return Delivered{ActionStatus::Done, std::nullopt};
}

// The WhatsApp sidecar's send, without the store lock. A sender never restarts a sidecar
// the user disconnected.
Transported whatsapp_transport(velto_app::WhatsAppState& wa, const local_state::Action& action) {
  auto client = connectors::whatsapp::whatsapp_client(wa);
  if (!client) return failure(client.error(), FailureKind::SendError);
  auto answer = (*client)->send(whatsapp_send_payload(action), current_limits().whatsapp_send);
  if (!answer) return failure(answer.error(), FailureKind::SendError);
  // An answer that arrived can still carry a refusal, so this comes before the message id is read
  // and Done is reported.
  if (auto refused = velto::answer_error(*answer)) return failure(std::move(*refused), FailureKind::SendError);
  return Delivered{ActionStatus::Done, local_state::json_string(*answer, "messageId")};
}

}  // namespace

// For example, a SendError whose error is OutcomeUnknown leaves here as Recorded with the flag
// set, so settle_action writes "failed" even when record_send_errors is false.
TransportFailure transport_failure(velto::Error error, FailureKind kind) {
  // Whatever went wrong, a send that may have gone out is never put back to be sent again.
  const bool unknown = error.kind == velto::ErrorKind::OutcomeUnknown;
  if (unknown) kind = FailureKind::Recorded;
  return TransportFailure{std::move(error.message), kind, unknown};
}

void set_transport_limits(const TransportLimits& l) {
  std::lock_guard lock(limits_mutex);
  limits = l;
}

ActionKind action_kind(std::string_view type) {
  if (velto_kernel::is_send(type)) return ActionKind::Send;
  if (type == "rsvp" || type == "event") return ActionKind::Calendar;
  if (type == "follow") return ActionKind::Follow;
  if (type == "later_add" || type == "later_done") return ActionKind::Later;
  return ActionKind::Plain;
}

// False is no error: it says the action had already left `from` and nothing was written.
Result<bool> move_action(velto::Db& db, const std::string& id, ActionStatus from, ActionStatus to,
                         const std::optional<std::string>& result, const std::optional<std::string>& error,
                         bool outcome_unknown) {
  return velto_kernel::update_action(
      db, id, {.status = to, .result = result, .error = error, .outcome_unknown = outcome_unknown, .only_from = from},
      kUpdateFailed);
}

Result<std::optional<local_state::Action>> claim_action(velto::Db& db, const std::string& id, ActionStatus from,
                                                        ActionStatus to) {
  auto moved = move_action(db, id, from, to);
  if (!moved) return fail(moved.error());
  // Someone else moved the action first. The empty optional tells the caller to leave it alone, as
  // distinct from a store error.
  if (!*moved) return std::optional<local_state::Action>();
  auto action = local_state::get_action(db, id);
  if (!action) return fail(action.error());
  return std::optional(std::move(*action));
}

// Presence decides, not content: a target_ref that is set but empty still wins over the payload.
std::optional<std::string> follow_username(const local_state::Action& a) {
  return a.target_ref ? a.target_ref : a.payload;
}

bool has_send_fields(const local_state::Action& a) { return a.source_platform && a.target_ref && a.payload; }

// Expects an action that claim_action moved to Executing, with the same `from` given there, since
// that is the status a put-back restores.
Result<local_state::Action> settle_action(velto::Db& db, const local_state::Action& claimed, ActionStatus from,
                                          const Transported& transported, bool record_send_errors) {
  Result<bool> moved = false;
  if (transported) {
    moved = move_action(db, claimed.id, ActionStatus::Executing, transported->status, transported->result);
  } else {
    const TransportFailure& f = transported.error();
    // A SendError is "failed" with record_send_errors and goes back to `from` without it. Recorded
    // is "failed" and NotSent goes back, whatever the flag.
    const bool record =
        f.kind == FailureKind::Recorded || (f.kind == FailureKind::SendError && record_send_errors);
    if (!record) {
      // The put-back carries no error text, so the caller gets the text only through the returned
      // failure. If the put-back itself fails, the store's error is answered instead and the
      // action may still be "executing".
      moved = move_action(db, claimed.id, ActionStatus::Executing, from);
      if (!moved) return fail(moved.error());
      return fail(f.text);
    }
    moved = move_action(db, claimed.id, ActionStatus::Executing, ActionStatus::Failed, std::nullopt, f.text,
                        f.outcome_unknown);
  }
  // Only a store error stops here. If the action had already left Executing, `moved` holds false
  // and the action is answered as it now stands.
  if (!moved) return fail(moved.error());
  return local_state::get_action(db, claimed.id);
}

// Needs has_send_fields to hold, as the platform, target and text are dereferenced unchecked.
Transported extension_send(velto::Db& db, const local_state::Action& a) {
  const std::string& platform = *a.source_platform;
  const Json command = {
      {"actionId", a.id},
      {"conversationId", *a.target_ref},
      {"platform", platform},
      {"text", *a.payload},
      {"type", "send_message"},
      {"workspaceHint", velto::json_or_null(local_state::workspace_hint_for(db, platform, *a.target_ref))}};
  return queue_for_extension(db, platform, a.from_connection_id, a.target_ref, command);
}

// The platform is fixed and source_platform is not read. With no conversation to go by, the
// profile is looked up from the platform and connection alone.
Transported extension_follow(velto::Db& db, const local_state::Action& a, const std::string& username) {
  const Json command = {
      {"actionId", a.id}, {"platform", "instagram"}, {"type", "follow_user"}, {"username", username}};
  return queue_for_extension(db, "instagram", a.from_connection_id, std::nullopt, command);
}

std::expected<ProgramRoute, TransportFailure> resolve_program_route(velto::Db& db, velto_app::WhatsAppState* wa,
                                                                    const local_state::Action& action) {
  assert(runs_outside_program(action));
  // Google Calendar: an error here is answered, nothing written; a failed run is recorded.
  if (action_kind(action.type) == ActionKind::Calendar) {
    auto call = connectors::resolve_calendar_action(db, action);
    if (!call) return failure(call.error(), FailureKind::SendError);
    return ProgramRoute(std::move(*call));
  }
  // Set for certain here: past the calendar branch, runs_outside_program holds only for a send
  // that names its platform.
  const std::string& platform = *action.source_platform;
  if (platform == "imessage") return ImessageRoute{};
  if (platform == "whatsapp") {
    if (!wa) return failure(std::string("WhatsApp is not set up"), FailureKind::NotSent);
    return WhatsAppRoute{wa};
  }
  // What remains is "email" or "gmail". A platform added to sends_through_program needs its own
  // branch above, or it would be resolved as Gmail.
  auto send = connectors::resolve_gmail_send(db, action);
  if (!send) return failure(send.error(), FailureKind::SendError);
  return ProgramRoute(std::move(*send));
}

Transported carry_program_route(const ProgramRoute& route, const local_state::Action& action) {
  if (const auto* send = std::get_if<connectors::GmailSend>(&route)) return gmail_transport(*send, action);
  if (const auto* whatsapp = std::get_if<WhatsAppRoute>(&route)) return whatsapp_transport(*whatsapp->wa, action);
  if (std::holds_alternative<ImessageRoute>(route)) return imessage_transport(action);
  // The last alternative left. A new route type needs its own test before this line, since
  // std::get throws on any other alternative.
  auto event_id = connectors::execute_calendar_action(std::get<connectors::ResolvedCalendar>(route));
  // Recorded, unlike the SendError of a calendar action that could not be resolved: this run was
  // started, so its failure is written to the ledger under either caller.
  if (!event_id) return failure(event_id.error(), FailureKind::Recorded);
  return Delivered{ActionStatus::Done, *event_id};
}

bool sends_through_program(std::string_view platform) {
  return platform == "email" || platform == "gmail" || platform == "imessage" || platform == "whatsapp";
}

// A send without a platform answers false, which keeps it away from the dereference in
// resolve_program_route.
bool runs_outside_program(const local_state::Action& a) {
  const ActionKind kind = action_kind(a.type);
  return kind == ActionKind::Calendar ||
         (kind == ActionKind::Send && a.source_platform && sends_through_program(*a.source_platform));
}

// Absent fields are sent as null, so the three keys are present in every request.
Json whatsapp_send_payload(const local_state::Action& a) {
  return {{"conversationId", velto::json_or_null(a.target_ref)},
          {"replyTo", velto::json_or_null(a.source_message_id)},
          {"text", velto::json_or_null(a.payload)}};
}

}  // namespace commands
