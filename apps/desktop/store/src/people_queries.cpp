/*
 * Answers the read questions about people: the ranked list, one person's entry, totals, handles, a
 * merged message thread and the person behind a conversation. The centre is run_people, which
 * reads people, handles, exclusions, conversations and memberships in that order, since each pass
 * looks up what the earlier ones stored, and then ranks and cuts the result. list_people and
 * person_summary both go through it, and person_for_conversation ends in person_summary, so an
 * entry means the same wherever it is shown. Nothing is written, and no transaction ties the
 * separate reads together.
 */
#include "local_state/people_queries.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "local_state/row_reading.h"

namespace local_state {

using velto::fail;
using velto::Json;
using velto::Result;

namespace {

// The people list is read table by table and joined here: one pass over each table with
// hashed lookups, where a grouped join ranked every membership of the store on each call.
// one_person restricts every read to the person ?1, so a person's entry is computed as the
// list computes it.
struct Conv {
  std::string platform, id;
  // text holds last_message_text and at holds last_activity_at; either may be NULL in the row.
  std::optional<std::string> name, text, at;
};

struct Entry {
  PersonSummary summary;
  // True for a person with a contact record or a designation of "contact" or "important". Such a
  // person is listed even without a conversation, and ranks before all others.
  bool known = false;
  bool has_conversation = false;  // a stored conversation that is not excluded
  // Points into the conversations map of run_people. An unordered_map does not move its elements
  // when it grows, so the pointers hold as long as the map lives.
  std::vector<const Conv*> latest;  // up to three, most recent first
};

// The NUL between the parts keeps "ab" with "c" apart from "a" with "bc". The membership pass
// builds the same key by hand in its own buffer, so a change of this form must be made there too.
std::string conv_key(std::string_view platform, std::string_view id) {
  std::string k;
  k.reserve(platform.size() + id.size() + 1);
  k.append(platform).push_back('\0');
  k.append(id);
  return k;
}

// The text of a column as it lies in the row, valid until the next step.
std::string_view column_view(const velto::Stmt& r, int i) {
  // The text is fetched before its length: sqlite3_column_text may convert the value, and
  // sqlite3_column_bytes then gives the length of the converted text. A NULL column becomes an
  // empty view.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(r.handle(), i));
  return text ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(r.handle(), i))) : std::string_view();
}

