/*
 * Turns the page's snapshot text into input for the intelligence program and hands back the
 * program's answer as JSON. Both commands parse the snapshot down to its "platforms" object and
 * build conversation records through the same helper, so drafting and triage read an entry alike.
 * Drafting looks up one conversation and stores a usable reply as an action; triage gathers, sorts
 * and cuts the conversations of all platforms and stores nothing. A parse or lookup failure
 * returns before the program is contacted.
 */
#include "commands/drafting.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "connectors/intelligence_client.h"
#include "local_state/actions.h"
#include "velto/json.h"

namespace commands {

using connectors::intelligence::ConversationInput;
using velto::fail;
using velto::Json;
using velto::Result;

namespace {

connectors::intelligence::MessageInput message_input(const Json& m) {
  connectors::intelligence::MessageInput out;
  // The name is preferred whenever the key is there, even when it holds no text.
  const bool has_name = m.is_object() && m.contains("senderName");
  out.sender = velto::json_string(m, has_name ? "senderName" : "senderId");
  out.text = velto::json_string(m, "text").value_or("");
  out.timestamp = velto::json_string(m, "timestamp");
  return out;
}

Result<Json> parse_snapshot(const std::string& data) {
  auto parsed = velto::parse_json(data);
  if (!parsed) return fail("Invalid JSON: " + parsed.error());
  auto platforms = parsed->find("platforms");
  if (!parsed->is_object() || platforms == parsed->end() || !platforms->is_object()) {
    return fail(std::string("No platforms in data"));
  }
  // Moved out of the local document, so the caller owns the platforms after the rest of the parse
  // is gone.
  return std::move(*platforms);
}

// The draft as a proposed reply of the assistant; the error says why it could not be.
Result<std::string> record_draft(velto::Db& db, const std::string& platform, const std::string& conversation_id,
                                 const std::string& reply) {
  // Filled by position: the values must follow the field order of NewAction, and swapping two text
  // fields there would still compile.
  local_state::NewAction n{"ai", "reply", platform, conversation_id, std::nullopt, std::nullopt,
                           "person", conversation_id, reply};
  auto action = local_state::add_action(db, n);
  if (!action) return fail(std::move(action.error()));
  return action->id;
}

}  // namespace

ConversationInput build_conversation_input(const std::string& platform, const Json& entry) {
  ConversationInput c;
  c.platform = platform;
  c.conversation_id = velto::json_string(entry, "conversationId").value_or("");
  static const Json kNone = Json::array();
  const Json* participants = &kNone;
  if (entry.is_object()) {
    if (auto it = entry.find("participants"); it != entry.end() && it->is_array()) participants = &*it;
  }
  // A text "name" wins even when empty; otherwise the first participant's name is used, and
  // "Unknown" if there is none.
  if (auto name = velto::json_string(entry, "name")) {
    c.name = *name;
  } else if (!participants->empty()) {
    c.name = velto::json_string(participants->front(), "name").value_or("Unknown");
  } else {
    c.name = "Unknown";
  }
  // With no members to read, only the platform decides; the participant count is not consulted, so
  // a "slack" entry here is no direct message.
  if (!entry.is_object()) {
    c.is_dm = platform == "imessage" || platform == "tinder";
    return c;
  }
  if (auto dm = entry.find("isDM"); dm != entry.end() && dm->is_boolean()) {
    c.is_dm = dm->get<bool>();
  } else {
    // Without a boolean "isDM", two participants on "slack" give true and three give false; an
    // absent list counts as zero and so gives true.
    c.is_dm = platform == "imessage" || platform == "tinder" || participants->size() < 3;
  }
  if (auto u = entry.find("unreadCount"); u != entry.end() && u->is_number_integer()) {
    // An unsigned value above the int64_t maximum, such as 9223372036854775808, would not survive
    // the conversion, so the field keeps its default. Signed values always fit.
    if (!u->is_number_unsigned() || u->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      c.unread_count = u->get<int64_t>();
  }
  if (auto last = entry.find("lastMessage"); last != entry.end()) c.last_message = velto::json_string(*last, "text");
  if (auto ms = entry.find("messages"); ms != entry.end() && ms->is_array()) {
    // Created even for an empty array, which keeps "no messages" distinct from "messages not
    // given".
    c.messages.emplace();
    for (const auto& m : *ms) c.messages->push_back(message_input(m));
  }
  c.last_activity_at = velto::json_string(entry, "lastActivityAt");
  return c;
}

std::vector<ConversationInput> triage_choice(const Json& platforms) {
  std::vector<ConversationInput> all;
  // A sorted JSON object: its members come in ascending name order.
  for (const auto& [name, platform] : platforms.items()) {
    if (!platform.is_object()) continue;
    auto convs = platform.find("conversations");
    if (convs == platform.end() || !convs->is_array()) continue;
    for (const auto& entry : *convs) all.push_back(build_conversation_input(name, entry));
  }
  // Timestamps are compared as text, not parsed: "2024-05-10" goes before "2024-05-09", and a
  // missing one counts as empty and goes last. The stable sort keeps the gathering order among
  // equals.
  std::stable_sort(all.begin(), all.end(), [](const ConversationInput& a, const ConversationInput& b) {
    return a.last_activity_at.value_or("") > b.last_activity_at.value_or("");
  });
  // Cut only after sorting, so with 25 conversations the five lowest in the order are dropped.
  if (all.size() > kTriageConversationLimit) all.resize(kTriageConversationLimit);
  return all;
}

Result<Json> draft_reply(velto_app::SidecarState& state, velto_app::AppState& app_state, const std::string& data,
                         const std::string& platform, const std::string& conversation_id,
                         const std::optional<std::string>& context, const std::optional<std::string>& instruction,
                         const std::optional<std::string>& tone, const std::optional<std::string>& signature,
                         const std::optional<std::string>& stream_id, OneShotLimits limits) {
  auto platforms = parse_snapshot(data);
  if (!platforms) return fail(std::move(platforms.error()));
  auto member = platforms->find(platform);
  if (member == platforms->end()) return fail(fmt::format("Platform {} not found", platform));
  // Points into the parsed platforms, which must stay alive and unchanged until the input is
  // built.
  const Json* entry = nullptr;
  if (member->is_object()) {
    if (auto convs = member->find("conversations"); convs != member->end() && convs->is_array()) {
      for (const auto& e : *convs) {
        // The first match wins if an id occurs twice; an entry without a text id matches nothing,
        // not even an empty id.
        if (velto::json_string(e, "conversationId") == conversation_id) {
          entry = &e;
          break;
        }
      }
    }
  }
  if (!entry) return fail(fmt::format("Conversation {} not found", conversation_id));
  connectors::intelligence::DraftInput input{build_conversation_input(platform, *entry), context, instruction, tone, signature};

  Json result;
  // The one-shot run replaces only a missing client: a failed request is returned as the error and
  // not tried again. The caller's limits apply to the one-shot run alone.
  if (auto client = connectors::intelligence::client(state)) {
    auto answer = (*client)->request("draft", Json(connectors::intelligence::to_json(input)), stream_id, connectors::intelligence::kDraftTimeout);
    if (!answer) return fail(std::move(answer.error()));
    result = std::move(*answer);
  } else {
    auto out = connectors::intelligence::draft(input, limits.draft);
    if (!out) return fail("Draft failed: " + out.error());
    result = Json(connectors::intelligence::to_json(*out));
  }

  auto reply = velto::json_string(result, "reply");
  // A missing or empty reply is no error: the result goes back as it came, with no action stored
  // and no "actionId".
  if (reply && !reply->empty()) {
    auto id = velto_app::with_store(app_state,
                                    [&](velto::Db& db) { return record_draft(db, platform, conversation_id, *reply); });
    if (!id) return fail(std::move(id.error()));
    if (result.is_object()) result["actionId"] = *id;
  }
  return result;
}

Result<Json> triage_conversations(velto_app::SidecarState& state, const std::string& data,
                                  const std::optional<std::string>& context, OneShotLimits limits) {
  auto platforms = parse_snapshot(data);
  if (!platforms) return fail(std::move(platforms.error()));
  // An empty choice is still sent, so a snapshot without conversations gets the program's own
  // answer.
  connectors::intelligence::TriageInput input{triage_choice(*platforms), context};
  if (auto client = connectors::intelligence::client(state)) {
    return (*client)->request("triage", Json(connectors::intelligence::to_json(input)), std::nullopt, connectors::intelligence::kTriageTimeout);
  }
  auto out = connectors::intelligence::triage(input, limits.triage);
  if (!out) return fail("Triage failed: " + out.error());
  return Json(connectors::intelligence::to_json(*out));
}

}  // namespace commands
