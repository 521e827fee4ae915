#include "local_state/people_queries.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "local_state/row_reading.h"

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

// Texts of one read kept in large blocks, so that a row's keys cost no allocation each.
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
bool more_recent(const Conv& a, const Conv& b) {
  if (a.at != b.at) {
    if (!a.at || !b.at) return a.at.has_value();
    return *a.at > *b.at;
  }
  if (a.platform != b.platform) return a.platform < b.platform;
  return a.id < b.id;
}

// Keeps the three most recent; a conversation reached twice counts twice.
void keep_latest(std::vector<Conv>& latest, Conv&& c) {
  auto at = std::upper_bound(latest.begin(), latest.end(), c, more_recent);
  if (at - latest.begin() < 3) {
    latest.insert(at, std::move(c));
    if (latest.size() > 3) latest.pop_back();
  }
}

OrderKey key_of(const PersonSummary& p) {
  return OrderKey{p.contact_record_id || p.designation == "contact" || p.designation == "important",
                  p.display_name.has_value(),
                  p.last_activity_at ? std::optional<std::string_view>(*p.last_activity_at) : std::nullopt,
                  p.handle_count, p.id};
}

// The first n of people in the list's order.
void sort_prefix(std::vector<PersonSummary>& people, size_t n) {
  std::vector<size_t> order(people.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  n = std::min(n, order.size());
  std::partial_sort(order.begin(), order.begin() + n, order.end(),
                    [&](size_t a, size_t b) { return before_in_list(key_of(people[a]), key_of(people[b])); });
  std::vector<PersonSummary> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(std::move(people[order[i]]));
  people = std::move(out);
}

// The whole store read table by table and joined here: one pass over each table with flat
// hashed lookups over texts kept in an arena.
Result<std::vector<PersonSummary>> list_by_tables(velto::Db& db, bool visible_only, int64_t limit) {
  struct Person {
    std::string_view id;
    std::optional<std::string_view> display_name, designation;
    std::optional<int64_t> record;
    bool known = false, has_conversation = false;
    uint32_t handles = 0;
    std::array<uint32_t, 3> latest{};  // indices of conversations, most recent first
    uint8_t latest_count = 0;
  };
  struct ConvRow {
    std::string_view platform, id;
    std::optional<std::string_view> name, text, at;
  };
  Arena arena;
  std::vector<Person> people;
  FlatIndex person_index;
  // Sized once: growing the largest working table copies it and touches twice its memory.
  if (auto n = db.prepare("SELECT COUNT(*) FROM people"); n && n->step().value_or(false))
    people.reserve(static_cast<size_t>(std::max<int64_t>(n->int64(0), 0)));
  auto read_people = read_rows(db, "SELECT id, display_name, contact_record_id, designation FROM people", nullptr,
                               [&](const velto::Stmt& r) -> velto::Status {
                                 std::string err;
                                 if (!check_text(r, 0, false, err) || !check_text(r, 1, true, err) ||
                                     !check_text(r, 3, true, err))
                                   return fail(err);
                                 Person p;
                                 take_column(r.get_opt_int64(2), p.record, err);
                                 if (!err.empty()) return fail(err);
                                 p.id = arena.copy(r.text_view(0));
                                 if (!r.is_null(1)) p.display_name = arena.copy(r.text_view(1));
                                 if (!r.is_null(3)) p.designation = arena.copy(r.text_view(3));
                                 p.known = p.record || p.designation == "contact" || p.designation == "important";
                                 const size_t h = text_hash(p.id);
                                 const bool dup = person_index.find(h, [&](uint32_t i) { return people[i].id == p.id; }) !=
                                                  FlatIndex::kNone;
                                 if (!dup) person_index.insert(h, static_cast<uint32_t>(people.size()));
                                 people.push_back(std::move(p));
                                 return {};
                               });
  if (!read_people) return fail(read_people.error());

  // Each handle: its owner and platform, kept in reading order.
  std::vector<std::string_view> handle_ids;
  std::vector<uint32_t> handle_owner;
  std::vector<uint32_t> handle_platform;
  std::vector<std::string_view> platform_names;
  FlatIndex handle_index, platform_index;
  auto read_handles = read_rows(
      db, "SELECT id, person_id, platform FROM person_handles", nullptr, [&](const velto::Stmt& r) -> velto::Status {
        std::string err;
        for (int i = 0; i < 3; ++i) {
          if (!check_text(r, i, false, err)) return fail(err);
        }
        const std::string_view person = r.text_view(1);
        const uint32_t owner = person_index.find(text_hash(person), [&](uint32_t i) { return people[i].id == person; });
        if (owner == FlatIndex::kNone) return {};
        const std::string_view platform = r.text_view(2);
        const size_t ph = text_hash(platform);
        uint32_t pi = platform_index.find(ph, [&](uint32_t i) { return platform_names[i] == platform; });
        if (pi == FlatIndex::kNone) {
          pi = static_cast<uint32_t>(platform_names.size());
          platform_names.push_back(arena.copy(platform));
          platform_index.insert(ph, pi);
        }
        const std::string_view id = r.text_view(0);
        const size_t hh = text_hash(id);
        if (handle_index.find(hh, [&](uint32_t i) { return handle_ids[i] == id; }) == FlatIndex::kNone)
          handle_index.insert(hh, static_cast<uint32_t>(handle_ids.size()));
        handle_ids.push_back(arena.copy(id));
        handle_owner.push_back(owner);
        handle_platform.push_back(pi);
        people[owner].handles += 1;
        return {};
      });
  if (!read_handles) return fail(read_handles.error());

  std::vector<std::pair<std::string_view, std::string_view>> excluded;
  FlatIndex excluded_index;
  auto read_statuses = read_rows(db, "SELECT platform, conversation_id FROM conversation_status WHERE status = 'excluded'",
                                 nullptr, [&](const velto::Stmt& r) -> velto::Status {
                                   const std::string_view platform = r.text_view(0), id = r.text_view(1);
                                   excluded_index.insert(pair_hash(platform, id), static_cast<uint32_t>(excluded.size()));
                                   excluded.emplace_back(arena.copy(platform), arena.copy(id));
                                   return {};
                                 });
  if (!read_statuses) return fail(read_statuses.error());

  std::vector<ConvRow> convs;
  FlatIndex conv_index;
  auto read_convs = read_rows(
      db, "SELECT platform, conversation_id, name, last_message_text, last_activity_at FROM conversations", nullptr,
      [&](const velto::Stmt& r) -> velto::Status {
        std::string err;
        if (!check_text(r, 0, false, err) || !check_text(r, 1, false, err)) return fail(err);
        for (int i = 2; i < 5; ++i) {
          if (!check_text(r, i, true, err)) return fail(err);
        }
        const std::string_view platform = r.text_view(0), id = r.text_view(1);
        const size_t h = pair_hash(platform, id);
        auto same = [&](const auto& rows) {
          return [&](uint32_t i) { return rows[i].first == platform && rows[i].second == id; };
        };
        if (excluded_index.find(h, same(excluded)) != FlatIndex::kNone) return {};
        ConvRow c;
        c.platform = arena.copy(platform);
        c.id = arena.copy(id);
        for (auto [i, field] : {std::pair{2, &c.name}, std::pair{3, &c.text}, std::pair{4, &c.at}}) {
          if (!r.is_null(i)) *field = arena.copy(r.text_view(i));
        }
        conv_index.insert(h, static_cast<uint32_t>(convs.size()));
        convs.push_back(std::move(c));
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
    const ConvRow &x = convs[a], &y = convs[b];
    if (x.platform != y.platform) return x.platform < y.platform;
    return x.id < y.id;
  };
  // A conversation in which the person holds two handles counts twice, as two memberships.
  auto read_members = read_rows(
      db, "SELECT platform, conversation_id, handle_id FROM conversation_participants", nullptr,
      [&](const velto::Stmt& r) -> velto::Status {
        const std::string_view handle = r.text_view(2);
        const uint32_t hi = handle_index.find(text_hash(handle), [&](uint32_t i) { return handle_ids[i] == handle; });
        if (hi == FlatIndex::kNone) return {};
        const std::string_view platform = r.text_view(0), id = r.text_view(1);
        const uint32_t ci = conv_index.find(pair_hash(platform, id), [&](uint32_t i) {
          return convs[i].platform == platform && convs[i].id == id;
        });
        if (ci == FlatIndex::kNone) return {};
        Person& p = people[handle_owner[hi]];
        p.has_conversation = true;
        auto end = p.latest.begin() + p.latest_count;
        auto at = std::upper_bound(p.latest.begin(), end, ci, conv_before);
        if (at - p.latest.begin() < 3) {
          std::move_backward(at, std::min(end, p.latest.end() - 1), std::min(end + 1, p.latest.end()));
          *at = ci;
          if (p.latest_count < 3) ++p.latest_count;
        }
        return {};
      });
  if (!read_members) return fail(read_members.error());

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
    if (visible_only && !p.known && !p.has_conversation) continue;
    const uint64_t latest = p.latest_count ? conv_rank[p.latest[0]] : kUntimed;
    const uint64_t major = (uint64_t{!p.known} << 63) | (uint64_t{!p.display_name.has_value()} << 62) |
                           (latest << kHandleBits) | (kHandleMax - std::min(p.handles, kHandleMax));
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

  // The kept people's platforms, in the handles' reading order.
  std::vector<uint32_t> first_handle(people.size() + 1, 0);
  for (uint32_t owner : handle_owner) ++first_handle[owner + 1];
  for (size_t i = 1; i < first_handle.size(); ++i) first_handle[i] += first_handle[i - 1];
  std::vector<uint32_t> by_owner(handle_owner.size());
  {
    std::vector<uint32_t> next(first_handle.begin(), first_handle.end() - 1);
    for (uint32_t h = 0; h < handle_owner.size(); ++h) by_owner[next[handle_owner[h]]++] = h;
  }
  auto text = [](const std::optional<std::string_view>& v) {
    return v ? std::optional<std::string>(std::in_place, *v) : std::nullopt;
  };
  std::vector<uint32_t> seen;
  std::vector<PersonSummary> out;
  out.reserve(keep);
  for (size_t k = 0; k < keep; ++k) {
    const uint32_t at = order[k].person;
    Person& p = people[at];
    PersonSummary& s = out.emplace_back();
    s.id = std::string(p.id);
    s.display_name = text(p.display_name);
    s.handle_count = p.handles;
    s.contact_record_id = p.record;
    s.designation = text(p.designation);
    seen.clear();
    for (uint32_t j = first_handle[at]; j < first_handle[at + 1]; ++j) {
      const uint32_t pi = handle_platform[by_owner[j]];
      if (std::find(seen.begin(), seen.end(), pi) != seen.end()) continue;
      seen.push_back(pi);
      if (s.platforms) s.platforms->append(",").append(platform_names[pi]);
      else s.platforms = std::string(platform_names[pi]);
    }
    s.previews.reserve(p.latest_count);
    for (uint8_t j = 0; j < p.latest_count; ++j) {
      const ConvRow& c = convs[p.latest[j]];
      if (j == 0) {
        s.last_message_text = text(c.text);
        s.last_activity_at = text(c.at);
        s.last_platform = std::string(c.platform);
        s.last_conversation_id = std::string(c.id);
        s.last_conversation_name = text(c.name);
      }
      ConvPreview& v = s.previews.emplace_back();
      v.platform.emplace(c.platform);
      if (c.name) v.name.emplace(*c.name);
      if (c.text) v.text.emplace(*c.text);
      if (c.at) v.at.emplace(*c.at);
    }
  }
  return out;
}

constexpr std::string_view kKnown =
    "(p.contact_record_id IS NOT NULL OR p.designation IN ('contact','important'))";

// The entries of many people past their own rows, read in one statement: each person's
// handles with every stored conversation each is in, one row per membership and one for a
// handle in none, the people given by rowid. The excluded conversations are few (a user's
// choice each) and read once, rather than looked up for every membership.
class EntryReader {
 public:
  static Result<EntryReader> open(velto::Db& db) {
    auto st = db.prepare(
        "SELECT p.rowid, h.rowid, h.id, h.platform, c.platform, c.conversation_id, c.name, c.last_message_text, "
        "c.last_activity_at FROM people p LEFT JOIN person_handles h ON h.person_id = p.id LEFT JOIN "
        "conversation_participants cp ON cp.handle_id = h.id LEFT JOIN conversations c ON c.platform = cp.platform "
        "AND c.conversation_id = cp.conversation_id WHERE p.rowid IN (SELECT value FROM json_each(?1))");
    if (!st) return fail("prepare: " + st.error());
    EntryReader r;
    r.st_ = std::move(*st);
    std::string key;
    auto excluded = read_rows(db, "SELECT platform, conversation_id FROM conversation_status WHERE status = 'excluded'",
                              nullptr, [&](const velto::Stmt& row) -> velto::Status {
                                // only a text equals the conversation's text key
                                if (row.column_type(0) != SQLITE_TEXT || row.column_type(1) != SQLITE_TEXT) return {};
                                r.excluded_.insert(conversation_key(row.text_view(0), row.text_view(1), key));
                                return {};
                              });
    if (!excluded) return fail(excluded.error());
    return r;
  }

  // Fills the handles, platforms, latest conversation and previews of people whose own
  // columns are read, each with its rowid.
  velto::Status fill(std::vector<PersonSummary>& people, const std::vector<int64_t>& rowids) {
    assert(people.size() == rowids.size());
    if (people.empty()) return {};
    handles_.clear();
    latest_.clear();
    std::unordered_map<int64_t, size_t> at;
    at.reserve(rowids.size());
    std::string list = "[";
    for (size_t i = 0; i < rowids.size(); ++i) {
      at.emplace(rowids[i], i);
      if (i > 0) list += ',';
      list += std::to_string(rowids[i]);
    }
    list += ']';
    (void)st_.reset();
    st_.bind(1, list);
    PersonSummary* person = nullptr;
    int64_t person_rowid = 0;
    auto rows = each_row(st_, [&](const velto::Stmt& r) -> velto::Status {
      std::string err;
      const int64_t rowid = r.int64(0);
      if (!person || rowid != person_rowid) {
        if (person) finish(*person);
        auto found = at.find(rowid);
        if (found == at.end()) return fail("unasked person");
        person = &people[found->second];
        person_rowid = rowid;
      }
      if (r.is_null(1)) return {};  // no handle
      const int64_t handle = r.int64(1);
      if (handles_.empty() || handles_.back().first != handle) {
        if (!check_text(r, 2, false, err) || !check_text(r, 3, false, err)) return fail(err);
        handles_.emplace_back(handle, r.text_view(3));
      }
      if (r.is_null(4)) return {};  // in no stored conversation
      Conv c;
      take_column(r.get_text(4), c.platform, err);
      take_column(r.get_text(5), c.id, err);
      if (!err.empty()) return fail(err);
      if (!excluded_.empty() && excluded_.contains(conversation_key(c.platform, c.id, key_))) return {};
      take_column(r.get_opt_text(6), c.name, err);
      take_column(r.get_opt_text(7), c.text, err);
      take_column(r.get_opt_text(8), c.at, err);
      if (!err.empty()) return fail(err);
      keep_latest(latest_, std::move(c));
      return {};
    });
    (void)st_.reset();
    if (!rows) return rows;
    if (person) finish(*person);
    return {};
  }

 private:
  EntryReader() = default;

  // Platform and id in one text, the platform's length first so that no two run together.
  static const std::string& conversation_key(std::string_view platform, std::string_view id, std::string& out) {
    const auto n = static_cast<uint32_t>(platform.size());
    out.assign(reinterpret_cast<const char*>(&n), sizeof n);
    out.append(platform).append(id);
    return out;
  }

  // The person's entry from the handles and conversations gathered for it, which it clears.
  void finish(PersonSummary& p) {
    // The platforms in the handles' stored order, each once.
    auto by_rowid = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(handles_.begin(), handles_.end(), by_rowid))
      std::sort(handles_.begin(), handles_.end(), by_rowid);
    p.handle_count = static_cast<int64_t>(handles_.size());
    for (size_t i = 0; i < handles_.size(); ++i) {
      const std::string& platform = handles_[i].second;
      bool seen = false;
      for (size_t j = 0; j < i && !seen; ++j) seen = handles_[j].second == platform;
      if (seen) continue;
      if (p.platforms) p.platforms->append(",").append(platform);
      else p.platforms = platform;
    }
    if (!latest_.empty()) {
      const Conv& c = latest_.front();
      p.last_message_text = c.text;
      p.last_activity_at = c.at;
      p.last_platform = c.platform;
      p.last_conversation_id = c.id;
      p.last_conversation_name = c.name;
    }
    p.previews.reserve(latest_.size());
    for (Conv& c : latest_)
      p.previews.push_back(ConvPreview{std::move(c.platform), std::move(c.name), std::move(c.text), std::move(c.at)});
    handles_.clear();
    latest_.clear();
  }

  velto::Stmt st_;
  std::unordered_set<std::string> excluded_;
  std::string key_;
  std::vector<std::pair<int64_t, std::string>> handles_;  // rowid, platform
  std::vector<Conv> latest_;
};

// A person's own columns from a row holding id, display name, card and designation from
// the given column on.
velto::Status take_person(const velto::Stmt& r, int at, PersonSummary& p) {
  std::string err;
  take_column(r.get_text(at), p.id, err);
  take_column(r.get_opt_text(at + 1), p.display_name, err);
  take_column(r.get_opt_int64(at + 2), p.contact_record_id, err);
  take_column(r.get_opt_text(at + 3), p.designation, err);
  if (!err.empty()) return fail(err);
  return {};
}

// The visible list from its top: the linked or designated people, then the named ones met
// while walking the conversations from the most recent, until the limit is reached at the
// end of a time. None when reading the whole store costs less: many linked people, or a
// limit that the named people do not fill.
Result<std::optional<std::vector<PersonSummary>>> list_primary_from_top(velto::Db& db, int64_t limit) {
  using Out = std::optional<std::vector<PersonSummary>>;
  const size_t want = static_cast<size_t>(limit);
  auto total = db.prepare("SELECT COUNT(*) FROM people");
  if (!total) return fail("prepare: " + total.error());
  auto counted = total->step();
  if (!counted) return fail("query: " + counted.error());
  const int64_t people = *counted ? total->int64(0) : 0;

  std::vector<PersonSummary> out;
  std::vector<int64_t> rowids;
  auto known = read_rows(db,
                         "SELECT id, display_name, contact_record_id, designation, rowid FROM people p WHERE " +
                             std::string(kKnown),
                         nullptr, [&](const velto::Stmt& r) -> velto::Status {
                           rowids.push_back(r.int64(4));
                           return take_person(r, 0, out.emplace_back());
                         });
  if (!known) return fail(known.error());
  const size_t half = static_cast<size_t>(std::max<int64_t>(people, 0)) / 2;
  if (want > half || out.size() > half - want) return Out{};

  auto entries = EntryReader::open(db);
  if (!entries) return fail(entries.error());
  if (auto r = entries->fill(out, rowids); !r) return fail(r.error());
  sort_prefix(out, want);
  const size_t need = want - out.size();
  if (need == 0) return Out{std::move(out)};

  // One row per membership, in the order of the conversations' times (untimed last).
  auto walk = db.prepare(
      "SELECT c.last_activity_at, p.display_name IS NOT NULL, " + std::string(kKnown) +
      ", p.id, p.display_name, p.contact_record_id, p.designation, p.rowid FROM conversations c CROSS JOIN "
      "conversation_participants cp CROSS JOIN person_handles h CROSS JOIN people p WHERE cp.platform = c.platform "
      "AND cp.conversation_id = c.conversation_id AND h.id = cp.handle_id AND p.id = h.person_id AND NOT EXISTS "
      "(SELECT 1 FROM conversation_status s WHERE s.platform = c.platform AND s.conversation_id = c.conversation_id "
      "AND s.status = 'excluded') ORDER BY c.last_activity_at DESC");
  if (!walk) return fail("prepare: " + walk.error());
  std::unordered_set<std::string> met;
  std::vector<PersonSummary> rest;
  std::vector<int64_t> rest_rowids;
  std::optional<std::string> boundary;  // the time of the last one needed
  const size_t max_rows = 8 * need + 64;
  size_t rows = 0;
  bool filled = false;
  std::string taken;  // the first failure to read a kept person's row
  auto walked = each_row(*walk, [&](const velto::Stmt& r) -> velto::Status {
    std::string err;
    if (!check_text(r, 0, true, err) || !check_text(r, 3, false, err)) return fail(err);
    if (rest.size() >= need) {
      const bool same = r.is_null(0) ? !boundary : boundary && *boundary == r.text_view(0);
      if (!same) {
        filled = true;
        return fail("");  // ends the walk
      }
    }
    if (++rows > max_rows) return fail("");
    if (r.int64(2) == 1 || r.int64(1) != 1) return {};
    std::string id(r.text_view(3));
    if (!met.insert(id).second) return {};
    rest_rowids.push_back(r.int64(7));
    if (auto t = take_person(r, 3, rest.emplace_back()); !t) {
      taken = "collect: " + t.error();
      return fail("");
    }
    if (rest.size() == need) boundary = r.opt_text(0);
    return {};
  });
  if (!taken.empty()) return fail(taken);
  if (!walked && !filled && rows <= max_rows) return fail(walked.error());
  if (walked) filled = rest.size() >= need;
  if (!filled) return Out{};

  if (auto r = entries->fill(rest, rest_rowids); !r) return fail(r.error());
  sort_prefix(rest, need);
  for (auto& p : rest) out.push_back(std::move(p));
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
    PersonSummary& p = *found;
    p.handle_count += 1;
    const std::string_view platform = r.text_view(7);
    if (std::find(platforms.begin(), platforms.end(), platform) == platforms.end()) {
      platforms.emplace_back(platform);
      if (p.platforms) p.platforms->append(",").append(platform);
      else p.platforms = std::string(platform);
    }
    return {};
  });
  (void)person_.reset();
  if (!person) return fail(person.error());
  if (!found) return found;
  PersonSummary& p = *found;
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