// Lookups by a row's text without copying it.
struct TextHash {
  using is_transparent = void;
  // Together with equal_to<>, the is_transparent mark lets find take a string_view directly.
  // Without it, each lookup would have to build a std::string first.
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// More recent first; no time last; ties by platform and id so that every read agrees.
bool more_recent(const Conv* a, const Conv* b) {
  if (a->at != b->at) {
    // Exactly one of the two can be absent here, as they differ, and the one with a time goes
    // first.
    if (!a->at || !b->at) return a->at.has_value();
    return *a->at > *b->at;
  }
  if (a->platform != b->platform) return a->platform < b->platform;
  return a->id < b->id;
}

// Runs one read of the list: prepared, bound to the person when one is given, each row
// handed to take.
template <class Take>
velto::Status read_rows(velto::Db& db, const std::string& sql, const std::string* person_id, Take take) {
  auto st = db.prepare(sql);
  if (!st) return fail("prepare: " + st.error());
  // The statement must contain ?1 exactly when a person is given; the callers choose both by the
  // same flag.
  if (person_id) st->bind(1, *person_id);
  for (bool first = true;; first = false) {
    auto row = st->step();
    // A failure on the first step is reported as the query's, a later one as the collection's, as
    // in collect_rows.
    if (!row) return fail((first ? "query: " : "collect: ") + row.error());
    if (!*row) return {};
    if (auto r = take(*st); !r) return fail("collect: " + r.error());
  }
}

Result<std::vector<PersonSummary>> run_people(velto::Db& db, bool visible_only, const std::string* person_id,
                                              int64_t limit) {
  const bool one = person_id != nullptr;
  std::vector<Entry> entries;
  // Maps a person id to its position in entries. Positions are kept instead of pointers because
  // the vector moves its elements as it grows.
  TextMap<size_t> by_id;
  auto people = read_rows(db, std::string("SELECT id, display_name, contact_record_id, designation FROM people") +
                                  (one ? " WHERE id = ?1" : ""),
                          person_id, [&](const velto::Stmt& r) -> velto::Status {
                            Entry e;
                            std::string err;
                            take_column(r.get_text(0), e.summary.id, err);
                            take_column(r.get_opt_text(1), e.summary.display_name, err);
                            take_column(r.get_opt_int64(2), e.summary.contact_record_id, err);
                            take_column(r.get_opt_text(3), e.summary.designation, err);
                            if (!err.empty()) return fail(err);
                            e.known = e.summary.contact_record_id || e.summary.designation == "contact" ||
                                      e.summary.designation == "important";
                            // Must come before the push_back: entries.size() is then the position
                            // the entry is about to take, 0 for the first person, and the id has
                            // not been moved away yet.
                            by_id.emplace(e.summary.id, entries.size());
                            entries.push_back(std::move(e));
                            return {};
                          });
  if (!people) return fail(people.error());

  TextMap<size_t> handle_owner;
  // Runs parallel to entries, so it can be sized only after all people are read.
  std::vector<std::set<std::string>> platforms_seen(entries.size());
  auto handles = read_rows(
      db, std::string("SELECT id, person_id, platform FROM person_handles") + (one ? " WHERE person_id = ?1" : ""),
      person_id, [&](const velto::Stmt& r) -> velto::Status {
        auto id = r.get_text(0);
        auto person = r.get_text(1);
        auto platform = r.get_text(2);
        if (!id || !person || !platform) return fail(!id ? id.error() : !person ? person.error() : platform.error());
        auto it = by_id.find(std::string_view(*person));
        // A handle whose person was not read is skipped, and since it never reaches handle_owner,
        // its memberships are skipped as well.
        if (it == by_id.end()) return {};
        Entry& e = entries[it->second];
        // Every handle counts, but a platform is named once. Handles on p1, p1 and p2 give a count
        // of 3 and the platforms "p1,p2", in the order the rows arrive.
        e.summary.handle_count += 1;
        if (platforms_seen[it->second].insert(*platform).second) {
          auto& joined = e.summary.platforms;
          joined = joined ? *joined + "," + *platform : *platform;
        }
        handle_owner.emplace(std::move(*id), it->second);
        return {};
      });
  if (!handles) return fail(handles.error());

  // One person's conversations are reached from its handles rather than by testing every
  // conversation.
  constexpr std::string_view kFromHandles =
      " FROM person_handles h JOIN conversation_participants cp ON cp.handle_id = h.id JOIN ";
  // Filled before the conversations are read, because that pass filters by it.
  std::unordered_set<std::string> excluded;
  auto statuses = read_rows(
      db,
      one ? "SELECT s.platform, s.conversation_id" + std::string(kFromHandles) +
                "conversation_status s ON s.platform = cp.platform AND s.conversation_id = cp.conversation_id WHERE "
                "h.person_id = ?1 AND s.status = 'excluded'"
          : "SELECT platform, conversation_id FROM conversation_status WHERE status = 'excluded'",
      person_id, [&](const velto::Stmt& r) -> velto::Status {
        excluded.insert(conv_key(r.text(0), r.text(1)));
        return {};
      });
  if (!statuses) return fail(statuses.error());

  TextMap<Conv> conversations;
  auto convs = read_rows(
      db,
      one ? "SELECT c.platform, c.conversation_id, c.name, c.last_message_text, c.last_activity_at" +
                std::string(kFromHandles) +
                "conversations c ON c.platform = cp.platform AND c.conversation_id = cp.conversation_id WHERE "
                "h.person_id = ?1"
          : "SELECT platform, conversation_id, name, last_message_text, last_activity_at FROM conversations",
      person_id, [&](const velto::Stmt& r) -> velto::Status {
        Conv c;
        std::string err;
        take_column(r.get_text(0), c.platform, err);
        take_column(r.get_text(1), c.id, err);
        take_column(r.get_opt_text(2), c.name, err);
        take_column(r.get_opt_text(3), c.text, err);
        take_column(r.get_opt_text(4), c.at, err);
        if (!err.empty()) return fail(err);
        // Built while c still holds its texts; the insertion below moves both away.
        std::string key = conv_key(c.platform, c.id);
        // An excluded conversation never enters the map, so the membership pass finds nothing for
        // it. This one test therefore keeps it out of the visibility rule, the ranking and the
        // previews alike.
        if (!excluded.contains(key)) conversations.emplace(std::move(key), std::move(c));
        return {};
      });
  if (!convs) return fail(convs.error());

  // A conversation in which the person holds two handles counts twice, as two memberships.
  std::string key;
  auto members = read_rows(
      db,
      std::string("SELECT platform, conversation_id, handle_id FROM conversation_participants") +
          (one ? " WHERE handle_id IN (SELECT id FROM person_handles WHERE person_id = ?1)" : ""),
      person_id, [&](const velto::Stmt& r) -> velto::Status {
        // The view is valid only until the next step, which is enough for a lookup within this
        // row.
        auto owner = handle_owner.find(column_view(r, 2));
        if (owner == handle_owner.end()) return {};
        // Refills one buffer with the form of conv_key, which spares an allocation for most
        // memberships.
        key.assign(column_view(r, 0)).push_back('\0');
        key.append(column_view(r, 1));
        auto conv = conversations.find(key);
        if (conv == conversations.end()) return {};
        Entry& e = entries[owner->second];
        // Set for every stored membership, even when the conversation does not make it into the
        // latest three.
        e.has_conversation = true;
        auto& latest = e.latest;
        const Conv* c = &conv->second;
        // latest stays sorted, so the position found is also the rank. With times 9, 7, 5, a new 8
        // gets position 1, the list becomes 9, 8, 7, 5 and the 5 is dropped. A new 4 gets position
        // 3 and is not inserted at all.
        auto at = std::upper_bound(latest.begin(), latest.end(), c, more_recent);
        if (at - latest.begin() < 3) {
          latest.insert(at, c);
          if (latest.size() > 3) latest.pop_back();
        }
        return {};
      });
  if (!members) return fail(members.error());

  // Pointers are sorted instead of the entries, so ranking moves no summaries. From here on,
  // entries must not grow.
  std::vector<Entry*> order;
  order.reserve(entries.size());
  for (Entry& e : entries) {
    if (!visible_only || e.known || e.has_conversation) order.push_back(&e);
  }
  // Returns a reference, so the absent case needs an object that outlives the call; the static one
  // serves for it.
  auto latest_at = [](const Entry* e) -> const std::optional<std::string>& {
    static const std::optional<std::string> none;
    return e->latest.empty() ? none : e->latest.front()->at;
  };
  // The ranking: known people first, then those with a display name, then the latest activity,
  // then more handles. The id breaks the remaining ties, so equal people do not change places
  // between two calls.
  auto before = [&](const Entry* a, const Entry* b) {
    if (a->known != b->known) return a->known;
    const bool an = a->summary.display_name.has_value(), bn = b->summary.display_name.has_value();
    if (an != bn) return an;
    const auto &la = latest_at(a), &lb = latest_at(b);
    // The values differ at this point, so a present time beats an absent one, and of two present
    // times the greater text comes first.
    if (la != lb) return la.has_value() && (!lb || *la > *lb);
    if (a->summary.handle_count != b->summary.handle_count) return a->summary.handle_count > b->summary.handle_count;
    return a->summary.id < b->summary.id;
  };
  // A negative limit counts as 0, and one beyond the number of people takes them all, so the sort
  // range stays within the vector.
  const size_t keep = std::min(order.size(), static_cast<size_t>(std::max<int64_t>(limit, 0)));
  // Only the first keep places are put in order; the people behind them are left unsorted and are
  // not read again.
  std::partial_sort(order.begin(), order.begin() + keep, order.end(), before);

  std::vector<PersonSummary> out;
  out.reserve(keep);
  for (size_t i = 0; i < keep; ++i) {
    Entry& e = *order[i];
    PersonSummary& p = e.summary;
    // The last_ fields all come from the same conversation, the most recent one. Without a
    // conversation they stay unset.
    if (!e.latest.empty()) {
      const Conv& c = *e.latest.front();
      p.last_message_text = c.text;
      p.last_activity_at = c.at;
      p.last_platform = c.platform;
      p.last_conversation_id = c.id;
      p.last_conversation_name = c.name;
    }
    // Copied, not moved: a conversation shared by several people is read again for the next of
    // them.
    for (const Conv* c : e.latest) p.previews.push_back(ConvPreview{c->platform, c->name, c->text, c->at});
    out.push_back(std::move(p));
  }
  return out;
}

Result<int64_t> count_of(velto::Db& db, std::string_view sql, const std::string& context) {
  auto st = db.prepare(sql);
  if (!st) return fail(context + st.error());
  auto row = st->step();
  if (!row) return fail(context + row.error());
  // A COUNT without GROUP BY gives one row even for an empty table, so this branch only guards
  // other statements passed in.
  if (!*row) return fail(context + "no row");
  return st->int64(0);
}

// Set members: the part of each handle id after its first ":", and its non-empty username,
// e-mail and phone.
std::unordered_set<std::string> identifiers_of(const std::vector<PersonHandle>& handles) {
  std::unordered_set<std::string> out;
  for (const auto& h : handles) {
    // Cuts at the first colon only: "p:U1" gives "U1" and "p:a:b" gives "a:b". An id without a
    // colon adds nothing.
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
  // The person's own identifiers are tested first, so a sender that matches one is the person and
  // not the user, except for the literal "me".
  if (identifiers.contains(s)) return s == "me";
  if (s == "me") return true;
  if (s.empty()) return false;
  // A sender not recognised so far counts as the user unless its name equals the person's. With
  // identifiers {U1} and person name N, sender U1 gives false, U9 named N gives false, and U9 with
  // another name or none gives true.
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
  // Stays an empty array, not null, for a person without conversations.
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
  // Only the exact text "all" lifts the visibility rule; any other filter, an empty one included,
  // lists people who are known or have a conversation.
  return run_people(db, filter != "all", nullptr, limit);
}

Result<std::optional<PersonSummary>> person_summary(velto::Db& db, const std::string& person_id) {
  // Visibility is switched off, so a person the list would hide is still found by id.
  auto one = run_people(db, false, &person_id, 1);
  if (!one) return fail(one.error());
  // No such person is an empty optional, not an error; person_for_conversation passes it on
  // unchanged.
  if (one->empty()) return std::optional<PersonSummary>{};
  return std::optional<PersonSummary>(std::move(one->front()));
}

Result<PeopleTotals> people_counts(velto::Db& db) {
  auto total = count_of(db, "SELECT COUNT(*) FROM people", "people total: ");
  if (!total) return fail(total.error());
  // Only NULL is left out, so an empty but stored display name counts as named.
  auto named = count_of(db, "SELECT COUNT(*) FROM people WHERE display_name IS NOT NULL", "people named: ");
  if (!named) return fail(named.error());
  return PeopleTotals{*total, *named};
}

Result<std::vector<PersonHandle>> get_person_handles(velto::Db& db, const std::string& person_id) {
  // The platform order matters to person_messages, which takes the person's name from the first
  // handle that has one.
  auto st = db.prepare(
      "SELECT id, person_id, platform, account_id, username, display_name, avatar_url, profile_url, email, phone "
      "FROM person_handles WHERE person_id = ?1 ORDER BY platform");
  if (!st) return fail("prepare: " + st.error());
  st->bind(1, person_id);
  return collect_rows<std::vector<PersonHandle>>(*st, "query: ", "collect: ", [](const velto::Stmt& r) -> Result<PersonHandle> {
    PersonHandle h;
    // take_column goes on after a failure but keeps the first text, so one test after the last
    // column is enough.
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
  // Here person_id comes last, unlike in get_person_handles, and the indexes below follow this
  // order.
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
  // The name compared with message senders comes from the handles, not from people.display_name:
  // the platforms' own spelling is what a message carries in sender_name.
  for (const auto& h : *handles) {
    if (h.display_name) {
      person_name = h.display_name;
      break;
    }
  }

  // DISTINCT folds two handles of the person in one conversation into a single entry, so its
  // messages are not read twice. The join with conversations drops memberships without a stored
  // conversation.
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

  // Takes at most six messages from each conversation, so one busy conversation cannot crowd out
  // the rest. Three conversations give at most 18 messages, even with a limit of 50. SQLite puts
  // NULL timestamps last in descending order, so they fill only places left over.
  auto msgs = db.prepare(
      "SELECT sender_id, sender_name, text, timestamp FROM messages WHERE platform = ?1 AND conversation_id = ?2 "
      "ORDER BY timestamp DESC LIMIT 6");
  if (!msgs) return fail("prepare msgs: " + msgs.error());
  std::set<std::string> platforms;
  for (const auto& c : thread.conversations) {
    platforms.insert(c.platform);
    // One statement serves all conversations and must be reset before new values are bound.
    msgs->reset();
    msgs->bind_all(c.platform, c.conversation_id);
    auto rows = collect_rows<std::vector<PersonMessage>>(
        *msgs, "query msgs: ", "msg row: ", [&](const velto::Stmt& r) -> Result<PersonMessage> {
          // The braces fill the platform, conversation id and conversation name, the first three
          // members in this order; the columns below supply the rest.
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
    // Messages without a time go last. Two of them compare as equal, which the sort requires, and
    // the stable sort keeps them in the order they were read.
    if (!a.timestamp || !b.timestamp) return a.timestamp.has_value() && !b.timestamp.has_value();
    return *a.timestamp > *b.timestamp;  // byte order: std::string compares as unsigned chars
  });
  const size_t keep = static_cast<size_t>(std::max<int64_t>(limit, 0));
  // Tested first because resize would otherwise lengthen a short thread with empty messages. A
  // negative limit has become 0 and empties it.
  if (thread.messages.size() > keep) thread.messages.resize(keep);
  // Comes from all the conversations, so a platform is named even when the limit cut away its
  // messages. The set makes the names unique and sorted.
  thread.platforms.assign(platforms.begin(), platforms.end());
  return thread;
}

Result<std::optional<PersonSummary>> person_for_conversation(velto::Db& db, const std::string& platform,
                                                             const std::string& conversation_id) {
  constexpr std::string_view kContext = "person for conversation: ";
  // Handles whose id ends in ":me" are passed over, as they stand for the user's side. The
  // ordering expression is 1 for a person with a display name and 0 otherwise, so descending order
  // prefers a named participant; among equals no order is set.
  auto st = db.prepare(
      "SELECT h.person_id FROM conversation_participants cp JOIN person_handles h ON h.id = cp.handle_id WHERE "
      "cp.platform = ?1 AND cp.conversation_id = ?2 AND cp.handle_id NOT LIKE '%:me' ORDER BY (SELECT display_name "
      "FROM people WHERE id = h.person_id) IS NOT NULL DESC LIMIT 1");
  if (!st) return fail(std::string(kContext) + st.error());
  st->bind_all(platform, conversation_id);
  auto row = st->step();
  if (!row) return fail(std::string(kContext) + row.error());
  // A conversation with no other participant on record gives an empty optional, not an error.
  if (!*row) return std::optional<PersonSummary>{};
  return person_summary(db, st->text(0));
}

}  // namespace local_state
