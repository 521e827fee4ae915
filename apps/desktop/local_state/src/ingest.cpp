#include "local_state/ingest.h"

#include <algorithm>
#include <deque>
#include <unordered_set>
#include <vector>

#include "local_state/conversations.h"
#include "local_state/identity.h"
#include "local_state/ingest_accounts.h"
#include "local_state/people.h"
#include "local_state/repairs.h"
#include "local_state/row_reading.h"
#include "local_state/slack_ingest.h"
#include "local_state/upserts.h"

namespace local_state {

using velto::fail;
using velto::Result;

namespace {

// Groups the pass's writes into one transaction for speed while keeping the pass's own
// failure rule: whatever was written before a failure stays, so the end always commits.
class WriteBatch {
 public:
  explicit WriteBatch(velto::Db& db) : db_(db) {
    if (!db_.in_transaction()) open_ = db_.exec("BEGIN IMMEDIATE").has_value();
  }
  ~WriteBatch() { (void)finish(); }
  velto::Status finish() {
    if (!open_) return {};
    open_ = false;
    if (!db_.in_transaction()) return {};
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
  size_t operator()(const ConversationKey& k) const {
    return std::hash<std::string>()(k.first) * 31 + std::hash<std::string>()(k.second);
  }
};

// A key's hasher taken one part further. Each part goes in with its length, so that parts
// cannot run together; a message's key goes on from its conversation's.
SipHasher13 with_part(SipHasher13 key, std::string_view part) {
  key.write_u64_le(part.size()).write(part);
  return key;
}

// The distinct keys among those a pass writes, for its counts: a delivery can carry a
// conversation or a message twice, and each is one row. A key is kept as its 64-bit hash, so
// a large delivery costs 8 bytes a message; two keys would have to share it to count as one.
class DistinctKeys {
 public:
  void add(const SipHasher13& key) { hashes_.push_back(key.finish()); }
  uint64_t count() {
    std::sort(hashes_.begin(), hashes_.end());
    hashes_.erase(std::unique(hashes_.begin(), hashes_.end()), hashes_.end());
    return hashes_.size();
  }

