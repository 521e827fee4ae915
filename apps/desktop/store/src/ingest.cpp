/*
 * Writes one delivered document into the store: accounts first, then the admitted conversations
 * with their messages, then the repairs and people derived from them. ingest_conversations decides
 * what is admitted and collects it in a list, which the participant repair and ingest_people then
 * work through. That list points into the parsed document, which must therefore outlive it.
 * Conversations and messages are upserted by key, so delivering the same document again updates
 * rows instead of doubling them.
 */
#include "local_state/ingest.h"

#include <unordered_set>

#include "local_state/conversations.h"
#include "local_state/identity.h"
#include "local_state/ingest_accounts.h"
#include "local_state/people.h"
#include "local_state/repairs.h"
#include "local_state/row_reading.h"

namespace local_state {

using velto::fail;
using velto::Result;

namespace {

// The conflict clause follows three rules. With COALESCE(excluded.x, x) a delivered value wins and
// a missing one keeps the stored value. Activity time, last message and the unread and mention
// counts are overwritten even by NULL, since they describe the latest state. For kind the order is
// reversed: once k1 is stored, a later k2 is ignored.
constexpr const char* kUpsertConversation =
    "INSERT INTO conversations (platform, conversation_id, account_id, conversation_type, name, last_activity_at, "
    "unread_count, has_replied, last_message_text, last_message_at, participants_json, platform_meta_json, subject, "
    "avatar_url, owner_id, is_active, created_at_platform, kind, unsubscribe_json, mention_count, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
    "datetime('now')) "
    "ON CONFLICT(platform, conversation_id) DO UPDATE SET "
    "account_id = COALESCE(excluded.account_id, account_id), "
    "conversation_type = COALESCE(excluded.conversation_type, conversation_type), "
    "name = COALESCE(excluded.name, name), "
    "last_activity_at = excluded.last_activity_at, "
    "unread_count = excluded.unread_count, "
    "has_replied = COALESCE(excluded.has_replied, has_replied), "
    "last_message_text = excluded.last_message_text, "
    "last_message_at = excluded.last_message_at, "
    "participants_json = COALESCE(excluded.participants_json, participants_json), "
    "platform_meta_json = COALESCE(excluded.platform_meta_json, platform_meta_json), "
    "subject = COALESCE(excluded.subject, subject), "
    "avatar_url = COALESCE(excluded.avatar_url, avatar_url), "
    "owner_id = COALESCE(excluded.owner_id, owner_id), "
    "is_active = COALESCE(excluded.is_active, is_active), "
    "created_at_platform = COALESCE(excluded.created_at_platform, created_at_platform), "
    "kind = COALESCE(kind, excluded.kind), "
    "unsubscribe_json = COALESCE(excluded.unsubscribe_json, unsubscribe_json), "
    "mention_count = excluded.mention_count, "
    "updated_at = datetime('now')";

// A missing field never erases a stored one, so a delivery without deleted_at leaves a deletion
// mark in place. The account_id is set on insert only; a conflict keeps the first one.
constexpr const char* kUpsertMessage =
    "INSERT INTO messages (platform, conversation_id, message_id, account_id, sender_id, sender_name, text, "
    "timestamp, type, thread_id, reply_to_id, is_from_me, edited_at, deleted_at, delivery_status, attachments_json, "
    "reactions_json, mentions_json, platform_meta_json) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19) "
    "ON CONFLICT(platform, conversation_id, message_id) DO UPDATE SET "
    "sender_id = COALESCE(excluded.sender_id, sender_id), "
    "sender_name = COALESCE(excluded.sender_name, sender_name), "
    "text = COALESCE(excluded.text, text), "
    "timestamp = COALESCE(excluded.timestamp, timestamp), "
    "type = COALESCE(excluded.type, type), "
    "thread_id = COALESCE(excluded.thread_id, thread_id), "
    "reply_to_id = COALESCE(excluded.reply_to_id, reply_to_id), "
    "is_from_me = COALESCE(excluded.is_from_me, is_from_me), "
    "edited_at = COALESCE(excluded.edited_at, edited_at), "
    "deleted_at = COALESCE(excluded.deleted_at, deleted_at), "
    "delivery_status = COALESCE(excluded.delivery_status, delivery_status), "
    "attachments_json = COALESCE(excluded.attachments_json, attachments_json), "
    "reactions_json = COALESCE(excluded.reactions_json, reactions_json), "
    "mentions_json = COALESCE(excluded.mentions_json, mentions_json), "
    "platform_meta_json = COALESCE(excluded.platform_meta_json, platform_meta_json)";

constexpr const char* kUpsertRaw =
    "INSERT INTO message_raw (platform, conversation_id, message_id, raw_json, captured_at) "
    "VALUES (?1, ?2, ?3, ?4, datetime('now')) "
    "ON CONFLICT(platform, conversation_id, message_id) DO UPDATE SET raw_json = excluded.raw_json, "
    "captured_at = datetime('now')";

// Absent stays NULL instead of becoming 0, because the upserts' COALESCE must tell "not stated"
// from "false".
std::optional<int64_t> opt_flag(const std::optional<bool>& b) {
  if (!b) return std::nullopt;
  return *b ? 1 : 0;
}

// Groups the pass's writes into one transaction for speed while keeping the pass's own
// failure rule: whatever was written before a failure stays, so the end always commits.
class WriteBatch {
 public:
  explicit WriteBatch(velto::Db& db) : db_(db) {
    // SQLite refuses a BEGIN inside a transaction, so a caller's own transaction stays in charge
    // and is not committed here. If BEGIN fails, open_ stays false and the writes commit one by
    // one.
    if (!db_.in_transaction()) open_ = db_.exec("BEGIN IMMEDIATE").has_value();
  }
  // Covers the early returns of the pass. A destructor cannot report a failed commit, so the
  // successful path calls finish itself.
  ~WriteBatch() { (void)finish(); }
  velto::Status finish() {
    if (!open_) return {};
    // Cleared before the commit, so the destructor's second call does nothing.
    open_ = false;
    // Some errors make SQLite roll back on its own; a COMMIT after that would only add a second
    // error.
    if (!db_.in_transaction()) return {};
    // A failed COMMIT can leave the transaction open. The rollback frees the connection, at the
    // price of everything the batch wrote.
    if (auto r = db_.exec("COMMIT"); !r) {
      (void)db_.exec("ROLLBACK");
      return fail("commit ingest: " + r.error());
    }
    return {};
  }

