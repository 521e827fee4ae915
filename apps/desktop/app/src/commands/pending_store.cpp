/*
 * Reads conversations, messages, statuses and channel preferences with plain SELECTs and returns
 * them as vectors of records. Each function prepares its statement, binds what the text needs and
 * gives it to one shared loop, together with a lambda that fills a single record. Columns are read
 * by position, so a SELECT's column list and the indexes in its lambda must change together. The
 * first error ends the read and is returned with a prefix naming the step; rows gathered until
 * then are dropped.
 */
#include "commands/pending_store.h"

#include <fmt/format.h>

namespace commands::pending {

using velto::fail;
using velto::Result;

namespace {

// Keeps SQL NULL apart from false: NULL gives an empty optional, 0 gives false, and any other
// number, such as 2 or -1, gives true.
Result<std::optional<bool>> opt_flag(const velto::Stmt& st, int i) {
  auto v = st.get_opt_int64(i);
  if (!v) return fail(v.error());
  if (!*v) return std::optional<bool>{};
  return std::optional<bool>{**v != 0};
}

// Reads every row with `read`, each failure prefixed like the store does.
template <class T, class F>
Result<std::vector<T>> collect(velto::Stmt& st, std::string_view query_ctx, std::string_view collect_ctx, F read) {
  std::vector<T> out;
  for (;;) {
    auto more = st.step();
    // The prefix tells how far the read got: a failure on the very first step is reported with
    // query_ctx, one after two kept rows with collect_ctx.
    if (!more) return fail(std::string(out.empty() ? query_ctx : collect_ctx) + more.error());
    // The end of the rows is no error, so a query that matches nothing returns an empty vector.
    if (!*more) break;
    auto row = read(st);
    if (!row) return fail(std::string(collect_ctx) + row.error());
    out.push_back(std::move(*row));
  }
  return out;
}

// Returns from the enclosing function on error, so it fits only where the return type can be made
// from fail(). The do/while (0) makes it a single statement that takes a semicolon. The expression
// is evaluated once, and it must not itself use the name tmp_, which would then mean the macro's
// own variable.
#define TRY_SET(field, expr)              \
  do {                                    \
    auto tmp_ = (expr);                   \
    if (!tmp_) return fail(tmp_.error()); \
    field = std::move(*tmp_);             \
  } while (0)

}  // namespace

Result<std::vector<Conversation>> list_conversations(velto::Db& db, const std::optional<std::string>& platform,
                                                     int64_t limit) {
  std::string sql =
      "SELECT platform, conversation_id, account_id, conversation_type, name, last_activity_at, unread_count, "
      "has_replied, last_message_text, last_message_at, participants_json, subject, avatar_url, owner_id, "
      "is_active, created_at_platform, kind, mention_count FROM conversations";
  // The placeholder is in the text only when a platform is given, which is why the bind further
  // down hangs on the same condition.
  if (platform) sql += " WHERE platform = ?1";
  // SQLite takes a negative LIMIT as no limit at all, so -1 is turned into 0 and returns nothing
  // instead of the whole table. SQLite also sorts NULL below every value, so in this descending
  // order conversations without an activity time come last and are the first to be cut off.
  sql += fmt::format(" ORDER BY last_activity_at DESC LIMIT {}", limit < 0 ? 0 : limit);
  auto st = db.prepare(sql);
  if (!st) return fail("prepare: " + st.error());
  if (platform) st->bind(1, *platform);
  return collect<Conversation>(*st, "query: ", "collect: ", [](const velto::Stmt& s) -> Result<Conversation> {
    Conversation c;
    TRY_SET(c.platform, s.get_text(0));
    TRY_SET(c.conversation_id, s.get_text(1));
    TRY_SET(c.account_id, s.get_opt_text(2));
    TRY_SET(c.conversation_type, s.get_opt_text(3));
    TRY_SET(c.name, s.get_opt_text(4));
    TRY_SET(c.last_activity_at, s.get_opt_text(5));
    TRY_SET(c.unread_count, s.get_int64(6));
    // Goes through opt_flag so that a NULL stays "unknown" and is not read as "not replied".
    TRY_SET(c.has_replied, opt_flag(s, 7));
    TRY_SET(c.last_message_text, s.get_opt_text(8));
    TRY_SET(c.last_message_at, s.get_opt_text(9));
    TRY_SET(c.participants_json, s.get_opt_text(10));
    TRY_SET(c.subject, s.get_opt_text(11));
    TRY_SET(c.avatar_url, s.get_opt_text(12));
    TRY_SET(c.owner_id, s.get_opt_text(13));
    TRY_SET(c.is_active, opt_flag(s, 14));
    TRY_SET(c.created_at_platform, s.get_opt_text(15));
    TRY_SET(c.kind, s.get_opt_text(16));
    TRY_SET(c.mention_count, s.get_int64(17));
    return c;
  });
}

// Deleted messages are not filtered out: they come back with deleted_at set and count towards the
// limit.
Result<std::vector<Message>> get_messages(velto::Db& db, const std::string& platform, const std::string& conversation_id,
                                          int64_t limit) {
  // The inner query picks the newest messages and the outer one puts them back in reading order.
  // With limit 2 and messages at 10:00, 10:05 and 10:10, the inner query keeps 10:10 and 10:05,
  // and the result is 10:05, 10:10. A single ascending query with a LIMIT would return the oldest
  // two instead. Messages with equal timestamps have no further ordering, so their order, and
  // which of them the limit cuts, is not fixed.
  auto st = db.prepare(
      "SELECT * FROM (SELECT platform, conversation_id, message_id, sender_id, sender_name, text, timestamp, type, "
      "reply_to_id, is_from_me, edited_at, deleted_at, delivery_status, attachments_json, reactions_json, "
      "mentions_json, platform_meta_json FROM messages WHERE platform = ?1 AND conversation_id = ?2 "
      "ORDER BY timestamp DESC LIMIT ?3) ORDER BY timestamp ASC");
  if (!st) return fail("prepare: " + st.error());
  // The values must stand in the order of ?1, ?2 and ?3. A negative limit becomes 0 here for the
  // same reason as in list_conversations.
  st->bind_all(platform, conversation_id, limit < 0 ? int64_t{0} : limit);
  return collect<Message>(*st, "query: ", "collect: ", [](const velto::Stmt& s) -> Result<Message> {
    Message m;
    TRY_SET(m.platform, s.get_text(0));
    TRY_SET(m.conversation_id, s.get_text(1));
    TRY_SET(m.message_id, s.get_text(2));
    TRY_SET(m.sender_id, s.get_opt_text(3));
    TRY_SET(m.sender_name, s.get_opt_text(4));
    TRY_SET(m.text, s.get_opt_text(5));
    TRY_SET(m.timestamp, s.get_opt_text(6));
    TRY_SET(m.type, s.get_opt_text(7));
    TRY_SET(m.reply_to_id, s.get_opt_text(8));
    TRY_SET(m.is_from_me, opt_flag(s, 9));
    TRY_SET(m.edited_at, s.get_opt_text(10));
    TRY_SET(m.deleted_at, s.get_opt_text(11));
    TRY_SET(m.delivery_status, s.get_opt_text(12));
    TRY_SET(m.attachments_json, s.get_opt_text(13));
    TRY_SET(m.reactions_json, s.get_opt_text(14));
    TRY_SET(m.mentions_json, s.get_opt_text(15));
    TRY_SET(m.platform_meta_json, s.get_opt_text(16));
    return m;
  });
}

Result<std::vector<ConversationStatus>> get_conversation_statuses(velto::Db& db) {
  // A conversation missing from the result either has no row or is stored as 'inbox', so callers
  // can treat both alike. A NULL status would be left out too, because comparing NULL with != is
  // not true in SQL.
  auto st = db.prepare("SELECT platform, conversation_id, status, snoozed_until FROM conversation_status WHERE status != 'inbox'");
  if (!st) return fail("Failed to prepare query: " + st.error());
  return collect<ConversationStatus>(*st, "Failed to query statuses: ", "Failed to collect statuses: ",
                                     [](const velto::Stmt& s) -> Result<ConversationStatus> {
                                       ConversationStatus c;
                                       TRY_SET(c.platform, s.get_text(0));
                                       TRY_SET(c.conversation_id, s.get_text(1));
                                       TRY_SET(c.status, s.get_text(2));
                                       TRY_SET(c.snoozed_until, s.get_opt_text(3));
                                       return c;
                                     });
}

Result<std::vector<std::tuple<std::string, std::string, std::string>>> list_channel_prefs(velto::Db& db) {
  using Row = std::tuple<std::string, std::string, std::string>;
  // There is no WHERE, ORDER BY or LIMIT: the whole table is returned, and callers must not rely
  // on the order of the rows.
  auto st = db.prepare("SELECT platform, conversation_id, pref FROM channel_prefs");
  if (!st) return fail("prepare channel_prefs: " + st.error());
  return collect<Row>(*st, "query channel_prefs: ", "collect channel_prefs: ", [](const velto::Stmt& s) -> Result<Row> {
    Row r;
    // The tuple has no field names, so the order platform, conversation id, preference is fixed
    // only by these three lines and has to match what callers unpack.
    TRY_SET(std::get<0>(r), s.get_text(0));
    TRY_SET(std::get<1>(r), s.get_text(1));
    TRY_SET(std::get<2>(r), s.get_text(2));
    return r;
  });
}

}  // namespace commands::pending
