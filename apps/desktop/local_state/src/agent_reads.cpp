/*
 * Runs read-only queries over messages, conversations, people, endpoints, suggestions, connections
 * and actions, and turns their rows into plain records. List queries build their SQL, prepare and
 * bind it, then pass the statement to all_rows, which also reports a failed prepare, so callers
 * bind only when the statement exists. Cells are read by position, so a SELECT list and the reader
 * beside it must change together. Optional filters are appended to the SQL text, and their
 * placeholder numbers must match the order of binding.
 */
#include "local_state/agent_reads.h"

#include <string>
#include <utility>
#include <vector>

#include "local_state/conversations.h"
#include "local_state/row_reading.h"

namespace local_state {

namespace {

// A statement prepared from sql with the texts bound to ?1, ?2, … in order.
velto::Result<velto::Stmt> prepare_with_texts(velto::Db& db, const std::string& sql,
                                              const std::vector<std::string>& texts) {
  auto st = db.prepare(sql);
  if (!st) return velto::fail(st.error());
  // SQLite numbers its placeholders from 1, hence i + 1.
  for (size_t i = 0; i < texts.size(); ++i) st->bind(static_cast<int>(i + 1), texts[i]);
  return st;
}

// Broadcast feeds only when marked important, and nothing muted; both or neither apply.
constexpr std::string_view kFeedAndMutedFilters =
    " AND (c.kind IS NULL OR c.kind <> 'feed' OR EXISTS (SELECT 1 FROM channel_prefs p WHERE p.platform = "
    "m.platform AND p.conversation_id = m.conversation_id AND p.pref = 'important'))"
    " AND NOT EXISTS (SELECT 1 FROM channel_prefs p WHERE p.platform = m.platform AND p.conversation_id = "
    "m.conversation_id AND p.pref = 'muted')";

// The joined query's text up to its ordering, and the texts bound to it in order.
struct Query {
  std::string sql;
  std::vector<std::string> texts;
};

// WHERE 1=1 lets each later filter, here or in the caller, start with AND whether or not another
// came before. The aliases m and c are relied on by kFeedAndMutedFilters and by the callers' ORDER
// BY. The inner join leaves out messages whose conversation has no row. Extra columns go after the
// message columns, so map_message's positions don't shift.
Query window_query(const MessageWindow& window, std::string_view extra_columns) {
  Query q;
  q.sql = "SELECT " + prefixed_message_columns() + std::string(extra_columns) +
          " FROM messages m JOIN conversations c ON c.platform = m.platform AND c.conversation_id = "
          "m.conversation_id WHERE 1=1";
  if (!window.include_feeds) q.sql += kFeedAndMutedFilters;
  if (window.platform) {
    // The text is pushed first so that the new size is its placeholder number: the platform
    // becomes ?1, and a since added by recent_messages becomes ?2, or ?1 when there is no
    // platform.
    q.texts.push_back(*window.platform);
    q.sql += " AND m.platform = ?" + std::to_string(q.texts.size());
  }
  return q;
}

velto::Result<velto::Stmt> prepare_with_text(velto::Db& db, std::string_view sql, std::string_view text) {
  auto st = db.prepare(sql);
  if (!st) return velto::fail(st.error());
  st->bind(1, text);
  return st;
}

// Every row of a prepared statement read by read(const Stmt&), which gives the record or
// Result of it; failures are SQLite's text alone.
template <class Record, class Read>
velto::Result<std::vector<Record>> all_rows(velto::Result<velto::Stmt> st, Read read) {
  // Taking the Result rather than a statement lets callers pass on a failed prepare untested; its
  // error comes out here.
  if (!st) return velto::fail(st.error());
  return collect_rows<std::vector<Record>>(*st, "", "",
                                           [&](const velto::Stmt& row) -> velto::Result<Record> { return read(row); });
}

// The columns of a person that the list and the card both read first, in this order.
constexpr std::string_view kPersonColumns =
    "p.id, p.display_name, p.designation, p.notes, p.contact_record_id, p.contact_source_index";

// Positions 0 to 5 follow kPersonColumns. A column added there moves those that
// people_with_handles reads at 6 and 7.
PersonCard person_cells(const velto::Stmt& st) {
  return {text_cell(st, 0),     opt_text_cell(st, 1),  opt_text_cell(st, 2),
          opt_text_cell(st, 3), opt_int64_cell(st, 4), opt_int64_cell(st, 5)};
}

}  // namespace

// Splits kMessageColumns at each comma and space and puts the prefix before each name: with the
// prefix "m.", a list "a, b" becomes "m.a, m.b". A comma without the space would not split,
// leaving the name after it without a prefix. The prefix is needed in joins, where both tables
// have columns such as platform.
std::string prefixed_message_columns(std::string_view prefix) {
  std::string out;
  std::string_view rest = kMessageColumns;
  while (!rest.empty()) {
    size_t cut = rest.find(", ");
    if (!out.empty()) out += ", ";
    out += prefix;
    out += rest.substr(0, cut);
    // The last name has no separator after it, so cut is npos and the loop must end here; npos + 2
    // would wrap round to 1 and restart inside the name.
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 2);
  }
  return out;
}

