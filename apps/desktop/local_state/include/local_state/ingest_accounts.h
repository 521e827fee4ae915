// The account step of the bridge-document ingest: each delivered account refreshes the
// connection that has its identity, or binds the oldest matching pending declaration, and
// records the delivering browser profile as a source. Accounts never create connections.
// Also the reduction of a typed Slack workspace hint to the workspace's short name.
// Plain functions over a borrowed connection; no transaction of their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "local_state/bridge_document.h"
#include "velto/db.h"

namespace local_state {

// Every account of the document, platforms in key order. A failure abandons that account
// only; the step itself never fails.
void ingest_accounts(velto::Db& db, const BridgeDocument& document);

// One account: the id of the connection it fed, none when it was dropped, or the failure
// that abandoned it (statements that ran before it stay applied).
velto::Result<std::optional<std::string>> ingest_account(velto::Db& db, const Account& account);

// The workspace's short name in lower case, from a bare name or a pasted workspace address;
// none when nothing is left.
std::optional<std::string> normalize_slack_hint(std::string_view text);

}  // namespace local_state
