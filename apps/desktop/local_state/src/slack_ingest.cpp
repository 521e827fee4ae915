/*
 * Replaces the stored Slack Later and activity rows with what a delivery brings, one workspace at
 * a time, and marks single Later items as saved or completed. A Later delivery also settles
 * actions left executing: they are picked out first, the old rows are cleared, the new ones
 * inserted, and each action is then judged against the refreshed table. An activity delivery
 * clears and inserts inside one transaction. Workspaces that a delivery does not mention keep
 * their rows, so working out the set of workspaces decides what gets deleted.
 */
#include "local_state/slack_ingest.h"

#include <cstdio>
#include <optional>
#include <set>
#include <vector>

#include "local_state/row_reading.h"
#include "velto_kernel/ledger.h"

namespace local_state {

using velto::fail;
using velto::Result;

namespace {

// An action's workspace: its saved item's, else its conversation's connection's.
constexpr std::string_view kStaleLaterActions =
    "SELECT a.id, a.type, a.source_conversation_id, a.source_message_id FROM actions a "
    "WHERE a.status = 'executing' AND a.type IN ('later_add', 'later_done') "
    "AND a.updated_at <= datetime('now', '-60 seconds') "
    "AND COALESCE((SELECT l.workspace_hint FROM slack_later l WHERE l.platform = 'slack' "
    "AND l.conversation_id = a.source_conversation_id AND l.ts = a.source_message_id), "
    "(SELECT cn.workspace_hint FROM conversations c JOIN connections cn ON cn.id = c.connection_id "
    "WHERE c.platform = 'slack' AND c.conversation_id = a.source_conversation_id)) = ?1";

// On conflict the state, dates and workspace are overwritten, but a missing text, sender or
// channel name keeps the stored one. Since clear_later runs first, a conflict arises when an item
// comes twice in one delivery or its row was stored under another workspace. A row held under A
// and now delivered under B is not cleared with B; it moves to B and keeps its text.
constexpr std::string_view kUpsertLater =
    "INSERT INTO slack_later (platform, conversation_id, ts, state, todo_state, date_due, date_completed, "
    "date_snoozed_until, is_archived, workspace_hint, text, sender_name, sender_id, channel_name, updated_at) "
    "VALUES ('slack', ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, datetime('now')) "
    "ON CONFLICT(platform, conversation_id, ts) DO UPDATE SET state = excluded.state, "
    "todo_state = excluded.todo_state, date_due = excluded.date_due, date_completed = excluded.date_completed, "
    "date_snoozed_until = excluded.date_snoozed_until, is_archived = excluded.is_archived, "
    "workspace_hint = excluded.workspace_hint, text = COALESCE(excluded.text, slack_later.text), "
    "sender_name = COALESCE(excluded.sender_name, slack_later.sender_name), "
    "sender_id = COALESCE(excluded.sender_id, slack_later.sender_id), "
    "channel_name = COALESCE(excluded.channel_name, slack_later.channel_name), updated_at = datetime('now')";

// The key is id alone, and REPLACE drops the old row entirely: unlike a Later item, a missing text
// does not fall back on the stored one. If an id comes twice, the last item wins.
constexpr std::string_view kInsertActivity =
    "INSERT OR REPLACE INTO slack_activity (id, platform, workspace_hint, workspace_id, account_id, event_type, "
    "feed_ts, is_unread, unread_count, conversation_id, message_id, thread_ts, actor_id, actor_name, "
    "channel_name, text, reaction_name, updated_at) "
    "VALUES (?1, 'slack', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, datetime('now'))";

// Stored as the result of an action that was marked done from the refreshed list.
constexpr std::string_view kReconciled = R"({"reconciledBy":"slack_later_refresh"})";

struct StaleAction {
  std::string id;
  std::string type;
  std::optional<std::string> conversation_id;
  std::optional<std::string> message_id;
};

// Column errors gather in err and are checked once at the end, so a row that cannot be fully read
// is never judged.
Result<StaleAction> read_stale(const velto::Stmt& st) {
  StaleAction a;
  std::string err;
  take_column(st.get_text(0), a.id, err);
  take_column(st.get_text(1), a.type, err);
  take_column(st.get_opt_text(2), a.conversation_id, err);
  take_column(st.get_opt_text(3), a.message_id, err);
  if (!err.empty()) return fail(err);
  return a;
}

// The delivery's Later workspaces; an item without a hint stands for the rows without one.
struct LaterWorkspaces {
  std::set<std::string> named;
  bool unscoped = false;
};

// slack.later must be set. The delivery's own workspace counts even when the list is empty, which
// is how an emptied Later list clears its stored rows.
LaterWorkspaces later_workspaces(const BridgePlatform& slack) {
  LaterWorkspaces w;
  if (slack.later_workspace) w.named.insert(*slack.later_workspace);
  for (const LaterItem& item : *slack.later) {
    if (item.workspace_hint)
      w.named.insert(*item.workspace_hint);
    else
      w.unscoped = true;
  }
  return w;
}

// An action qualifies after 60 seconds without an update: one last touched at 12:00:00 is picked
// from 12:01:00 on. One whose workspace cannot be found compares as NULL and is never picked, and
// items without a hint lead to no actions here, since only named workspaces are passed in.
Result<std::vector<StaleAction>> stale_actions(velto::Db& db, const std::set<std::string>& workspaces) {
  std::vector<StaleAction> out;
  if (workspaces.empty()) return out;
  auto st = db.prepare(kStaleLaterActions);
  if (!st) return fail("prepare Later action reconciliation: " + st.error());
  for (const std::string& h : workspaces) {
    // SQLite refuses new bindings on a statement that is still in a run, so the reset comes first.
    st->reset();
    st->bind(1, h);
    auto rows = collect_rows<std::vector<StaleAction>>(*st, "query Later action reconciliation: ",
                                                       "collect Later action reconciliation: ", read_stale);
    if (!rows) return fail(rows.error());
    out.insert(out.end(), rows->begin(), rows->end());
  }
  return out;
}

// Must run before insert_later, or it would delete the new rows. Rows without a workspace need
// their own DELETE because NULL never equals a bound value. They go when an item has no hint, and
// also whenever the delivery names its workspace.
velto::Status clear_later(velto::Db& db, const BridgePlatform& slack, const LaterWorkspaces& w) {
  constexpr std::string_view kClearUnscoped = "DELETE FROM slack_later WHERE workspace_hint IS NULL";
  if (slack.later_workspace) {
    if (auto r = run_bound(db, kClearUnscoped, "clear legacy unscoped Later rows: "); !r) return fail(r.error());
  }
  if (w.unscoped) {
    if (auto r = run_bound(db, kClearUnscoped, "clear later (no workspace): "); !r) return fail(r.error());
  }
  for (const std::string& h : w.named) {
    auto r = run_bound(db, "DELETE FROM slack_later WHERE workspace_hint = ?1", "clear later (" + h + "): ", h);
    if (!r) return fail(r.error());
  }
  return {};
}

velto::Status insert_later(velto::Db& db, const std::vector<LaterItem>& items) {
  std::optional<velto::Stmt> st;
  // One statement serves the whole list and is prepared at the first item that can be stored.
  // storable() is asked before conversation_id and ts are dereferenced.
  for (const LaterItem& i : items) {
    if (!i.storable()) continue;
    if (!st) {
      auto p = db.prepare(kUpsertLater);
      if (!p) return fail("insert later item: " + p.error());
      st = std::move(*p);
    }
    st->reset();
    st->bind_all(*i.conversation_id, *i.ts, i.state, i.todo_state, i.date_due, i.date_completed,
                 i.date_snoozed_until, i.is_archived, i.workspace_hint, i.text, i.sender_name, i.sender_id,
                 i.channel_name);
    if (auto r = st->run(); !r) return fail("insert later item: " + r.error());
  }
  return {};
}

// Whether the refreshed list still holds the action's item as in progress.
Result<bool> item_in_progress(velto::Db& db, const StaleAction& a) {
  auto st = db.prepare("SELECT state, todo_state FROM slack_later WHERE platform = 'slack' AND conversation_id = ?1 AND ts = ?2");
  if (!st) return fail("load refreshed Later state: " + st.error());
  st->bind_all(a.conversation_id, a.message_id);
  auto row = st->step();
  if (!row) return fail("load refreshed Later state: " + row.error());
  // The item is not in the refreshed list, which counts the same as finished.
  if (!*row) return false;
  const auto state = st->opt_text(0);
  const auto todo = st->opt_text(1);
  return (!state || *state == "in_progress") && todo != "completed";
}

velto::Status settle(velto::Db& db, const StaleAction& a) {
  auto in_progress = item_in_progress(db, a);
  if (!in_progress) return fail(in_progress.error());
  // An add succeeded if the item is in progress, a later_done if it is not. With no row for the
  // item, a later_add therefore fails and a later_done is done.
  const bool wanted = a.type == "later_add" ? *in_progress : !*in_progress;
  using velto_kernel::ActionStatus;
  velto_kernel::ActionChange change{.only_from = ActionStatus::Executing};
  if (wanted) {
    change.status = ActionStatus::Done;
    change.result = std::string(kReconciled);
  } else {
    change.status = ActionStatus::Failed;
    change.error = a.type == "later_add"
                       ? "Slack Later refresh does not contain the saved item; retry requires approval"
                       : "Slack Later refresh still reports the item in progress; retry requires approval";
  }
  // Conditional: an outcome the extension reported meanwhile stands.
  auto r = velto_kernel::update_action(db, a.id, change, "Failed to update action: ");
  if (!r) return fail(r.error());
  return {};
}

// slack.activity must be set. A workspace that is listed but has no items is still returned, so
// its old rows are cleared; empty names are skipped.
std::set<std::string> activity_workspaces(const BridgePlatform& slack) {
  std::set<std::string> out;
  if (slack.activity_workspaces) {
    for (const std::string& h : *slack.activity_workspaces)
      if (!h.empty()) out.insert(h);
  }
  for (const ActivityItem& item : *slack.activity)
    if (item.workspace_hint && !item.workspace_hint->empty()) out.insert(*item.workspace_hint);
  return out;
}

void report(std::string_view step, const velto::Status& r) {
  if (r) return;
  // A string_view need not end in a zero byte, so its length is passed along.
  std::fprintf(stderr, "[velto] %.*s ingest failed: %s\n", static_cast<int>(step.size()), step.data(),
               r.error().c_str());
}

}  // namespace

velto::Status ingest_slack_later(velto::Db& db, const BridgePlatform& slack) {
  // No list at all leaves everything untouched, which differs from an empty list.
  if (!slack.later) return {};
  const LaterWorkspaces w = later_workspaces(slack);
  // Read before any change, so the judgement is of actions that were waiting on this list.
  auto stale = stale_actions(db, w.named);
  if (!stale) return fail(stale.error());
  if (auto r = clear_later(db, slack, w); !r) return r;
  if (auto r = insert_later(db, *slack.later); !r) return r;
  // Has to follow the insert, because settle reads slack_later. Judged between clearing and
  // inserting, every later_add would look lost and be marked failed.
  for (const StaleAction& a : *stale) {
    if (auto r = settle(db, a); !r) return r;
  }
  return {};
}

velto::Status ingest_slack_activity(velto::Db& db, const BridgePlatform& slack) {
  if (!slack.activity) return {};
  const std::set<std::string> workspaces = activity_workspaces(slack);
  // With no workspace named, nothing is replaced, and items without a hint are not stored either.
  if (workspaces.empty()) return {};
  // The deletes and inserts are committed together; each early return below leaves before the
  // commit.
  auto tx = velto::Transaction::begin(db, "BEGIN DEFERRED");
  if (!tx) return fail("begin activity refresh: " + tx.error());
  for (const std::string& h : workspaces) {
    auto r = run_bound(db, "DELETE FROM slack_activity WHERE workspace_hint = ?1", "clear activity (" + h + "): ", h);
    if (!r) return fail(r.error());
  }
  std::optional<velto::Stmt> st;
  for (const ActivityItem& i : *slack.activity) {
    if (!i.storable()) continue;
    if (!st) {
      auto p = db.prepare(kInsertActivity);
      if (!p) return fail("insert activity item: " + p.error());
      st = std::move(*p);
    }
    st->reset();
    st->bind_all(*i.id, *i.workspace_hint, i.workspace_id, i.account_id, *i.event_type, *i.feed_ts, i.is_unread,
                 i.unread_count, *i.conversation_id, *i.message_id, i.thread_ts, i.actor_id, i.actor_name,
                 i.channel_name, i.text, i.reaction_name);
    if (auto r = st->run(); !r) return fail("insert activity item: " + r.error());
  }
  if (auto r = tx->commit(); !r) return fail("commit activity refresh: " + r.error());
  return {};
}

// The two steps are independent: a Later failure is printed and activity is still taken in. The
// caller gets no status.
void ingest_slack_later_and_activity(velto::Db& db, const BridgePlatform& slack) {
  report("later", ingest_slack_later(db, slack));
  report("activity", ingest_slack_activity(db, slack));
}

}  // namespace local_state

