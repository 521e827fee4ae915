#include "tools/extension_requests.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "outbox.h"
#include "rows.h"
#include "store.h"
#include "velto/json.h"

namespace velto_mcp {

namespace {

using OptText = std::optional<std::string>;

// The first value of a one-column query; nothing without a row. A NULL, like any other
// store failure, is the store's error text.
template <class... A>
velto::Result<OptText> first_text(velto::Db& db, std::string_view sql, const A&... args) {
  auto st = db.prepare(sql);
  if (!st) return velto::fail(st.error());
  st->bind_all(args...);
  auto row = st->step();
  if (!row) return velto::fail(row.error());
  if (!*row) return OptText{};
  auto value = st->get_text(0);
  if (!value) return velto::fail(value.error());
  return OptText{std::move(*value)};
}

// Which source of the platform's active connections carries a command.
struct SourceChoice {
  OptText connection_id;       // only this connection's sources
  OptText prefer_hint;         // sources of a connection with this workspace first
  bool hint_or_unhinted = false;  // only connections of prefer_hint or without a hint
};

// The browser profile of the first chosen source, primary before the others.
velto::Result<OptText> first_source(velto::Db& db, std::string_view platform, const SourceChoice& choice = {}) {
  return first_text(db,
                    "SELECT cs.chrome_profile_id FROM connection_sources cs JOIN connections c ON c.id = "
                    "cs.connection_id WHERE c.platform = ?1 AND c.status = 'active' AND (?2 IS NULL OR c.id = ?2) "
                    "AND (?4 = 0 OR c.workspace_hint IS NULL OR c.workspace_hint = ?3) "
                    "ORDER BY COALESCE(c.workspace_hint = ?3, 0) DESC, cs.is_primary DESC LIMIT 1",
                    platform, choice.connection_id, choice.prefer_hint, choice.hint_or_unhinted);
}

// The workspace hint of one active connection of the platform that has one.
velto::Result<OptText> platform_hint(velto::Db& db, std::string_view platform) {
  return first_text(db,
                    "SELECT workspace_hint FROM connections WHERE platform = ?1 AND status = 'active' AND "
                    "workspace_hint IS NOT NULL LIMIT 1",
                    platform);
}

// The active connection of the platform that a stored conversation names, with its hint.
struct OwnConnection {
  std::string id;
  OptText hint;
};
velto::Result<std::optional<OwnConnection>> conversation_connection(velto::Db& db, std::string_view platform,
                                                                    std::string_view conversation_id) {
  auto st = db.prepare(
      "SELECT k.id, k.workspace_hint FROM conversations v JOIN connections k ON k.id = v.connection_id "
      "WHERE v.platform = ?1 AND v.conversation_id = ?2 AND k.platform = ?1 AND k.status = 'active'");
  if (!st) return velto::fail(st.error());
  st->bind_all(platform, conversation_id);
  auto row = st->step();
  if (!row) return velto::fail(row.error());
  if (!*row) return std::optional<OwnConnection>{};
  std::string err;
  OwnConnection own{column(st->get_text(0), err), column(st->get_opt_text(1), err)};
  if (!err.empty()) return velto::fail(err);
  return std::optional<OwnConnection>{std::move(own)};
}

// The liveness gate, then the command file: the last step of every tool here.
velto::Result<std::string> queue_when_live(const std::string& profile, std::string_view label, Json command) {
  if (auto live = require_live_extension(profile, label); !live) return velto::fail(live.error());
  return enqueue_extension_command(profile, std::move(command));
}

std::string no_browser(std::string_view what) {
  return fmt::format("No connected browser fulfills {} — open it and connect first.", what);
}

Json pull_answer(const std::optional<Json>& result, Json answer, const std::string& request_id) {
  if (!result) {
    answer["status"] = "queued";
    answer["requestId"] = request_id;
    answer["note"] =
        "The live extension accepted the queued pull but did not report completion within 20 seconds. It may still "
        "finish; call get_messages before retrying.";
    return answer;
  }
  if (result->is_object() && result->value("ok", Json()) == Json(true)) {
    const Json count = result->value("count", Json());
    const uint64_t n = count.is_number_unsigned() ? count.get<uint64_t>() : 0;
    answer["status"] = "completed";
    answer["messageCount"] = n;
    answer["note"] = n == 0 ? "The provider completed the pull but returned no messages. Open the conversation in the "
                              "connected browser once, then retry if history should exist."
                            : "The browser pulled and stored this thread. Call get_messages now.";
    return answer;
  }
  const Json error = result->is_object() ? result->value("error", Json()) : Json();
  answer["status"] = "needs_browser_refresh";
  answer["error"] = error.is_string() ? error : Json("The provider pull failed.");
  answer["note"] =
      "Open this provider's messaging page in the connected Chrome profile once, then retry pull_conversation. You "
      "do not need to reconnect Velto.";
  return answer;
}

}  // namespace

ToolOutcome tool_refetch(const Json& args) {
  auto platform = required_text(args, "platform");
  if (!platform) return velto::fail(platform.error());
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  const PresenceMap instances = extension_instances();

  auto st = db->prepare(
      "SELECT cs.chrome_profile_id FROM connection_sources cs JOIN connections c ON c.id = cs.connection_id "
      "WHERE c.platform = ?1 AND c.status = 'active' ORDER BY cs.is_primary DESC, cs.last_fetched DESC");
  if (!st) return velto::fail(st.error());
  st->bind(1, *platform);
  std::vector<std::string> candidates;
  for (;;) {
    auto row = st->step();
    if (!row) return velto::fail(row.error());
    if (!*row) break;
    if (auto id = st->get_text(0)) candidates.push_back(std::move(*id));
  }
  if (candidates.empty()) return velto::fail(no_browser(*platform));
  if (std::ranges::find(candidates, "local") != candidates.end()) {
    return velto::fail(fmt::format("{} is a local source — it syncs automatically.", *platform));
  }
  auto online = std::ranges::find_if(candidates, [&](const std::string& id) {
    auto it = instances.find(id);
    return it != instances.end() && it->second.is_object() && it->second.value("online", Json()) == Json(true);
  });
  if (online == candidates.end()) {
    return velto::fail(fmt::format(
        "No browser fulfilling {} is currently online — open the connected Chrome profile and try again.", *platform));
  }

  auto queued = queue_when_live(*online, *platform, Json{{"type", "sync_request"}, {"platforms", Json::array({*platform})}});
  if (!queued) return velto::fail(queued.error());
  return Json{{"status", "queued"},
              {"platform", *platform},
              {"profile", *queued},
              {"note",
               "Re-syncing this platform. Wait a few seconds, then poll get_new_messages / list_recent_messages for "
               "anything new."}};
}

ToolOutcome tool_pull_conversation(const Json& args) {
  auto platform = required_text(args, "platform");
  if (!platform) return velto::fail(platform.error());
  auto conversation_id = required_text(args, "conversationId");
  if (!conversation_id) return velto::fail(conversation_id.error());
  auto db = open_db();
  if (!db) return velto::fail(db.error());

  // The conversation's own connection knows which browser and workspace hold the thread;
  // only without one does any browser of the platform do.
  auto own = conversation_connection(*db, *platform, *conversation_id);
  if (!own) return velto::fail(own.error());
  auto profile = *own ? first_source(*db, *platform, {.connection_id = (*own)->id}) : first_source(*db, *platform);
  if (!profile) return velto::fail(profile.error());
  if (!*profile) return velto::fail(no_browser(*platform));
  if (**profile == "local") {
    return velto::fail(fmt::format("{} is a local source — its threads are already fully stored.", *platform));
  }
  auto hint = *own ? velto::Result<OptText>((*own)->hint) : platform_hint(*db, *platform);
  if (!hint) return velto::fail(hint.error());

  if (auto live = require_live_extension(**profile, *platform); !live) return velto::fail(live.error());
  const std::string request_id = next_operation_id();
  auto queued = enqueue_extension_command(**profile, Json{{"type", "fetch_conversation"},
                                                          {"requestId", request_id},
                                                          {"platform", *platform},
                                                          {"conversationId", *conversation_id},
                                                          {"workspaceHint", velto::json_or_null(*hint)}});
  if (!queued) return velto::fail(queued.error());

  Json answer{{"platform", *platform}, {"conversationId", *conversation_id}, {"profile", *queued}};
  return pull_answer(wait_for_operation_result(request_id), std::move(answer), request_id);
}

ToolOutcome tool_pull_dm_with_person(const Json& args) {
  auto user_id = required_text(args, "userId", "userId (Slack user id, e.g. U0ABC123)");
  if (!user_id) return velto::fail(user_id.error());
  auto db = open_db();
  if (!db) return velto::fail(db.error());

  // A named workspace sends the pull to the browser that serves it.
  const OptText hint_arg = text_arg(args, "workspaceHint");
  auto profile = first_source(*db, "slack", {.prefer_hint = hint_arg});
  if (!profile) return velto::fail(profile.error());
  if (!*profile || **profile == "local") return velto::fail(no_browser("Slack"));
  auto hint = hint_arg ? velto::Result<OptText>(hint_arg) : platform_hint(*db, "slack");
  if (!hint) return velto::fail(hint.error());

  auto queued = queue_when_live(**profile, "slack",
                                Json{{"type", "pull_dm"},
                                     {"platform", "slack"},
                                     {"userId", *user_id},
                                     {"workspaceHint", velto::json_or_null(*hint)}});
  if (!queued) return velto::fail(queued.error());
  return Json{{"status", "requested"},
              {"userId", *user_id},
              {"note", "Pulling the DM thread — call get_messages / list_conversations shortly to read it."}};
}

ToolOutcome tool_expand_activity_item(const Json& args) {
  auto activity_id = required_text(args, "activityId");
  if (!activity_id) return velto::fail(activity_id.error());
  const std::string depth = text_arg(args, "depth").value_or("focused");
  if (depth != "focused" && depth != "conversation") {
    return velto::fail(fmt::format("unsupported depth '{}'; expected focused or conversation", depth));
  }
  auto db = open_db();
  if (!db) return velto::fail(db.error());

  auto st = db->prepare(
      "SELECT workspace_hint, event_type, conversation_id, message_id, thread_ts, actor_id FROM slack_activity "
      "WHERE id = ?1");
  if (!st) return velto::fail("read Activity item: " + st.error());
  st->bind(1, *activity_id);
  auto row = st->step();
  if (!row) return velto::fail("read Activity item: " + row.error());
  if (!*row) return velto::fail("Activity item not found: " + *activity_id);
  std::string err;
  const std::string workspace = column(st->get_text(0), err), event_type = column(st->get_text(1), err),
                    conversation_id = column(st->get_text(2), err), message_id = column(st->get_text(3), err);
  const OptText thread_ts = column(st->get_opt_text(4), err), actor_id = column(st->get_opt_text(5), err);
  if (!err.empty()) return velto::fail("read Activity item: " + err);

  auto profile = first_source(*db, "slack", {.prefer_hint = workspace, .hint_or_unhinted = true});
  if (!profile) return velto::fail("resolve Slack browser: " + profile.error());
  if (!*profile || **profile == "local") {
    return velto::fail(fmt::format("No connected browser fulfills Slack workspace {}.", workspace));
  }

  auto queued = queue_when_live(**profile, "slack",
                                Json{{"type", "expand_activity_item"},
                                     {"platform", "slack"},
                                     {"activityId", *activity_id},
                                     {"eventType", event_type},
                                     {"workspaceHint", workspace},
                                     {"conversationId", conversation_id},
                                     {"messageId", message_id},
                                     {"threadTs", velto::json_or_null(thread_ts)},
                                     {"actorId", velto::json_or_null(actor_id)},
                                     {"depth", depth}});
  if (!queued) return velto::fail(queued.error());
  return Json{{"status", "requested"},
              {"platform", "slack"},
              {"activityId", *activity_id},
              {"activityType", event_type},
              {"conversationId", conversation_id},
              {"messageId", message_id},
              {"threadTs", velto::json_or_null(thread_ts)},
              {"depth", depth},
              {"expansionPath", thread_ts ? "exact_item+thread" : "exact_item+conversation_window"},
              {"note",
               "The browser is expanding this Activity item. Wait a few seconds, then call get_messages with the "
               "returned conversationId; the exact target and any resolved thread/context will be present."}};
}

void queue_slack_mark_read(velto::Db& db, std::string_view platform, std::string_view conversation_id) {
  auto profile = first_source(db, platform).value_or(std::nullopt);
  if (!profile || *profile == "local") return;
  // Nothing is queued for an extension that is not running, so the look-ups wait for it.
  if (!require_live_extension(*profile, "slack")) return;
  auto workspace = first_text(db,
                              "SELECT k.workspace_hint FROM conversations v JOIN connections k ON k.id = "
                              "v.connection_id WHERE v.platform = ?1 AND v.conversation_id = ?2",
                              platform, conversation_id)
                       .value_or(std::nullopt);
  auto newest = first_text(db,
                           "SELECT message_id FROM messages WHERE platform = ?1 AND conversation_id = ?2 ORDER BY "
                           "timestamp DESC LIMIT 1",
                           platform, conversation_id)
                    .value_or(std::nullopt);
  if (!newest) return;
  Json command{{"type", "mark_read"},
               {"platform", platform},
               {"conversationId", conversation_id},
               {"ts", *newest},
               {"workspaceHint", velto::json_or_null(workspace)}};
  (void)enqueue_extension_command(*profile, std::move(command));
}

}  // namespace velto_mcp
