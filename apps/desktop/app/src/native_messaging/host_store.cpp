/*
 * Applies the extension's reports to the local store: delivered conversations and the outcomes of
 * actions. Failures come back as error text for the caller to pass on. An ingest is one call into
 * the store, while an outcome is read, checked, updated and committed in that order.
 */
#include "native_messaging/host_store.h"

#include <fmt/format.h>

#include "local_state/actions.h"
#include "local_state/ingest.h"
#include "local_state/open.h"
#include "velto/db.h"

namespace velto_app::native_messaging {

velto::Result<DeliveryCounts> ingest_delivery(const std::optional<local_state::BridgeDocumentStream>& document) {
  auto db = local_state::init();
  if (!db) return velto::fail(db.error());
  // Reached only once the store has opened, so an opening failure is reported even when there is
  // nothing to ingest.
  if (!document) return DeliveryCounts{};
  auto counts = local_state::ingest_bridge_document(*db, *document);
  if (!counts) return velto::fail(counts.error());
  return DeliveryCounts{counts->conversations, counts->messages};
}

velto::Result<std::string> record_action_result(const std::string& action_id, bool ok,
                                                const std::optional<std::string>& result,
                                                const std::optional<std::string>& error) {
  // Declared before tx, so on every return the transaction object is destroyed while the
  // connection still exists.
  auto db = local_state::init();
  if (!db) return velto::fail(db.error());
  // The check and the update in one write transaction: the desktop's executor and other
  // hosts change actions in the same database.
  auto tx = velto::Transaction::begin(*db, "BEGIN IMMEDIATE");
  if (!tx) return velto::fail("Failed to update action: " + tx.error());
  auto current = local_state::get_action(*db, action_id);
  if (!current) return velto::fail(current.error());
  using velto_kernel::ActionStatus;
  // For two reports of one action with ok true, the first stores Done; the second finds Done here
  // and returns before the update.
  if (!current->has_status(ActionStatus::Executing))
    return velto::fail(fmt::format("Action {} is {}, not executing: the report changes nothing", action_id,
                                   current->status.text()));
  auto updated =
      local_state::update_action_status(*db, action_id, ok ? ActionStatus::Done : ActionStatus::Failed, result, error);
  if (!updated) return velto::fail(updated.error());
  // The status is answered only after the commit succeeds, so the caller never acknowledges an
  // update that was not stored.
  if (auto committed = tx->commit(); !committed) return velto::fail("Failed to update action: " + committed.error());
  return updated->status.str();
}

}  // namespace velto_app::native_messaging
