// The Gmail reply transport: the store is read under the caller's lock, gog runs without it.
#include <algorithm>

#include "connectors/email.h"
#include "connectors/gog.h"
#include "local_state/connections.h"
#include "local_state/conversation_lookups.h"
#include "local_state/settings.h"
#include "velto/text.h"

namespace connectors {

using velto::fail;

namespace {

// Every look-up here reads a failure as none.
std::optional<std::string> or_none(velto::Result<std::optional<std::string>> found) {
  return found.value_or(std::nullopt);
}

// Repeated prefixes go too: "email:email:x" loses six characters twice and gives "x".
std::string strip_account_prefix(std::string value) {
  while (value.starts_with("email:")) value.erase(0, 6);
  return value;
}

// Tries the action's own connection, then the account the thread is stored under, then the first
// active inbox. The first source that yields an address decides, even if that means failing
// because the address is not active. A failed read of the active list counts as an empty one,
// which ends in kNoSendingInbox on each path.
velto::Result<std::string> sending_inbox(velto::Db& db, const local_state::Action& action, const std::string& thread) {
  auto active = local_state::active_email_addresses(db);
  const std::vector<std::string> inboxes = active ? std::move(*active) : std::vector<std::string>{};
  // A named inbox that is not an active one never falls to another inbox.
  auto only_active = [&](const std::string& address) -> velto::Result<std::string> {
    if (std::find(inboxes.begin(), inboxes.end(), address) == inboxes.end()) return fail(std::string(kNoSendingInbox));
    return address;
  };
  if (action.from_connection_id) {
    // A connection id that yields no address is not an error; the thread's account is tried next.
    if (auto ext = or_none(local_state::connection_external_id(db, *action.from_connection_id, "email"))) {
      return only_active(*ext);
    }
  }
  if (auto account = or_none(local_state::conversation_account_id(db, "email", thread))) {
    return only_active(strip_account_prefix(*account));
  }
  if (inboxes.empty()) return fail(std::string(kNoSendingInbox));
  return inboxes.front();
}

// "Lunch" becomes "Re: Lunch", while "RE: Lunch" is returned as stored, since the prefix is
// compared in lower case. A missing or blank subject gives "(no subject)" without a prefix.
std::string reply_subject(velto::Db& db, const std::string& thread) {
  std::string stored = or_none(local_state::conversation_subject(db, "email", thread)).value_or("");
  if (velto::trim(stored).empty()) return "(no subject)";
  if (velto::to_lower_ascii(velto::trim(stored).substr(0, 3)) == "re:") return stored;
  return "Re: " + stored;
}

}  // namespace

velto::Result<GmailSend> resolve_gmail_send(velto::Db& db, const local_state::Action& action) {
  if (!action.target_ref) return fail(std::string("gmail action missing target thread"));
  GmailSend send;
  send.thread_id = *action.target_ref;
  // The inbox is settled first because the sender is compared with it below.
  auto inbox = sending_inbox(db, action, send.thread_id);
  if (!inbox) return fail(inbox.error());
  send.inbox = std::move(*inbox);

  std::optional<std::string> recipient;
  if (action.source_message_id) {
    auto found = local_state::message_sender(db, "email", send.thread_id, *action.source_message_id);
    // The outer test is for a failed look-up, the inner one for no such message. Either way the
    // reply id stays unset, and gmail_send_args then falls back to the thread id.
    if (found && *found) {
      // Only a message of this thread is answered; only someone else's names the recipient.
      send.reply_to_message_id = *action.source_message_id;
      const auto& sender = (*found)->sender_id;
      // When the message answered is the user's own, its id is kept but its sender is not, so the
      // recipient comes from the latest incoming message instead.
      if (sender && !(*found)->is_from_me && velto::to_lower_ascii(*sender) != velto::to_lower_ascii(send.inbox)) {
        recipient = sender;
      }
    }
  }
  if (!recipient) {
    recipient = or_none(local_state::latest_incoming_sender(db, "email", send.thread_id));
  }
  if (!recipient || recipient->empty()) return fail(std::string("could not resolve a reply recipient for this email"));
  send.recipient = std::move(*recipient);
  send.subject = reply_subject(db, send.thread_id);
  auto draft = local_state::get_setting(db, "email_draft_only");
  // Only the exact text "true" asks for a draft.
  send.draft = draft && *draft && **draft == "true";
  return send;
}

velto::KindResult<std::optional<std::string>> gmail_execute_send(const GmailSend& send, const std::string& body,
                                                                 const GogLimits& limits) {
  return send_reply(send.inbox, send.recipient, send.subject, body, send.reply_to_message_id, send.thread_id, send.draft,
                    limits);
}

velto::KindResult<std::optional<std::string>> send_reply(const std::string& account, const std::string& to,
                                                         const std::string& subject, const std::string& body,
                                                         const std::optional<std::string>& reply_to_message_id,
                                                         const std::optional<std::string>& thread_id, bool draft,
                                                         const GogLimits& limits) {
  auto args = gmail_send_args(account, to, subject, body, reply_to_message_id, thread_id, draft);
  if (!args) return fail(args.error());
  auto answer = run_gog_change(*args, limits);
  // The error is passed on whole, so the caller can still tell a refused send from one whose
  // outcome is unknown.
  if (!answer) return std::unexpected(std::move(answer.error()));
  // run_gog_change gives null when gog succeeded but its answer could not be read. The mail counts
  // as sent, only without an id; an error here would invite a second send.
  if (!answer->is_object()) return std::optional<std::string>();
  for (const char* key : {"id", "messageId", "message_id"}) {
    if (auto it = answer->find(key); it != answer->end() && it->is_string()) return it->get<std::string>();
  }
  // Reached when no top-level name held a string: {"id": 7, "message": {"id": "a1"}} gives "a1".
  if (auto m = answer->find("message"); m != answer->end() && m->is_object()) {
    if (auto it = m->find("id"); it != m->end() && it->is_string()) return it->get<std::string>();
  }
  return std::optional<std::string>();
}

}  // namespace connectors