// The text is bound with a % on both sides, so it matches anywhere in a message. An empty text
// becomes "%%", which matches every message whose text is not NULL, and the result is then the
// newest ones up to the limit.
velto::Result<std::vector<Message>> messages_matching(velto::Db& db, std::string_view text, int64_t limit) {
  auto st = db.prepare("SELECT " + std::string(kMessageColumns) +
                       " FROM messages WHERE text LIKE ?1 ORDER BY timestamp DESC LIMIT ?2");
  if (st) st->bind_all("%" + std::string(text) + "%", limit);
  return all_rows<Message>(std::move(st), map_message);
}

// Ascending order with a limit gives the conversation's oldest messages, not its latest, when it
// holds more than the limit.
velto::Result<std::vector<Message>> conversation_messages(velto::Db& db, std::string_view platform,
                                                          std::string_view conversation_id, int64_t limit) {
  auto st = db.prepare("SELECT " + std::string(kMessageColumns) +
                       " FROM messages WHERE platform = ?1 AND conversation_id = ?2 ORDER BY timestamp ASC LIMIT ?3");
  if (st) st->bind_all(platform, conversation_id, limit);
  return all_rows<Message>(std::move(st), map_message);
}

velto::Result<std::vector<Message>> recent_messages(velto::Db& db, const MessageWindow& window,
                                                    const std::optional<std::string>& since, int64_t limit) {
  Query q = window_query(window, "");
  // The bound is inclusive: a message stamped exactly at since is returned. The limit is written
  // into the SQL as a number, so it takes no placeholder and doesn't disturb the numbering.
  if (since) {
    q.texts.push_back(*since);
    q.sql += " AND m.timestamp >= ?" + std::to_string(q.texts.size());
  }
  q.sql += " ORDER BY m.timestamp DESC LIMIT " + std::to_string(limit);
  return all_rows<Message>(prepare_with_texts(db, q.sql, q.texts), map_message);
}

