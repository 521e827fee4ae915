/*
 * Looks people up and builds their profiles, lists endpoints, and keeps the queue of suggestions.
 * A profile request without a person id goes through reference_key, profile_address and
 * find_person_by_reference to get one, and person_profile_value then puts the card, handles and
 * conversations together. Rows are shaped by small functions that turn a bad cell into an error. A
 * suggestion is added as pending and resolved by its id; accepting one runs apply_accepted before
 * the new status is written.
 */
#include "tools/people_tools.h"

#include <string>

#include "local_state/agent_reads.h"
#include "local_state/people.h"
#include "local_state/settings.h"
#include "local_state/suggestions.h"
#include "rows.h"
#include "store.h"
#include "tools/tool_support.h"
#include "velto/text.h"

namespace velto_mcp {
namespace {

using nlohmann::json;
using tools::cut_at;
using tools::strip_leading;

constexpr std::string_view kInstagramDomain = "instagram.com/";
constexpr std::string_view kLinkedinDomain = "linkedin.com/in/";

// The text after the first occurrence of the domain, up to a second one; nothing when absent.
std::optional<std::string_view> after_domain(std::string_view key, std::string_view domain) {
  // The result is a view into `key` and is valid only as long as the text behind it.
  auto pos = key.find(domain);
  if (pos == std::string_view::npos) return std::nullopt;
  std::string_view rest = key.substr(pos + domain.size());
  auto again = rest.find(domain);
  if (again != std::string_view::npos) rest = rest.substr(0, again);
  return rest;
}

// The lookup key of a handle reference: trimmed, without leading "@" and trailing "/", and for
// Instagram and LinkedIn reduced from a pasted profile address to the user name.
std::string reference_key(std::string_view platform, std::string_view raw) {
  // `key` stays a view into `raw` through all the cutting below; the one copy is made at the
  // return.
  std::string_view key = tools::bare_handle(raw);
  if (platform == "instagram") {
    if (auto rest = after_domain(key, kInstagramDomain)) {
      // Works from the inside out: "instagram.com/@some.user/reels" leaves "@some.user/reels",
      // then "@some.user", then "some.user". The leading "/" goes first, because cutting
      // "/some.user" at its first "/" would leave nothing.
      key = strip_leading(cut_at(strip_leading(*rest, '/'), '/'), '@');
    }
  } else if (platform == "linkedin") {
    if (auto rest = after_domain(key, kLinkedinDomain)) key = cut_at(strip_leading(*rest, '/'), '/');
  }
  return std::string(key);
}

// Only these two platforms get an address built from the key, with a closing "/" for Instagram and
// none for LinkedIn. For the others the reference itself is used as the address.
std::string profile_address(std::string_view platform, std::string_view key, std::string_view raw) {
  if (platform == "instagram") return "https://www.instagram.com/" + std::string(key) + "/";
  if (platform == "linkedin") return "https://www.linkedin.com/in/" + std::string(key);
  return std::string(raw);
}

// The person id of the best-matching handle of the platform; nothing when none matches.
velto::Result<std::optional<std::string>> find_person_by_reference(velto::Db& db, const std::string& platform,
                                                                   const std::string& raw) {
  const std::string key = reference_key(platform, raw);
  const std::string handle_id = raw.find(':') != std::string::npos ? raw : platform + ":" + key;
  return local_state::find_person_by_handle(
      db, platform, {.handle_id = handle_id, .key = key, .profile_url = profile_address(platform, key, raw)});
}

using local_state::cell_json;

// Each object below: its fields, or the first bad cell in column order.
velto::Result<json> handle_object(const local_state::ProfileHandle& h) {
  // Every column stands twice, in the object and in the list of checked cells after it. A column
  // added to the object must join that list as well, or its bad cell goes unreported; its place
  // there decides which error comes first.
  return checked_object(json{{"id", cell_json(h.id)},
                             {"platform", cell_json(h.platform)},
                             {"accountId", cell_json(h.account_id)},
                             {"platformUserId", cell_json(h.platform_user_id)},
                             {"username", cell_json(h.username)},
                             {"displayName", cell_json(h.display_name)},
                             {"avatarUrl", cell_json(h.avatar_url)},
                             {"profileUrl", cell_json(h.profile_url)},
                             {"email", cell_json(h.email)},
                             {"phone", cell_json(h.phone)},
                             {"updatedAt", cell_json(h.updated_at)}},
                        h.id, h.platform, h.account_id, h.platform_user_id, h.username, h.display_name, h.avatar_url,
                        h.profile_url, h.email, h.phone, h.updated_at);
}

velto::Result<json> conversation_object(const local_state::ProfileConversation& c) {
  return checked_object(json{{"platform", cell_json(c.platform)},
                             {"conversationId", cell_json(c.conversation_id)},
                             {"name", cell_json(c.name)},
                             {"kind", cell_json(c.kind)},
                             {"lastActivityAt", cell_json(c.last_activity_at)},
                             {"lastMessageText", cell_json(c.last_message_text)}},
                        c.platform, c.conversation_id, c.name, c.kind, c.last_activity_at, c.last_message_text);
}

velto::Result<json> endpoint_object(const local_state::EnabledEndpoint& e) {
  return checked_object(json{{"id", cell_json(e.id)},
                             {"name", cell_json(e.name)},
                             {"platform", cell_json(e.platform)},
                             {"conversationId", cell_json(e.conversation_id)},
                             {"kind", cell_json(e.kind)},
                             {"capabilities", cell_json(e.capabilities)}},
                        e.id, e.name, e.platform, e.conversation_id, e.kind, e.capabilities);
}

velto::Result<json> suggestion_object(const local_state::QueuedSuggestion& s) {
  // proposedJson is passed through cell_json like its neighbours; nothing here parses the text
  // inside it.
  return checked_object(json{{"id", cell_json(s.id)},
                             {"type", cell_json(s.type)},
                             {"subjectKind", cell_json(s.subject_kind)},
                             {"subjectRef", cell_json(s.subject_ref)},
                             {"proposedJson", cell_json(s.proposed_json)},
                             {"rationale", cell_json(s.rationale)},
                             {"confidence", cell_json(s.confidence)},
                             {"source", cell_json(s.source)},
                             {"status", cell_json(s.status)},
                             {"createdAt", cell_json(s.created_at)}},
                        s.id, s.type, s.subject_kind, s.subject_ref, s.proposed_json, s.rationale, s.confidence,
                        s.source, s.status, s.created_at);
}

using local_state::SuggestionSubject;

// The change an accepted suggestion of a trivial kind makes, and the note the queue keeps on
// what accepting produced; nothing for the other kinds.
velto::Result<std::optional<std::string>> apply_accepted(velto::Db& db, const SuggestionSubject& s) {
  std::optional<std::string> result_ref;
  // Without a subject there is nothing to change. That is not an error, and the caller still
  // records the acceptance.
  if (!s.subject_ref) return result_ref;
  velto::Status applied;
  if (s.type == "promote_contact") {
    applied = local_state::set_person_designation(db, *s.subject_ref, "contact");
  } else if (s.type == "mute_notification") {
    // The setting's key holds the subject, so each subject has a switch of its own: "C1" is kept
    // under "notif_muted:C1". This is the only kind that leaves a note.
    applied = local_state::write_setting(db, "notif_muted:" + *s.subject_ref, "true");
    result_ref = "muted (open Notification Settings to finish)";
  } else {
    // The other kinds leave the store untouched, so accepting them changes only the suggestion's
    // own status.
    return result_ref;
  }
  if (!applied) return velto::fail(applied.error());
  return result_ref;
}

}  // namespace

// Serves both ways into a profile and works on the caller's open connection. A failure in any of
// the three reads fails the whole answer, so a caller never gets a card with one of its lists
// missing.
ToolOutcome person_profile_value(velto::Db& db, std::string_view person_id) {
  auto person = local_state::person_card(db, person_id);
  if (!person) return velto::fail(person.error());
  if (!*person) return velto::fail("no person found for " + std::string(person_id));
  const local_state::PersonCard& p = **person;
  auto card = checked_object(person_fields(p), p.id, p.display_name, p.designation, p.notes, p.contact_record_id,
                             p.contact_source_index);
  if (!card) return card;

  auto handles = shaped_read(local_state::person_handle_rows(db, person_id), handle_object);
  if (!handles) return handles;
  auto conversations = shaped_read(local_state::person_recent_conversations(db, person_id), conversation_object);
  if (!conversations) return conversations;
  (*card)["handles"] = std::move(*handles);
  (*card)["conversations"] = std::move(*conversations);
  return card;
}

ToolOutcome tool_get_profile(const json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  // A person id settles the lookup, and the platform and handle arguments are then not read.
  if (auto person_id = text_arg(args, "personId")) return person_profile_value(*db, *person_id);

  auto platform = required_text(args, "platform", "platform or personId");
  if (!platform) return velto::fail(platform.error());
  const json* ref = nullptr;
  for (std::string_view key : {"ref", "username", "platformUserId"}) {
    // The first key found wins, whatever its type: a "ref" that is a number is refused below even
    // beside a usable "username". Each try overwrites `ref`, so it is null at the end when none of
    // the keys is there.
    if ((ref = tools::find_arg(args, key))) break;
  }
  if (!ref || !ref->is_string()) return velto::fail(missing_arg("ref, username, platformUserId, or personId"));
  const std::string raw = ref->get<std::string>();

  auto person = find_person_by_reference(*db, *platform, raw);
  if (!person) return velto::fail(person.error());
  // The error repeats the reference as it was given, not the key cut from it.
  if (!*person) return velto::fail("no cached profile for " + *platform + ":" + raw);
  return person_profile_value(*db, **person);
}

ToolOutcome tool_list_endpoints() {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  return shaped_read(local_state::enabled_endpoints(*db), endpoint_object);
}

ToolOutcome tool_list_suggestions(const json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  // Without a status the list shows what still waits for a decision. Any other text is handed on
  // as it stands.
  return shaped_read(local_state::suggestions_with_status(*db, text_arg(args, "status").value_or("pending")),
                     suggestion_object);
}

ToolOutcome tool_add_suggestion(const json& args) {
  auto type = required_text(args, "type");
  if (!type) return velto::fail(type.error());
  std::optional<double> confidence;
  // A confidence that is not a number is left out rather than refused, unlike a missing type.
  if (const auto* c = tools::find_arg(args, "confidence"); c && c->is_number()) confidence = c->get<double>();

  auto db = open_db();
  if (!db) return velto::fail(db.error());
  // The source text is the mark by which tool_resolve_suggestion knows an agent's own suggestion
  // and refuses to accept it, so the two places must keep the same word.
  auto id = local_state::add_suggestion(
      *db, {.type = *type,
            .subject_kind = text_arg(args, "subjectKind"),
            .subject_ref = text_arg(args, "subjectRef"),
            .proposed_json = text_arg(args, "proposedJson"),
            .rationale = text_arg(args, "rationale"),
            .confidence = confidence,
            .source = "quarn"});
  if (!id) return velto::fail(id.error());
  return json{{"id", *id}, {"status", "pending"}};
}

ToolOutcome tool_resolve_suggestion(const json& args) {
  auto id = required_text(args, "id");
  if (!id) return velto::fail(id.error());
  // A call with only an id accepts the suggestion.
  const std::string outcome = text_arg(args, "outcome").value_or("accept");
  // The outcome is the caller's word and the status the stored one: "accept" becomes "accepted",
  // "reject" becomes "rejected" and "done" stays. Another word is refused before the store is
  // opened.
  std::string status;
  if (outcome == "accept") {
    status = "accepted";
  } else if (outcome == "reject") {
    status = "rejected";
  } else if (outcome == "done") {
    status = "done";
  } else {
    return velto::fail("invalid outcome '" + outcome + "': must be accept, reject, or done");
  }

  auto db = open_db();
  if (!db) return velto::fail(db.error());
  auto suggestion = local_state::suggestion_subject(*db, *id);
  if (!suggestion) return velto::fail("suggestion not found");

  std::optional<std::string> result_ref;
  // Only accepting has limits and side effects. Rejecting or closing skips this block and so works
  // for every type and source.
  if (outcome == "accept") {
    const auto& type = suggestion->type;
    // Refused before anything is written, so the suggestion keeps its status and can still be
    // resolved on the desktop.
    if (type == "reply" || type == "reply_draft" || type == "merge_person") {
      return velto::fail("'" + type +
                         "' suggestions must be accepted on the Velto desktop (they need merge/send logic the MCP "
                         "can't run). You may reject or leave it pending.");
    }
    // Only the user accepts what an agent proposed; an agent may still reject or close it.
    if (suggestion->source == "quarn") {
      return velto::fail("suggestions proposed by agents are accepted by the user in Velto");
    }
    // The change is made before the status is written. When it fails, the suggestion is not marked
    // accepted and the call can be repeated.
    auto applied = apply_accepted(*db, *suggestion);
    if (!applied) return velto::fail(applied.error());
    result_ref = std::move(*applied);
  }

  // A resolution without a note keeps an earlier one.
  if (auto r = local_state::set_suggestion_status(*db, *id, status, result_ref); !r) return velto::fail(r.error());
  return json{{"id", *id}, {"status", status}};
}

}  // namespace velto_mcp
