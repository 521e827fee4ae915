#include "local_state/people_queries.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_set>

#include "local_state/row_reading.h"
#include "velto/json_writer.h"

namespace local_state {

using velto::fail;
using velto::Json;
using velto::Result;

namespace {

// A column that must hold text (or NULL when nullable), read in place; the strict read's
// error otherwise.
velto::Status check_text(const velto::Stmt& r, int i, bool nullable, std::string& err) {
  const int type = r.column_type(i);
  if (type == SQLITE_TEXT || (nullable && type == SQLITE_NULL)) return {};
  std::string strict;
  if (nullable) {
    if (auto v = r.get_opt_text(i); !v) strict = v.error();
  } else if (auto v = r.get_text(i); !v) {
    strict = v.error();
  }
  if (err.empty()) err = strict.empty() ? "unreadable text" : strict;
  return fail(err);
}

// A column that must hold text, in place; false with the strict read's error otherwise.
bool read_text(const velto::Stmt& r, int i, std::string_view& out, std::string& err) {
  const auto c = r.cell(i);
  if (c.type == SQLITE_TEXT) {
    out = c.text;
    return true;
  }
  (void)check_text(r, i, false, err);
  return false;
}

// A column that must hold text or NULL, in place; false with the strict read's error otherwise.
bool read_opt_text(const velto::Stmt& r, int i, std::optional<std::string_view>& out, std::string& err) {
  const auto c = r.cell(i);
  if (c.type == SQLITE_TEXT || c.type == SQLITE_NULL) {
    out = c.type == SQLITE_TEXT ? std::optional(c.text) : std::nullopt;
    return true;
  }
  (void)check_text(r, i, true, err);
  return false;
}

// A column read as text whatever it holds, as SQLite converts it, in place.
std::string_view any_text(const velto::Stmt& r, int i) {
  const auto c = r.cell(i);
  return c.type == SQLITE_TEXT ? c.text : r.text_view(i);
}

// The conversations the user excluded from the people list.
constexpr std::string_view kExcludedConversations =
    "SELECT platform, conversation_id FROM conversation_status WHERE status = 'excluded'";

// The rows of a bound statement, each handed to take: a failure to start is the query's,
// any later one the collection's.
template <class Take>
velto::Status each_row(velto::Stmt& st, Take take) {
  for (bool first = true;; first = false) {
    auto row = st.step();
    if (!row) return fail((first ? "query: " : "collect: ") + row.error());
    if (!*row) return {};
    if (auto r = take(st); !r) return fail("collect: " + r.error());
  }
}

// Runs one read: prepared, bound to the person when one is given, each row handed to take.
template <class Take>
velto::Status read_rows(velto::Db& db, std::string_view sql, const std::string* person_id, Take take) {
  auto st = db.prepare(sql);
  if (!st) return fail("prepare: " + st.error());
  if (person_id) st->bind(1, *person_id);
  return each_row(*st, take);
}

// A person's reads share one snapshot and one lock: each statement outside a transaction
// takes and drops the file's lock, which costs more than its row. Nothing is written in it,
// so its rollback at the end is its close.
std::optional<velto::Transaction> read_snapshot(velto::Db& db) {
  if (db.in_transaction()) return std::nullopt;
  auto t = velto::Transaction::begin(db);
  if (!t) return std::nullopt;
  return std::move(*t);
}

// Texts of one read kept in large blocks, so that a row's keys cost no allocation each. The
// blocks can be handed on whole, to a list whose views point into them.
class Arena {
 public:
  std::string_view copy(std::string_view s) {
    if (s.size() > left_) {
      const size_t n = std::max<size_t>(size_t{1} << 16, s.size());
      blocks_.push_back(std::make_unique<char[]>(n));
      at_ = blocks_.back().get();
      left_ = n;
    }
    if (!s.empty()) std::memcpy(at_, s.data(), s.size());
    std::string_view out(at_, s.size());
    at_ += s.size();
    left_ -= s.size();
    return out;
  }
  std::optional<std::string_view> copy(const velto::Stmt& r, int i) {
    if (r.is_null(i)) return std::nullopt;
    return copy(r.text_view(i));
  }
  // Every block, for the receiver to keep; the arena is left empty.
  std::vector<std::unique_ptr<char[]>> release() {
    at_ = nullptr;
    left_ = 0;
    return std::move(blocks_);
  }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* at_ = nullptr;
  size_t left_ = 0;
};

size_t text_hash(std::string_view a) { return std::hash<std::string_view>()(a); }
size_t pair_hash(std::string_view a, std::string_view b) { return text_hash(a) * 1000003u ^ text_hash(b); }

// Open addressing from a hash to the index of an entry held elsewhere; the caller tells
// whether an entry is the one looked for.
class FlatIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  template <class Same>
  uint32_t find(size_t hash, Same same) const {
    if (slots_.empty()) return kNone;
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.value == kNone) return kNone;
      if (s.hash == static_cast<uint32_t>(hash) && same(s.value)) return s.value;
    }
  }
  // The key must not be present yet.
  void insert(size_t hash, uint32_t value) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    place(hash, value);
    ++count_;
  }

 private:
  struct Slot {
    uint32_t hash = 0;
    uint32_t value = kNone;
  };
  void place(size_t hash, uint32_t value) {
    size_t i = hash & mask_;
    while (slots_[i].value != kNone) i = (i + 1) & mask_;
    slots_[i] = Slot{static_cast<uint32_t>(hash), value};
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(64, old.size() * 2), Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.value != kNone) place(s.hash, s.value);  // the low bits are all a slot needs
    }
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0, count_ = 0;
};

// The conversations the user excluded from the people list, read once: they are few (a
// user's choice each), so a read of many memberships tests them here rather than looking
// each up. Only a text key equals a conversation's, as in the statements that test one.
class ExcludedConversations {
 public:
  velto::Status read(velto::Db& db) {
    return read_rows(db, kExcludedConversations, nullptr, [&](const velto::Stmt& r) -> velto::Status {
      const auto platform = r.cell(0), id = r.cell(1);
      if (platform.type != SQLITE_TEXT || id.type != SQLITE_TEXT) return {};
      index_.insert(pair_hash(platform.text, id.text), static_cast<uint32_t>(rows_.size()));
      rows_.emplace_back(platform.text, id.text);
      return {};
    });
  }
  bool contains(std::string_view platform, std::string_view id, size_t hash) const {
    return !rows_.empty() && index_.find(hash, [&](uint32_t i) {
      return rows_[i].first == platform && rows_[i].second == id;
    }) != FlatIndex::kNone;
  }
  bool contains(std::string_view platform, std::string_view id) const {
    return !rows_.empty() && contains(platform, id, pair_hash(platform, id));
  }

 private:
  std::vector<std::pair<std::string, std::string>> rows_;
  FlatIndex index_;
};

// The list's order, and the order of a person's conversations.
struct OrderKey {
  bool known = false, named = false;
  std::optional<std::string_view> latest_at;  // none: no conversation, or an untimed one
  int64_t handle_count = 0;
  std::string_view id;
};