// Pages through messages by rowid, the order in which SQLite normally numbers inserted rows,
// rather than by timestamp. With after, rows come oldest first, so the limit cuts off the newest
// and a next call from the last rowid returned picks them up. Without it, rows come newest first,
// which gives a caller the current end of the table to start from.
velto::Result<std::vector<NumberedMessage>> messages_after(velto::Db& db, const MessageWindow& window,
                                                           std::optional<int64_t> after, int64_t limit) {
  Query q = window_query(window, ", m.rowid");
  // The rowid is bound as an integer, apart from the texts, so it takes the number after theirs:
  // ?2 when a platform is bound, ?1 otherwise. It must be bound after prepare_with_texts has made
  // the statement.
  const int after_index = static_cast<int>(q.texts.size()) + 1;
  if (after) q.sql += " AND m.rowid > ?" + std::to_string(after_index);
  q.sql += after ? " ORDER BY m.rowid ASC" : " ORDER BY m.rowid DESC";
  q.sql += " LIMIT " + std::to_string(limit);
  auto st = prepare_with_texts(db, q.sql, q.texts);
  if (st && after) st->bind(after_index, *after);
  return all_rows<NumberedMessage>(std::move(st), [](const velto::Stmt& row) -> velto::Result<NumberedMessage> {
    // The rowid was added behind the message columns, which fill positions 0 to 16. A change to
    // kMessageColumns moves it.
    auto rowid = row.get_int64(17);
    if (!rowid) return velto::fail(rowid.error());
    auto message = map_message(row);
    if (!message) return velto::fail(message.error());
    return NumberedMessage{*rowid, std::move(*message)};
  });
}

velto::Result<std::vector<InboxConversation>> inbox_conversations(velto::Db& db,
                                                                  const std::optional<std::string>& platform,
                                                                  int64_t limit) {
  // Shared by the two subqueries that look at a conversation's newest message, so that both pick
  // it by the same rule.
  constexpr std::string_view kNewest =
      "FROM messages m WHERE m.platform = c.platform AND m.conversation_id = c.conversation_id "
      "ORDER BY m.timestamp DESC LIMIT 1";
  // A conversation without a conversation_status row counts as 'inbox'; without COALESCE in the
  // WHERE, its NULL status would fail the comparison and drop it. EXISTS gives 0 or 1 and tells a
  // conversation with no messages from one whose newest message has a NULL field. The age flag is
  // 1 when the newest message is at most 30 days old, 0 when older (31 days gives 0), and NULL
  // when there is no message or its timestamp can't be read as a date.
  std::string sql = "SELECT c.platform, c.conversation_id, c.name, c.last_activity_at, c.unread_count, "
                    "c.last_message_text, COALESCE(s.status, 'inbox'), (SELECT m.is_from_me " +
                    std::string(kNewest) +
                    "), EXISTS (SELECT 1 FROM messages m WHERE m.platform = c.platform AND m.conversation_id = "
                    "c.conversation_id), (SELECT CASE WHEN julianday(m.timestamp) IS NULL THEN NULL WHEN "
                    "julianday(m.timestamp) >= julianday('now') - 30 THEN 1 ELSE 0 END " +
                    std::string(kNewest) +
                    "), c.participants_json, c.unsubscribe_json FROM conversations c LEFT JOIN conversation_status s "
                    "ON s.platform = c.platform AND s.conversation_id = c.conversation_id WHERE COALESCE(s.status, "
                    "'inbox') <> 'excluded'";
  if (platform) sql += " AND c.platform = ?1";
  sql += " ORDER BY c.last_activity_at DESC LIMIT " + std::to_string(limit);
  auto st = db.prepare(sql);
  if (st && platform) st->bind(1, *platform);
  return all_rows<InboxConversation>(std::move(st), [](const velto::Stmt& row) {
    return InboxConversation{text_cell(row, 0),      text_cell(row, 1),      opt_text_cell(row, 2),
                             opt_text_cell(row, 3),  int64_cell(row, 4),     opt_text_cell(row, 5),
                             opt_text_cell(row, 6),  opt_int64_cell(row, 7), int64_cell(row, 8),
                             opt_int64_cell(row, 9), opt_text_cell(row, 10), opt_text_cell(row, 11)};
  });
}

velto::Result<bool> conversation_is_excluded(velto::Db& db, std::string_view platform,
                                             std::string_view conversation_id) {
  auto st = db.prepare(
      "SELECT 1 FROM conversation_status WHERE platform = ?1 AND conversation_id = ?2 AND status = 'excluded' "
      "LIMIT 1");
  if (!st) return velto::fail(st.error());
  st->bind_all(platform, conversation_id);
  // The step's own result is the answer: true when an excluded row was found, false when there is
  // none, including a conversation with no status row at all.
  return st->step();
}

