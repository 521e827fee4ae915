#include "commands/inbox.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "commands/legacy_bridge.h"
#include "local_state/connections.h"
#include "local_state/open.h"
#include "local_state/repairs.h"
#include "velto/log.h"
#include "velto/text.h"
#include "velto/time.h"

namespace commands {

using velto::fail;
using velto::Json;
using velto::Result;

namespace {

std::string key_of(const std::string& platform, const std::string& id) {
  std::string k;
  k.reserve(platform.size() + 1 + id.size());
  k.append(platform).push_back(':');
  k.append(id);
  return k;
}

Json null_or(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// ---- Text writer. Strings are escaped by the system's JSON string writer; a stored text
// that is not valid UTF-8 has each bad byte replaced first, as the snapshot always has.
void append_string(std::string& out, std::string_view s) {
  if (!velto::append_valid_json_string(out, s)) velto::append_json_string(out, velto::lossy_utf8(s));
}

// One JSON object being written; members must be added in ascending key order.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ~ObjectWriter() { out_.push_back('}'); }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // Starts a member; the caller writes its value next. Keys here are plain ASCII names.
  std::string& key(std::string_view k) {
    if (!first_) out_.push_back(',');
    first_ = false;
    out_.push_back('"');
    out_.append(k);
    out_.append("\":");
    return out_;
  }
  // A member whose key comes from data (a platform name).
  std::string& data_key(std::string_view k) {
    if (!first_) out_.push_back(',');
    first_ = false;
    append_string(out_, k);
    out_.push_back(':');
    return out_;
  }
  void text(std::string_view k, std::string_view v) { append_string(key(k), v); }
  // The insert_string rule: only a present, non-empty text.
  void text_if_set(std::string_view k, const std::optional<std::string>& v) {
    if (v && !v->empty()) text(k, *v);
  }
  void integer(std::string_view k, int64_t v) { key(k).append(fmt::format_int(v).c_str()); }
  void boolean(std::string_view k, bool v) { key(k).append(v ? "true" : "false"); }
  void flag_if_known(std::string_view k, const std::optional<bool>& v) {
    if (v) boolean(k, *v);
  }
  void json(std::string_view k, const Json& v) { key(k).append(velto::json_text(v)); }
  void raw(std::string_view k, std::string_view json_text) { key(k).append(json_text); }

 private:
  std::string& out_;
  bool first_ = true;
};

// db_message_json, written as text.
void write_message(std::string& out, const local_state::Message& m) {
  ObjectWriter o(out);
  if (m.attachments_json) o.json("attachments", velto::json_array_or_empty(*m.attachments_json));
  o.text_if_set("deletedAt", m.deleted_at);
  o.text_if_set("deliveryStatus", m.delivery_status);
  o.text_if_set("editedAt", m.edited_at);
  o.text("id", m.message_id);
  o.flag_if_known("isFromMe", m.is_from_me);
  if (m.mentions_json) o.json("mentions", velto::json_array_or_empty(*m.mentions_json));
  o.text("messageId", m.message_id);
  if (m.platform_meta_json) {
    auto meta = velto::parse_json(*m.platform_meta_json);
    o.json("platformMeta", meta ? *meta : Json(nullptr));
  }
  if (m.reactions_json) o.json("reactions", velto::json_array_or_empty(*m.reactions_json));
  if (m.reply_to_id && !m.reply_to_id->empty()) {
    ObjectWriter reply(o.key("replyTo"));
    reply.text("messageId", *m.reply_to_id);
  }
  o.text_if_set("senderId", m.sender_id);
  o.text_if_set("senderName", m.sender_name);
  o.text_if_set("text", m.text);
  o.text_if_set("timestamp", m.timestamp);
  o.text_if_set("type", m.type);
}

void write_conversation(std::string& out, const local_state::Conversation& c, const std::vector<local_state::Message>& messages,
                        const std::string* status, const std::string* pref) {
  // lastMessage comes before messages in key order, so the newest message is written first.
  std::string last;
  if (!messages.empty()) {
    write_message(last, messages.back());
  } else if (c.last_message_text) {
    ObjectWriter l(last);
    l.text("id", "last:" + c.conversation_id);
    l.text("text", *c.last_message_text);
    l.text_if_set("timestamp", c.last_message_at);
  }

  ObjectWriter o(out);
  o.text_if_set("accountId", c.account_id);
  o.text_if_set("avatarUrl", c.avatar_url);
  o.text("conversationId", c.conversation_id);
  o.text_if_set("conversationType", c.conversation_type);
  o.text_if_set("createdAt", c.created_at_platform);
  o.flag_if_known("hasReplied", c.has_replied);
  o.flag_if_known("isActive", c.is_active);
  o.text_if_set("kind", c.kind);
  o.text_if_set("lastActivityAt", c.last_activity_at);
  if (!last.empty()) o.raw("lastMessage", last);
  o.integer("mentionCount", c.mention_count);
  std::string& list = o.key("messages");
  list.push_back('[');
  for (size_t i = 0; i < messages.size(); ++i) {
    if (i) list.push_back(',');
    if (i + 1 == messages.size()) {
      list.append(last);
    } else {
      write_message(list, messages[i]);
    }
  }
  list.push_back(']');
  o.text_if_set("name", c.name);
  o.text_if_set("ownerId", c.owner_id);
  if (c.participants_json) {
    o.json("participants", velto::json_array_or_empty(*c.participants_json));
  } else {
    o.raw("participants", "[]");
  }
  o.text("platform", c.platform);
  if (pref) o.text("pref", *pref);
  if (status) o.text("status", *status);
  o.text_if_set("subject", c.subject);
  o.integer("unreadCount", c.unread_count);
}

Json account_entry(const local_state::ConnectionRecord& c, const local_state::ConnectionSource& s) {
  const bool slack = c.platform == "slack";
  Json workspace_name = nullptr;
  if (slack) workspace_name = c.display_name ? Json(*c.display_name) : null_or(c.label);
  return Json{{"id", *s.account_id},
              {"platform", c.platform},
              {"username", null_or(c.handle)},
              {"displayName", null_or(c.display_name)},
              {"label", null_or(c.label)},
              {"category", null_or(c.category)},
              {"workspaceId", slack ? null_or(c.external_id) : Json(nullptr)},
              {"workspaceName", workspace_name},
              {"platformUserId", null_or(c.external_id)},
              {"chromeProfileId", null_or(s.chrome_profile_id)},
              {"enabled", c.enabled},
              {"connectedAt", null_or(c.created_at)}};
}

// The newest messages of one conversation after another, oldest first: the selection of
// local_state::get_messages, but walked newest first down the conversation's time index and
// turned round in memory, with one statement for the whole snapshot. The store's form sorts
// each conversation's rows a second time, which costs more than all the rest of the build.
Result<std::vector<local_state::Message>> oldest_first(local_state::RecentMessages& recent, const std::string& platform,
                                                       const std::string& conversation_id, int64_t limit) {
  auto out = recent.newest(platform, conversation_id, limit);
  if (out) std::reverse(out->begin(), out->end());
  return out;
}

// Generous: the keys of every member an entry can have, with their quotes and commas.
constexpr size_t kConversationKeys = 320;
constexpr size_t kMessageKeys = 64;

// An estimate of the conversation's entry, for the text's buffer to be reserved once: its
// texts plus room for keys and escapes, and the bytes its stored rows take.
Result<size_t> entry_bytes(local_state::RecentMessages& recent, const local_state::Conversation& c, int64_t limit) {
  auto sizes = recent.sizes(c.platform, c.conversation_id, limit);
  if (!sizes) return fail(sizes.error());
  const size_t count = static_cast<size_t>(sizes->count), bytes = static_cast<size_t>(sizes->bytes);
  size_t own = 0;
  for (const auto* t : {&c.account_id, &c.conversation_type, &c.name, &c.last_activity_at, &c.last_message_text,
                        &c.last_message_at, &c.participants_json, &c.subject, &c.avatar_url, &c.owner_id,
                        &c.created_at_platform, &c.kind})
    if (*t) own += (*t)->size();
  own += c.platform.size() + c.conversation_id.size() + kConversationKeys;
  // lastMessage repeats the newest message; an average one stands for it
  const size_t last = count ? bytes / count : 0;
  const size_t total = own + bytes + count * kMessageKeys + last + kMessageKeys;
  return total + total / 16;
}

// What one platform entry gathers: its accounts (already written) and its conversations.
struct PlatformParts {
  std::string accounts;  // the account entries, comma-separated
  std::optional<std::string> last_fetched;
  std::vector<const local_state::Conversation*> conversations;  // in the store's order
};

}  // namespace

Json db_message_json(const local_state::Message& m) {
  std::string text;
  write_message(text, m);
  return Json::parse(text);
}

Result<std::string> db_velto_data_json(velto::Db& db) {
  try {
    std::unordered_map<std::string, std::string> statuses;
    auto status_rows = local_state::get_conversation_statuses(db);
    if (!status_rows) return fail(status_rows.error());
    for (auto& s : *status_rows) statuses[key_of(s.platform, s.conversation_id)] = std::move(s.status);

    std::unordered_map<std::string, std::string> prefs;
    auto pref_rows = local_state::list_channel_prefs(db);
    if (!pref_rows) return fail(pref_rows.error());
    for (auto& [platform, id, pref] : *pref_rows) prefs[key_of(platform, id)] = std::move(pref);

    std::map<std::string, PlatformParts> platforms;  // byte order of the names

    auto connections = local_state::list_connections(db);
    if (!connections) return fail(connections.error());
    std::unordered_set<std::string> seen_accounts;
    for (const auto& view : *connections) {
      const local_state::ConnectionRecord& c = view.record;
      PlatformParts& p = platforms[c.platform];
      for (const auto& s : view.sources) {
        if (s.last_fetched && (!p.last_fetched || *s.last_fetched > *p.last_fetched)) p.last_fetched = s.last_fetched;
        if (!s.account_id || !seen_accounts.insert(key_of(c.platform, *s.account_id)).second) continue;
        if (!p.accounts.empty()) p.accounts.push_back(',');
        p.accounts.append(velto::json_text(account_entry(c, s)));
      }
    }

    auto conversations = local_state::list_conversations(db, std::nullopt, kSnapshotConversationLimit);
    if (!conversations) return fail(conversations.error());
    for (const auto& c : *conversations) platforms[c.platform].conversations.push_back(&c);

    // Platforms are written in name order, so each conversation goes straight to the text.
    auto recent = local_state::RecentMessages::prepare(db);
    if (!recent) return fail(recent.error());

    // One buffer, reserved from the rows' sizes: growing a text of tens of megabytes copies
    // it and touches fresh memory each time.
    size_t estimate = 256;
    for (const auto& [name, p] : platforms) {
      estimate += name.size() + p.accounts.size() + 64 + (p.last_fetched ? p.last_fetched->size() + 16 : 0);
      for (const auto* c : p.conversations) {
        auto bytes = entry_bytes(*recent, *c, kSnapshotMessageLimit);
        if (!bytes) return fail(bytes.error());
        estimate += *bytes;
      }
    }
    std::string out;
    out.reserve(estimate);
    size_t loaded_at = 0, loaded_at_size = 0;
    {
      ObjectWriter doc(out);
      // The time is taken once the document is finished; its place is kept until then.
      const std::string started = velto::rfc3339_now(velto::Subseconds::none, velto::UtcMark::z);
      loaded_at = out.size() + std::string_view("\"_loadedAt\":\"").size();
      doc.text("_loadedAt", started);
      loaded_at_size = started.size();
      doc.text("_source", "sqlite");
      ObjectWriter all(doc.key("platforms"));
      for (const auto& [name, p] : platforms) {
        ObjectWriter entry(all.data_key(name));
        entry.key("accounts").append("[").append(p.accounts).append("]");
        std::string& list = entry.key("conversations");
        list.push_back('[');
        for (size_t i = 0; i < p.conversations.size(); ++i) {
          const local_state::Conversation& c = *p.conversations[i];
          auto messages = oldest_first(*recent, c.platform, c.conversation_id, kSnapshotMessageLimit);
          if (!messages) return fail(messages.error());
          const std::string key = key_of(c.platform, c.conversation_id);
          auto status = statuses.find(key);
          auto pref = prefs.find(key);
          if (i) list.push_back(',');
          write_conversation(list, c, *messages, status == statuses.end() ? nullptr : &status->second,
                             pref == prefs.end() ? nullptr : &pref->second);
        }
        list.push_back(']');
        if (p.last_fetched) entry.text("lastFetched", *p.last_fetched);
      }
    }
    out.replace(loaded_at, loaded_at_size, velto::rfc3339_now(velto::Subseconds::none, velto::UtcMark::z));
    return out;
  } catch (const std::exception& e) {
    return fail(std::string("Failed to serialize DB snapshot: ") + e.what());
  }
}

Result<Json> db_velto_data_value(velto::Db& db) {
  auto text = db_velto_data_json(db);
  if (!text) return fail(text.error());
  return velto::parse_json(*text);
}

namespace {

// A private connection's snapshot after its legacy bridge files: the people-name repairs,
// then the build. What these find wrong is the page's to see in the snapshot, never a
// reason to fail it.
Result<std::string> snapshot_after_ingest(velto::Db& db) {
  (void)local_state::repair_opaque_person_names(db);
  (void)local_state::repair_people_names_from_messages(db);
  return db_velto_data_json(db);
}

Result<std::string> snapshot_on(velto::Db& db) {
  (void)ingest_legacy_bridge_files(db);
  return snapshot_after_ingest(db);
}

}  // namespace

void SnapshotAhead::build() {
  {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::kIdle) return;
    phase_ = Phase::kBuilding;
  }
  std::optional<velto::Db> db;
  int64_t version = 0;
  std::optional<Result<std::string>> text;
  if (auto opened = local_state::init()) {
    if (auto v = local_state::data_version(*opened)) {
      version = *v;
      text = snapshot_on(*opened);
      db = std::move(*opened);
    }
  }
  {
    std::lock_guard lock(mutex_);
    db_ = std::move(db);
    version_ = version;
    text_ = std::move(text);
    phase_ = Phase::kReady;
  }
  built_.notify_all();
}