// Set members: the part of each handle id after its first ":", and its non-empty username,
// e-mail and phone.
std::unordered_set<std::string> identifiers_of(const std::vector<PersonHandle>& handles) {
  std::unordered_set<std::string> out;
  for (const auto& h : handles) {
    if (auto colon = h.id.find(':'); colon != std::string::npos) out.insert(h.id.substr(colon + 1));
    for (const auto* v : {&h.username, &h.email, &h.phone}) {
      if (*v && !(*v)->empty()) out.insert(**v);
    }
  }
  return out;
}

bool from_me(const std::optional<std::string>& sender_id, const std::optional<std::string>& sender_name,
             const std::optional<std::string>& person_name, const std::unordered_set<std::string>& identifiers) {
  const std::string s = sender_id.value_or("");
  if (identifiers.contains(s)) return s == "me";
  if (s == "me") return true;
  if (s.empty()) return false;
  return !(sender_name && person_name && *sender_name == *person_name);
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
  return Json{{"platform", c.platform}, {"conversationId", c.conversation_id}, {"name", json_or_null(c.name)}};
}

Json to_json(const PersonMessage& m) {
  return Json{{"platform", m.platform},
              {"conversationId", m.conversation_id},
              {"conversationName", json_or_null(m.conversation_name)},
              {"senderName", json_or_null(m.sender_name)},
              {"text", json_or_null(m.text)},
              {"timestamp", json_or_null(m.timestamp)},
              {"fromMe", m.from_me}};
}