velto::Result<std::vector<ListedPerson>> people_with_handles(velto::Db& db,
                                                             const std::optional<std::string>& designation,
                                                             int64_t limit) {
  // The inner SELECTs order the handles by rowid before they are aggregated, so platforms and
  // handles are meant to follow insertion order. group_concat with DISTINCT accepts no separator
  // argument, so the platforms are joined by plain commas: handles on a, b and a give "a,b". A
  // person without handles gets NULL for the platforms but "[]" for the handle array.
  std::string sql =
      "SELECT " + std::string(kPersonColumns) +
      ", (SELECT group_concat(DISTINCT platform) FROM (SELECT h.platform FROM person_handles h WHERE h.person_id = "
      "p.id ORDER BY h.rowid)), "
      "(SELECT json_group_array(json_object('id', h.id, 'platform', h.platform, 'platformUserId', "
      "h.platform_user_id, 'username', h.username, 'displayName', h.display_name, 'avatarUrl', h.avatar_url, "
      "'profileUrl', h.profile_url, 'email', h.email, 'phone', h.phone)) FROM (SELECT * FROM person_handles WHERE "
      "person_id = p.id ORDER BY rowid) h) FROM people p";
  if (designation) sql += " WHERE p.designation = ?1";
  sql += " ORDER BY p.display_name ASC LIMIT " + std::to_string(limit);
  auto st = db.prepare(sql);
  if (st && designation) st->bind(1, *designation);
  return all_rows<ListedPerson>(std::move(st), [](const velto::Stmt& row) {
    return ListedPerson{person_cells(row), opt_text_cell(row, 6), opt_text_cell(row, 7)};
  });
}

// Uses the same column list and cell reader as people_with_handles, so a person reads alike in the
// list and on the card.
velto::Result<std::optional<PersonCard>> person_card(velto::Db& db, std::string_view person_id) {
  return first_row(
      db, "SELECT " + std::string(kPersonColumns) + " FROM people p WHERE p.id = ?1",
      [](const velto::Stmt& row) -> velto::Result<std::optional<PersonCard>> { return person_cells(row); }, person_id);
}

velto::Result<std::vector<ProfileHandle>> person_handle_rows(velto::Db& db, std::string_view person_id) {
  // Within a platform, handles sort by username, or by platform_user_id when that is NULL, or else
  // by id. An empty username is not NULL and so sorts as an empty text.
  auto st = prepare_with_text(
      db,
      "SELECT id, platform, account_id, platform_user_id, username, display_name, avatar_url, profile_url, "
      "email, phone, updated_at FROM person_handles WHERE person_id = ?1 "
      "ORDER BY platform, COALESCE(username, platform_user_id, id)",
      person_id);
  return all_rows<ProfileHandle>(std::move(st), [](const velto::Stmt& row) {
    return ProfileHandle{text_cell(row, 0),     text_cell(row, 1),     opt_text_cell(row, 2), opt_text_cell(row, 3),
                         opt_text_cell(row, 4), opt_text_cell(row, 5), opt_text_cell(row, 6), opt_text_cell(row, 7),
                         opt_text_cell(row, 8), opt_text_cell(row, 9), opt_text_cell(row, 10)};
  });
}

