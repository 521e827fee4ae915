// Gmail through gog: recent threads turned into e-mail conversation records (plain text,
// sender, recipients, labels, attachments, unsubscribe links), the accounts gog may use for
// Gmail, and the reply transport. Reading touches no store; sending reads it only in
// resolve_gmail_send, under the caller's store lock. Plain functions, any thread; every gog
// run blocks its thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "connectors/gog.h"
#include "local_state/actions.h"
#include "velto/db.h"
#include "velto/json.h"
#include "velto/result.h"

namespace connectors::email {

struct Unsubscribe {
  std::optional<std::string> mailto;  // what follows "mailto:"
  std::optional<std::string> http;    // the whole URL
  bool one_click = false;
};

struct Attachment {
  std::string name;
  std::optional<std::string> mime;
  std::optional<int64_t> size;
  std::optional<std::string> attachment_id;
};

struct Message {
  std::string id;
  std::string sender_id;
  std::string sender_name;
  std::string text;
  std::string timestamp;  // RFC 3339, UTC, milliseconds, "Z"
  bool is_from_me = false;
  std::string thread_id;
  std::vector<Attachment> attachments;
  velto::Json platform_meta;
  std::optional<Unsubscribe> unsubscribe;  // also inside platform_meta; kept for the thread
  // Not serialised: the header texts the thread's participants come from.
  std::string to_header;
  std::string cc_header;
  bool unread = false;
};

struct Participant {
  std::string id;
  std::string name;
  std::optional<std::string> email;
};

struct Conversation {
  std::string conversation_id;
  std::string account_id;  // "email:" + the inbox address, trimmed, lower case
  std::optional<std::string> subject;  // also the name
  std::vector<Participant> participants;
  std::vector<Message> messages;  // fetched in this pass, oldest first
  std::string last_activity_at;
  int64_t unread_count = 0;
  std::optional<Unsubscribe> unsubscribe;
};

velto::Json unsubscribe_json(const Unsubscribe& u);
void to_json(velto::Json& j, const Attachment& a);
void to_json(velto::Json& j, const Message& m);
void to_json(velto::Json& j, const Participant& p);
void to_json(velto::Json& j, const Conversation& c);
// The same document as to_json, its texts moved rather than copied.
velto::Json take_json(Message&& m);
velto::Json take_json(Conversation&& c);

// How far a fetch is: the threads whose reads have all answered, of those the search found;
// first (0, found) once the search answered. Called from the reading threads, one at a time.
using FetchProgress = std::function<void(size_t read, size_t found)>;

// The threads of the last `days` days (at most `max_threads`), each with only the messages
// whose ids are not in `known_ids`; a thread with nothing new yields no record. A message
// that cannot be fetched is logged and skipped, unless gog is found too old to read it
// (check_gog_answer): then the fetch fails with that refusal.
velto::Result<std::vector<Conversation>> fetch_email_conversations(const std::string& inbox, int days, int max_threads,
                                                                   const std::set<std::string>& known_ids,
                                                                   const FetchProgress& progress = {});
velto::Result<Message> fetch_message(const std::string& inbox, const std::string& message_id,
                                     const std::string& inbox_lower);
// The message as the Gmail answer of "get --format full" gives it.
Message read_message(const velto::Json& answer, const std::string& message_id, const std::string& inbox_lower);

// (display name, address): "Ann <A@x>" gives ("Ann", "a@x"); a bare text is both, lower case.
std::pair<std::string, std::string> parse_address(std::string_view text);
// The part and, depth first, every part inside it that carries a file name.
void extract_attachments(const velto::Json& part, std::vector<Attachment>& out);

// The pieces between commas, each trimmed; empty ones left out.
std::vector<std::string_view> comma_pieces(std::string_view text);

}  // namespace connectors::email

namespace connectors {

// An account that gog may use for Gmail; answered in field order.
struct EmailAccount {
  std::string address;
  std::vector<std::string> services;
};
velto::OrderedJson email_account_json(const EmailAccount& a);
// The accounts whose services include "gmail". This is also the command gog_auth_list.
velto::Result<std::vector<EmailAccount>> list_accounts();
velto::Result<velto::OrderedJson> gog_auth_list();

// A resolved reply: from which inbox, to whom, in which thread, send or draft.
struct GmailSend {
  std::string inbox;
  std::string recipient;
  std::string subject;
  std::string thread_id;
  std::optional<std::string> reply_to_message_id;
  bool draft = false;
};

inline constexpr std::string_view kNoSendingInbox = "could not resolve the sending inbox for this email";

// Reads only; the caller holds the store lock. Only active, enabled inboxes send.
velto::Result<GmailSend> resolve_gmail_send(velto::Db& db, const local_state::Action& action);
// Runs gog without any lock; the new message's (or draft's) id when gog answered one. A
// recipient that is not one address fails before gog runs; once gog was started, a time-out
// or a kill fails as an unknown outcome (velto::ErrorKind::OutcomeUnknown), and an answer
// that reports an error fails.
velto::KindResult<std::optional<std::string>> gmail_execute_send(const GmailSend& send, const std::string& body,
                                                                 const GogLimits& limits = {});
velto::KindResult<std::optional<std::string>> send_reply(const std::string& account, const std::string& to,
                                                         const std::string& subject, const std::string& body,
                                                         const std::optional<std::string>& reply_to_message_id,
                                                         const std::optional<std::string>& thread_id, bool draft,
                                                         const GogLimits& limits = {});

}  // namespace connectors
