// The mail commands the page calls (is gog installed, authorise an account, connect,
// disconnect and sync an inbox) and the mail bridge document that carries fetched threads
// into the store's ingest. No lock is held while gog runs: connect and disconnect hold
// AppState's lock only for their store steps, sync works on private connections, and the
// authorisation and first-sync threads are detached and take no lock at all.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "connectors/email.h"
#include "core/app_state.h"
#include "local_state/ingest.h"
#include "velto/json.h"
#include "velto/result.h"

namespace connectors {

// The shell's ingest pass (snapshot to the page, plans to the browsers); the shell passes
// it in, since the shell links this library and not the other way round.
using IngestPass = void (*)(velto_app::AppHandle&);

// One inbox's fetch, for the command and the periodic sync alike: the last 3 days, at most
// 50 threads.
inline constexpr int kSyncMailDays = 3;
inline constexpr int kSyncMailThreads = 50;

// {"installed", "path"}.
velto::Json gog_status();
// Starts "gog auth add" on a thread of its own with the services asked for and those gog
// already holds for the account; "gog-auth-updated" follows its end.
velto::Result<std::string> gog_authorize(velto_app::AppHandle& app, const std::string& address,
                                         const std::string& services);
// Stores the inbox and starts its first sync (then the ingest pass) on a thread of its own,
// which tells the page how far it is (kFirstSyncEvent).
velto::Result<std::string> connect_email(velto_app::AppState& state, velto_app::AppHandle& app,
                                         const std::string& address, IngestPass ingest_pass);
velto::Status disconnect_email(velto_app::AppState& state, const std::string& address);
// The given active inbox, or every active inbox: the last three days, new messages only.
// Every one is synced even when another fails; the answer is then the first failing inbox's error.
velto::Result<std::string> sync_email(const std::optional<std::string>& address);

// One inbox synced: what was stored, or why not.
struct InboxSync {
  std::string address;
  velto::Result<local_state::IngestCounts> stored;
};
// The one mail sync, for the command and the periodic pass alike: each inbox in turn, each
// even when one before it failed, so that nothing a working account holds waits.
std::vector<InboxSync> sync_each_inbox(const std::vector<std::string>& inboxes,
                                       const email::FetchProgress& progress = {});

// The bridge document of one inbox's fetched threads.
velto::Json email_payload_json(const std::string& address, std::vector<email::Conversation> conversations);

}  // namespace connectors