bool before_in_list(const OrderKey& a, const OrderKey& b) {
  if (a.known != b.known) return a.known;
  if (a.named != b.named) return a.named;
  const auto &la = a.latest_at, &lb = b.latest_at;
  if (la != lb) return la.has_value() && (!lb || *la > *lb);
  if (a.handle_count != b.handle_count) return a.handle_count > b.handle_count;
  return a.id < b.id;
}

struct Conv {
  std::string platform, id;
  std::optional<std::string> name, text, at;
};

// More recent first; no time last; ties by platform and id so that every read agrees.
template <class C>
bool more_recent(const C& a, const C& b) {
  if (a.at != b.at) {
    if (!a.at || !b.at) return a.at.has_value();
    return *a.at > *b.at;
  }
  if (a.platform != b.platform) return a.platform < b.platform;
  return a.id < b.id;
}

// Keeps the three most recent; a conversation reached twice counts twice.
void keep_latest(std::vector<Conv>& latest, Conv&& c) {
  auto at = std::upper_bound(latest.begin(), latest.end(), c, more_recent<Conv>);
  if (at - latest.begin() < 3) {
    latest.insert(at, std::move(c));
    if (latest.size() > 3) latest.pop_back();
  }
}

// Platforms joined by "," in the order given, each once.
template <class Platforms>
void join_platforms(const Platforms& platforms, std::string& out) {
  out.clear();
  for (size_t i = 0; i < platforms.size(); ++i) {
    bool seen = false;
    for (size_t j = 0; j < i && !seen; ++j) seen = platforms[j] == platforms[i];
    if (seen) continue;
    if (i > 0) out += ',';
    out += platforms[i];
  }
}

}  // namespace

// The list's parts, for the reads below that fill it.
struct PeopleListParts {
  using Conversation = PeopleList::Conversation;
  using Entry = PeopleList::Entry;
  static std::vector<std::unique_ptr<char[]>>& blocks(PeopleList& l) { return l.blocks_; }
  static std::vector<Conversation>& conversations(PeopleList& l) { return l.conversations_; }
  static std::vector<Entry>& entries(PeopleList& l) { return l.entries_; }
};

namespace {

using ListConversation = PeopleListParts::Conversation;
using ListEntry = PeopleListParts::Entry;

// The entries from `from` on reduced to the first n of them in the list's order.
void sort_tail(PeopleList& list, size_t from, size_t n) {
  auto& entries = PeopleListParts::entries(list);
  const auto& conversations = PeopleListParts::conversations(list);
  auto key = [&](const ListEntry& e) {
    return OrderKey{e.contact_record_id || e.designation == "contact" || e.designation == "important",
                    e.display_name.has_value(), e.latest_count ? conversations[e.latest[0]].at : std::nullopt,
                    e.handle_count, e.id};
  };
  n = std::min(n, entries.size() - from);
  std::partial_sort(entries.begin() + from, entries.begin() + from + n, entries.end(),
                    [&](const ListEntry& a, const ListEntry& b) { return before_in_list(key(a), key(b)); });
  entries.resize(from + n);
}

// Open addressing from a text to a number, with each key's text in a buffer of the map's
// own: a lookup touches its slot and the key's bytes, nothing else. The map of a large read
// outgrows the processor's cache, so a caller with many keys at hand fetches the slots of
// those ahead (prefetch) while it looks up the current one.
class TextMap {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  void reserve(size_t n, size_t text_bytes) {
    size_t want = 64;
    while (want < 2 * n) want *= 2;
    if (want > slots_.size()) rehash(want);
    texts_.reserve(text_bytes);
  }
  // hash: text_hash(key).
  uint32_t find(std::string_view key, size_t hash) const {
    if (slots_.empty()) return kNone;
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.value == kNone) return kNone;
      if (s.hash == static_cast<uint32_t>(hash) && text_of(s) == key) return s.value;
    }
  }
  // False, keeping the first, when the key is there already.
  bool insert(std::string_view key, size_t hash, uint32_t value) {
    if ((count_ + 1) * 2 > slots_.size()) rehash(std::max<size_t>(64, slots_.size() * 2));
    size_t i = hash & mask_;
    for (; slots_[i].value != kNone; i = (i + 1) & mask_) {
      if (slots_[i].hash == static_cast<uint32_t>(hash) && text_of(slots_[i]) == key) return false;
    }
    slots_[i] = Slot{static_cast<uint32_t>(hash), value, static_cast<uint32_t>(texts_.size()),
                     static_cast<uint32_t>(key.size())};
    texts_.append(key);
    ++count_;
    return true;
  }
  // The first slot of a key, and then the text it names, brought into the cache.
  void prefetch(size_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & mask_]);
  }
  void prefetch_text(size_t hash) const {
    if (slots_.empty()) return;
    const Slot& s = slots_[hash & mask_];
    if (s.value != kNone) __builtin_prefetch(texts_.data() + s.at);
  }

 private:
  struct Slot {
    uint32_t hash = 0;
    uint32_t value = kNone;
    uint32_t at = 0, size = 0;
  };
  std::string_view text_of(const Slot& s) const { return std::string_view(texts_).substr(s.at, s.size); }
  void rehash(size_t size) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    for (const Slot& s : old) {
      if (s.value == kNone) continue;
      size_t i = s.hash & mask_;  // the low bits are all a slot needs
      while (slots_[i].value != kNone) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }
  std::vector<Slot> slots_;
  std::string texts_;
  size_t mask_ = 0, count_ = 0;
};

// Keys gathered while rows are read, each with its hash, to be looked up afterwards with
// the slots of those ahead fetched early.
class KeyBatch {
 public:
  void add(std::string_view key) {
    keys_.push_back(Key{text_hash(key), static_cast<uint32_t>(texts_.size()), static_cast<uint32_t>(key.size())});
    texts_.append(key);
  }
  size_t size() const { return keys_.size(); }
  std::string_view key(size_t i) const { return std::string_view(texts_).substr(keys_[i].at, keys_[i].size); }
  size_t hash(size_t i) const { return keys_[i].hash; }
  // Calls each(i) in order, with the slots for keys a little further on fetched meanwhile.
  template <class Each>
  void each(const TextMap& map, Each each) const {
    constexpr size_t kAhead = 16;
    const size_t n = keys_.size();
    for (size_t i = 0; i < std::min(n, kAhead); ++i) map.prefetch(keys_[i].hash);
    for (size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) map.prefetch(keys_[i + kAhead].hash);
      if (i + kAhead / 2 < n) map.prefetch_text(keys_[i + kAhead / 2].hash);
      each(i);
    }
  }

 private:
  struct Key {
    size_t hash;
    uint32_t at, size;
  };
  std::vector<Key> keys_;
  std::string texts_;
};

