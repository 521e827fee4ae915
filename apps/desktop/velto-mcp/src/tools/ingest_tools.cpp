#include "tools/ingest_tools.h"

#include <map>
#include <optional>
#include <string>

#include "store.h"
#include "tools/tool_support.h"
#include "velto/json.h"

namespace velto_mcp {
namespace {

using nlohmann::json;
using OptText = std::optional<std::string>;

constexpr std::string_view kUpsertConversation =
    "INSERT INTO conversations (platform, conversation_id, account_id, conversation_type, name, last_activity_at, "
    "unread_count, last_message_text, participants_json, kind, subject, avatar_url, owner_id, is_active, "
    "created_at_platform, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
    "datetime('now')) ON CONFLICT(platform, conversation_id) DO UPDATE SET "
    "conversation_type = COALESCE(excluded.conversation_type, conversation_type), "
    "name = COALESCE(excluded.name, name), "
    "last_activity_at = COALESCE(excluded.last_activity_at, last_activity_at), "
    "unread_count = excluded.unread_count, "
    "last_message_text = COALESCE(excluded.last_message_text, last_message_text), "
    "participants_json = COALESCE(excluded.participants_json, participants_json), "
    "kind = COALESCE(excluded.kind, kind), subject = COALESCE(excluded.subject, subject), "
    "avatar_url = COALESCE(excluded.avatar_url, avatar_url), owner_id = COALESCE(excluded.owner_id, owner_id), "
    "is_active = COALESCE(excluded.is_active, is_active), "
    "created_at_platform = COALESCE(excluded.created_at_platform, created_at_platform), "
    "updated_at = datetime('now')";

constexpr std::string_view kUpsertMessage =
    "INSERT INTO messages (platform, conversation_id, message_id, account_id, sender_id, sender_name, text, "
    "timestamp, type, thread_id, reply_to_id, is_from_me, edited_at, deleted_at, delivery_status, "
    "attachments_json, reactions_json, mentions_json, platform_meta_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
    "?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19) "
    "ON CONFLICT(platform, conversation_id, message_id) DO UPDATE SET "
    "sender_name = COALESCE(excluded.sender_name, sender_name), text = COALESCE(excluded.text, text), "
    "type = excluded.type, thread_id = COALESCE(excluded.thread_id, thread_id), "
    "reply_to_id = COALESCE(excluded.reply_to_id, reply_to_id), "
    "is_from_me = COALESCE(excluded.is_from_me, is_from_me), "
    "edited_at = COALESCE(excluded.edited_at, edited_at), deleted_at = COALESCE(excluded.deleted_at, deleted_at), "
    "delivery_status = COALESCE(excluded.delivery_status, delivery_status), "
    "attachments_json = COALESCE(excluded.attachments_json, attachments_json), "
    "reactions_json = COALESCE(excluded.reactions_json, reactions_json), "
    "mentions_json = COALESCE(excluded.mentions_json, mentions_json), "
    "platform_meta_json = COALESCE(excluded.platform_meta_json, platform_meta_json)";

constexpr std::string_view kUpsertRaw =
    "INSERT INTO message_raw (platform, conversation_id, message_id, raw_json, captured_at) "
    "VALUES (?1, ?2, ?3, ?4, datetime('now')) ON CONFLICT(platform, conversation_id, message_id) DO UPDATE SET "
    "raw_json = excluded.raw_json, captured_at = datetime('now')";

// The newer message moves the conversation's activity time and preview; an older one leaves
// both. SET expressions all see the row as it was before the update.
constexpr std::string_view kTouchConversation =
    "INSERT INTO conversations (platform, conversation_id, last_activity_at, last_message_text, unread_count, "
    "updated_at) VALUES (?1, ?2, ?3, ?4, 0, datetime('now')) ON CONFLICT(platform, conversation_id) DO UPDATE SET "
    "last_activity_at = MAX(COALESCE(conversations.last_activity_at, ''), excluded.last_activity_at), "
    "last_message_text = CASE WHEN excluded.last_activity_at >= COALESCE(conversations.last_activity_at, '') "
    "THEN excluded.last_message_text ELSE conversations.last_message_text END, "
    "updated_at = datetime('now')";

// A message without a time still marks its conversation as written: the store's opening
// repairs only the conversations written since its last run, and the message's text can
// change what they derive.
constexpr std::string_view kStampConversation =
    "UPDATE conversations SET updated_at = datetime('now') WHERE platform = ?1 AND conversation_id = ?2";

OptText text_field(const json& item, std::string_view key) { return text_arg(item, key); }

std::optional<int64_t> bool_field(const json& item, std::string_view key) {
  const auto* v = tools::find_arg(item, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>() ? 1 : 0;
}

// Any JSON value under a present key, null included, as its compact text.
OptText json_field(const json& item, std::string_view key) {
  const auto* v = tools::find_arg(item, key);
  if (!v) return std::nullopt;
  return velto::json_text(*v);
}

// The item's key text; nothing when absent, not a text or empty.
OptText key_field(const json& item, std::string_view key) {
  auto v = text_field(item, key);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// The statements of one call, prepared on first use and reused for every element.
class Statements {
 public:
  explicit Statements(velto::Db& db) : db_(db) {}
  // Binds the arguments to the statement of sql and runs it. Error: SQLite's text.
  template <class... A>
  velto::Status run(std::string_view sql, const A&... args) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
      auto st = db_.prepare(sql);
      if (!st) return velto::fail(st.error());
      it = cache_.emplace(sql, std::move(*st)).first;
    }
    velto::Stmt& st = it->second;
    st.bind_all(args...);
    auto r = st.run();
    st.reset();
    if (!r) return velto::fail(r.error());
    return {};
  }
  velto::Db& db() { return db_; }

 private:
  velto::Db& db_;
  std::map<std::string_view, velto::Stmt> cache_;
};

struct Counts {
  int64_t ingested = 0;
  int64_t skipped_ignored = 0;
};

// Opens the store, checks the array and runs one write per element inside one transaction.
// write(statements, item, counts) handles one element.
template <class Write>
ToolOutcome ingest_all(const json& args, std::string_view key, Write&& write) {
  auto db = open_db();
  if (!db) return velto::fail(db.error());
  const json* items = tools::find_arg(args, key);
  if (!items || !items->is_array()) return velto::fail(missing_arg(std::string(key) + " (array)"));

  // IMMEDIATE takes the write lock up front, so a busy store makes the call wait for the
  // busy timeout instead of failing when a read turns into a write.
  auto tx = velto::Transaction::begin(*db, "BEGIN IMMEDIATE");
  if (!tx) return velto::fail(tx.error());
  Counts counts;
  {
    Statements statements(*db);
    for (const auto& item : *items) {
      if (!item.is_object()) continue;
      if (auto r = write(statements, item, counts); !r) return velto::fail(r.error());
    }
  }
  if (auto r = tx->commit(); !r) return velto::fail(r.error());
  return json{{"ingested", counts.ingested}, {"skippedIgnored", counts.skipped_ignored}};
}

}  // namespace

velto::Result<bool> conversation_is_ignored(velto::Db& db, std::string_view platform,
                                            std::string_view conversation_id) {
  auto st = db.prepare(
      "SELECT 1 FROM conversation_status WHERE platform = ?1 AND conversation_id = ?2 AND status = 'excluded' "
      "LIMIT 1");
  if (!st) return velto::fail("Failed to check ignored conversation: " + st.error());
  st->bind_all(platform, conversation_id);
  auto row = st->step();
  if (!row) return velto::fail("Failed to check ignored conversation: " + row.error());
  return *row;
}

namespace {

// Whether the element's conversation is excluded; such an element is counted as skipped.
velto::Result<bool> skip_ignored(Statements& st, std::string_view platform, std::string_view conversation_id,
                                 Counts& counts) {
  auto ignored = conversation_is_ignored(st.db(), platform, conversation_id);
  if (!ignored) return velto::fail(ignored.error());
  if (*ignored) ++counts.skipped_ignored;
  return *ignored;
}

}  // namespace

ToolOutcome tool_ingest_conversations(const json& args) {
  return ingest_all(
      args, "conversations",
      [](Statements& st, const json& item, Counts& counts) -> velto::Status {
        auto platform = key_field(item, "platform");
        auto conversation_id = key_field(item, "conversationId");
        if (!platform || !conversation_id) return {};
        auto skipped = skip_ignored(st, *platform, *conversation_id, counts);
        if (!skipped) return velto::fail(skipped.error());
        if (*skipped) return {};
        auto written = st.run(
            kUpsertConversation, *platform, *conversation_id, text_field(item, "accountId"),
                         text_field(item, "conversationType"), text_field(item, "name"),
                         text_field(item, "lastActivityAt"), int_arg(item, "unreadCount").value_or(0),
                         text_field(item, "lastMessageText"), json_field(item, "participants"),
                         text_field(item, "kind"), text_field(item, "subject"), text_field(item, "avatarUrl"),
                         text_field(item, "ownerId"), bool_field(item, "isActive"), text_field(item, "createdAt"));
        if (!written) return written;
        ++counts.ingested;
        return {};
      });
}

ToolOutcome tool_ingest_messages(const json& args) {
  return ingest_all(
      args, "messages",
      [](Statements& st, const json& item, Counts& counts) -> velto::Status {
        auto platform = key_field(item, "platform");
        auto conversation_id = key_field(item, "conversationId");
        auto message_id = key_field(item, "messageId");
        if (!platform || !conversation_id || !message_id) return {};
        auto skipped = skip_ignored(st, *platform, *conversation_id, counts);
        if (!skipped) return velto::fail(skipped.error());
        if (*skipped) return {};

        const auto text = text_field(item, "text");
        const auto timestamp = text_field(item, "timestamp");
        OptText reply_to;
        if (const auto* r = tools::find_arg(item, "replyTo")) reply_to = text_field(*r, "messageId");

        auto written = st.run(kUpsertMessage, *platform, *conversation_id, *message_id, text_field(item, "accountId"),
                         text_field(item, "senderId"), text_field(item, "senderName"), text, timestamp,
                         text_field(item, "type").value_or("text"), text_field(item, "threadId"), reply_to,
                         bool_field(item, "isFromMe"), text_field(item, "editedAt"), text_field(item, "deletedAt"),
                         text_field(item, "deliveryStatus"), json_field(item, "attachments"),
                         json_field(item, "reactions"), json_field(item, "mentions"),
                         json_field(item, "platformMeta"));
        if (!written) return written;
        if (auto raw_json = json_field(item, "raw")) {
          if (auto r = st.run(kUpsertRaw, *platform, *conversation_id, *message_id, *raw_json); !r) return r;
        }
        if (timestamp) {
          if (auto r = st.run(kTouchConversation, *platform, *conversation_id, *timestamp, text); !r) return r;
        } else if (auto r = st.run(kStampConversation, *platform, *conversation_id); !r) {
          return r;
        }
        ++counts.ingested;
        return {};
      });
}

}  // namespace velto_mcp
