/*
 * Reads, updates and deletes the stored conversations, messages, statuses and channel preferences,
 * and turns the main records into JSON. Reads share one pattern: prepare a statement, bind it, and
 * let collect_rows call a row reader that picks columns by position, so each SELECT list and its
 * reader must change together. Errors travel back as text with a prefix naming the step that
 * failed. The purge ties several parts together in one transaction: it marks the conversation
 * excluded, notes the people linked to it, deletes its rows and then tries to delete those people.
 */
#include "local_state/conversations.h"

#include <fmt/format.h>

#include <set>

#include "local_state/bridge_document.h"
#include "local_state/people.h"
#include "local_state/row_reading.h"
#include "velto/text.h"
#include "velto_kernel/conversation_status.h"

namespace local_state {

using velto::fail;
using velto::Json;
using velto::Result;

namespace {

// A flag column: NULL is absent, 0 false, any other integer true.
Result<std::optional<bool>> opt_flag(const velto::Stmt& st, int i) {
  // v is a result around an optional: v tests the read, *v tests for NULL, and **v is the integer,
  // so a stored 2 gives true.
  auto v = st.get_opt_int64(i);
  if (!v) return fail(v.error());
  if (!*v) return std::optional<bool>{};
  return std::optional<bool>{**v != 0};
}

// Closes a row reader. The take_column calls share one error string, so a reader can list its
// columns without a test after each; any text in that string turns the whole row into a failure
// and the half-filled value is dropped.
template <class T>
Result<T> checked(T value, const std::string& error) {
  if (!error.empty()) return fail(error);
  return value;
}

// Positions 0 to 17 follow the SELECT list in list_conversations. A column added in the middle
// there shifts each later index here, and neighbouring text columns would be swapped without an
// error.
Result<Conversation> read_conversation(const velto::Stmt& s) {
  Conversation c;
  std::string e;
  take_column(s.get_text(0), c.platform, e);
  take_column(s.get_text(1), c.conversation_id, e);
  take_column(s.get_opt_text(2), c.account_id, e);
  take_column(s.get_opt_text(3), c.conversation_type, e);
  take_column(s.get_opt_text(4), c.name, e);
  take_column(s.get_opt_text(5), c.last_activity_at, e);
  take_column(s.get_int64(6), c.unread_count, e);
  take_column(opt_flag(s, 7), c.has_replied, e);
  take_column(s.get_opt_text(8), c.last_message_text, e);
  take_column(s.get_opt_text(9), c.last_message_at, e);
  take_column(s.get_opt_text(10), c.participants_json, e);
  take_column(s.get_opt_text(11), c.subject, e);
  take_column(s.get_opt_text(12), c.avatar_url, e);
  take_column(s.get_opt_text(13), c.owner_id, e);
  take_column(opt_flag(s, 14), c.is_active, e);
  take_column(s.get_opt_text(15), c.created_at_platform, e);
  take_column(s.get_opt_text(16), c.kind, e);
  take_column(s.get_int64(17), c.mention_count, e);
  return checked(std::move(c), e);
}

// The handle id key of one stored participant object: its id, else username, else its
// e-mail trimmed and lower-cased; none when it has none of them.
std::optional<std::string> participant_key(const Json& p) {
  if (!p.is_object()) return std::nullopt;
  // An empty member counts as missing, so an object with id "" and username "ann" gives "ann". Ids
  // and usernames are taken exactly as stored; only the e-mail is normalised.
  for (const char* member : {"id", "username"}) {
    if (auto v = json_string(p, member); v && !v->empty()) return v;
  }
  if (auto email = json_string(p, "email")) {
    std::string key = velto::to_lower_ascii(velto::trim(*email));
    if (!key.empty()) return key;
  }
  return std::nullopt;
}

// The people known through the conversation: those of its stored participant list and
// those of its participant rows. Read before anything is deleted.
velto::Status purge_candidates(velto::Db& db, const std::string& platform, const std::string& conversation_id,
                               std::set<std::string>& people) {
  std::optional<std::string> participants_json;
  {
    auto st = db.prepare("SELECT participants_json FROM conversations WHERE platform = ?1 AND conversation_id = ?2");
    if (!st) return fail("load participants: " + st.error());
    st->bind_all(platform, conversation_id);
    auto row = st->step();
    if (!row) return fail("load participants: " + row.error());
    // A missing conversation row is no error: the list stays absent and the participant rows below
    // are still searched.
    if (*row) {
      auto v = st->get_opt_text(0);
      if (!v) return fail("load participants: " + v.error());
      participants_json = std::move(*v);
    }
  }
  // Text that does not parse becomes a null document, which fails the array test below. A damaged
  // participant list therefore adds no people but does not stop the purge.
  Json participants = participants_json ? velto::parse_json(*participants_json).value_or(Json()) : Json();
  if (participants.is_array()) {
    // Prepared once and run again for each participant.
    auto st = db.prepare("SELECT person_id FROM person_handles WHERE id = ?1");
    if (!st) return fail("handle lookup: " + st.error());
    for (const auto& p : participants) {
      auto k = participant_key(p);
      if (!k) continue;
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
      // reset has to come before the bind.
      if (auto r = st->reset(); !r) return fail("handle lookup: " + r.error());
      // Handle ids carry the platform as a prefix: platform "p" and key "42" look up "p:42".
      st->bind(1, platform + ":" + *k);
      auto row = st->step();
      if (!row) return fail("handle lookup: " + row.error());
      // A participant without a stored handle has no person to consider.
      if (!*row) continue;
      auto person = st->get_text(0);
      if (!person) return fail("handle lookup: " + person.error());
      people.insert(std::move(*person));
    }
  }

  // Second source: people linked through participant rows, who may be absent from the stored list.
  // Someone found by both routes is kept once, because people is a set.
  auto st = db.prepare(
      "SELECT DISTINCT h.person_id FROM conversation_participants cp JOIN person_handles h ON h.id = cp.handle_id "
      "WHERE cp.platform = ?1 AND cp.conversation_id = ?2");
  if (!st) return fail("prepare participant people: " + st.error());
  st->bind_all(platform, conversation_id);
  for (;;) {
    auto row = st->step();
    if (!row) return fail("query participant people: " + row.error());
    // The end of the rows is the successful way out of this loop; the other returns are failures.
    if (!*row) return {};
    auto person = st->get_text(0);
    if (!person) return fail("read participant person: " + person.error());
    people.insert(std::move(*person));
  }
}

}  // namespace

// Lists conversations by latest activity, for one platform or for all when none is given. Rows
// without an activity time come last, as SQLite sorts NULL lowest.
Result<std::vector<Conversation>> list_conversations(velto::Db& db, const std::optional<std::string>& platform,
                                                     int64_t limit) {
  std::string sql =
      "SELECT platform, conversation_id, account_id, conversation_type, name, last_activity_at, unread_count, "
      "has_replied, last_message_text, last_message_at, participants_json, subject, avatar_url, owner_id, "
      "is_active, created_at_platform, kind, mention_count FROM conversations";
  if (platform) sql += " WHERE platform = ?1";
  // The limit is an integer, so formatting it into the SQL cannot bring in foreign text, while the
  // platform is bound. SQLite reads a negative LIMIT as no limit, hence the clamp: -1 gives no
  // rows instead of the whole table.
  sql += fmt::format(" ORDER BY last_activity_at DESC LIMIT {}", limit < 0 ? 0 : limit);
  auto st = db.prepare(sql);
  if (!st) return fail("prepare: " + st.error());
  // The ?1 placeholder exists only when the WHERE clause was added, so the bind follows the same
  // condition.
  if (platform) st->bind(1, *platform);
  return collect_rows<std::vector<Conversation>>(*st, "query: ", "collect: ", read_conversation);
}

// Reads a row selected with kMessageColumns, the list shared by get_messages and RecentMessages.
// Its order and the positions here must stay in step. The three key columns are read as plain
// text, the others as optional values.
Result<Message> map_message(const velto::Stmt& s) {
  Message m;
  std::string e;
  take_column(s.get_text(0), m.platform, e);
  take_column(s.get_text(1), m.conversation_id, e);
  take_column(s.get_text(2), m.message_id, e);
  take_column(s.get_opt_text(3), m.sender_id, e);
  take_column(s.get_opt_text(4), m.sender_name, e);
  take_column(s.get_opt_text(5), m.text, e);
  take_column(s.get_opt_text(6), m.timestamp, e);
  take_column(s.get_opt_text(7), m.type, e);
  take_column(s.get_opt_text(8), m.reply_to_id, e);
  take_column(opt_flag(s, 9), m.is_from_me, e);
  take_column(s.get_opt_text(10), m.edited_at, e);
  take_column(s.get_opt_text(11), m.deleted_at, e);
  take_column(s.get_opt_text(12), m.delivery_status, e);
  take_column(s.get_opt_text(13), m.attachments_json, e);
  take_column(s.get_opt_text(14), m.reactions_json, e);
  take_column(s.get_opt_text(15), m.mentions_json, e);
  take_column(s.get_opt_text(16), m.platform_meta_json, e);
  return checked(std::move(m), e);
}

Result<std::vector<Message>> get_messages(velto::Db& db, const std::string& platform, const std::string& conversation_id,
                                          int64_t limit) {
  // The inner query picks the newest rows and the outer one puts them back in reading order. With
  // messages at times 1 to 5 and a limit of 3 the result is 3, 4, 5; a single ascending query
  // would return 1, 2, 3.
  auto st = db.prepare(fmt::format(
      "SELECT * FROM (SELECT {} FROM messages WHERE platform = ?1 AND conversation_id = ?2 "
      "ORDER BY timestamp DESC LIMIT ?3) ORDER BY timestamp ASC",
      kMessageColumns));
  if (!st) return fail("prepare: " + st.error());
  st->bind_all(platform, conversation_id, limit < 0 ? int64_t{0} : limit);
  return collect_rows<std::vector<Message>>(*st, "query: ", "collect: ", map_message);
}

// Returns newest first, unlike get_messages, which turns the same selection round to oldest first.
std::string RecentMessages::newest_query() {
  return fmt::format(
      "SELECT {} FROM messages WHERE platform = ?1 AND conversation_id = ?2 ORDER BY timestamp DESC LIMIT ?3",
      kMessageColumns);
}

// Builds a query that estimates how large a batch from newest_query would be, without loading the
// message texts into the program. Both use the same filter, order and limit, and must keep doing
// so for the estimate to fit the batch.
std::string RecentMessages::sizes_query() {
  // Byte lengths (a text's length() counts characters); each present column gets room for
  // its key. The id is written twice.
  std::string sum = "2 * length(CAST(message_id AS BLOB))";
  // A NULL column makes its whole term NULL, and ifnull turns that into 0, so absent columns add
  // nothing, not even the 32. A row with a 10-byte message id and a 5-byte text as its one present
  // column counts 2 * 10 + 5 + 32 = 57.
  for (const char* col : {"sender_id", "sender_name", "text", "timestamp", "type", "reply_to_id", "edited_at",
                          "deleted_at", "delivery_status", "attachments_json", "reactions_json", "mentions_json",
                          "platform_meta_json"})
    sum += fmt::format(" + ifnull(length(CAST({0} AS BLOB)) + 32, 0)", col);
  // The limit has to sit in the inner query: the aggregate yields a single row, so a limit outside
  // it would let the sum cover the entire conversation. sum over no rows is NULL, which the outer
  // ifnull turns into 0.
  return fmt::format(
      "SELECT count(*), ifnull(sum({}), 0) FROM (SELECT * FROM messages WHERE platform = ?1 AND conversation_id = ?2 "
      "ORDER BY timestamp DESC LIMIT ?3)",
      sum);
}

// Compiles both statements up front, so repeated calls to newest and sizes skip parsing the SQL.
// The object is built only when both succeed.
Result<RecentMessages> RecentMessages::prepare(velto::Db& db) {
  auto newest = db.prepare(newest_query());
  if (!newest) return fail("prepare: " + newest.error());
  auto sizes = db.prepare(sizes_query());
  if (!sizes) return fail("prepare: " + sizes.error());
  return RecentMessages(std::move(*newest), std::move(*sizes));
}

Result<std::vector<Message>> RecentMessages::newest(const std::string& platform, const std::string& conversation_id,
                                                    int64_t limit) {
  // The statement outlives each call and may still stand where the last run ended, so it is
  // rewound before the three parameters are bound afresh.
  newest_.reset();
  newest_.bind_all(platform, conversation_id, limit < 0 ? int64_t{0} : limit);
  return collect_rows<std::vector<Message>>(newest_, "query: ", "collect: ", map_message);
}

Result<RecentMessages::Sizes> RecentMessages::sizes(const std::string& platform, const std::string& conversation_id,
                                                    int64_t limit) {
  sizes_.reset();
  // Uses the same clamp as newest, so a negative limit measures an empty batch here too.
  sizes_.bind_all(platform, conversation_id, limit < 0 ? int64_t{0} : limit);
  auto row = sizes_.step();
  if (!row) return fail("query: " + row.error());
  Sizes out;
  // An aggregate without GROUP BY returns one row even when nothing matches, so an unknown
  // conversation gives count 0 and bytes 0.
  if (*row) {
    out.count = sizes_.int64(0);
    out.bytes = sizes_.int64(1);
  }
  return out;
}

// Gives SQLite's counter for noticing commits made by other connections. Commits made through db
// itself do not change it, and values are comparable only when read from the same connection.
Result<int64_t> data_version(velto::Db& db) {
  auto st = db.prepare("PRAGMA data_version");
  if (!st) return fail("data version: " + st.error());
  auto row = st->step();
  if (!row) return fail("data version: " + row.error());
  if (!*row) return fail(std::string("data version: no row"));
  return st->int64(0);
}

// Returns the statuses that differ from 'inbox'. A conversation absent from the result either has
// that status or has no status row at all.
Result<std::vector<ConversationStatus>> get_conversation_statuses(velto::Db& db) {
  auto st = db.prepare(
      "SELECT platform, conversation_id, status, snoozed_until FROM conversation_status WHERE status != 'inbox'");
  if (!st) return fail("Failed to prepare query: " + st.error());
  return collect_rows<std::vector<ConversationStatus>>(
      *st, "Failed to query statuses: ", "Failed to collect statuses: ",
      [](const velto::Stmt& s) -> Result<ConversationStatus> {
        ConversationStatus c;
        std::string e;
        take_column(s.get_text(0), c.platform, e);
        take_column(s.get_text(1), c.conversation_id, e);
        take_column(s.get_text(2), c.status, e);
        take_column(s.get_opt_text(3), c.snoozed_until, e);
        return checked(std::move(c), e);
      });
}

// Collects the keys as a set of platform and conversation id pairs, so a caller can test
// membership directly. Both parts are needed, since the tables here identify a conversation by the
// two together.
Result<std::set<ConversationKey>> excluded_conversation_keys(velto::Db& db) {
  auto st = db.prepare("SELECT platform, conversation_id FROM conversation_status WHERE status = 'excluded'");
  if (!st) return fail("Failed to prepare excluded query: " + st.error());
  return collect_rows<std::set<ConversationKey>>(
      *st, "Failed to query excluded conversations: ", "Failed to collect excluded conversations: ",
      [](const velto::Stmt& s) -> Result<ConversationKey> {
        ConversationKey k;
        std::string e;
        take_column(s.get_text(0), k.first, e);
        take_column(s.get_text(1), k.second, e);
        return checked(std::move(k), e);
      });
}

velto::Status set_channel_pref(velto::Db& db, const std::string& platform, const std::string& conversation_id,
                               const std::optional<std::string>& pref) {
  // An empty optional equals neither word, so it falls through to the delete below. So does any
  // unknown text: passing "loud" clears the stored preference and reports no error.
  if (pref == "important" || pref == "muted") {
    // The upsert needs a unique constraint over platform and conversation_id. It keeps one row per
    // conversation, and setting the same preference again still renews updated_at.
    auto st = db.prepare(
        "INSERT INTO channel_prefs (platform, conversation_id, pref, updated_at) VALUES (?1, ?2, ?3, datetime('now')) "
        "ON CONFLICT(platform, conversation_id) DO UPDATE SET pref = ?3, updated_at = datetime('now')");
    if (!st) return fail("Failed to set channel pref: " + st.error());
    st->bind_all(platform, conversation_id, *pref);
    if (auto r = st->run(); !r) return fail("Failed to set channel pref: " + r.error());
    return {};
  }
  // Deleting a preference that was never set changes no rows and still succeeds.
  auto st = db.prepare("DELETE FROM channel_prefs WHERE platform = ?1 AND conversation_id = ?2");
  if (!st) return fail("Failed to clear channel pref: " + st.error());
  st->bind_all(platform, conversation_id);
  if (auto r = st->run(); !r) return fail("Failed to clear channel pref: " + r.error());
  return {};
}

// The caller supplies the error prefixes for the prepare, query and collect steps, so different
// callers can share this read and keep their own wording.
Result<std::vector<ChannelPref>> list_channel_prefs(velto::Db& db, const ReadContexts& contexts) {
  auto st = db.prepare("SELECT platform, conversation_id, pref FROM channel_prefs");
  if (!st) return fail(std::string(contexts.prepare) + st.error());
  return collect_rows<std::vector<ChannelPref>>(
      *st, contexts.query, contexts.collect, [](const velto::Stmt& s) -> Result<ChannelPref> {
        ChannelPref p;
        std::string e;
        take_column(s.get_text(0), p.platform, e);
        take_column(s.get_text(1), p.conversation_id, e);
        take_column(s.get_text(2), p.pref, e);
        return checked(std::move(p), e);
      });
}

// Deletes a conversation's rows table by table and counts them. It opens no transaction, so with
// kStop the deletes made before a failure stay in effect unless the caller has one open, as
// purge_conversation does. The status table is left alone.
Result<ConversationRowsDeleted> delete_conversation_rows(velto::Db& db, const std::string& platform,
                                                         const std::string& conversation_id, DeleteFailures failures) {
  ConversationRowsDeleted out;
  // count points into out, and a null count marks a step whose outcome is ignored, whether it
  // worked or not and whatever the failure mode.
  struct Step {
    std::string_view sql, context;
    int64_t* count;
  };
  const Step steps[] = {
      {"DELETE FROM message_raw WHERE platform = ?1 AND conversation_id = ?2", "delete raw messages: ", &out.raw},
      {"DELETE FROM messages WHERE platform = ?1 AND conversation_id = ?2", "delete messages: ", &out.messages},
      {"DELETE FROM conversation_participants WHERE platform = ?1 AND conversation_id = ?2",
       "delete conversation participants: ", &out.participants},
      {"DELETE FROM channel_prefs WHERE platform = ?1 AND conversation_id = ?2", "", nullptr},
      {"DELETE FROM conversations WHERE platform = ?1 AND conversation_id = ?2", "delete conversation: ",
       &out.conversations},
  };
  for (const Step& step : steps) {
    auto n = run_bound(db, step.sql, step.context, platform, conversation_id);
    if (!step.count) continue;
    // Outside kStop a failed step leaves its count untouched and the loop goes on to the next
    // table.
    if (n) {
      *step.count = *n;
    } else if (failures == DeleteFailures::kStop) {
      return fail(n.error());
    }
  }
  return out;
}

velto::Status exclude_conversation(velto::Db& db, const std::string& platform, const std::string& conversation_id) {
  // The status is written with no snooze time.
  if (auto r = velto_kernel::write_conversation_status(db, platform, conversation_id, "excluded", std::nullopt); !r) {
    return fail("Failed to set conversation status: " + r.error());
  }
  return {};
}

// Removes a conversation for good and counts what went. Each failure returns before the commit, so
// the counts reach the caller only once the whole purge has been committed.
Result<PurgeCounts> purge_conversation(velto::Db& db, const std::string& platform,
                                       const std::string& conversation_id) {
  auto tx = velto::Transaction::begin(db, "BEGIN DEFERRED");
  if (!tx) return fail("start purge transaction: " + tx.error());
  // The exclusion is kept in conversation_status, which the deletes below do not touch, so
  // excluded_conversation_keys still lists the conversation after its rows are gone.
  if (auto r = exclude_conversation(db, platform, conversation_id); !r) return fail(r.error());
  std::set<std::string> candidates;
  // Must run before the deletes: it reads the conversation row and the participant rows that they
  // remove.
  if (auto r = purge_candidates(db, platform, conversation_id, candidates); !r) return fail(r.error());
  PurgeCounts counts;
  auto rows = delete_conversation_rows(db, platform, conversation_id, DeleteFailures::kStop);
  if (!rows) return fail(rows.error());
  counts.conversation = *rows;
  // Candidates are only people linked to this conversation; whether each one goes is decided by
  // delete_person_unless_kept. The set holds each person once, so nobody is tried or counted
  // twice.
  for (const auto& person : candidates) {
    auto deleted = delete_person_unless_kept(db, person);
    if (!deleted) return fail(deleted.error());
    counts.identifiers += deleted->identifiers;
    counts.handles += deleted->handles;
    counts.people += deleted->people;
  }
  if (auto r = tx->commit(); !r) return fail("commit purge transaction: " + r.error());
  return counts;
}

// Absent values keep their key and are written through json_or_null, so the object has the same
// keys for each conversation. participants_json is handed over as stored, without being parsed
// here, and created_at_platform appears under the shorter key createdAt.
Json to_json(const Conversation& c) {
  return Json{{"platform", c.platform},
              {"conversationId", c.conversation_id},
              {"accountId", json_or_null(c.account_id)},
              {"conversationType", json_or_null(c.conversation_type)},
              {"name", json_or_null(c.name)},
              {"lastActivityAt", json_or_null(c.last_activity_at)},
              {"unreadCount", c.unread_count},
              {"hasReplied", json_or_null(c.has_replied)},
              {"lastMessageText", json_or_null(c.last_message_text)},
              {"lastMessageAt", json_or_null(c.last_message_at)},
              {"participantsJson", json_or_null(c.participants_json)},
              {"subject", json_or_null(c.subject)},
              {"avatarUrl", json_or_null(c.avatar_url)},
              {"ownerId", json_or_null(c.owner_id)},
              {"isActive", json_or_null(c.is_active)},
              {"createdAt", json_or_null(c.created_at_platform)},
              {"kind", json_or_null(c.kind)},
              {"mentionCount", c.mention_count}};
}

// Holds the part of a message's JSON that to_json builds on. It leaves out the reply link and the
// four stored JSON columns, so a caller can have the core fields without those larger texts.
Json message_fields(const Message& m) {
  return Json{{"platform", m.platform},
              {"conversationId", m.conversation_id},
              {"messageId", m.message_id},
              {"senderId", json_or_null(m.sender_id)},
              {"senderName", json_or_null(m.sender_name)},
              {"text", json_or_null(m.text)},
              {"timestamp", json_or_null(m.timestamp)},
              {"type", json_or_null(m.type)},
              {"isFromMe", json_or_null(m.is_from_me)},
              {"editedAt", json_or_null(m.edited_at)},
              {"deletedAt", json_or_null(m.deleted_at)},
              {"deliveryStatus", json_or_null(m.delivery_status)}};
}

// Extends message_fields, so a key added there shows up here as well. The columns ending in _json
// are passed on unparsed.
Json to_json(const Message& m) {
  Json out = message_fields(m);
  out["replyToId"] = json_or_null(m.reply_to_id);
  out["attachmentsJson"] = json_or_null(m.attachments_json);
  out["reactionsJson"] = json_or_null(m.reactions_json);
  out["mentionsJson"] = json_or_null(m.mentions_json);
  out["platformMetaJson"] = json_or_null(m.platform_meta_json);
  return out;
}

Json to_json(const ConversationStatus& s) {
  return Json{{"platform", s.platform},
              {"conversationId", s.conversation_id},
              {"status", s.status},
              {"snoozedUntil", json_or_null(s.snoozed_until)}};
}

}  // namespace local_state