// The whole store read table by table and joined here: one pass over each table with flat
// hashed lookups over texts kept in an arena, which the list then keeps.
Result<PeopleList> list_by_tables(velto::Db& db, bool visible_only, int64_t limit) {
  struct Person {
    std::string_view id;
    std::optional<std::string_view> display_name, designation, platforms;
    std::optional<int64_t> record;
    bool known = false;
    uint32_t handles = 0;
  };
  // Apart from the rest, as the memberships update them in no order: small enough to stay
  // in the processor's cache.
  struct Latest {
    std::array<uint32_t, 3> conversations{};  // most recent first
    uint8_t count = 0;
  };
  Arena arena;
  std::vector<Person> people;
  TextMap person_index;
  // Sized once: growing the largest working tables copies them and touches twice their memory.
  auto count = [&](std::string_view sql) -> size_t {
    auto n = db.prepare(sql);
    if (!n || !n->step().value_or(false)) return 0;
    return static_cast<size_t>(std::max<int64_t>(n->int64(0), 0));
  };
  const size_t people_count = count("SELECT COUNT(*) FROM people");
  people.reserve(people_count);
  person_index.reserve(people_count, people_count * 16);
  auto read_people = read_rows(db, "SELECT id, display_name, contact_record_id, designation FROM people", nullptr,
                               [&](const velto::Stmt& r) -> velto::Status {
                                 std::string err;
                                 std::string_view id;
                                 std::optional<std::string_view> name, designation;
                                 if (!read_text(r, 0, id, err) || !read_opt_text(r, 1, name, err) ||
                                     !read_opt_text(r, 3, designation, err))
                                   return fail(err);
                                 Person p;
                                 take_column(r.get_opt_int64(2), p.record, err);
                                 if (!err.empty()) return fail(err);
                                 p.id = arena.copy(id);
                                 if (name) p.display_name = arena.copy(*name);
                                 if (designation) p.designation = arena.copy(*designation);
                                 p.known = p.record || p.designation == "contact" || p.designation == "important";
                                 people.push_back(p);
                                 return {};
                               });
  if (!read_people) return fail(read_people.error());
  {
    // Indexed after the read, with the slots of those ahead fetched early.
    std::vector<size_t> hashes(people.size());
    for (size_t i = 0; i < people.size(); ++i) hashes[i] = text_hash(people[i].id);
    constexpr size_t kAhead = 16;
    for (size_t i = 0; i < people.size(); ++i) {
      if (i + kAhead < people.size()) person_index.prefetch(hashes[i + kAhead]);
      (void)person_index.insert(people[i].id, hashes[i], static_cast<uint32_t>(i));
    }
  }

  // Each handle's owner. The handles come grouped by person, as the covering index holds
  // them, so each person is looked up once; a person's platforms are listed in the order
  // the handles were stored.
  TextMap handle_owner;
  const size_t handle_count = count("SELECT COUNT(*) FROM person_handles");
  handle_owner.reserve(handle_count, handle_count * 20);
  std::vector<std::string_view> platform_names;
  FlatIndex platform_index;
  // Platforms are few: a look along the names costs less than hashing, while they stay few.
  auto platform_of = [&](std::string_view platform) -> uint32_t {
    constexpr size_t kFew = 16;
    if (platform_names.size() <= kFew) {
      for (uint32_t i = 0; i < platform_names.size(); ++i) {
        if (platform_names[i] == platform) return i;
      }
    } else if (uint32_t i = platform_index.find(text_hash(platform),
                                                [&](uint32_t i) { return platform_names[i] == platform; });
               i != FlatIndex::kNone) {
      return i;
    }
    const auto i = static_cast<uint32_t>(platform_names.size());
    platform_names.push_back(arena.copy(platform));
    if (platform_names.size() == kFew + 1) {
      for (uint32_t j = 0; j < platform_names.size(); ++j) platform_index.insert(text_hash(platform_names[j]), j);
    } else if (platform_names.size() > kFew + 1) {
      platform_index.insert(text_hash(platform), i);
    }
    return i;
  };
  // The rows as read, each person's in a run; the people and handles are looked up after
  // the read, in batches.
  KeyBatch run_people, handle_ids;
  std::vector<uint32_t> run_start;
  std::vector<std::pair<int64_t, uint32_t>> handle_rows;  // rowid, platform
  std::string run_person;
  auto read_handles = read_rows(
      db, "SELECT id, person_id, platform, rowid FROM person_handles ORDER BY person_id", nullptr,
      [&](const velto::Stmt& r) -> velto::Status {
        std::string err;
        std::string_view id, person, platform;
        if (!read_text(r, 0, id, err) || !read_text(r, 1, person, err) || !read_text(r, 2, platform, err))
          return fail(err);
        if (run_start.empty() || person != run_person) {
          run_person.assign(person);
          run_people.add(person);
          run_start.push_back(static_cast<uint32_t>(handle_rows.size()));
        }
        handle_ids.add(id);
        handle_rows.emplace_back(r.int64(3), platform_of(platform));
        return {};
      });
  if (!read_handles) return fail(read_handles.error());
  run_start.push_back(static_cast<uint32_t>(handle_rows.size()));
  std::vector<uint32_t> run_owner(run_people.size());
  run_people.each(person_index, [&](size_t i) { run_owner[i] = person_index.find(run_people.key(i), run_people.hash(i)); });
  {
    size_t run = 0;
    handle_ids.each(handle_owner, [&](size_t h) {
      while (h >= run_start[run + 1]) ++run;
      const uint32_t owner = run_owner[run];
      if (owner == TextMap::kNone) return;
      (void)handle_owner.insert(handle_ids.key(h), handle_ids.hash(h), owner);
      people[owner].handles += 1;
    });
  }
  // Each person's platforms, in the order the handles were stored.
  std::vector<std::pair<int64_t, uint32_t>> run;
  std::vector<std::string_view> run_platforms;
  std::string joined;
  for (size_t i = 0; i + 1 < run_start.size(); ++i) {
    if (run_owner[i] == TextMap::kNone) continue;
    run.assign(handle_rows.begin() + run_start[i], handle_rows.begin() + run_start[i + 1]);
    if (!std::is_sorted(run.begin(), run.end())) std::sort(run.begin(), run.end());
    run_platforms.clear();
    for (const auto& [rowid, platform] : run) run_platforms.push_back(platform_names[platform]);
    join_platforms(run_platforms, joined);
    people[run_owner[i]].platforms = arena.copy(joined);
  }

  ExcludedConversations excluded;
  if (auto r = excluded.read(db); !r) return fail(r.error());

  std::vector<ListConversation> convs;
  FlatIndex conv_index;
  auto read_convs = read_rows(
      db, "SELECT platform, conversation_id, name, last_message_text, last_activity_at FROM conversations", nullptr,
      [&](const velto::Stmt& r) -> velto::Status {
        std::string err;
        std::string_view platform, id;
        std::optional<std::string_view> texts[3];
        if (!read_text(r, 0, platform, err) || !read_text(r, 1, id, err)) return fail(err);
        for (int i = 0; i < 3; ++i) {
          if (!read_opt_text(r, 2 + i, texts[i], err)) return fail(err);
        }
        const size_t h = pair_hash(platform, id);
        if (excluded.contains(platform, id, h)) return {};
        ListConversation c;
        c.platform = arena.copy(platform);
        c.id = arena.copy(id);
        std::optional<std::string_view>* fields[3] = {&c.name, &c.text, &c.at};
        for (int i = 0; i < 3; ++i) {
          if (texts[i]) *fields[i] = arena.copy(*texts[i]);
        }
        conv_index.insert(h, static_cast<uint32_t>(convs.size()));
        convs.push_back(c);
        return {};
      });
  if (!read_convs) return fail(read_convs.error());

  // Each conversation's place in time, most recent first, equal times sharing one and the
  // untimed last: the orders below then compare numbers where they compared texts.
  constexpr uint32_t kUntimed = UINT32_MAX;
  std::vector<uint32_t> conv_rank(convs.size(), kUntimed);
  {
    std::vector<uint32_t> by_time;
    by_time.reserve(convs.size());
    for (uint32_t i = 0; i < convs.size(); ++i) {
      if (convs[i].at) by_time.push_back(i);
    }
    std::sort(by_time.begin(), by_time.end(), [&](uint32_t a, uint32_t b) { return *convs[a].at > *convs[b].at; });
    uint32_t rank = 0;
    for (size_t i = 0; i < by_time.size(); ++i) {
      if (i > 0 && *convs[by_time[i]].at != *convs[by_time[i - 1]].at) ++rank;
      conv_rank[by_time[i]] = rank;
    }
  }
  auto conv_before = [&](uint32_t a, uint32_t b) {
    if (conv_rank[a] != conv_rank[b]) return conv_rank[a] < conv_rank[b];
    const ListConversation &x = convs[a], &y = convs[b];
    if (x.platform != y.platform) return x.platform < y.platform;
    return x.id < y.id;
  };
  // The memberships come grouped by conversation, as its key's index holds them, so each
  // conversation is looked up once. Their handles are looked up after the read, in a batch.
  // A conversation in which the person holds two handles counts twice, as two memberships.
  KeyBatch member_handles;
  std::vector<uint32_t> member_conversation;
  std::string member_platform, member_id;
  bool member_started = false;
  uint32_t ci = FlatIndex::kNone;
  auto read_members = read_rows(
      db, "SELECT platform, conversation_id, handle_id FROM conversation_participants ORDER BY platform, conversation_id",
      nullptr, [&](const velto::Stmt& r) -> velto::Status {
        const std::string_view platform = any_text(r, 0), id = any_text(r, 1);
        if (!member_started || platform != member_platform || id != member_id) {
          member_started = true;
          member_platform.assign(platform);
          member_id.assign(id);
          ci = conv_index.find(pair_hash(platform, id), [&](uint32_t i) {
            return convs[i].platform == platform && convs[i].id == id;
          });
        }
        if (ci == FlatIndex::kNone) return {};
        member_handles.add(any_text(r, 2));
        member_conversation.push_back(ci);
        return {};
      });
  if (!read_members) return fail(read_members.error());
  std::vector<Latest> latest(people.size());
  member_handles.each(handle_owner, [&](size_t m) {
    const uint32_t person = handle_owner.find(member_handles.key(m), member_handles.hash(m));
    if (person == TextMap::kNone) return;
    const uint32_t c = member_conversation[m];
    Latest& l = latest[person];
    auto end = l.conversations.begin() + l.count;
    auto at = std::upper_bound(l.conversations.begin(), end, c, conv_before);
    if (at - l.conversations.begin() < 3) {
      std::move_backward(at, std::min(end, l.conversations.end() - 1), std::min(end + 1, l.conversations.end()));
      *at = c;
      if (l.count < 3) ++l.count;
    }
  });

  // The list's order packed in one number where it can be: known, named, latest time, then
  // more handles; the exact handle count and the id break what is left.
  struct Ranked {
    uint64_t major;
    uint32_t handles, person;
  };
  std::vector<Ranked> order;
  order.reserve(people.size());
  constexpr uint32_t kHandleBits = 30, kHandleMax = (uint32_t{1} << kHandleBits) - 1;
  for (uint32_t i = 0; i < people.size(); ++i) {
    const Person& p = people[i];
    const Latest& l = latest[i];
    if (visible_only && !p.known && l.count == 0) continue;
    const uint64_t at = l.count ? conv_rank[l.conversations[0]] : kUntimed;
    const uint64_t major = (uint64_t{!p.known} << 63) | (uint64_t{!p.display_name.has_value()} << 62) |
                           (at << kHandleBits) | (kHandleMax - std::min(p.handles, kHandleMax));
    order.push_back(Ranked{major, p.handles, i});
  }
  const size_t keep = std::min(order.size(), static_cast<size_t>(std::max<int64_t>(limit, 0)));
  auto before = [&](const Ranked& a, const Ranked& b) {
    if (a.major != b.major) return a.major < b.major;
    if (a.handles != b.handles) return a.handles > b.handles;
    return people[a.person].id < people[b.person].id;
  };
  // A heap sort of most of the list costs more than sorting all of it.
  if (keep * 4 >= order.size()) std::sort(order.begin(), order.end(), before);
  else std::partial_sort(order.begin(), order.begin() + keep, order.end(), before);

  // The entries are views of what was read: nothing is copied again.
  PeopleList out;
  auto& entries = PeopleListParts::entries(out);
  entries.reserve(keep);
  for (size_t k = 0; k < keep; ++k) {
    const Person& p = people[order[k].person];
    const Latest& l = latest[order[k].person];
    entries.push_back(
        ListEntry{p.id, p.display_name, p.platforms, p.designation, p.handles, p.record, l.conversations, l.count});
  }
  PeopleListParts::conversations(out) = std::move(convs);
  PeopleListParts::blocks(out) = arena.release();
  return out;
}