 private:
  std::vector<uint64_t> hashes_;
};

struct WrittenKeys {
  DistinctKeys conversations, messages;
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
  velto::Stmt exists, conversation, message, raw, sender;
};

Result<Statements> prepare_statements(velto::Db& db) {
  Statements s;
  auto exists = db.prepare("SELECT EXISTS (SELECT 1 FROM conversations WHERE platform = ?1 AND conversation_id = ?2)");
  auto conversation = prepare_conversation_upsert(db, UpsertRules::kBridgeDocument);
  if (!conversation) return fail("Failed to upsert conversation: " + conversation.error());
  auto message = prepare_message_upsert(db, UpsertRules::kBridgeDocument);
  if (!message) return fail("Failed to upsert message: " + message.error());
  auto raw = prepare_raw_upsert(db);
  if (!raw) return fail("Failed to upsert message_raw: " + raw.error());
  if (exists) s.exists = std::move(*exists);
  auto sender = db.prepare(
      "SELECT sender_id FROM messages WHERE platform = ?1 AND conversation_id = ?2 AND message_id = ?3");
  if (sender) s.sender = std::move(*sender);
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
  return row && *row && s.exists.int64(0) != 0;
}

// The handles whose names the pass can have opened or made learnable: the participants it
// wrote and the senders of its messages, which the name repairs then cover.
using HandleIds = std::unordered_set<std::string>;

// A message delivered without a sender keeps the stored one, whose name may have changed.
void add_stored_sender(Statements& s, const std::string& platform, const std::string& id,
                       const std::string& message_id, HandleIds& handles) {
  if (!s.sender.handle()) return;
  s.sender.reset();
  s.sender.bind_all(platform, id, message_id);
  if (s.sender.step().value_or(false)) {
    if (auto sender = s.sender.opt_text(0)) handles.insert(platform + ":" + *sender);
  }
  s.sender.reset();
}

velto::Status write_conversation(ConversationRepairs& repairs, Statements& s, const std::string& platform,
                                 const BridgeConversation& c, HandleIds& handles, WrittenKeys& written) {
  const std::string& id = *c.conversation_id;
  if (!(c.partial_hydration && stored(s, platform, id))) {
    if (auto r = upsert_conversation(s.conversation, platform, c, std::string(c.kind())); !r)
      return fail("Failed to upsert conversation " + id + ": " + r.error());
  }
  const SipHasher13 key = with_part(with_part(SipHasher13(), platform), id);
  written.conversations.add(key);
  if (c.messages) {
    uint64_t k = 0;
    for (const BridgeMessage& m : *c.messages) {
      std::string message_id = m.id && !m.id->empty() ? *m.id : fallback_message_id(m, k);
      ++k;
      if (auto r = upsert_message(s.message, platform, id, message_id, c.account_id, m); !r)
        return fail("Failed to upsert message: " + r.error());
      written.messages.add(with_part(key, message_id));
      if (m.sender_id)
        handles.insert(platform + ":" + *m.sender_id);
      else
        add_stored_sender(s, platform, id, message_id, handles);
      if (m.raw_json) {
        if (auto r = upsert_raw(s.raw, platform, id, message_id, *m.raw_json); !r)
          return fail("Failed to upsert message_raw: " + r.error());
      }
    }
  }
  if (auto r = repairs.recency(platform, id); !r) return fail(r.error());
  return {};
}

// What the steps after the conversation step read of an admitted conversation; its messages
// and the rest are dropped once written, so a large delivery is never held whole.
BridgeConversation people_part(BridgeConversation&& c) {
  BridgeConversation out;
  out.conversation_id = std::move(c.conversation_id);
  out.account_id = std::move(c.account_id);
  out.conversation_type = std::move(c.conversation_type);
  out.participants = std::move(c.participants);
  return out;
}

// The conversation step; fills the counts (of distinct rows written) and the list of
// admitted conversations, whose records `kept` holds.
velto::Status ingest_conversations(velto::Db& db, const BridgeDocumentStream& doc, IngestCounts& counts,
                                   std::deque<BridgeConversation>& kept, std::vector<PeopleSource>& admitted,
                                   HandleIds& handles) {
  auto excluded_set = excluded_conversation_keys(db);
  if (!excluded_set) return fail(excluded_set.error());
  std::unordered_set<ConversationKey, PairHash> excluded(excluded_set->begin(), excluded_set->end());
  auto accounts = source_accounts(db);
  if (!accounts) return fail(accounts.error());

  std::optional<Statements> statements;
  ConversationRepairs repairs(db);
  WrittenKeys written;
  for (size_t i = 0; i < doc.records.platforms.size(); ++i) {
    const BridgePlatform& p = doc.records.platforms[i];
    auto visited = doc.conversations(i, [&](BridgeConversation&& c) -> velto::Status {
      if (!c.has_id()) return {};
      if (excluded.contains(ConversationKey(p.platform, *c.conversation_id))) return {};
      if (c.account_id && !accounts->contains(*c.account_id)) return {};
      if (!statements) {
        auto s = prepare_statements(db);
        if (!s) return fail(s.error());
        statements = std::move(*s);
      }
      if (auto r = write_conversation(repairs, *statements, p.platform, c, handles, written); !r) return r;
      if (c.participants) {
        for (const BridgeParticipant& who : *c.participants) {
          if (auto h = participant_handle_id(p.platform, who)) handles.insert(std::move(*h));
        }
      }
      kept.push_back(people_part(std::move(c)));
      admitted.push_back(PeopleSource{p.platform, &kept.back()});
      return {};
    });
    if (!visited) return visited;
  }
  counts.conversations = written.conversations.count();
  counts.messages = written.messages.count();
  return {};
}

}  // namespace

std::string fallback_message_id(const BridgeMessage& m, uint64_t position) {
  SipHasher13 h;
  h.write(m.sender_id.value_or("")).write_u8(0xFF);
  h.write(m.timestamp.value_or("")).write_u8(0xFF);
  h.write(m.text.value_or("")).write_u8(0xFF);
  h.write_u64_le(position);
  return "fallback:" + hex_u64(h.finish());
}

Result<IngestCounts> ingest_velto_json(velto::Db& db, const velto::Json& document, NameRepairs names) {
  auto stream = stream_bridge_document(document);
  if (!stream) return IngestCounts{};
  return ingest_bridge_document(db, *stream, names);
}

Result<IngestCounts> ingest_velto_json(velto::Db& db, velto::Json&& document, NameRepairs names) {
  auto stream = stream_bridge_document(std::move(document));
  if (!stream) return IngestCounts{};
  return ingest_bridge_document(db, *stream, names);
}

Result<IngestCounts> ingest_bridge_document(velto::Db& db, const BridgeDocumentStream& stream, NameRepairs names) {
  IngestCounts counts;
  const BridgeDocument* doc = &stream.records;

  ingest_accounts(db, *doc);
  // Steps with a transaction of their own (Slack activity) belong here, before the batch.
  if (const BridgePlatform* slack = doc->find("slack")) ingest_slack_later_and_activity(db, *slack);

  WriteBatch batch(db);
  std::deque<BridgeConversation> kept;
  std::vector<PeopleSource> admitted;
  HandleIds handles;
  if (auto r = ingest_conversations(db, stream, counts, kept, admitted, handles); !r) {
    // What was written stays, possibly without its recency repair (a partial delivery leaves
    // its conversation row, and so its time of writing, as stored).
    forget_last_repairs(db);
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
  auto people = ingest_people(db, admitted);
  if (!people) return fail(people.error());
  counts.handles = people->handles;
  counts.people_created = people->people_created;

  if (names == NameRepairs::kWholeStore) {
    (void)repair_opaque_person_names(db);
    (void)repair_people_names_from_messages(db);
  } else {
    // The store's names were repaired before the pass (by the opening, the desktop or the
    // previous pass), so what is left to mend comes from what it wrote.
    const std::vector<std::string> written(handles.begin(), handles.end());
    (void)repair_opaque_person_names(db, written);
    (void)repair_people_names_from_messages(db, written);
  }
  // What the pass wrote is repaired above; the queue of its rows goes with this transaction.
  // Failed, the rows stay queued for the next opening.
  (void)repair_written_rows(db);
  if (auto r = batch.finish(); !r) return fail(r.error());
  return counts;
}

Result<std::set<std::string>> known_message_ids(velto::Db& db, const std::string& platform) {
  auto st = db.prepare("SELECT message_id FROM messages WHERE platform = ?1");
  if (!st) return fail("prepare known ids: " + st.error());
  st->bind(1, platform);
  return collect_rows<std::set<std::string>>(*st, "query known ids: ", "collect known ids: ", first_text);
}

}  // namespace local_state