Result<std::string> SnapshotAhead::answer() {
  std::optional<velto::Db> db;
  std::optional<Result<std::string>> text;
  int64_t version = 0;
  {
    std::unique_lock lock(mutex_);
    built_.wait(lock, [&] { return phase_ != Phase::kBuilding; });
    if (phase_ == Phase::kReady) {
      db = std::exchange(db_, std::nullopt);
      text = std::exchange(text_, std::nullopt);
      version = version_;
    }
    phase_ = Phase::kUsed;
  }
  if (db) {
    // No legacy file came meanwhile and nothing was committed by another connection since
    // the build began: this call's own build would read the very same rows (and its repairs
    // would find nothing left to mend).
    auto legacy = ingest_legacy_bridge_files(*db);
    const bool no_files = legacy && *legacy == kNoLegacyFiles;
    auto now = local_state::data_version(*db);
    if (no_files && text && *text && now && *now == version) {
      velto::log::debug("inbox", "snapshot: the one built ahead");
      return std::move(**text);
    }
    velto::log::debug("inbox", "snapshot: the store changed since the build ahead; built again");
    return snapshot_after_ingest(*db);
  }
  // A private connection: a long build never holds the shared store lock.
  auto opened = local_state::init();
  if (!opened) return fail(opened.error());
  return snapshot_on(*opened);
}

SnapshotAhead& first_snapshot() {
  static SnapshotAhead ahead;
  return ahead;
}

void build_first_snapshot_ahead() { first_snapshot().build(); }

Result<std::string> load_conversations() { return first_snapshot().answer(); }

}  // namespace commands