constexpr std::string_view kKnown =
    "(p.contact_record_id IS NOT NULL OR p.designation IN ('contact','important'))";

// The entries of many people past their own rows, read in one statement: each person's
// handles with every stored conversation each is in, one row per membership and one for a
// handle in none. The people are given by id, so that their own rows are not read again;
// an id that JSON text cannot carry unchanged (a NUL byte, invalid UTF-8) goes by its rowid.
class EntryReader {
 public:
  static Result<EntryReader> open(velto::Db& db) {
    // The people in the order given, each with its place in the list (j.key).
    auto st = db.prepare(
        "SELECT j.key, h.rowid, h.id, h.platform, c.platform, c.conversation_id, c.name, c.last_message_text, "
        "c.last_activity_at FROM json_each(?1) j LEFT JOIN person_handles h ON h.person_id = CASE j.type WHEN "
        "'integer' THEN (SELECT id FROM people WHERE rowid = j.atom) ELSE j.value END LEFT JOIN "
        "conversation_participants cp ON cp.handle_id = h.id LEFT JOIN conversations c ON c.platform = cp.platform "
        "AND c.conversation_id = cp.conversation_id");
    if (!st) return fail("prepare: " + st.error());
    EntryReader r;
    r.st_ = std::move(*st);
    if (auto excluded = r.excluded_.read(db); !excluded) return fail(excluded.error());
    return r;
  }

