/*
 * Asks a browser's extension to do work by leaving a command file for the profile that serves the
 * platform. A tool checks its arguments, opens the database, picks a profile, refuses the "local"
 * one, passes the presence check and only then queues, so a refusal leaves no command behind.
 * Pulling a conversation waits for its result under a request id; the other tools return once the
 * file is queued, and their answer says nothing about what the browser did. Marking read takes a
 * similar path but drops every failure.
 */
#include "tools/extension_requests.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "local_state/connections.h"
#include "local_state/conversation_lookups.h"
#include "local_state/later_activity.h"
#include "outbox.h"
#include "store.h"
#include "velto/json.h"

namespace velto_mcp {

namespace {

using OptText = std::optional<std::string>;

// The browser profile of the first chosen source of the platform's active connections: the
// same pick as the desktop's, a named workspace first. A source without a profile is the
// store's error.
velto::Result<OptText> first_source(velto::Db& db, std::string_view platform, local_state::SourceQuery query = {}) {
  // Overwrites any order set by the caller, whose query can only narrow or steer the choice.
  query.order = local_state::SourceOrder::kPrimaryFirst;
  auto best = local_state::best_source(db, platform, std::move(query));
  if (!best) return velto::fail(best.error());
  // Finding no source is a success without a value, which keeps it apart from a store failure and
  // lets each caller word its own refusal.
  if (!*best) return OptText{};
  return OptText{std::move((*best)->profile)};
}

// The liveness gate, then the command file: the last step of every tool here.
velto::Result<std::string> queue_when_live(const std::string& profile, std::string_view label, Json command) {
  if (auto live = require_live_extension(profile, label); !live) return velto::fail(live.error());
  return enqueue_extension_command(profile, std::move(command));
}

std::string no_browser(std::string_view what) {
  return fmt::format("No connected browser fulfills {} — open it and connect first.", what);
}

// Completes the answer begun by the caller with one of three outcomes: no result in time, a result
// whose "ok" is true, and anything else. All three are successful tool answers, so the agent reads
// the failure from "status" and "note" and not from a tool error.
Json pull_answer(const std::optional<Json>& result, Json answer, const std::string& request_id) {
  if (!result) {
    answer["status"] = "queued";
    answer["requestId"] = request_id;
    answer["note"] =
        "The live extension accepted the queued pull but did not report completion within 20 seconds. It may still "
        "finish; call get_messages before retrying.";
    return answer;
  }
  // Only the JSON value true counts as success. A missing "ok", the text "true" or the number 1
  // falls through to the failure answer.
  if (result->is_object() && result->value("ok", Json()) == Json(true)) {
    const Json count = result->value("count", Json());
    // A count that is absent, negative, a text or a float reads as 0, and the note then says that
    // no messages came.
    const uint64_t n = count.is_number_unsigned() ? count.get<uint64_t>() : 0;
    answer["status"] = "completed";
    answer["messageCount"] = n;
    answer["note"] = n == 0 ? "The provider completed the pull but returned no messages. Open the conversation in the "
                              "connected browser once, then retry if history should exist."
                            : "The browser pulled and stored this thread. Call get_messages now.";
    return answer;
  }
  // A result that is not an object, or whose "error" is not a text, gets the general failure text,
  // so "error" is a string in every failed answer.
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

  // Every source is a candidate, not only the best: the first online one takes the sync, and
  // among equals the one that fetched last is the likeliest to be open.
  auto sources = local_state::serving_sources(
      *db, *platform, {.order = local_state::SourceOrder::kPrimaryThenRecent, .named_only = true});
  if (!sources) return velto::fail(sources.error());
  std::vector<std::string> candidates;
  for (auto& s : *sources) candidates.push_back(std::move(s.profile));
  if (candidates.empty()) return velto::fail(no_browser(*platform));
  // One "local" source anywhere in the list refuses the whole request, even when a browser profile
  // is listed before it.
  if (std::ranges::find(candidates, "local") != candidates.end()) {
    return velto::fail(fmt::format("{} is a local source — it syncs automatically.", *platform));
  }
  // The list order is the preference: with the first profile offline and the second online, the
  // second takes the sync. A profile matches only when its id equals the presence map's key
  // exactly, and one without a record counts as offline.
  auto online = std::ranges::find_if(candidates, [&](const std::string& id) {
    auto it = instances.find(id);
    return it != instances.end() && it->second.is_object() && it->second.value("online", Json()) == Json(true);
  });
  if (online == candidates.end()) {
    return velto::fail(fmt::format(
        "No browser fulfilling {} is currently online — open the connected Chrome profile and try again.", *platform));
  }

  // The presence map was read before the store was queried, so the gate inside looks at the chosen
  // profile again. If that check fails, the request is refused and the next candidate is not
  // tried.
  auto queued = queue_when_live(*online, *platform, Json{{"type", "sync_request"}, {"platforms", Json::array({*platform})}});
  if (!queued) return velto::fail(queued.error());
  return Json{{"status", "queued"},
              {"platform", *platform},
              {"profile", *queued},
              {"note",
               "Re-syncing this platform. Wait a few seconds, then poll get_new_messages / list_recent_messages for "
               "anything new."}};
}

ToolOutcome tool_pull_conversation(const Json& args, velto::Clock& clock) {
  auto platform = required_text(args, "platform");
  if (!platform) return velto::fail(platform.error());
  auto conversation_id = required_text(args, "conversationId");
  if (!conversation_id) return velto::fail(conversation_id.error());
  auto db = open_db();
  if (!db) return velto::fail(db.error());

  // The conversation's own connection knows which browser and workspace hold the thread;
  // only without one does any browser of the platform do.
  auto own = local_state::active_conversation_connection(*db, *platform, *conversation_id);
  if (!own) return velto::fail(own.error());
  // With a connection of its own, the thread is looked for on that connection alone: when it
  // yields no profile the pull is refused below, with no fallback to another browser of the
  // platform.
  auto profile = *own ? first_source(*db, *platform, {.connection_id = (*own)->id}) : first_source(*db, *platform);
  if (!profile) return velto::fail(profile.error());
  if (!*profile) return velto::fail(no_browser(*platform));
  if (**profile == "local") {
    return velto::fail(fmt::format("{} is a local source — its threads are already fully stored.", *platform));
  }
  // The hint comes from the same place as the profile. Mixing the two could send a browser the
  // workspace of another connection.
  auto hint = *own ? velto::Result<OptText>((*own)->workspace_hint)
                   : local_state::platform_workspace_hint(*db, *platform);
  if (!hint) return velto::fail(hint.error());

  // Checked before an id is drawn and before any waiting, so an offline browser is reported at
  // once and not after the 20 second deadline.
  if (auto live = require_live_extension(**profile, *platform); !live) return velto::fail(live.error());
  // Nothing may take a number between this call and the queuing: an id ending in 7 goes with the
  // command file numbered 8. The same id travels in the command and names the result file awaited
  // below.
  const std::string request_id = next_operation_id();
  auto queued = enqueue_extension_command(**profile, Json{{"type", "fetch_conversation"},
                                                          {"requestId", request_id},
                                                          {"platform", *platform},
                                                          {"conversationId", *conversation_id},
                                                          {"workspaceHint", velto::json_or_null(*hint)}});
  if (!queued) return velto::fail(queued.error());

  Json answer{{"platform", *platform}, {"conversationId", *conversation_id}, {"profile", *queued}};
  // Blocks the calling thread until the result arrives or the deadline passes. The server loop
  // answers one message at a time, so later requests wait as well.
  return pull_answer(wait_for_operation_result(request_id, clock), std::move(answer), request_id);
}

ToolOutcome tool_pull_dm_with_person(const Json& args) {
  auto user_id = required_text(args, "userId", "userId (Slack user id, e.g. U0ABC123)");
  if (!user_id) return velto::fail(user_id.error());
  auto db = open_db();
  if (!db) return velto::fail(db.error());

  // A named workspace sends the pull to the browser that serves it.
  const OptText hint_arg = text_arg(args, "workspaceHint");
  // Without a workspaceHint argument the preference is empty and the platform's usual first source
  // is taken.
  auto profile = first_source(*db, "slack", {.prefer_workspace = hint_arg});
  if (!profile) return velto::fail(profile.error());
  if (!*profile || **profile == "local") return velto::fail(no_browser("Slack"));
  // A hint from the caller goes into the command unchanged; the stored one is looked up only when
  // the argument is absent, null or not a text.
  auto hint = hint_arg ? velto::Result<OptText>(hint_arg) : local_state::platform_workspace_hint(*db, "slack");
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
  // An absent, null or mistyped depth becomes "focused"; any other text than the two known ones is
  // refused before the database is opened.
  const std::string depth = text_arg(args, "depth").value_or("focused");
  if (depth != "focused" && depth != "conversation") {
    return velto::fail(fmt::format("unsupported depth '{}'; expected focused or conversation", depth));
  }
  auto db = open_db();
  if (!db) return velto::fail(db.error());

  auto item = local_state::stored_activity_item(*db, *activity_id);
  if (!item) return velto::fail("read Activity item: " + item.error());
  if (!*item) return velto::fail("Activity item not found: " + *activity_id);
  // The command and the answer are both built from these stored values, so the ids returned to the
  // agent are the ones the browser was sent.
  const std::string workspace = (*item)->workspace_hint, event_type = (*item)->event_type,
                    conversation_id = (*item)->conversation_id, message_id = (*item)->message_id;
  const OptText thread_ts = (*item)->thread_ts, actor_id = (*item)->actor_id;

  // The item lives in one workspace: a browser signed in to another one cannot open it.
  auto profile = first_source(*db, "slack", {.prefer_workspace = workspace, .workspace_or_unhinted = true});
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
  // The expansionPath follows from whether the stored item has a thread timestamp, not from depth
  // or from anything the browser reported.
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

// Returns nothing and reports nothing: a store error, a missing or local profile, an absent
// extension or a failed write ends it silently, so the caller's own work is not affected.
void queue_slack_mark_read(velto::Db& db, std::string_view platform, std::string_view conversation_id) {
  auto profile = first_source(db, platform).value_or(std::nullopt);
  if (!profile || *profile == "local") return;
  // Nothing is queued for an extension that is not running, so the look-ups wait for it.
  if (!require_live_extension(*profile, "slack")) return;
  // A failed look-up is treated like an absent hint, and the command still goes out with a null
  // workspaceHint.
  auto workspace = local_state::conversation_workspace_hint(db, platform, conversation_id).value_or(std::nullopt);
  auto newest = local_state::newest_message_id(db, platform, conversation_id).value_or(std::nullopt);
  // The newest message id is the point up to which to mark, so without one there is no command to
  // send.
  if (!newest) return;
  Json command{{"type", "mark_read"},
               {"platform", platform},
               {"conversationId", conversation_id},
               {"ts", *newest},
               {"workspaceHint", velto::json_or_null(workspace)}};
  (void)enqueue_extension_command(*profile, std::move(command));
}

}  // namespace velto_mcp
