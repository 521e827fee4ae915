/*
 * Brings a local SQLite store up to the layout that the rest of the program reads and writes.
 * create_tables first asks read_store_state about the file: one that is kept gets at most the
 * queued repairs, while another goes through the CREATE batch, the migration list and the opening
 * repairs, in that order. The batch makes missing tables and indexes; the migrations alter
 * existing tables and also add columns that the batch leaves out, so a new file needs both. No
 * list of applied migrations is kept here, so the steps are written to be repeated.
 */
#include "local_state/schema.h"

#include "local_state/repairs.h"

namespace local_state {
namespace {

// Every statement carries IF NOT EXISTS, so a table already in the file stays exactly as it is,
// without columns added to its CREATE text since. Such a column also needs an entry in
// kMigrations: slack_later.text stands in both places, so new and old files end up with it. An
// index over a column that an older table may lack cannot go here, because its failure would make
// create_tables return before any migration ran. The datetime('now') defaults apply on INSERT
// only, so an UPDATE has to set updated_at itself; they give UTC text that sorts in time order.
constexpr std::string_view kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS conversation_status (
  platform TEXT NOT NULL,
  conversation_id TEXT NOT NULL,
  account_id TEXT,
  status TEXT NOT NULL DEFAULT 'inbox',
  snoozed_until TEXT,
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY (platform, conversation_id)
);
CREATE TABLE IF NOT EXISTS channel_prefs (
  platform TEXT NOT NULL,
  conversation_id TEXT NOT NULL,
  pref TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY (platform, conversation_id)
);
CREATE TABLE IF NOT EXISTS slack_later (
  platform TEXT NOT NULL DEFAULT 'slack',
  conversation_id TEXT NOT NULL,
  ts TEXT NOT NULL,
  state TEXT,
  todo_state TEXT,
  date_due INTEGER NOT NULL DEFAULT 0,
  date_completed INTEGER NOT NULL DEFAULT 0,
  date_snoozed_until INTEGER NOT NULL DEFAULT 0,
  is_archived INTEGER NOT NULL DEFAULT 0,
  workspace_hint TEXT,
  text TEXT,
  sender_name TEXT,
  sender_id TEXT,
  channel_name TEXT,
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY (platform, conversation_id, ts)
);
CREATE TABLE IF NOT EXISTS slack_activity (
  id TEXT PRIMARY KEY,
  platform TEXT NOT NULL DEFAULT 'slack',
  workspace_hint TEXT NOT NULL,
  workspace_id TEXT,
  account_id TEXT,
  event_type TEXT NOT NULL,
  feed_ts TEXT NOT NULL,
  is_unread INTEGER NOT NULL DEFAULT 0,
  unread_count INTEGER NOT NULL DEFAULT 0,
  conversation_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  thread_ts TEXT,
  actor_id TEXT,
  actor_name TEXT,
  channel_name TEXT,
  text TEXT,
  reaction_name TEXT,
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_slack_activity_feed ON slack_activity(feed_ts DESC);
CREATE INDEX IF NOT EXISTS idx_slack_activity_workspace ON slack_activity(workspace_hint, feed_ts DESC);
CREATE TABLE IF NOT EXISTS conversations (
  platform TEXT NOT NULL,
  conversation_id TEXT NOT NULL,
  account_id TEXT,
  conversation_type TEXT,
  name TEXT,
  last_activity_at TEXT,
  unread_count INTEGER NOT NULL DEFAULT 0,
  has_replied INTEGER,
  last_message_text TEXT,
  last_message_at TEXT,
  participants_json TEXT,
  platform_meta_json TEXT,
  subject TEXT,
  avatar_url TEXT,
  owner_id TEXT,
  is_active INTEGER,
  created_at_platform TEXT,
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY (platform, conversation_id)
);
CREATE TABLE IF NOT EXISTS messages (
  platform TEXT NOT NULL,
  conversation_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  account_id TEXT,
  sender_id TEXT,
  sender_name TEXT,
  text TEXT,
  timestamp TEXT,
  type TEXT,
  thread_id TEXT,
  reply_to_id TEXT,
  is_from_me INTEGER,
  edited_at TEXT,
  deleted_at TEXT,
  delivery_status TEXT,
  attachments_json TEXT,
  reactions_json TEXT,
  mentions_json TEXT,
  platform_meta_json TEXT,
  PRIMARY KEY (platform, conversation_id, message_id)
);
CREATE TABLE IF NOT EXISTS message_raw (
  platform TEXT NOT NULL,
  conversation_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  raw_json TEXT,
  captured_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY (platform, conversation_id, message_id)
);
CREATE INDEX IF NOT EXISTS idx_messages_convo ON messages(platform, conversation_id);
CREATE INDEX IF NOT EXISTS idx_messages_convo_time ON messages(platform, conversation_id, timestamp);
CREATE INDEX IF NOT EXISTS idx_messages_reply ON messages(platform, conversation_id, reply_to_id);
CREATE INDEX IF NOT EXISTS idx_conversations_activity ON conversations(last_activity_at DESC);
CREATE TABLE IF NOT EXISTS people (
  id TEXT PRIMARY KEY,
  display_name TEXT,
  notes TEXT,
  contact_record_id INTEGER,
  contact_source_index INTEGER,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS person_handles (
  id TEXT PRIMARY KEY,
  person_id TEXT NOT NULL,
  platform TEXT NOT NULL,
  account_id TEXT,
  platform_user_id TEXT,
  username TEXT,
  display_name TEXT,
  avatar_url TEXT,
  profile_url TEXT,
  email TEXT,
  phone TEXT,
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS person_identifiers (
  kind TEXT NOT NULL,
  value TEXT NOT NULL,
  person_id TEXT NOT NULL,
  PRIMARY KEY (kind, value)
);
CREATE INDEX IF NOT EXISTS idx_person_handles_owner ON person_handles(person_id, id, platform);
CREATE INDEX IF NOT EXISTS idx_person_handles_id_person ON person_handles(id, person_id);
CREATE TABLE IF NOT EXISTS conversation_participants (
  platform TEXT NOT NULL,
  conversation_id TEXT NOT NULL,
  handle_id TEXT NOT NULL,
  PRIMARY KEY (platform, conversation_id, handle_id)
);
CREATE INDEX IF NOT EXISTS idx_cp_handle_conversation ON conversation_participants(handle_id, platform, conversation_id);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT
);
CREATE TABLE IF NOT EXISTS connections (
  id TEXT PRIMARY KEY,
  platform TEXT NOT NULL,
  external_id TEXT,
  workspace_hint TEXT,
  label TEXT,
  category TEXT,
  status TEXT NOT NULL DEFAULT 'pending',
  method TEXT NOT NULL DEFAULT 'extension',
  handle TEXT,
  display_name TEXT,
  profile_url TEXT,
  enabled INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_connections_identity ON connections(platform, external_id) WHERE external_id IS NOT NULL;
CREATE TABLE IF NOT EXISTS connection_sources (
  connection_id TEXT NOT NULL,
  chrome_profile_id TEXT,
  account_id TEXT,
  is_primary INTEGER NOT NULL DEFAULT 0,
  last_fetched TEXT,
  PRIMARY KEY (connection_id, chrome_profile_id)
);
CREATE INDEX IF NOT EXISTS idx_connection_sources_conn ON connection_sources(connection_id);
CREATE TABLE IF NOT EXISTS endpoints (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  platform TEXT NOT NULL,
  conversation_id TEXT,
  account_id TEXT,
  kind TEXT NOT NULL DEFAULT 'bot',
  capabilities TEXT,
  enabled INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS actions (
  id TEXT PRIMARY KEY,
  created_by TEXT NOT NULL DEFAULT 'quarn',
  type TEXT NOT NULL,
  source_platform TEXT,
  source_conversation_id TEXT,
  source_message_id TEXT,
  from_connection_id TEXT,
  target_kind TEXT,
  target_ref TEXT,
  payload TEXT,
  status TEXT NOT NULL DEFAULT 'proposed',
  result TEXT,
  error TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_actions_status ON actions(status, created_at DESC);
CREATE TABLE IF NOT EXISTS suggestions (
  id TEXT PRIMARY KEY,
  type TEXT NOT NULL,
  subject_kind TEXT,
  subject_ref TEXT,
  proposed_json TEXT,
  rationale TEXT,
  confidence REAL,
  source TEXT NOT NULL DEFAULT 'ai',
  status TEXT NOT NULL DEFAULT 'pending',
  result_ref TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_suggestions_status ON suggestions(status, created_at DESC);
CREATE TABLE IF NOT EXISTS notifications (
  id TEXT PRIMARY KEY,
  bundle_id TEXT NOT NULL,
  app_name TEXT,
  source TEXT NOT NULL,
  title TEXT,
  subtitle TEXT,
  body TEXT,
  delivered_at TEXT NOT NULL,
  platform TEXT,
  person_hint TEXT,
  kind TEXT,
  actionable INTEGER,
  enriched INTEGER NOT NULL DEFAULT 0,
  handled INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_notifications_delivered ON notifications(delivered_at DESC);
CREATE INDEX IF NOT EXISTS idx_notifications_bundle ON notifications(bundle_id);
CREATE INDEX IF NOT EXISTS idx_notifications_enriched ON notifications(enriched, delivered_at DESC);
CREATE TABLE IF NOT EXISTS events (
  account_id TEXT NOT NULL,
  id TEXT NOT NULL,
  calendar_id TEXT NOT NULL DEFAULT 'primary',
  summary TEXT,
  description TEXT,
  location TEXT,
  status TEXT,
  start_at TEXT,
  end_at TEXT,
  start_ms INTEGER NOT NULL DEFAULT 0,
  all_day INTEGER NOT NULL DEFAULT 0,
  timezone TEXT,
  recurring_event_id TEXT,
  organizer_email TEXT,
  organizer_self INTEGER NOT NULL DEFAULT 0,
  response_status TEXT,
  event_type TEXT,
  html_link TEXT,
  hangout_link TEXT,
  conference_json TEXT,
  attachments_json TEXT,
  etag TEXT,
  updated_at_platform TEXT,
  synced_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY (account_id, id)
);
CREATE INDEX IF NOT EXISTS idx_events_start ON events(start_ms);
CREATE TABLE IF NOT EXISTS event_attendees (
  account_id TEXT NOT NULL,
  event_id TEXT NOT NULL,
  email TEXT NOT NULL,
  display_name TEXT,
  response_status TEXT,
  optional INTEGER NOT NULL DEFAULT 0,
  organizer INTEGER NOT NULL DEFAULT 0,
  is_self INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (account_id, event_id, email)
);
CREATE INDEX IF NOT EXISTS idx_event_attendees_email ON event_attendees(email);
)SQL";

}  // namespace

// Entries run in array order, again on each opening that takes the full path, so one must leave a
// store that already has it unchanged: ADD COLUMN fails on an existing column, and the DROP and
// CREATE entries carry IF EXISTS or IF NOT EXISTS. New files depend on them too:
// conversations.connection_id and people.designation come from here alone. An entry that uses a
// column belongs below the one that adds it. SQLite accepts a NOT NULL column in ADD COLUMN only
// with a non-null default, as mention_count has. The array size has to grow with the list.
const std::array<std::string_view, 22> kMigrations = {
    "ALTER TABLE people ADD COLUMN contact_record_id INTEGER",
    "ALTER TABLE people ADD COLUMN contact_source_index INTEGER",
    "ALTER TABLE conversations ADD COLUMN connection_id TEXT",
    "ALTER TABLE messages ADD COLUMN connection_id TEXT",
    "ALTER TABLE connections ADD COLUMN method TEXT NOT NULL DEFAULT 'extension'",
    "ALTER TABLE conversations ADD COLUMN kind TEXT",
    "ALTER TABLE people ADD COLUMN designation TEXT",
    "ALTER TABLE connections ADD COLUMN workspace_hint TEXT",
    "DROP TABLE IF EXISTS accounts",
    "ALTER TABLE actions ADD COLUMN from_connection_id TEXT",
    "ALTER TABLE suggestions ADD COLUMN result_ref TEXT",
    "ALTER TABLE conversations ADD COLUMN unsubscribe_json TEXT",
    "ALTER TABLE conversations ADD COLUMN mention_count INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE slack_later ADD COLUMN text TEXT",
    "ALTER TABLE slack_later ADD COLUMN sender_name TEXT",
    "ALTER TABLE slack_later ADD COLUMN sender_id TEXT",
    "ALTER TABLE slack_later ADD COLUMN channel_name TEXT",
    // Replaced by idx_person_handles_owner and idx_cp_handle_conversation, which cover their reads.
    "DROP INDEX IF EXISTS idx_person_handles_person",
    "DROP INDEX IF EXISTS idx_cp_handle",
    // For the people list, after the designation column's migration: the people shown
    // whatever their conversations, read without a scan of everyone, and the named ones read
    // from the index alone while walking the recent conversations.
    "CREATE INDEX IF NOT EXISTS idx_people_known ON people(id) WHERE contact_record_id IS NOT NULL OR designation IN "
    "('contact', 'important')",
    "CREATE INDEX IF NOT EXISTS idx_people_named ON people(id, display_name, designation) WHERE display_name IS NOT NULL",
    // Earlier builds kept an unknown outcome only in the words of the error; their rows are
    // read by those words once, in the opening that adds the column.
    "ALTER TABLE actions ADD COLUMN outcome_unknown INTEGER NOT NULL DEFAULT 0;"
    "UPDATE actions SET outcome_unknown = 1 WHERE substr(error, 1, 17) = 'outcome unknown: '",
};

// The view points at a constant, so it stays valid for the whole run. The batch alone is not the
// full layout: a database built only from it lacks the columns that kMigrations adds, such as
// conversations.connection_id, which the Slack Later queries join on.
std::string_view schema_batch() { return kSchema; }

// Has a short path and a full one, chosen by the stored state. The full path can be repeated after
// a failure partway, since finished steps are skipped or fail harmlessly the next time. The
// returned status covers the schema batch and the repairs; the outcome of a single migration does
// not show in it.
velto::Status create_tables(velto::Db& db) {
  // A file of the current layout whose writers kept their rows needs no schema batch and no
  // repairs over the whole store: only what other writers left queued.
  if (const StoreState state = read_store_state(db); state.kept) {
    // Success here means that neither kSchema nor kMigrations was looked at. A table, index or
    // column added to them therefore reaches an existing file only when read_store_state stops
    // reporting that file as kept.
    if (!state.queued) return {};
    return repair_written_rows(db);
  }
  // Has to come before the migrations, because ALTER TABLE needs its table: in an empty file,
  // people must exist before contact_record_id can be added to it. Without the tables nothing
  // later can work, so a failure here ends the opening, unlike a failed migration.
  if (auto r = db.exec(kSchema); !r) return velto::fail("Failed to create tables: " + r.error());
  // On a current file most of these fail because the column exists; that is expected. Each
  // is kept whole or not at all, so what follows a column's addition runs only with it.
  for (auto sql : kMigrations) {
    // Declared inside the loop so that each entry has a transaction of its own and one expected
    // failure does not undo its neighbours. With the outcome_unknown entry, an UPDATE that fails
    // takes the new column back with it, and the next full opening tries both statements again.
    auto tx = velto::Transaction::begin(db);
    // Only an entry whose statements all succeeded is committed. The UPDATE in the last entry
    // compares 17 characters because 'outcome unknown: ' is that long, counting the final space; a
    // row whose error is NULL does not match and keeps 0.
    if (db.exec(sql) && tx) (void)tx->commit();
  }
  // Comes last so that the repairs meet the finished layout, with migrated columns and indexes in
  // place. Their status becomes the result of the opening.
  return run_opening_repairs(db);
}

}  // namespace local_state
