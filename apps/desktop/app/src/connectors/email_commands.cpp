/*
 * Carries out the page's mail commands by joining gog, which talks to Gmail, with the local store
 * of connected inboxes and messages. Authorising checks its input and the services gog already
 * holds on the calling thread, then leaves the long run to a detached thread that ends with an
 * event. Syncing takes the active inboxes from the store, and for each one reads the known message
 * ids, fetches new mail, wraps it in a bridge document and ingests it. The first sync after
 * connecting takes the same path as the sync command, only with progress reported.
 */
#include "connectors/email_commands.h"

#include <algorithm>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "connectors/gog.h"
#include "connectors/gog_accounts.h"
#include "bridge_files/bridge_files.h"
#include "local_state/connections.h"
#include "local_state/ingest.h"
#include "local_state/open.h"
#include "local_state/settings.h"
#include "velto/log.h"
#include "velto/text.h"

namespace connectors {

using velto::fail;
using velto::Json;

namespace {

constexpr std::string_view kLog = "app_lib";

// gog stores exactly the services "auth add" is given, so every one it already holds for the
// account goes with those asked for; when its list cannot be read, nothing runs.
velto::Result<std::string> services_to_authorize(const std::string& address, const std::string& requested) {
  // The set drops duplicates and sorts: "gmail,drive" asked for and "drive,calendar" held give
  // "calendar,drive,gmail".
  std::set<std::string> services;
  for (auto piece : email::comma_pieces(requested)) {
    if (!is_gog_service(piece)) return fail(fmt::format("unknown gog service: {}", piece));
    services.emplace(piece);
  }
  // An old gog is named as such, before its list of services is read.
  if (auto ok = check_gog_version(); !ok) return fail(ok.error());
  auto accounts = gog_accounts();
  if (!accounts) {
    return fail(fmt::format("Could not read the services gog holds for {}; not authorising it, as that could "
                            "remove them: {}",
                            address, accounts.error()));
  }
  for (const auto& a : *accounts) {
    // Only gog's side is lowered here, so the caller must pass an address already in lower case;
    // otherwise no account matches and its held services are left out of the list.
    if (velto::to_lower_ascii(a.address) != address) continue;
    for (const auto& s : a.services) {
      if (!is_gog_service(s)) {
        return fail(fmt::format("gog holds a service unknown to Velto for {}: {}; authorising again would remove it",
                                address, s));
      }
      services.insert(s);
    }
  }
  // Reached when nothing was asked for and gog holds nothing for the address. An empty list would
  // be refused by gog_auth_add_args, as "" is not a service.
  if (services.empty()) services.insert("gmail");
  std::string joined;
  for (const auto& s : services) joined += (joined.empty() ? "" : ",") + s;
  return joined;
}

void authorize_in_background(std::string path, std::string address, std::vector<std::string> args,
                             velto_app::AppHandle& app) {
  auto run = run_gog_to_end(path, args);
  if (!run) {
    velto::log::warn(kLog, "gog auth add spawn failed for {}: {}", address, run.error());
  } else if (run->exit_code != 0) {
    velto::log::warn(kLog, "gog auth add failed for {}: {}", address, velto::trim(velto::lossy_utf8(run->err)));
  } else {
    velto::log::info(kLog, "gog auth add succeeded for {}", address);
  }
  // Sent after failure as well as success, with a null payload: a listener learns that the run
  // ended, not how.
  app.emit("gog-auth-updated", Json());
}

velto::Result<std::vector<std::string>> private_active_inboxes() {
  auto db = local_state::init();
  if (!db) return fail(db.error());
  return local_state::active_email_addresses(*db);
}

// The given active inbox, or every active inbox, each fetch reporting its progress.
velto::Result<std::string> sync_inboxes(const std::optional<std::string>& address, const FirstSyncProgress& progress) {
  auto active = private_active_inboxes();
  if (!active) return fail(active.error());
  std::vector<std::string> inboxes = std::move(*active);
  // Only an active, enabled inbox is synced, the named one included.
  if (address) {
    // The name is compared as it stands. One that is not listed leaves the list empty and gets the
    // same successful "No email inboxes connected" answer as having none at all.
    const bool listed = std::find(inboxes.begin(), inboxes.end(), *address) != inboxes.end();
    inboxes = listed ? std::vector<std::string>{*address} : std::vector<std::string>{};
  }
  if (inboxes.empty()) return std::string("No email inboxes connected");
  const auto synced = sync_each_inbox(inboxes, progress);
  for (const auto& s : synced) {
    if (!s.stored) return fail(s.stored.error());
  }
  // Past the loop above, every stored holds counts, so the sums can dereference it without a
  // check.
  uint64_t threads = 0, messages = 0;
  for (const auto& s : synced) {
    // What was stored, not what was fetched: a thread the search lists twice is one thread.
    threads += s.stored->conversations;
    messages += s.stored->messages;
  }
  return fmt::format("Synced {} new email thread(s) ({} message(s)) across {} inbox(es)", threads, messages,
                     inboxes.size());
}

// One inbox's new mail, read with the ids the store already holds, then stored.
velto::Result<local_state::IngestCounts> sync_inbox(const std::string& inbox, const email::FetchProgress& progress) {
  std::set<std::string> known;
  {
    // The block ends this connection before the fetch, so none stays open while gog runs. Storing
    // opens another one afterwards.
    auto db = local_state::init();
    if (!db) return fail(db.error());
    auto ids = local_state::known_message_ids(*db, "email");
    if (!ids) return fail(ids.error());
    known = std::move(*ids);
  }
  auto fetched = email::fetch_email_conversations(inbox, kSyncMailDays, kSyncMailThreads, known, progress);
  if (!fetched) return fail(fetched.error());
  Json payload = email_payload_json(inbox, std::move(*fetched));
  auto db = local_state::init();
  if (!db) return fail(db.error());
  return local_state::ingest_velto_json(*db, std::move(payload));
}

}  // namespace

Json gog_status() {
  // Only looks for the program: gog's version is not asked, so "installed" can be true for a gog
  // that later runs refuse as too old.
  auto path = gog_bin();
  return {{"installed", path.has_value()}, {"path", path ? Json(velto::lossy_utf8(*path)) : Json(nullptr)}};
}

velto::Result<std::string> gog_authorize(velto_app::AppHandle& app, const std::string& address,
                                         const std::string& services) {
  const std::string addr = normalized_address(address);
  if (addr.empty()) return fail(std::string("No address provided"));
  if (auto ok = check_positional("account address", addr); !ok) return fail(ok.error());
  auto path = gog_bin();
  if (!path) return fail(std::string(kGogNotFound));
  // This may run gog on the calling thread, for its version and its account list, so the command
  // waits for both before it answers.
  auto joined = services_to_authorize(addr, services);
  if (!joined) return fail(joined.error());
  auto args = gog_auth_add_args(addr, *joined);
  if (!args) return fail(args.error());
  // The thread gets its own copies of the path, address and arguments, but std::ref hands it the
  // caller's handle, which must outlive the run. The text returned below therefore says only that
  // the authorisation was started.
  std::thread(authorize_in_background, *path, addr, std::move(*args), std::ref(app)).detach();
  return "Opening your browser to authorize " + addr + "\u2026";
}

velto::Result<std::string> connect_email(velto_app::AppState& state, velto_app::AppHandle& app,
                                         const std::string& address, IngestPass ingest_pass) {
  auto connected = connect_account(state, address, "email", "Gmail", "email_enabled");
  if (!connected) return fail(connected.error());
  // The lambda copies the function pointer but holds app by reference, so the handle must outlive
  // the first sync.
  start_first_sync(app, "email", std::move(*connected), sync_inboxes, [&app, ingest_pass] { ingest_pass(app); });
  return std::string("Inbox connected \u2014 syncing recent mail in the background");
}

velto::Status disconnect_email(velto_app::AppState& state, const std::string& address) {
  return disconnect_account(state, address, local_state::disconnect_email_connection, local_state::active_email_addresses,
                            "email_enabled");
}

velto::Result<std::string> sync_email(const std::optional<std::string>& address) { return sync_inboxes(address, {}); }

std::vector<InboxSync> sync_each_inbox(const std::vector<std::string>& inboxes, const email::FetchProgress& progress) {
  std::vector<InboxSync> out;
  out.reserve(inboxes.size());
  // A failure is kept beside its address instead of ending the loop, so the result has one entry
  // per inbox, in the given order.
  for (const auto& inbox : inboxes) out.push_back({inbox, sync_inbox(inbox, progress)});
  return out;
}

Json email_payload_json(const std::string& address, std::vector<email::Conversation> conversations) {
  // Only the id uses the normalized address, behind "email:"; the other fields keep the address as
  // given. strip_account_prefix in email_send.cpp takes that prefix off again.
  Json account = {{"displayName", address},
                  {"id", "email:" + normalized_address(address)},
                  {"platform", "email"},
                  {"platformUserId", address},
                  {"username", address}};
  // Built by moving: the records' texts pass into the document instead of being copied.
  Json records = Json::array();
  // Json offers no reserve of its own, so the array inside it is reached directly to avoid
  // regrowing while records are added.
  records.get_ref<Json::array_t&>().reserve(conversations.size());
  for (auto& c : conversations) records.push_back(email::take_json(std::move(c)));
  Json email = Json::object();
  email["accounts"] = Json::array({std::move(account)});
  email["conversations"] = std::move(records);
  email["enabled"] = true;
  email["lastFetched"] = bridge_files::timestamp_text(bridge_files::Clock::now());
  email["platform"] = "email";
  Json document = Json::object();
  document["_profile"] = {{"id", "email"}, {"name", "email"}};
  document["platforms"]["email"] = std::move(email);
  return document;
}

}  // namespace connectors