  // Fills the handles, platforms, latest conversation and previews of the list's entries from
  // `from` on, whose own columns are read, each with its rowid. Their texts go to the arena.
  velto::Status fill(PeopleList& list, size_t from, const std::vector<int64_t>& rowids, Arena& arena) {
    auto& entries = PeopleListParts::entries(list);
    auto& conversations = PeopleListParts::conversations(list);
    assert(entries.size() - from == rowids.size());
    if (rowids.empty()) return {};
    handles_.clear();
    latest_.clear();
    std::string ids = "[";
    for (size_t i = 0; i < rowids.size(); ++i) {
      if (i > 0) ids += ',';
      const std::string_view id = entries[from + i].id;
      if (id.find('\0') != std::string_view::npos || !velto::append_valid_json_string(ids, id))
        ids += std::to_string(rowids[i]);
    }
    ids += ']';
    (void)st_.reset();
    st_.bind(1, ids);
    ListEntry* person = nullptr;
    int64_t person_key = 0;
    auto rows = each_row(st_, [&](const velto::Stmt& r) -> velto::Status {
      std::string err;
      const int64_t key = r.cell(0).integer;
      if (!person || key != person_key) {
        if (person) finish(*person, conversations, arena);
        if (key < 0 || static_cast<size_t>(key) >= rowids.size()) return fail("unasked person");
        person = &entries[from + static_cast<size_t>(key)];
        person_key = key;
      }
      const auto handle_cell = r.cell(1);
      if (handle_cell.type == SQLITE_NULL) return {};  // no handle
      const int64_t handle = handle_cell.integer;
      if (handles_.empty() || handles_.back().first != handle) {
        std::string_view id, platform;
        if (!read_text(r, 2, id, err) || !read_text(r, 3, platform, err)) return fail(err);
        handles_.emplace_back(handle, platform);
      }
      ListConversation c;
      std::optional<std::string_view> texts[3], platform;
      if (!read_opt_text(r, 4, platform, err)) return fail(err);
      if (!platform) return {};  // in no stored conversation
      c.platform = *platform;
      if (!read_text(r, 5, c.id, err)) return fail(err);
      if (excluded_.contains(c.platform, c.id)) return {};
      for (int i = 0; i < 3; ++i) {
        if (!read_opt_text(r, 6 + i, texts[i], err)) return fail(err);
      }
      c.at = texts[2];
      // Only a conversation among the three most recent is copied.
      auto place = std::upper_bound(latest_.begin(), latest_.end(), c, more_recent<ListConversation>);
      if (place - latest_.begin() >= 3) return {};
      c.platform = arena.copy(c.platform);
      c.id = arena.copy(c.id);
      std::optional<std::string_view>* fields[3] = {&c.name, &c.text, &c.at};
      for (int i = 0; i < 3; ++i) {
        if (texts[i]) *fields[i] = arena.copy(*texts[i]);
      }
      latest_.insert(place, c);
      if (latest_.size() > 3) latest_.pop_back();
      return {};
    });
    (void)st_.reset();
    if (!rows) return rows;
    if (person) finish(*person, conversations, arena);
    return {};
  }

 private:
  EntryReader() = default;

  // The person's entry from the handles and conversations gathered for it, which it clears.
  void finish(ListEntry& e, std::vector<ListConversation>& conversations, Arena& arena) {
    // The platforms in the handles' stored order, each once.
    auto by_rowid = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(handles_.begin(), handles_.end(), by_rowid))
      std::sort(handles_.begin(), handles_.end(), by_rowid);
    e.handle_count = static_cast<int64_t>(handles_.size());
    if (!handles_.empty()) {
      platforms_.clear();
      for (const auto& [rowid, platform] : handles_) platforms_.push_back(platform);
      join_platforms(platforms_, joined_);
      e.platforms = arena.copy(joined_);
    }
    e.latest_count = static_cast<uint8_t>(latest_.size());
    for (size_t j = 0; j < latest_.size(); ++j) {
      e.latest[j] = static_cast<uint32_t>(conversations.size());
      conversations.push_back(latest_[j]);
    }
    handles_.clear();
    latest_.clear();
  }

  velto::Stmt st_;
  ExcludedConversations excluded_;
  std::string joined_;
  std::vector<std::pair<int64_t, std::string>> handles_;  // rowid, platform
  std::vector<std::string_view> platforms_;
  std::vector<ListConversation> latest_;  // texts in the arena
};

// A person's own columns from a row holding id, display name, card and designation from
// the given column on; the texts go to the arena.
velto::Status take_person(const velto::Stmt& r, int at, Arena& arena, ListEntry& e) {
  std::string err;
  if (!check_text(r, at, false, err) || !check_text(r, at + 1, true, err)) return fail(err);
  take_column(r.get_opt_int64(at + 2), e.contact_record_id, err);
  if (!err.empty()) return fail(err);
  if (!check_text(r, at + 3, true, err)) return fail(err);
  e.id = arena.copy(r.text_view(at));
  e.display_name = arena.copy(r, at + 1);
  e.designation = arena.copy(r, at + 3);
  return {};
}

// The visible list from its top: the linked or designated people, then the named ones met
// while walking the conversations from the most recent, until the limit is reached at the
// end of a time. None when reading the whole store costs less: many linked people, or a
// limit that the named people do not fill.
Result<std::optional<PeopleList>> list_primary_from_top(velto::Db& db, int64_t limit) {
  using Out = std::optional<PeopleList>;
  const size_t want = static_cast<size_t>(limit);
  auto total = db.prepare("SELECT COUNT(*) FROM people");
  if (!total) return fail("prepare: " + total.error());
  auto counted = total->step();
  if (!counted) return fail("query: " + counted.error());
  const int64_t people = *counted ? total->int64(0) : 0;

  PeopleList out;
  auto& entries = PeopleListParts::entries(out);
  Arena arena;
  std::vector<int64_t> rowids;
  auto known = read_rows(db,
                         "SELECT id, display_name, contact_record_id, designation, rowid FROM people p WHERE " +
                             std::string(kKnown),
                         nullptr, [&](const velto::Stmt& r) -> velto::Status {
                           rowids.push_back(r.int64(4));
                           return take_person(r, 0, arena, entries.emplace_back());
                         });
  if (!known) return fail(known.error());
  const size_t half = static_cast<size_t>(std::max<int64_t>(people, 0)) / 2;
  if (want > half || entries.size() > half - want) return Out{};

  auto reader = EntryReader::open(db);
  if (!reader) return fail(reader.error());
  if (auto r = reader->fill(out, 0, rowids, arena); !r) return fail(r.error());
  sort_tail(out, 0, want);
  const size_t need = want - entries.size();
  if (need == 0) {
    PeopleListParts::blocks(out) = arena.release();
    return Out{std::move(out)};
  }

  // One row per membership, in the order of the conversations' times (untimed last), with
  // its person when named. The known people are listed already, and the rest are not linked
  // to a card. The named ones are read from their index alone; as an outer join, which the
  // planner does not precede with a pass over every named person to filter the lookups.
  auto walk = db.prepare(
      "SELECT c.last_activity_at, p.id, p.display_name, p.designation, p.rowid FROM conversations c CROSS JOIN "
      "conversation_participants cp CROSS JOIN person_handles h LEFT JOIN people p ON p.id = h.person_id AND "
      "p.display_name IS NOT NULL WHERE cp.platform = c.platform AND cp.conversation_id = c.conversation_id AND "
      "h.id = cp.handle_id AND NOT EXISTS (SELECT 1 FROM conversation_status s WHERE s.platform = c.platform AND "
      "s.conversation_id = c.conversation_id AND s.status = 'excluded') ORDER BY c.last_activity_at DESC");
  if (!walk) return fail("prepare: " + walk.error());
  const size_t base = entries.size();
  std::unordered_set<std::string_view> met;
  for (const ListEntry& e : entries) met.insert(e.id);
  std::vector<int64_t> rest_rowids;
  std::optional<std::string_view> boundary;  // the time of the last one needed
  const size_t max_rows = 8 * need + 64;
  size_t rows = 0;
  bool filled = false;
  std::string taken;  // the first failure to read a kept person's row
  auto walked = each_row(*walk, [&](const velto::Stmt& r) -> velto::Status {
    std::string err;
    std::optional<std::string_view> at, id;
    if (!read_opt_text(r, 0, at, err)) return fail(err);
    if (entries.size() - base >= need && at != boundary) {
      filled = true;
      return fail("");  // ends the walk
    }
    if (++rows > max_rows) return fail("");
    if (!read_opt_text(r, 1, id, err)) return fail(err);
    if (!id) return {};  // not named
    if (met.contains(*id)) return {};
    ListEntry& e = entries.emplace_back();
    std::string_view name;
    std::optional<std::string_view> designation;
    if (!read_text(r, 2, name, err) || !read_opt_text(r, 3, designation, err)) {
      taken = "collect: " + err;
      return fail("");
    }
    e.id = arena.copy(*id);
    e.display_name = arena.copy(name);
    if (designation) e.designation = arena.copy(*designation);
    met.insert(e.id);
    rest_rowids.push_back(r.cell(4).integer);
    if (entries.size() - base == need && at) boundary = arena.copy(*at);
    return {};
  });
  if (!taken.empty()) return fail(taken);
  if (!walked && !filled && rows <= max_rows) return fail(walked.error());
  if (walked) filled = entries.size() - base >= need;
  if (!filled) return Out{};

  if (auto r = reader->fill(out, base, rest_rowids, arena); !r) return fail(r.error());
  sort_tail(out, base, need);
  PeopleListParts::blocks(out) = arena.release();
  return Out{std::move(out)};
}

}  // namespace

