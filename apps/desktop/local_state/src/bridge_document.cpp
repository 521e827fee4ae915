#include "local_state/bridge_document.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "velto/json_skim.h"

namespace local_state {
namespace {

using velto::Json;

// Every element of obj[key] read by read(element), when it is an array; absent otherwise.
// Over a mutable value, read may take what it keeps out of each element.
template <class J, class Read>
auto read_array(J& obj, std::string_view key, Read read)
    -> std::optional<std::vector<decltype(read(std::declval<J&>()))>> {
  J* arr = json_member(obj, key);
  if (!arr || !arr->is_array()) return std::nullopt;
  std::vector<decltype(read(std::declval<J&>()))> list;
  list.reserve(arr->size());
  for (auto& e : *arr) list.push_back(read(e));
  return list;
}

std::optional<std::string> nonempty(const std::optional<std::string>& s) {
  if (s && !s->empty()) return s;
  return std::nullopt;
}

Account read_account(const std::string& platform, const Json& a, std::string id) {
  Account out;
  out.platform = platform;
  out.id = std::move(id);
  out.platform_user_id = json_string(a, "platformUserId");
  out.workspace_id = json_string(a, "workspaceId");
  out.workspace_hint = json_string(a, "workspaceHint");
  out.chrome_profile_id = json_string(a, "chromeProfileId");
  out.username = json_string(a, "username");
  out.display_name = json_string(a, "displayName");
  out.profile_url = json_string(a, "profileUrl");
  out.label = json_string(a, "label");
  out.category = json_string(a, "category");
  return out;
}

BridgeMessage read_message(const Json& m) {
  BridgeMessage out;
  out.id = json_string(m, "id");
  out.sender_id = json_string(m, "senderId");
  out.sender_name = json_string(m, "senderName");
  out.text = json_string(m, "text");
  out.timestamp = json_string(m, "timestamp");
  out.type = json_string(m, "type");
  out.thread_id = json_string(m, "threadId");
  if (const Json* reply = json_member(m, "replyTo")) out.reply_to_id = json_string(*reply, "messageId");
  out.is_from_me = json_bool(m, "isFromMe");
  out.edited_at = json_string(m, "editedAt");
  out.deleted_at = json_string(m, "deletedAt");
  out.delivery_status = json_string(m, "deliveryStatus");
  out.attachments_json = json_value_text(m, "attachments");
  out.reactions_json = json_value_text(m, "reactions");
  out.mentions_json = json_value_text(m, "mentions");
  out.platform_meta_json = json_value_text(m, "platformMeta");
  out.raw_json = json_value_text(m, "raw");
  return out;
}

// A message of a value the reader owns: its text, the largest part, is moved rather than
// copied, and the rest read as above.
BridgeMessage take_message(Json& m) {
  std::optional<std::string> text;
  if (Json* t = json_member(m, "text"); t && t->is_string()) {
    text = std::move(t->get_ref<std::string&>());
    *t = nullptr;
  }
  BridgeMessage out = read_message(m);
  if (text) out.text = std::move(text);
  return out;
}

// A conversation read from a constant value copies what it keeps; from a value the reader
// owns, its messages' texts are moved out of it.
template <class J>
BridgeConversation read_conversation(J& c) {
  BridgeConversation out;
  out.conversation_id = json_string(c, "conversationId");
  out.account_id = json_string(c, "accountId");
  out.conversation_type = json_string(c, "conversationType");
  out.participants_json = json_value_text(c, "participants");
  out.participants = read_array(c, "participants", read_participant);
  out.name = json_string(c, "name");
  if (!out.name && out.participants) out.name = derived_conversation_name(*out.participants);
  out.last_activity_at = json_string(c, "lastActivityAt");
  out.unread_count = json_integer(c, "unreadCount");
  out.has_replied = json_bool(c, "hasReplied");
  if (const Json* last = json_member(c, "lastMessage")) {
    out.last_message_text = json_string(*last, "text");
    out.last_message_at = json_string(*last, "timestamp");
  }
  out.platform_meta_json = json_value_text(c, "platformMeta");
  if (const Json* meta = json_member(c, "platformMeta")) {
    out.mention_count = json_integer(*meta, "mentionCount");
    out.partial_hydration = json_bool(*meta, "partialHydration") == true;
  }
  out.subject = json_string(c, "subject");
  out.avatar_url = json_string(c, "avatarUrl");
  out.owner_id = json_string(c, "ownerId");
  out.is_active = json_bool(c, "isActive");
  out.created_at_platform = json_string(c, "createdAt");
  out.unsubscribe_json = json_value_text(c, "unsubscribe");
  if constexpr (std::is_const_v<J>) {
    out.messages = read_array(c, "messages", read_message);
  } else {
    out.messages = read_array(c, "messages", take_message);
  }
  return out;
}

LaterItem read_later(const Json& l) {
  LaterItem out;
  out.conversation_id = json_string(l, "conversationId");
  out.ts = json_string(l, "ts");
  out.state = json_string(l, "state");
  out.todo_state = json_string(l, "todoState");
  out.date_due = json_integer(l, "dateDue");
  out.date_completed = json_integer(l, "dateCompleted");
  out.date_snoozed_until = json_integer(l, "dateSnoozedUntil");
  out.is_archived = json_bool(l, "isArchived").value_or(false);
  out.workspace_hint = json_string(l, "workspaceHint");
  out.text = json_string(l, "text");
  out.sender_name = json_string(l, "senderName");
  out.sender_id = json_string(l, "senderId");
  out.channel_name = json_string(l, "channelName");
  return out;
}

ActivityItem read_activity(const Json& a) {
  ActivityItem out;
  out.id = json_string(a, "id");
  out.workspace_hint = json_string(a, "workspaceHint");
  out.event_type = json_string(a, "type");
  out.feed_ts = json_string(a, "feedTs");
  out.conversation_id = json_string(a, "conversationId");
  out.message_id = json_string(a, "messageId");
  out.workspace_id = json_string(a, "workspaceId");
  out.account_id = json_string(a, "accountId");
  out.is_unread = json_bool(a, "isUnread").value_or(false);
  out.unread_count = json_integer(a, "unreadCount");
  out.thread_ts = json_string(a, "threadTs");
  out.actor_id = json_string(a, "actorId");
  out.actor_name = json_string(a, "actorName");
  out.channel_name = json_string(a, "channelName");
  out.text = json_string(a, "text");
  out.reaction_name = json_string(a, "reactionName");
  return out;
}

// Everything of a platform entry but its conversations.
BridgePlatform read_platform_records(const std::string& key, const Json& entry) {
  BridgePlatform out;
  out.platform = key;
  if (const Json* accounts = json_member(entry, "accounts"); accounts && accounts->is_array()) {
    for (const auto& a : *accounts) {
      auto id = nonempty(json_string(a, "id"));
      if (!id) continue;
      out.accounts.push_back(read_account(key, a, std::move(*id)));
    }
  }
  if (key != "slack") return out;
  out.later = read_array(entry, "later", read_later);
  out.later_workspace = json_string(entry, "laterWorkspace");
  out.activity = read_array(entry, "activity", read_activity);
  if (const Json* ws = json_member(entry, "activityWorkspaces"); ws && ws->is_array()) {
    std::vector<std::string> list;
    for (const auto& w : *ws) {
      if (w.is_string()) list.push_back(w.get<std::string>());
    }
    out.activity_workspaces = std::move(list);
  }
  return out;
}

// The text's last member under the key, as the parsed value keeps it.
std::optional<std::string_view> last_member(std::string_view object, std::string_view key) {
  std::optional<std::string_view> found;
  for (const velto::JsonMember& m : velto::json_members(object)) {
    if (m.key == key) found = m.value;
  }
  return found;
}

// A platform entry's text read as the parsed value would be, but for its "conversations",
// whose text (when an array) is handed back instead.
BridgePlatform read_platform_text(const std::string& key, std::string_view entry, std::string_view& conversations) {
  conversations = {};
  Json parsed;  // null unless the entry is an object, like a non-object entry
  if (entry.starts_with('{')) {
    parsed = Json::object();
    for (velto::JsonMember& m : velto::json_members(entry)) {
      if (m.key == "conversations") {
        conversations = m.value.starts_with('[') ? m.value : std::string_view();
        continue;
      }
      if (auto value = velto::parse_json(m.value)) parsed[m.key] = std::move(*value);
    }
  }
  return read_platform_records(key, parsed);
}

// One element of a "conversations" text read, as the parsed value would be.
velto::Result<BridgeConversation> read_conversation_text(std::string_view element) {
  auto c = velto::parse_json(element);
  if (!c) return velto::fail("read conversation: " + c.error());
  return read_conversation(*c);
}

// The object elements read and visited in order, on the caller's thread.
velto::Status visit_in_turn(const std::vector<std::string_view>& elements, const BridgeDocumentStream::Visit& visit) {
  for (std::string_view element : elements) {
    if (!element.starts_with('{')) continue;
    auto c = read_conversation_text(element);
    if (!c) return velto::fail(c.error());
    if (auto r = visit(std::move(*c)); !r) return r;
  }
  return velto::Status{};
}

// The same, with the reading on a thread of its own a few conversations ahead: reading a
// conversation costs about as much as writing it, and the caller writes meanwhile. visit
// still runs on the caller's thread, in order, and what fails or throws ends the pass where
// it would have in turn.
velto::Status visit_read_ahead(const std::vector<std::string_view>& elements,
                               const BridgeDocumentStream::Visit& visit) {
  constexpr size_t kAhead = 16;  // few enough that a large delivery is never held whole
  std::mutex mutex;
  std::condition_variable ready, room;
  std::deque<velto::Result<BridgeConversation>> queue;
  bool done = false, stop = false;
  std::exception_ptr thrown;
  auto read = [&] {
    try {
      for (std::string_view element : elements) {
        if (!element.starts_with('{')) continue;
        auto c = read_conversation_text(element);
        const bool failed = !c;
        std::unique_lock lock(mutex);
        room.wait(lock, [&] { return stop || queue.size() < kAhead; });
        if (stop) break;
        queue.push_back(std::move(c));
        ready.notify_one();
        if (failed) break;
      }
    } catch (...) {
      std::lock_guard lock(mutex);
      thrown = std::current_exception();
    }
    std::lock_guard lock(mutex);
    done = true;
    ready.notify_one();
  };
  std::jthread reader;
  try {
    reader = std::jthread(read);
  } catch (const std::system_error&) {
    return visit_in_turn(elements, visit);
  }
  // Declared after the reader, so it runs first on the way out: the reader is told to stop
  // before it is joined.
  struct StopReader {
    std::mutex& mutex;
    std::condition_variable& room;
    bool& stop;
    ~StopReader() {
      {
        std::lock_guard lock(mutex);
        stop = true;
      }
      room.notify_one();
    }
  } stop_reader{mutex, room, stop};
  for (;;) {
    velto::Result<BridgeConversation> c;
    {
      std::unique_lock lock(mutex);
      ready.wait(lock, [&] { return done || !queue.empty(); });
      if (queue.empty()) {
        if (thrown) std::rethrow_exception(thrown);
        return velto::Status{};
      }
      c = std::move(queue.front());
      queue.pop_front();
    }
    room.notify_one();
    if (!c) return velto::fail(c.error());
    if (auto r = visit(std::move(*c)); !r) return r;
  }
}

}  // namespace

int64_t json_integer(const Json& obj, std::string_view key) {
  const Json* v = json_member(obj, key);
  if (!v) return 0;
  // The parser keeps non-negative integers unsigned; one past the signed range counts as 0,
  // as does any number written with a fraction or an exponent.
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    return u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(u) : 0;
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  return 0;
}

std::optional<bool> json_bool(const Json& obj, std::string_view key) {
  const Json* v = json_member(obj, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::string> json_value_text(const Json& obj, std::string_view key) {
  const Json* v = json_member(obj, key);
  if (!v) return std::nullopt;
  return velto::json_text(*v);
}

BridgeParticipant read_participant(const Json& p) {
  BridgeParticipant out;
  out.id = json_string(p, "id");
  out.name = json_string(p, "name");
  out.username = json_string(p, "username");
  out.email = json_string(p, "email");
  out.phone = json_string(p, "phone");
  out.avatar_url = json_string(p, "avatarUrl");
  out.profile_url = json_string(p, "profileUrl");
  return out;
}

std::optional<std::string> derived_conversation_name(const std::vector<BridgeParticipant>& participants) {
  std::string name;
  bool taken = false;
  for (const auto& p : participants) {
    const std::optional<std::string>* part = nullptr;
    if (p.name && !p.name->empty()) part = &p.name;
    else if (p.id && !p.id->empty()) part = &p.id;
    if (!part) continue;
    if (taken) name += ", ";
    name += **part;
    taken = true;
  }
  if (!taken) return std::nullopt;
  return name;
}

bool LaterItem::storable() const {
  return conversation_id && !conversation_id->empty() && ts && !ts->empty();
}

bool ActivityItem::storable() const {
  auto ok = [](const std::optional<std::string>& s) { return s && !s->empty(); };
  return ok(id) && ok(workspace_hint) && ok(event_type) && ok(feed_ts) && ok(conversation_id) && ok(message_id);
}

const BridgePlatform* BridgeDocument::find(std::string_view platform) const {
  for (const auto& p : platforms) {
    if (p.platform == platform) return &p;
  }
  return nullptr;
}

namespace {

// The stream over a parsed value; over one it owns (`owner`), each conversation's element
// is given up as it is read: its texts move into the records and its remains are freed.
template <class J>
std::optional<BridgeDocumentStream> stream_over(J& document, std::shared_ptr<Json> owner) {
  J* platforms = json_member(document, "platforms");
  if (!platforms || !platforms->is_object()) return std::nullopt;
  struct Entry {
    BridgePlatform records;
    J* conversations;
  };
  std::vector<Entry> entries;
  try {
    for (auto it = platforms->begin(); it != platforms->end(); ++it) {
      J* convs = json_member(it.value(), "conversations");
      entries.push_back(Entry{read_platform_records(it.key(), it.value()),
                              convs && convs->is_array() ? convs : nullptr});
    }
  } catch (const std::exception&) {
    // Every access above checks its type first; nothing should throw. Should the library
    // do so anyway, what was read so far is kept.
  }
  // Byte order of the keys, whatever order the parsed value keeps them in.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.records.platform < b.records.platform; });
  BridgeDocumentStream out;
  std::vector<J*> arrays;
  for (Entry& e : entries) {
    out.records.platforms.push_back(std::move(e.records));
    arrays.push_back(e.conversations);
  }
  out.conversations = [arrays = std::move(arrays), owner = std::move(owner)](
                          size_t platform, const BridgeDocumentStream::Visit& visit) {
    if (platform >= arrays.size() || !arrays[platform]) return velto::Status{};
    for (J& c : *arrays[platform]) {
      if (!c.is_object()) continue;
      BridgeConversation read;
      try {
        read = read_conversation(c);
      } catch (const std::exception&) {
        return velto::Status{};  // as above: what was read so far is kept
      }
      if constexpr (!std::is_const_v<J>) c = nullptr;
      if (auto r = visit(std::move(read)); !r) return r;
    }
    return velto::Status{};
  };
  return out;
}

}  // namespace

std::optional<BridgeDocumentStream> stream_bridge_document(const Json& document) {
  return stream_over(document, nullptr);
}

std::optional<BridgeDocumentStream> stream_bridge_document(Json&& document) {
  auto owned = std::make_shared<Json>(std::move(document));
  Json& value = *owned;
  return stream_over(value, std::move(owned));
}

std::optional<BridgeDocumentStream> stream_bridge_text(std::string_view document) {
  const std::string_view value = velto::json_value_range(document);
  auto platforms = last_member(value, "platforms");
  if (!platforms || !platforms->starts_with('{')) return std::nullopt;
  // Keyed as the parsed value keys them: sorted, the last of a duplicated key kept.
  std::map<std::string, std::string_view> entries;
  for (velto::JsonMember& m : velto::json_members(*platforms)) entries[std::move(m.key)] = m.value;
  BridgeDocumentStream out;
  std::vector<std::string_view> arrays;
  for (const auto& [key, entry] : entries) {
    std::string_view conversations;
    out.records.platforms.push_back(read_platform_text(key, entry, conversations));
    arrays.push_back(conversations);
  }
  out.conversations = [arrays = std::move(arrays)](size_t platform,
                                                   const BridgeDocumentStream::Visit& visit) -> velto::Status {
    if (platform >= arrays.size()) return velto::Status{};
    const std::vector<std::string_view> elements = velto::json_elements(arrays[platform]);
    if (elements.size() < 2) return visit_in_turn(elements, visit);
    return visit_read_ahead(elements, visit);
  };
  return out;
}

BridgeDocument collect_bridge_document(const BridgeDocumentStream& stream) {
  BridgeDocument out = stream.records;
  for (size_t i = 0; i < out.platforms.size(); ++i) {
    (void)stream.conversations(i, [&](BridgeConversation&& c) {
      out.platforms[i].conversations.push_back(std::move(c));
      return velto::Status{};
    });
  }
  return out;
}

std::optional<BridgeDocument> read_bridge_document(const Json& document) {
  auto stream = stream_bridge_document(document);
  if (!stream) return std::nullopt;
  return collect_bridge_document(*stream);
}

}  // namespace local_state
