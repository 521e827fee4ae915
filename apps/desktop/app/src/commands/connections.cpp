/*
 * Answers the commands on connections, source labels and endpoints by calling the local store and
 * turning its rows into JSON, or passing its error on. Changes to connections and to the primary
 * source are followed by a plan push to the browser profiles on the same database handle; label
 * and endpoint changes are stored without one. Callers hand in an open store, except to
 * update_connection, which reaches it through the app state.
 */
#include "commands/connections.h"

#include "local_state/connections.h"
#include "local_state/endpoints.h"
#include "local_state/ingest_accounts.h"
#include "local_state/settings.h"
#include "native_messaging/plans.h"
#include "velto/text.h"

namespace commands {

using velto::fail;
using velto::Json;
using velto::OrderedJson;
using velto::Result;
using velto::Status;

namespace {

// The profile id is appended to form the settings key, so profile "p1" has its label under
// "source_label:p1".
constexpr std::string_view kSourceLabelPrefix = "source_label:";

// The store step, and on success the plan for every profile, sent on the same locked
// connection so the plan shows the change.
template <class Step>
Status change_and_plan(velto::Db& db, Step step) {
  // A failed step returns before the push, so no plan goes out for a change that was refused.
  if (auto r = step(db); !r) return r;
  velto_app::native_messaging::push_plan_to_all_instances(db);
  return {};
}

Result<OrderedJson> endpoint_answer(const Result<local_state::Endpoint>& e) {
  if (!e) return fail(e.error());
  return local_state::endpoint_json(*e);
}

}  // namespace

Result<Json> add_connection(velto::Db& db, const std::string& platform, const std::optional<std::string>& method,
                            const std::optional<std::string>& label, const std::optional<std::string>& category,
                            const std::optional<std::string>& workspace_hint,
                            const std::optional<std::string>& profile_id) {
  std::optional<std::string> hint;
  // The hint counts for Slack alone; for another platform it is dropped and cannot become the name
  // either. With Slack, no label and a hint, the normalized hint serves as both name and hint. A
  // label that is present but empty still wins over the hint.
  if (platform == "slack" && workspace_hint) hint = local_state::normalize_slack_hint(*workspace_hint);
  const std::optional<std::string> name = label ? label : hint;

  auto added = local_state::add_connection(db, platform, method.value_or("extension"), name, category, hint);
  if (!added) return fail(added.error());
  // A blank profile id counts as none. The target needs the new row's id, so it is set after the
  // insert, and before the push so that the plan already reflects it.
  if (profile_id && !velto::trim(*profile_id).empty()) {
    if (auto r = local_state::target_pending_connection(db, added->id, velto::trim(*profile_id)); !r)
      return fail(r.error());
  }
  velto_app::native_messaging::push_plan_to_all_instances(db);
  return Json(*added);
}

Status update_connection(velto_app::AppState& state, const std::string& id, const Json& update) {
  // Parsed before the store is asked for, so a malformed update is refused without touching it.
  auto parsed = local_state::parse_connection_update(update);
  if (!parsed) return fail("Invalid update: " + parsed.error());
  return velto_app::with_store(state, [&](velto::Db& db) {
    return change_and_plan(db, [&](velto::Db& db) { return local_state::update_connection(db, id, *parsed); });
  });
}

Status remove_connection(velto::Db& db, const std::string& id) {
  return change_and_plan(db, [&](velto::Db& db) { return local_state::remove_connection(db, id); });
}

Result<Json> list_connections(velto::Db& db) {
  auto views = local_state::list_connections(db);
  if (!views) return fail(views.error());
  // Starts as an array so that no connections gives [] and not null.
  Json out = Json::array();
  for (const auto& v : *views) out.push_back(Json(v));
  return out;
}

Result<Json> list_source_labels(velto::Db& db) {
  auto labels = local_state::list_settings_prefixed(db, kSourceLabelPrefix);
  if (!labels) return fail(labels.error());
  // Likewise an object from the start: without labels the answer is {}.
  Json out = Json::object();
  for (const auto& [profile, label] : *labels) out[profile] = label;
  return out;
}

Status set_source_label(velto::Db& db, const std::string& profile_id, const std::string& label) {
  return local_state::set_setting(db, std::string(kSourceLabelPrefix) + profile_id, label);
}

Status set_primary_source(velto::Db& db, const std::string& connection_id, const std::string& chrome_profile_id) {
  return change_and_plan(
      db, [&](velto::Db& db) { return local_state::set_primary_source(db, connection_id, chrome_profile_id); });
}

Result<OrderedJson> add_endpoint(velto::Db& db, const std::string& name, const std::string& platform,
                                 const std::optional<std::string>& conversation_id,
                                 const std::optional<std::string>& account_id, const std::optional<std::string>& kind,
                                 const std::optional<std::string>& capabilities) {
  // Only a missing kind becomes "bot"; an empty string is passed on as given.
  return endpoint_answer(
      local_state::add_endpoint(db, name, platform, conversation_id, account_id, kind.value_or("bot"), capabilities));
}

Result<OrderedJson> list_endpoints(velto::Db& db) {
  auto list = local_state::list_endpoints(db);
  if (!list) return fail(list.error());
  OrderedJson out = OrderedJson::array();
  for (const auto& e : *list) out.push_back(local_state::endpoint_json(e));
  return out;
}

Result<OrderedJson> update_endpoint(velto::Db& db, const std::string& id, const std::optional<std::string>& name,
                                    const std::optional<std::string>& capabilities,
                                    const std::optional<bool>& enabled) {
  return endpoint_answer(local_state::update_endpoint(db, id, name, capabilities, enabled));
}

}  // namespace commands