 private:
  velto::Db& db_;
  bool open_ = false;
};

struct PairHash {
  // The factor 31 makes the order count, so (a, b) and (b, a) normally land on different hashes.
  size_t operator()(const ConversationKey& k) const {
    return std::hash<std::string>()(k.first) * 31 + std::hash<std::string>()(k.second);
  }
};

// The account ids that feed a connection. Unreadable, this would refuse every conversation
// that names an account while the pass reported success, so its failure ends the pass.
Result<std::unordered_set<std::string>> source_accounts(velto::Db& db) {
  auto st = db.prepare("SELECT DISTINCT account_id FROM connection_sources WHERE account_id IS NOT NULL");
  if (!st) return fail("prepare source accounts: " + st.error());
  return collect_rows<std::unordered_set<std::string>>(
      *st, "query source accounts: ", "collect source accounts: ", first_text);
}

struct Statements {
  // Prepared once and reused for the whole pass, so each use must reset before it binds. Only
  // exists may be left without a handle.
  velto::Stmt exists, conversation, message, raw;
};

Result<Statements> prepare_statements(velto::Db& db) {
  Statements s;
  // A failure here is not reported: the handle stays null, stored() answers false, and the
  // conversation is written in full.
  auto exists = db.prepare("SELECT EXISTS (SELECT 1 FROM conversations WHERE platform = ?1 AND conversation_id = ?2)");
  auto conversation = db.prepare(kUpsertConversation);
  if (!conversation) return fail("Failed to upsert conversation: " + conversation.error());
  auto message = db.prepare(kUpsertMessage);
  if (!message) return fail("Failed to upsert message: " + message.error());
  auto raw = db.prepare(kUpsertRaw);
  if (!raw) return fail("Failed to upsert message_raw: " + raw.error());
  if (exists) s.exists = std::move(*exists);
  s.conversation = std::move(*conversation);
  s.message = std::move(*message);
  s.raw = std::move(*raw);
  return s;
}

// A partial delivery leaves a stored conversation row as it is; a failed question counts as "no row".
bool stored(Statements& s, const std::string& platform, const std::string& id) {
  if (!s.exists.handle()) return false;
  s.exists.reset();
  s.exists.bind_all(platform, id);
  auto row = s.exists.step();
  // SELECT EXISTS gives a row in either case, so the answer is its value, 0 or 1, not the presence
  // of a row.
  return row && *row && s.exists.int64(0) != 0;
}

velto::Status write_conversation(ConversationRepairs& repairs, Statements& s, const std::string& platform,
                                 const BridgeConversation& c) {
  const std::string& id = *c.conversation_id;
  // A partial delivery is still inserted when no row exists yet, so its messages have a
  // conversation to belong to. When one exists, only the row is skipped; the messages below are
  // written all the same.
  if (!(c.partial_hydration && stored(s, platform, id))) {
    s.conversation.reset();
    s.conversation.bind_all(platform, id, c.account_id, c.conversation_type, c.name, c.last_activity_at,
                            c.unread_count, opt_flag(c.has_replied), c.last_message_text, c.last_message_at,
                            c.participants_json, c.platform_meta_json, c.subject, c.avatar_url, c.owner_id,
                            opt_flag(c.is_active), c.created_at_platform, c.kind(), c.unsubscribe_json,
                            c.mention_count);
    if (auto r = s.conversation.run(); !r) return fail("Failed to upsert conversation " + id + ": " + r.error());
  }
  if (c.messages) {
    uint64_t k = 0;
    for (const BridgeMessage& m : *c.messages) {
      // The position k counts every message, also those with an id of their own. With ids x, none,
      // none, the fallbacks are made from positions 1 and 2.
      std::string message_id = m.id && !m.id->empty() ? *m.id : fallback_message_id(m, k);
      ++k;
      s.message.reset();
      s.message.bind_all(platform, id, message_id, c.account_id, m.sender_id, m.sender_name, m.text, m.timestamp,
                         m.type, m.thread_id, m.reply_to_id, opt_flag(m.is_from_me), m.edited_at, m.deleted_at,
                         m.delivery_status, m.attachments_json, m.reactions_json, m.mentions_json,
                         m.platform_meta_json);
      if (auto r = s.message.run(); !r) return fail("Failed to upsert message: " + r.error());
      // Stored under the same message_id as the row above, fallback included, so the two tables
      // can be joined.
      if (m.raw_json) {
        s.raw.reset();
        s.raw.bind_all(platform, id, message_id, *m.raw_json);
        if (auto r = s.raw.run(); !r) return fail("Failed to upsert message_raw: " + r.error());
      }
    }
  }
  // Runs after the messages are in place, and also for a conversation whose row was left alone.
  if (auto r = repairs.recency(platform, id); !r) return fail(r.error());
  return {};
}

// The conversation step; fills the counts and the list of admitted conversations.
velto::Status ingest_conversations(velto::Db& db, const BridgeDocument& doc, IngestCounts& counts,
                                   std::vector<PeopleSource>& admitted) {
  // Both gates are loaded once, before the first write. The set is copied into a hashed one
  // because it is asked for every conversation of the document.
  auto excluded_set = excluded_conversation_keys(db);
  if (!excluded_set) return fail(excluded_set.error());
  std::unordered_set<ConversationKey, PairHash> excluded(excluded_set->begin(), excluded_set->end());
  auto accounts = source_accounts(db);
  if (!accounts) return fail(accounts.error());

  // Filled at the first admitted conversation, so a document that admits nothing prepares no
  // statements.
  std::optional<Statements> statements;
  ConversationRepairs repairs(db);
  for (const BridgePlatform& p : doc.platforms) {
    for (const BridgeConversation& c : p.conversations) {
      if (!c.has_id()) continue;
      if (excluded.contains(ConversationKey(p.platform, *c.conversation_id))) continue;
      // A conversation that names no account passes; one that names an account needs it among the
      // connection sources.
      if (c.account_id && !accounts->contains(*c.account_id)) continue;
      if (!statements) {
        auto s = prepare_statements(db);
        if (!s) return fail(s.error());
        statements = std::move(*s);
      }
      if (auto r = write_conversation(repairs, *statements, p.platform, c); !r) return r;
      counts.conversations += 1;
      counts.messages += c.message_count();
      // Added only after its writes succeeded, so the later steps never meet a conversation that
      // was refused or failed halfway.
      admitted.push_back(PeopleSource{p.platform, &c});
    }
  }
  return {};
}

}  // namespace

std::string fallback_message_id(const BridgeMessage& m, uint64_t position) {
  // Each field ends with 0xFF, a byte valid UTF-8 never contains, so "ab" then "c" hashes
  // differently from "a" then "bc". Absent and empty fields count the same. The position separates
  // identical messages of one delivery, which also means that a message at a new position gets a
  // new id.
  SipHasher13 h;
  h.write(m.sender_id.value_or("")).write_u8(0xFF);
  h.write(m.timestamp.value_or("")).write_u8(0xFF);
  h.write(m.text.value_or("")).write_u8(0xFF);
  h.write_u64_le(position);
  return "fallback:" + hex_u64(h.finish());
}

Result<IngestCounts> ingest_velto_json(velto::Db& db, const velto::Json& document) {
  IngestCounts counts;
  auto doc = read_bridge_document(document);
  // A document that cannot be read is not an error: the caller gets zero counts and nothing is
  // written.
  if (!doc) return counts;

  ingest_accounts(db, *doc);
  // Steps with a transaction of their own (Slack activity) belong here, before the batch.

  WriteBatch batch(db);
  std::vector<PeopleSource> admitted;
  if (auto r = ingest_conversations(db, *doc, counts, admitted); !r) {
    // What was written stays, possibly without its recency repair (a partial delivery leaves
    // its conversation row, and so its time of writing, as stored).
    forget_last_repairs(db);
    // Leaving here runs the batch's destructor, which commits the conversations written so far.
    // The counts are lost to the caller, who sees only the error.
    return fail(r.error());
  }

  backfill_conversation_connection_ids(db);
  // The opening of this connection backfilled every conversation stored before the pass;
  // what the pass wrote is what is left.
  ConversationRepairs repairs(db);
  for (const PeopleSource& c : admitted) {
    if (auto r = repairs.participants(std::string(c.platform), *c.conversation->conversation_id); !r)
      return fail(r.error());
  }
  // Takes the admitted list, so an excluded conversation or one of an unknown account adds no
  // people.
  auto people = ingest_people(db, admitted);
  if (!people) return fail(people.error());
  counts.handles = people->handles;
  counts.people_created = people->people_created;

  (void)repair_opaque_person_names(db);
  (void)repair_people_names_from_messages(db);
  // Finished explicitly so that a failed commit turns into an error instead of being reported as
  // success.
  if (auto r = batch.finish(); !r) return fail(r.error());
  return counts;
}

Result<std::set<std::string>> known_message_ids(velto::Db& db, const std::string& platform) {
  // The ids of all conversations of the platform fall into one set, so an id used in two
  // conversations appears once. Fallback ids are among them.
  auto st = db.prepare("SELECT message_id FROM messages WHERE platform = ?1");
  if (!st) return fail("prepare known ids: " + st.error());
  st->bind(1, platform);
  return collect_rows<std::set<std::string>>(*st, "query known ids: ", "collect known ids: ", first_text);
}

}  // namespace local_state
