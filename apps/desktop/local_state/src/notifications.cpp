/*
 * Stores notifications, lists those not yet handled with the newest first, and marks them handled.
 * Muting is not kept on the rows: it is worked out from the settings at each listing, so a changed
 * setting also applies to notifications already stored. Ingestion therefore takes in muted sources
 * like the others.
 */
#include "local_state/notifications.h"

#include "local_state/row_reading.h"
#include "local_state/settings.h"

namespace local_state {

using velto::fail;
using velto::OrderedJson;
using velto::Result;

// The muted flag holds a real answer only after list_notifications has set it, as read_row leaves
// it untouched.
OrderedJson to_json(const StoredNotification& n) {
  OrderedJson j = OrderedJson::object();
  j["id"] = n.id;
  j["bundleId"] = n.bundle_id;
  j["appName"] = json_or_null<OrderedJson>(n.app_name);
  j["source"] = n.source;
  j["title"] = json_or_null<OrderedJson>(n.title);
  j["subtitle"] = json_or_null<OrderedJson>(n.subtitle);
  j["body"] = json_or_null<OrderedJson>(n.body);
  j["deliveredAt"] = n.delivered_at;
  j["platform"] = json_or_null<OrderedJson>(n.platform);
  j["personHint"] = json_or_null<OrderedJson>(n.person_hint);
  j["kind"] = json_or_null<OrderedJson>(n.kind);
  j["actionable"] = json_or_null<OrderedJson>(n.actionable);
  j["enriched"] = n.enriched;
  j["handled"] = n.handled;
  j["muted"] = n.muted;
  return j;
}

Result<std::set<std::string>> muted_notification_sources(velto::Db& db) {
  auto settings = list_settings_prefixed(db, kMutedSourcePrefix);
  if (!settings) return fail(settings.error());
  std::set<std::string> muted;
  // Only the exact text "true" mutes a source; "1" or "True" does not.
  for (const auto& [bundle_id, value] : *settings)
    if (value == "true") muted.insert(bundle_id);
  return muted;
}

// A row that collides with a stored one is ignored, so a repeated delivery neither overwrites it
// nor clears its handled mark. Of three rows with one already stored, the result is 2. The first
// failure ends the batch.
Result<int64_t> ingest_notifications(velto::Db& db, const std::vector<NotificationRow>& rows) {
  auto st = db.prepare(
      "INSERT OR IGNORE INTO notifications (id, bundle_id, app_name, source, title, subtitle, body, delivered_at) "
      "VALUES (?1,?2,?3,?4,?5,?6,?7,?8)");
  if (!st) return fail("ingest_notifications: " + st.error());
  int64_t inserted = 0;
  for (const auto& r : rows) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    if (auto reset = st->reset(); !reset) return fail("ingest_notifications: " + reset.error());
    st->bind_all(r.id, r.bundle_id, r.app_name, r.source, r.title, r.subtitle, r.body, r.delivered_at);
    auto n = st->run();
    if (!n) return fail("ingest_notifications: " + n.error());
    inserted += *n;
  }
  return inserted;
}

namespace {

// The indexes follow the SELECT in list_notifications and must change with it.
Result<StoredNotification> read_row(const velto::Stmt& st) {
  StoredNotification n;
  std::string err;
  std::optional<int64_t> actionable;
  int64_t enriched = 0, handled = 0;
  take_column(st.get_text(0), n.id, err);
  take_column(st.get_text(1), n.bundle_id, err);
  take_column(st.get_opt_text(2), n.app_name, err);
  take_column(st.get_text(3), n.source, err);
  take_column(st.get_opt_text(4), n.title, err);
  take_column(st.get_opt_text(5), n.subtitle, err);
  take_column(st.get_opt_text(6), n.body, err);
  take_column(st.get_text(7), n.delivered_at, err);
  take_column(st.get_opt_text(8), n.platform, err);
  take_column(st.get_opt_text(9), n.person_hint, err);
  take_column(st.get_opt_text(10), n.kind, err);
  take_column(st.get_opt_int64(11), actionable, err);
  take_column(st.get_int64(12), enriched, err);
  take_column(st.get_int64(13), handled, err);
  if (!err.empty()) return fail(err);
  // Three states are kept: null leaves actionable unset, 0 is false and any other number is true.
  if (actionable) n.actionable = *actionable != 0;
  n.enriched = enriched != 0;
  n.handled = handled != 0;
  return n;
}

}  // namespace

Result<std::vector<StoredNotification>> list_notifications(velto::Db& db, uint32_t limit,
                                                           const std::optional<std::string>& bundle,
                                                           const std::optional<std::string>& source,
                                                           bool include_muted) {
  // Needed even when muted rows are included, because the flag on each row is set from it.
  auto muted = muted_notification_sources(db);
  if (!muted) return fail(muted.error());

  std::string sql =
      "SELECT id, bundle_id, app_name, source, title, subtitle, body, delivered_at, platform, person_hint, kind, "
      "actionable, enriched, handled FROM notifications WHERE handled = 0";
  // Values are pushed in the order their marks join the SQL. With a bundle and two muted sources,
  // the bundle is 1, the muted ids 2 and 3, and the limit 4.
  std::vector<std::string> params;
  if (bundle) {
    sql += " AND bundle_id = ?";
    params.push_back(*bundle);
  }
  if (source) {
    sql += " AND source = ?";
    params.push_back(*source);
  }
  // This applies on top of the bundle filter, so asking for a muted bundle gives nothing unless
  // include_muted is set.
  if (!include_muted && !muted->empty()) {
    std::string marks;
    for (const auto& id : *muted) {
      marks += marks.empty() ? "?" : ",?";
      params.push_back(id);
    }
    sql += " AND bundle_id NOT IN (" + marks + ")";
  }
  sql += " ORDER BY delivered_at DESC LIMIT ?";

  auto st = db.prepare(sql);
  if (!st) return fail(st.error());
  int index = 0;
  for (const auto& p : params) st->bind(++index, p);
  // Widening from unsigned keeps the limit from turning negative, which SQLite would read as
  // unlimited; 0 gives no rows.
  st->bind(++index, static_cast<int64_t>(limit));
  auto rows = collect_rows<std::vector<StoredNotification>>(*st, "", "", read_row);
  if (!rows) return fail(rows.error());
  for (auto& n : *rows) n.muted = muted->contains(n.bundle_id);
  return rows;
}

// The row stays in the table and is merely hidden by the handled = 0 filter. Keeping it also lets
// ingestion recognise the id, so the notification does not return as new.
velto::Status mark_notification_handled(velto::Db& db, std::string_view id) {
  auto r = run_bound(db, "UPDATE notifications SET handled = 1 WHERE id = ?1", "mark_notification_handled: ", id);
  if (!r) return fail(r.error());
  return {};
}

}  // namespace local_state