Result<PersonReader> PersonReader::open(velto::Db& db) {
  PersonReader r;
  // The person's row with each handle, in stored order as the whole list reads them.
  auto person = db.prepare(
      "SELECT p.id, p.display_name, p.contact_record_id, p.designation, h.rowid, h.id, h.person_id, h.platform FROM "
      "people p LEFT JOIN person_handles h ON h.person_id = p.id WHERE p.id = ?1 ORDER BY h.rowid");
  if (!person) return fail("prepare: " + person.error());
  // One row per membership.
  auto conversations = db.prepare(
      "SELECT c.platform, c.conversation_id, c.name, c.last_message_text, c.last_activity_at FROM person_handles h "
      "JOIN conversation_participants cp ON cp.handle_id = h.id JOIN conversations c ON c.platform = cp.platform AND "
      "c.conversation_id = cp.conversation_id WHERE h.person_id = ?1 AND NOT EXISTS (SELECT 1 FROM "
      "conversation_status s WHERE s.platform = c.platform AND s.conversation_id = c.conversation_id AND s.status = "
      "'excluded')");
  if (!conversations) return fail("prepare: " + conversations.error());
  r.person_ = std::move(*person);
  r.conversations_ = std::move(*conversations);
  return r;
}

Result<std::optional<PersonSummary>> PersonReader::read(const std::string& person_id, bool with_conversations) {
  std::optional<PersonSummary> found;
  for (velto::Stmt* st : {&person_, &conversations_}) {
    (void)st->reset();
    st->bind(1, person_id);
  }
  std::vector<std::string> platforms;
  auto person = each_row(person_, [&](const velto::Stmt& r) -> velto::Status {
    std::string err;
    if (!found) {
      PersonSummary p;
      take_column(r.get_text(0), p.id, err);
      take_column(r.get_opt_text(1), p.display_name, err);
      take_column(r.get_opt_int64(2), p.contact_record_id, err);
      take_column(r.get_opt_text(3), p.designation, err);
      if (!err.empty()) return fail(err);
      found = std::move(p);
    }
    if (r.is_null(4)) return {};  // no handle
    for (int i = 5; i < 8; ++i) {
      if (!check_text(r, i, false, err)) return fail(err);
    }
    found->handle_count += 1;
    platforms.emplace_back(r.text_view(7));
    return {};
  });
  (void)person_.reset();
  if (!person) return fail(person.error());
  if (!found) return found;
  PersonSummary& p = *found;
  if (!platforms.empty()) join_platforms(platforms, p.platforms.emplace());
  if (!with_conversations) return found;
  std::vector<Conv> latest;
  latest.reserve(4);
  auto convs = each_row(conversations_, [&](const velto::Stmt& r) -> velto::Status {
    Conv c;
    std::string err;
    take_column(r.get_text(0), c.platform, err);
    take_column(r.get_text(1), c.id, err);
    take_column(r.get_opt_text(2), c.name, err);
    take_column(r.get_opt_text(3), c.text, err);
    take_column(r.get_opt_text(4), c.at, err);
    if (!err.empty()) return fail(err);
    keep_latest(latest, std::move(c));
    return {};
  });
  (void)conversations_.reset();
  if (!convs) return fail(convs.error());
  if (!latest.empty()) {
    const Conv& c = latest.front();
    p.last_message_text = c.text;
    p.last_activity_at = c.at;
    p.last_platform = c.platform;
    p.last_conversation_id = c.id;
    p.last_conversation_name = c.name;
  }
  p.previews.reserve(latest.size());
  for (Conv& c : latest) p.previews.push_back(ConvPreview{std::move(c.platform), std::move(c.name), std::move(c.text), std::move(c.at)});
  return found;
}

namespace {

Result<int64_t> count_of(velto::Db& db, std::string_view sql, const std::string& context) {
  auto st = db.prepare(sql);
  if (!st) return fail(context + st.error());
  auto row = st->step();
  if (!row) return fail(context + row.error());
  if (!*row) return fail(context + "no row");
  return st->int64(0);
}

// The stored list, as the Inbox rows carry it: anything else is no attachment.
Json attachments_of(const std::optional<std::string>& stored) {
  return stored ? velto::json_array_or_empty(*stored) : Json::array();
}

}  // namespace

Json to_json(const ConvPreview& p) {
  return Json{{"platform", json_or_null(p.platform)},
              {"name", json_or_null(p.name)},
              {"text", json_or_null(p.text)},
              {"at", json_or_null(p.at)}};
}

Json to_json(const PersonSummary& p) {
  Json previews = Json::array();
  for (const auto& v : p.previews) previews.push_back(to_json(v));
  return Json{{"id", p.id},
              {"displayName", json_or_null(p.display_name)},
              {"handleCount", p.handle_count},
              {"platforms", json_or_null(p.platforms)},
              {"contactRecordId", json_or_null(p.contact_record_id)},
              {"designation", json_or_null(p.designation)},
              {"lastMessageText", json_or_null(p.last_message_text)},
              {"lastActivityAt", json_or_null(p.last_activity_at)},
              {"lastPlatform", json_or_null(p.last_platform)},
              {"lastConversationId", json_or_null(p.last_conversation_id)},
              {"lastConversationName", json_or_null(p.last_conversation_name)},
              {"previews", std::move(previews)}};
}

