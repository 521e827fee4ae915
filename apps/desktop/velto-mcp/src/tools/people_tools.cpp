#include "tools/people_tools.h"

#include <span>
#include <string>

#include "local_state/agent_reads.h"
#include "local_state/people.h"
#include "local_state/settings.h"
#include "local_state/suggestions.h"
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
  std::string_view key = tools::bare_handle(raw);
  if (platform == "instagram") {
    if (auto rest = after_domain(key, kInstagramDomain)) {
      key = strip_leading(cut_at(strip_leading(*rest, '/'), '/'), '@');
    }
  } else if (platform == "linkedin") {
    if (auto rest = after_domain(key, kLinkedinDomain)) key = cut_at(strip_leading(*rest, '/'), '/');
  }
  return std::string(key);
}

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

using K = tools::ColumnKind;

constexpr tools::Field kHandleFields[] = {
    {"id", K::text},          {"platform", K::text},       {"accountId", K::opt_text}, {"platformUserId", K::opt_text},
    {"username", K::opt_text}, {"displayName", K::opt_text}, {"avatarUrl", K::opt_text}, {"profileUrl", K::opt_text},
    {"email", K::opt_text},    {"phone", K::opt_text},       {"updatedAt", K::opt_text},
};

constexpr tools::Field kPersonConversationFields[] = {
    {"platform", K::text}, {"conversationId", K::text},    {"name", K::opt_text},
    {"kind", K::opt_text},  {"lastActivityAt", K::opt_text}, {"lastMessageText", K::opt_text},
};

constexpr tools::Field kEndpointFields[] = {
    {"id", K::text},       {"name", K::text},
    {"platform", K::text}, {"conversationId", K::opt_text},
    {"kind", K::text},     {"capabilities", K::opt_text},
};

constexpr tools::Field kSuggestionFields[] = {
    {"id", K::text},
    {"type", K::text},
    {"subjectKind", K::opt_text},
    {"subjectRef", K::opt_text},
    {"proposedJson", K::opt_text},
    {"rationale", K::opt_text},
    {"confidence", K::opt_real},
    {"source", K::text},
    {"status", K::text},
    {"createdAt", K::text},
};

using local_state::SuggestionSubject;

// The change an accepted suggestion of a trivial kind makes, and the note the queue keeps on
// what accepting produced; nothing for the other kinds.
velto::Result<std::optional<std::string>> apply_accepted(velto::Db& db, const SuggestionSubject& s) {
  std::optional<std::string> result_ref;
  if (!s.subject_ref) return result_ref;
  velto::Status applied;
  if (s.type == "promote_contact") {
    applied = local_state::set_person_designation(db, *s.subject_ref, "contact");
  } else if (s.type == "mute_notification") {
    applied = local_state::write_setting(db, "notif_muted:" + *s.subject_ref, "true");
    result_ref = "muted (open Notification Settings to finish)";
  } else {
    return result_ref;
  }
  if (!applied) return velto::fail(applied.error());
  return result_ref;
}

}  // namespace

ToolOutcome person_profile_value(velto::Db& db, std::string_view person_id) {
  auto st = local_state::person_card(db, person_id);
  if (!st) return velto::fail(st.error());
  auto row = st->step();
  if (!row) return velto::fail(row.error());
  if (!*row) return velto::fail("no person found for " + std::string(person_id));
  std::string err;
  json card = json::object();
  card["personId"] = column(st->get_text(0), err);
  card["displayName"] = velto::json_or_null(column(st->get_opt_text(1), err));
  card["designation"] = velto::json_or_null(column(st->get_opt_text(2), err));
  card["notes"] = velto::json_or_null(column(st->get_opt_text(3), err));
  auto record_id = column(st->get_opt_int64(4), err);
  auto source_index = column(st->get_opt_int64(5), err);
  card["contact"] = json{{"recordId", velto::json_or_null(record_id)}, {"sourceIndex", velto::json_or_null(source_index)}};
  if (!err.empty()) return velto::fail(err);

  auto handles = tools::field_rows(local_state::person_handle_rows(db, person_id), kHandleFields);
  if (!handles) return handles;
  auto conversations =
      tools::field_rows(local_state::person_recent_conversations(db, person_id), kPersonConversationFields);
  if (!conversations) return conversations;
  card["handles"] = std::move(*handles);
  card["conversations"] = std::move(*conversations);
  return card;
}

ToolOutcome tool_get_profile(const json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  if (auto person_id = text_arg(args, "personId")) return person_profile_value(*db, *person_id);

  auto platform = required_text(args, "platform", "platform or personId");
  if (!platform) return velto::fail(platform.error());
  const json* ref = nullptr;
  for (std::string_view key : {"ref", "username", "platformUserId"}) {
    if ((ref = tools::find_arg(args, key))) break;
  }
  if (!ref || !ref->is_string()) return velto::fail(missing_arg("ref, username, platformUserId, or personId"));
  const std::string raw = ref->get<std::string>();

  auto person = find_person_by_reference(*db, *platform, raw);
  if (!person) return velto::fail(person.error());
  if (!*person) return velto::fail("no cached profile for " + *platform + ":" + raw);
  return person_profile_value(*db, **person);
}

ToolOutcome tool_list_endpoints() {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  return tools::field_rows(local_state::enabled_endpoints(*db), kEndpointFields);
}

ToolOutcome tool_list_suggestions(const json& args) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  return tools::field_rows(local_state::suggestions_with_status(*db, text_arg(args, "status").value_or("pending")),
                           kSuggestionFields);
}

ToolOutcome tool_add_suggestion(const json& args) {
  auto type = required_text(args, "type");
  if (!type) return velto::fail(type.error());
  std::optional<double> confidence;
  if (const auto* c = tools::find_arg(args, "confidence"); c && c->is_number()) confidence = c->get<double>();

  auto db = open_db();
  if (!db) return velto::fail(db.error());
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
  const std::string outcome = text_arg(args, "outcome").value_or("accept");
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
  if (outcome == "accept") {
    const auto& type = suggestion->type;
    if (type == "reply" || type == "reply_draft" || type == "merge_person") {
      return velto::fail("'" + type +
                         "' suggestions must be accepted on the Velto desktop (they need merge/send logic the MCP "
                         "can't run). You may reject or leave it pending.");
    }
    // Only the user accepts what an agent proposed; an agent may still reject or close it.
    if (suggestion->source == "quarn") {
      return velto::fail("suggestions proposed by agents are accepted by the user in Velto");
    }
    auto applied = apply_accepted(*db, *suggestion);
    if (!applied) return velto::fail(applied.error());
    result_ref = std::move(*applied);
  }

  // A resolution without a note keeps an earlier one.
  if (auto r = local_state::set_suggestion_status(*db, *id, status, result_ref); !r) return velto::fail(r.error());
  return json{{"id", *id}, {"status", status}};
}

}  // namespace velto_mcp