velto::Result<std::vector<ProfileConversation>> person_recent_conversations(velto::Db& db, std::string_view person_id) {
  // Goes from the person's handles through conversation_participants to the conversations. Rows
  // are per participant entry, so a conversation reached through two handles gives two rows, and
  // both count towards the ten. The trailing rowids keep the order stable among equal
  // last_activity_at values. NOT EXISTS keeps conversations that have no status row.
  auto st = prepare_with_text(
      db,
      "SELECT c.platform, c.conversation_id, c.name, c.kind, c.last_activity_at, c.last_message_text "
      "FROM conversation_participants cp JOIN person_handles h ON h.id = cp.handle_id "
      "JOIN conversations c ON c.platform = cp.platform AND c.conversation_id = cp.conversation_id "
      "WHERE h.person_id = ?1 AND NOT EXISTS (SELECT 1 FROM conversation_status s "
      "WHERE s.platform = c.platform AND s.conversation_id = c.conversation_id AND s.status = 'excluded') "
      "ORDER BY c.last_activity_at DESC, h.rowid, cp.rowid LIMIT 10",
      person_id);
  return all_rows<ProfileConversation>(std::move(st), [](const velto::Stmt& row) {
    return ProfileConversation{text_cell(row, 0),     text_cell(row, 1),     opt_text_cell(row, 2),
                               opt_text_cell(row, 3), opt_text_cell(row, 4), opt_text_cell(row, 5)};
  });
}

velto::Result<std::optional<std::string>> find_person_by_handle(velto::Db& db, std::string_view platform,
                                                                const HandleReference& ref) {
  // Several handles may match, so the CASE ranks them and the lowest number wins: handle id 0,
  // platform user id 1, username 2, and profile URL or display name 3. If a key is one handle's
  // username and another's display name, the first wins with 2 against 3. A new condition in the
  // WHERE needs its own WHEN, or it shares the last rank. The placeholders ?1 to ?4 follow the
  // bind order below.
  auto st = db.prepare(
      "SELECT person_id, CASE WHEN id = ?2 THEN 0 WHEN platform_user_id = ?3 THEN 1 "
      "WHEN lower(username) = lower(?3) THEN 2 ELSE 3 END AS priority FROM person_handles "
      "WHERE platform = ?1 AND (id = ?2 OR platform_user_id = ?3 OR lower(username) = lower(?3) "
      "OR lower(profile_url) = lower(?4) OR lower(display_name) = lower(?3)) ORDER BY priority LIMIT 1");
  if (!st) return velto::fail(st.error());
  st->bind_all(platform, ref.handle_id, ref.key, ref.profile_url);
  return step_first_row(*st, first_required_text);
}

velto::Result<std::vector<EnabledEndpoint>> enabled_endpoints(velto::Db& db) {
  auto st = db.prepare(
      "SELECT id, name, platform, conversation_id, kind, capabilities FROM endpoints "
      "WHERE enabled = 1 ORDER BY name");
  // The endpoint's conversation_id and capabilities are read as optional, the other four cells as
  // required, so a column's nullability must agree with its reader.
  return all_rows<EnabledEndpoint>(std::move(st), [](const velto::Stmt& row) {
    return EnabledEndpoint{text_cell(row, 0),     text_cell(row, 1), text_cell(row, 2),
                           opt_text_cell(row, 3), text_cell(row, 4), opt_text_cell(row, 5)};
  });
}

velto::Result<std::vector<QueuedSuggestion>> suggestions_with_status(velto::Db& db, std::string_view status) {
  // SQLite treats NULL as the smallest value, so in descending order suggestions without a
  // confidence come last and are the first to fall outside the 100 rows.
  auto st = prepare_with_text(
      db,
      "SELECT id, type, subject_kind, subject_ref, proposed_json, rationale, confidence, source, status, "
      "created_at FROM suggestions WHERE status = ?1 ORDER BY confidence DESC, created_at DESC LIMIT 100",
      status);
  return all_rows<QueuedSuggestion>(std::move(st), [](const velto::Stmt& row) {
    return QueuedSuggestion{text_cell(row, 0),     text_cell(row, 1),     opt_text_cell(row, 2), opt_text_cell(row, 3),
                            opt_text_cell(row, 4), opt_text_cell(row, 5), opt_real_cell(row, 6), text_cell(row, 7),
                            text_cell(row, 8),     text_cell(row, 9)};
  });
}