Json to_json(const PersonHandle& h) {
  return Json{{"id", h.id},
              {"personId", h.person_id},
              {"platform", h.platform},
              {"accountId", json_or_null(h.account_id)},
              {"username", json_or_null(h.username)},
              {"displayName", json_or_null(h.display_name)},
              {"avatarUrl", json_or_null(h.avatar_url)},
              {"profileUrl", json_or_null(h.profile_url)},
              {"email", json_or_null(h.email)},
              {"phone", json_or_null(h.phone)}};
}

Json to_json(const PersonConvRef& c) {
  return Json{{"platform", c.platform},
              {"conversationId", c.conversation_id},
              {"name", json_or_null(c.name)},
              {"conversationType", json_or_null(c.conversation_type)}};
}

Json to_json(const PersonMessage& m) {
  return Json{{"platform", m.platform},
              {"conversationId", m.conversation_id},
              {"conversationName", json_or_null(m.conversation_name)},
              {"senderId", json_or_null(m.sender_id)},
              {"senderName", json_or_null(m.sender_name)},
              {"text", json_or_null(m.text)},
              {"timestamp", json_or_null(m.timestamp)},
              {"type", json_or_null(m.type)},
              {"attachments", attachments_of(m.attachments_json)},
              {"fromMe", m.from_me}};
}

Json to_json(const PersonThread& t) {
  Json conversations = Json::array(), messages = Json::array();
  for (const auto& c : t.conversations) conversations.push_back(to_json(c));
  for (const auto& m : t.messages) messages.push_back(to_json(m));
  return Json{{"platforms", t.platforms}, {"conversations", std::move(conversations)}, {"messages", std::move(messages)}};
}

Result<PeopleList> list_people(velto::Db& db, const std::string& filter, int64_t limit) {
  if (limit <= 0) return PeopleList{};
  const auto snapshot = read_snapshot(db);
  if (filter != "all") {
    auto top = list_primary_from_top(db, limit);
    if (!top) return fail(top.error());
    if (*top) return std::move(**top);
  }
  return list_by_tables(db, filter != "all", limit);
}

PersonSummary PeopleList::summary(size_t i) const {
  auto text = [](const std::optional<std::string_view>& v) {
    return v ? std::optional<std::string>(std::in_place, *v) : std::nullopt;
  };
  const Entry& e = entries_[i];
  PersonSummary s;
  s.id = std::string(e.id);
  s.display_name = text(e.display_name);
  s.handle_count = e.handle_count;
  s.platforms = text(e.platforms);
  s.contact_record_id = e.contact_record_id;
  s.designation = text(e.designation);
  s.previews.reserve(e.latest_count);
  for (uint8_t j = 0; j < e.latest_count; ++j) {
    const Conversation& c = conversations_[e.latest[j]];
    if (j == 0) {
      s.last_message_text = text(c.text);
      s.last_activity_at = text(c.at);
      s.last_platform = std::string(c.platform);
      s.last_conversation_id = std::string(c.id);
      s.last_conversation_name = text(c.name);
    }
    s.previews.push_back(ConvPreview{std::string(c.platform), text(c.name), text(c.text), text(c.at)});
  }
  return s;
}

std::vector<PersonSummary> PeopleList::summaries() const {
  std::vector<PersonSummary> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.push_back(summary(i));
  return out;
}

Json PeopleList::json(size_t i) const {
  const Entry& e = entries_[i];
  const Conversation* last = e.latest_count ? &conversations_[e.latest[0]] : nullptr;
  Json previews = Json::array();
  for (uint8_t j = 0; j < e.latest_count; ++j) {
    const Conversation& c = conversations_[e.latest[j]];
    previews.push_back(Json{{"platform", c.platform},
                            {"name", json_or_null(c.name)},
                            {"text", json_or_null(c.text)},
                            {"at", json_or_null(c.at)}});
  }
  return Json{{"id", e.id},
              {"displayName", json_or_null(e.display_name)},
              {"handleCount", e.handle_count},
              {"platforms", json_or_null(e.platforms)},
              {"contactRecordId", json_or_null(e.contact_record_id)},
              {"designation", json_or_null(e.designation)},
              {"lastMessageText", last ? json_or_null(last->text) : Json(nullptr)},
              {"lastActivityAt", last ? json_or_null(last->at) : Json(nullptr)},
              {"lastPlatform", last ? Json(last->platform) : Json(nullptr)},
              {"lastConversationId", last ? Json(last->id) : Json(nullptr)},
              {"lastConversationName", last ? json_or_null(last->name) : Json(nullptr)},
              {"previews", std::move(previews)}};
}

