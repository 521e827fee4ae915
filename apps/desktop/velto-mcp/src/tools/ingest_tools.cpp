#include "tools/ingest_tools.h"

#include <optional>
#include <string>

#include "local_state/agent_reads.h"
#include "local_state/repairs.h"
#include "local_state/upserts.h"
#include "store.h"
#include "tools/tool_support.h"
#include "velto/json.h"

namespace velto_mcp {
namespace {

using nlohmann::json;
using OptText = std::optional<std::string>;

OptText text_field(const json& item, std::string_view key) { return text_arg(item, key); }

std::optional<bool> bool_field(const json& item, std::string_view key) {
  const auto* v = tools::find_arg(item, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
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

// The statements of one call, each prepared on first use and reused for every element.
class Statements {
 public:
  explicit Statements(velto::Db& db) : db_(db) {}
  // The statement that prepare(db) makes, prepared now when it is not yet. Error: SQLite's text.
  velto::Result<velto::Stmt*> get(std::optional<velto::Stmt>& slot,
                                  velto::Result<velto::Stmt> (*prepare)(velto::Db&)) {
    if (!slot) {
      auto st = prepare(db_);
      if (!st) return velto::fail(st.error());
      slot = std::move(*st);
    }
    return &*slot;
  }
  velto::Db& db() { return db_; }

  std::optional<velto::Stmt> conversation, message, raw, touch, stamp;

 private:
  velto::Db& db_;
};

velto::Result<velto::Stmt> prepare_conversation(velto::Db& db) {
  return local_state::prepare_conversation_upsert(db, local_state::UpsertRules::kAgentIngest);
}
velto::Result<velto::Stmt> prepare_message(velto::Db& db) {
  return local_state::prepare_message_upsert(db, local_state::UpsertRules::kAgentIngest);
}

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
  // The participants and recency of what was written, in the same transaction; failed, the
  // rows stay queued for the next opening of the store.
  (void)local_state::repair_written_rows(*db);
  if (auto r = tx->commit(); !r) return velto::fail(r.error());
  return json{{"ingested", counts.ingested}, {"skippedIgnored", counts.skipped_ignored}};
}

}  // namespace

velto::Result<bool> conversation_is_ignored(velto::Db& db, std::string_view platform,
                                            std::string_view conversation_id) {
  auto excluded = local_state::conversation_is_excluded(db, platform, conversation_id);
  if (!excluded) return velto::fail("Failed to check ignored conversation: " + excluded.error());
  return *excluded;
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
        auto stmt = st.get(st.conversation, prepare_conversation);
        if (!stmt) return velto::fail(stmt.error());
        local_state::BridgeConversation c;
        c.conversation_id = conversation_id;
        c.account_id = text_field(item, "accountId");
        c.conversation_type = text_field(item, "conversationType");
        c.name = text_field(item, "name");
        c.last_activity_at = text_field(item, "lastActivityAt");
        c.unread_count = int_arg(item, "unreadCount").value_or(0);
        c.last_message_text = text_field(item, "lastMessageText");
        c.participants_json = json_field(item, "participants");
        c.subject = text_field(item, "subject");
        c.avatar_url = text_field(item, "avatarUrl");
        c.owner_id = text_field(item, "ownerId");
        c.is_active = bool_field(item, "isActive");
        c.created_at_platform = text_field(item, "createdAt");
        auto written = local_state::upsert_conversation(**stmt, *platform, c, text_field(item, "kind"));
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

        local_state::BridgeMessage m;
        m.sender_id = text_field(item, "senderId");
        m.sender_name = text_field(item, "senderName");
        m.text = text_field(item, "text");
        m.timestamp = text_field(item, "timestamp");
        m.type = text_field(item, "type").value_or("text");
        m.thread_id = text_field(item, "threadId");
        if (const auto* r = tools::find_arg(item, "replyTo")) m.reply_to_id = text_field(*r, "messageId");
        m.is_from_me = bool_field(item, "isFromMe");
        m.edited_at = text_field(item, "editedAt");
        m.deleted_at = text_field(item, "deletedAt");
        m.delivery_status = text_field(item, "deliveryStatus");
        m.attachments_json = json_field(item, "attachments");
        m.reactions_json = json_field(item, "reactions");
        m.mentions_json = json_field(item, "mentions");
        m.platform_meta_json = json_field(item, "platformMeta");

        auto message = st.get(st.message, prepare_message);
        if (!message) return velto::fail(message.error());
        if (auto r = local_state::upsert_message(**message, *platform, *conversation_id, *message_id,
                                                 text_field(item, "accountId"), m);
            !r) {
          return r;
        }
        if (auto raw_json = json_field(item, "raw")) {
          auto raw = st.get(st.raw, local_state::prepare_raw_upsert);
          if (!raw) return velto::fail(raw.error());
          if (auto r = local_state::upsert_raw(**raw, *platform, *conversation_id, *message_id, *raw_json); !r)
            return r;
        }
        if (m.timestamp) {
          auto touch = st.get(st.touch, local_state::prepare_conversation_touch);
          if (!touch) return velto::fail(touch.error());
          if (auto r = local_state::touch_conversation(**touch, *platform, *conversation_id, *m.timestamp, m.text);
              !r)
            return r;
        } else {
          // A message without a time still marks its conversation as written, which queues
          // it for the repairs: the message's text can change what they derive.
          auto stamp = st.get(st.stamp, local_state::prepare_conversation_stamp);
          if (!stamp) return velto::fail(stamp.error());
          if (auto r = local_state::stamp_conversation(**stamp, *platform, *conversation_id); !r) return r;
        }
        ++counts.ingested;
        return {};
      });
}

}  // namespace velto_mcp