Json to_json(const PersonThread& t) {
  Json conversations = Json::array(), messages = Json::array();
  for (const auto& c : t.conversations) conversations.push_back(to_json(c));
  for (const auto& m : t.messages) messages.push_back(to_json(m));
  return Json{{"platforms", t.platforms}, {"conversations", std::move(conversations)}, {"messages", std::move(messages)}};
}

Result<std::vector<PersonSummary>> list_people(velto::Db& db, const std::string& filter, int64_t limit) {
  if (limit <= 0) return std::vector<PersonSummary>{};
  const auto snapshot = read_snapshot(db);
  if (filter != "all") {
    auto top = list_primary_from_top(db, limit);
    if (!top) return fail(top.error());
    if (*top) return std::move(**top);
  }
  return list_by_tables(db, filter != "all", limit);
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
  auto handles = get_person_handles(db, person_id);
  if (!handles) return fail(handles.error());
  const auto identifiers = identifiers_of(*handles);
  std::optional<std::string> person_name;
  for (const auto& h : *handles) {
    if (h.display_name) {
      person_name = h.display_name;
      break;
    }
  }

  auto convs = db.prepare(
      "SELECT DISTINCT cp.platform, cp.conversation_id, c.name FROM conversation_participants cp JOIN person_handles "
      "h ON h.id = cp.handle_id JOIN conversations c ON c.platform = cp.platform AND c.conversation_id = "
      "cp.conversation_id WHERE h.person_id = ?1");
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
        if (!err.empty()) return fail(err);
        return c;
      });
  if (!refs) return fail(refs.error());
  thread.conversations = std::move(*refs);

  auto msgs = db.prepare(
      "SELECT sender_id, sender_name, text, timestamp FROM messages WHERE platform = ?1 AND conversation_id = ?2 "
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
          std::optional<std::string> sender_id;
          std::string err;
          take_column(r.get_opt_text(0), sender_id, err);
          take_column(r.get_opt_text(1), m.sender_name, err);
          take_column(r.get_opt_text(2), m.text, err);
          take_column(r.get_opt_text(3), m.timestamp, err);
          if (!err.empty()) return fail(err);
          m.from_me = from_me(sender_id, m.sender_name, person_name, identifiers);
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