void PeopleList::write_json(velto::JsonWriter& w) const {
  using Text = std::optional<std::string_view>;
  // The text's size but for escapes: the members' names and marks, then the texts.
  constexpr size_t kPersonMarks = 256, kPreviewMarks = 48;
  const auto size = [](const Text& t) { return t ? t->size() : 0; };
  size_t bytes = 2 + entries_.size() * kPersonMarks;
  for (const Entry& e : entries_) {
    bytes += e.id.size() + size(e.display_name) + size(e.platforms) + size(e.designation);
    for (uint8_t j = 0; j < e.latest_count; ++j) {
      const Conversation& c = conversations_[e.latest[j]];
      const size_t texts = c.platform.size() + size(c.name) + size(c.text) + size(c.at);
      bytes += kPreviewMarks + texts + (j == 0 ? texts + c.id.size() : 0);
    }
  }
  w.reserve(bytes);
  w.begin_array();
  for (const Entry& e : entries_) {
    const Conversation* last = e.latest_count ? &conversations_[e.latest[0]] : nullptr;
    // Members in Json's key order, so that the text is the one its dump gives.
    w.begin_object();
    w.key("contactRecordId").integer_or_null(e.contact_record_id);
    w.key("designation").string_or_null(e.designation);
    w.key("displayName").string_or_null(e.display_name);
    w.key("handleCount").integer(e.handle_count);
    w.key("id").string(e.id);
    w.key("lastActivityAt").string_or_null(last ? last->at : std::nullopt);
    w.key("lastConversationId").string_or_null(last ? Text(last->id) : std::nullopt);
    w.key("lastConversationName").string_or_null(last ? last->name : std::nullopt);
    w.key("lastMessageText").string_or_null(last ? last->text : std::nullopt);
    w.key("lastPlatform").string_or_null(last ? Text(last->platform) : std::nullopt);
    w.key("platforms").string_or_null(e.platforms);
    w.key("previews").begin_array();
    for (uint8_t j = 0; j < e.latest_count; ++j) {
      const Conversation& c = conversations_[e.latest[j]];
      w.begin_object();
      w.key("at").string_or_null(c.at);
      w.key("name").string_or_null(c.name);
      w.key("platform").string(c.platform);
      w.key("text").string_or_null(c.text);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
}

Result<std::optional<PersonSummary>> person_summary(velto::Db& db, const std::string& person_id) {
  const auto snapshot = read_snapshot(db);
  auto reader = PersonReader::open(db);
  if (!reader) return fail(reader.error());
  return reader->read(person_id);
}

Result<PeopleTotals> people_counts(velto::Db& db) {
  auto total = count_of(db, "SELECT COUNT(*) FROM people", "people total: ");
  if (!total) return fail(total.error());
  auto named = count_of(db, "SELECT COUNT(*) FROM people WHERE display_name IS NOT NULL", "people named: ");
  if (!named) return fail(named.error());
  return PeopleTotals{*total, *named};
}

Result<std::vector<PersonHandle>> get_person_handles(velto::Db& db, const std::string& person_id) {
  auto st = db.prepare(
      "SELECT id, person_id, platform, account_id, username, display_name, avatar_url, profile_url, email, phone "
      "FROM person_handles WHERE person_id = ?1 ORDER BY platform");
  if (!st) return fail("prepare: " + st.error());
  st->bind(1, person_id);
  return collect_rows<std::vector<PersonHandle>>(*st, "query: ", "collect: ", [](const velto::Stmt& r) -> Result<PersonHandle> {
    PersonHandle h;
    std::string err;
    take_column(r.get_text(0), h.id, err);
    take_column(r.get_text(1), h.person_id, err);
    take_column(r.get_text(2), h.platform, err);
    take_column(r.get_opt_text(3), h.account_id, err);
    take_column(r.get_opt_text(4), h.username, err);
    take_column(r.get_opt_text(5), h.display_name, err);
    take_column(r.get_opt_text(6), h.avatar_url, err);
    take_column(r.get_opt_text(7), h.profile_url, err);
    take_column(r.get_opt_text(8), h.email, err);
    take_column(r.get_opt_text(9), h.phone, err);
    if (!err.empty()) return fail(err);
    return h;
  });
}

Result<std::vector<HandleRow>> list_all_handles(velto::Db& db) {
  auto st = db.prepare("SELECT id, platform, platform_user_id, username, email, phone, person_id FROM person_handles");
  if (!st) return fail("prepare: " + st.error());
  return collect_rows<std::vector<HandleRow>>(*st, "query: ", "collect: ", [](const velto::Stmt& r) -> Result<HandleRow> {
    HandleRow h;
    std::string err;
    take_column(r.get_text(0), h.id, err);
    take_column(r.get_text(1), h.platform, err);
    take_column(r.get_opt_text(2), h.platform_user_id, err);
    take_column(r.get_opt_text(3), h.username, err);
    take_column(r.get_opt_text(4), h.email, err);
    take_column(r.get_opt_text(5), h.phone, err);
    take_column(r.get_text(6), h.person_id, err);
    if (!err.empty()) return fail(err);
    return h;
  });
}

Result<PersonThread> person_messages(velto::Db& db, const std::string& person_id, int64_t limit) {
  // Each conversation once, where the person's first handle (as stored) meets it first.
  auto convs = db.prepare(
      "SELECT cp.platform, cp.conversation_id, c.name, c.conversation_type FROM conversation_participants cp JOIN "
      "person_handles h ON h.id = cp.handle_id JOIN conversations c ON c.platform = cp.platform AND "
      "c.conversation_id = cp.conversation_id WHERE h.person_id = ?1 ORDER BY h.rowid, cp.rowid");
  if (!convs) return fail("prepare person convs: " + convs.error());
  convs->bind(1, person_id);
  PersonThread thread;
  auto refs = collect_rows<std::vector<PersonConvRef>>(
      *convs, "person convs: ", "row: ", [](const velto::Stmt& r) -> Result<PersonConvRef> {
        PersonConvRef c;
        std::string err;
        take_column(r.get_text(0), c.platform, err);
        take_column(r.get_text(1), c.conversation_id, err);
        take_column(r.get_opt_text(2), c.name, err);
        take_column(r.get_opt_text(3), c.conversation_type, err);
        if (!err.empty()) return fail(err);
        return c;
      });
  if (!refs) return fail(refs.error());
  std::set<std::pair<std::string, std::string>> listed;
  for (auto& c : *refs) {
    if (listed.emplace(c.platform, c.conversation_id).second) thread.conversations.push_back(std::move(c));
  }

  auto msgs = db.prepare(
      "SELECT sender_id, sender_name, text, timestamp, is_from_me, type, attachments_json FROM messages "
      "WHERE platform = ?1 AND conversation_id = ?2 "
      "ORDER BY timestamp DESC LIMIT 6");
  if (!msgs) return fail("prepare msgs: " + msgs.error());
  std::set<std::string> platforms;
  for (const auto& c : thread.conversations) {
    platforms.insert(c.platform);
    msgs->reset();
    msgs->bind_all(c.platform, c.conversation_id);
    auto rows = collect_rows<std::vector<PersonMessage>>(
        *msgs, "query msgs: ", "msg row: ", [&](const velto::Stmt& r) -> Result<PersonMessage> {
          PersonMessage m{c.platform, c.conversation_id, c.name};
          std::string err;
          take_column(r.get_opt_text(0), m.sender_id, err);
          take_column(r.get_opt_text(1), m.sender_name, err);
          take_column(r.get_opt_text(2), m.text, err);
          take_column(r.get_opt_text(3), m.timestamp, err);
          std::optional<int64_t> is_from_me;
          take_column(r.get_opt_int64(4), is_from_me, err);
          take_column(r.get_opt_text(5), m.type, err);
          take_column(r.get_opt_text(6), m.attachments_json, err);
          if (!err.empty()) return fail(err);
          // As stored: in a group, the person's name says nothing about who else wrote.
          m.from_me = is_from_me == 1 || m.sender_id == "me";
          return m;
        });
    if (!rows) return fail(rows.error());
    for (auto& m : *rows) thread.messages.push_back(std::move(m));
  }
  std::stable_sort(thread.messages.begin(), thread.messages.end(), [](const PersonMessage& a, const PersonMessage& b) {
    if (!a.timestamp || !b.timestamp) return a.timestamp.has_value() && !b.timestamp.has_value();
    return *a.timestamp > *b.timestamp;  // byte order: std::string compares as unsigned chars
  });
  const size_t keep = static_cast<size_t>(std::max<int64_t>(limit, 0));
  if (thread.messages.size() > keep) thread.messages.resize(keep);
  thread.platforms.assign(platforms.begin(), platforms.end());
  return thread;
}

Result<std::optional<PersonSummary>> person_for_conversation(velto::Db& db, const std::string& platform,
                                                             const std::string& conversation_id) {
  constexpr std::string_view kContext = "person for conversation: ";
  auto st = db.prepare(
      "SELECT h.person_id FROM conversation_participants cp JOIN person_handles h ON h.id = cp.handle_id WHERE "
      "cp.platform = ?1 AND cp.conversation_id = ?2 AND cp.handle_id NOT LIKE '%:me' ORDER BY (SELECT display_name "
      "FROM people WHERE id = h.person_id) IS NOT NULL DESC LIMIT 1");
  if (!st) return fail(std::string(kContext) + st.error());
  st->bind_all(platform, conversation_id);
  auto row = st->step();
  if (!row) return fail(std::string(kContext) + row.error());
  if (!*row) return std::optional<PersonSummary>{};
  return person_summary(db, st->text(0));
}

}  // namespace local_state