velto::Result<SuggestionSubject> suggestion_subject(velto::Db& db, std::string_view id) {
  auto st = prepare_with_text(db, "SELECT type, subject_ref, source FROM suggestions WHERE id = ?1", id);
  if (!st) return velto::fail(st.error());
  auto row = st->step();
  if (!row) return velto::fail(row.error());
  // A step that succeeds without a row means that the id is unknown, which is kept apart from a
  // database error above. Of the three cells, only subject_ref may be NULL.
  if (!*row) return velto::fail("no such suggestion");
  auto type = st->get_text(0);
  auto subject = st->get_opt_text(1);
  auto source = st->get_text(2);
  if (!type || !subject || !source) return velto::fail("unreadable suggestion");
  return SuggestionSubject{std::move(*type), std::move(*subject), std::move(*source)};
}

velto::Result<std::vector<SenderConnection>> sender_connections(velto::Db& db,
                                                                const std::optional<std::string>& platform,
                                                                bool include_disconnected) {
  std::string where;
  if (platform) where = " WHERE c.platform = ?1";
  // The first condition present must bring WHERE and the second AND. With a platform and
  // disconnected ones left out, the text is " WHERE c.platform = ?1 AND c.status !=
  // 'disconnected'"; without a platform, the status test itself starts with WHERE.
  if (!include_disconnected) where += (platform ? " AND" : " WHERE") + std::string(" c.status != 'disconnected'");
  // The LEFT JOIN keeps connections that have no conversations. COUNT(v.conversation_id) skips the
  // NULL that the join gives them and yields 0, where COUNT(*) would yield 1. GROUP BY c.id makes
  // one row per connection.
  auto st = db.prepare(
      "SELECT c.id, c.platform, c.external_id, c.workspace_hint, c.label, c.category, c.status, c.method, c.handle, "
      "c.display_name, c.profile_url, c.enabled, COUNT(v.conversation_id) FROM connections c "
      "LEFT JOIN conversations v ON v.connection_id = c.id" +
      where + " GROUP BY c.id ORDER BY c.platform, c.created_at");
  if (st && platform) st->bind(1, *platform);
  return all_rows<SenderConnection>(std::move(st), [](const velto::Stmt& row) {
    return SenderConnection{text_cell(row, 0),     text_cell(row, 1),     opt_text_cell(row, 2),  opt_text_cell(row, 3),
                            opt_text_cell(row, 4), opt_text_cell(row, 5), text_cell(row, 6),      text_cell(row, 7),
                            opt_text_cell(row, 8), opt_text_cell(row, 9), opt_text_cell(row, 10), flag_cell(row, 11),
                            int64_cell(row, 12)};
  });
}

velto::Result<std::vector<ConnectionSourceRow>> connection_source_rows(velto::Db& db, std::string_view connection_id) {
  // A source's label lives in settings under a key built from its profile id: "p1" is looked up as
  // "source_label:p1". The LEFT JOIN keeps sources without a label, and a NULL profile id makes
  // the whole key NULL, so it matches no setting. Primary sources come first.
  auto st = prepare_with_text(
      db,
      "SELECT cs.chrome_profile_id, cs.account_id, cs.is_primary, cs.last_fetched, s.value FROM connection_sources cs "
      "LEFT JOIN settings s ON s.key = 'source_label:' || cs.chrome_profile_id WHERE cs.connection_id = ?1 "
      "ORDER BY cs.is_primary DESC, cs.chrome_profile_id",
      connection_id);
  return all_rows<ConnectionSourceRow>(std::move(st), [](const velto::Stmt& row) {
    return ConnectionSourceRow{opt_text_cell(row, 0), opt_text_cell(row, 1), flag_cell(row, 2), opt_text_cell(row, 3),
                               opt_text_cell(row, 4)};
  });
}

velto::Result<std::optional<std::string>> action_type(velto::Db& db, std::string_view id) {
  // Reads the type column alone, without the full row and conversation name lookup that
  // find_action does.
  return first_row(db, "SELECT type FROM actions WHERE id = ?1", first_opt_text, id);
}

}  // namespace local_state