namespace local_state {

// Details are copied from the stored conversation and message, with ts serving as the message id;
// what is not stored stays NULL. For an item already present only the states and updated_at
// change. A row that gets no workspace counts as unscoped, so the next delivery naming its
// workspace clears it.
velto::Status save_later_item(velto::Db& db, std::string_view conversation_id, std::string_view ts) {
  auto r = run_bound(
      db,
      "INSERT INTO slack_later (platform, conversation_id, ts, state, todo_state, workspace_hint, channel_name, "
      "text, sender_name, sender_id, updated_at) VALUES ('slack', ?1, ?2, 'in_progress', 'saved', "
      "(SELECT cn.workspace_hint FROM conversations c JOIN connections cn ON cn.id = c.connection_id "
      "WHERE c.platform = 'slack' AND c.conversation_id = ?1 LIMIT 1), "
      "(SELECT name FROM conversations WHERE platform = 'slack' AND conversation_id = ?1), "
      "(SELECT text FROM messages WHERE platform = 'slack' AND conversation_id = ?1 AND message_id = ?2), "
      "(SELECT sender_name FROM messages WHERE platform = 'slack' AND conversation_id = ?1 AND message_id = ?2), "
      "(SELECT sender_id FROM messages WHERE platform = 'slack' AND conversation_id = ?1 AND message_id = ?2), "
      "datetime('now')) "
      "ON CONFLICT(platform, conversation_id, ts) DO UPDATE SET state = 'in_progress', todo_state = 'saved', "
      "updated_at = datetime('now')",
      "save Later item: ", conversation_id, ts);
  if (!r) return fail(r.error());
  return {};
}

// Keeps the row and sets both state columns, so item_in_progress no longer counts it. The cast is
// there because strftime returns text, while date_completed holds whole Unix seconds. An item that
// is not stored is not added.
velto::Status complete_later_item(velto::Db& db, std::string_view conversation_id, std::string_view ts) {
  auto r = run_bound(db,
                     "UPDATE slack_later SET state = 'completed', todo_state = 'completed', "
                     "date_completed = CAST(strftime('%s','now') AS INTEGER), updated_at = datetime('now') "
                     "WHERE platform = 'slack' AND conversation_id = ?1 AND ts = ?2",
                     "complete Later item: ", conversation_id, ts);
  if (!r) return fail(r.error());
  return {};
}

}  // namespace local_state
