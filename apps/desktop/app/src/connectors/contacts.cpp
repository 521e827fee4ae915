/*
 * Reads the macOS AddressBook databases through SQLite, turns their rows into cards, searches and
 * resolves them, and can add a social profile to one card. Reads go through for_each_source, which
 * opens the sources in sorted order and hands each to a callback with its position; for_each_row
 * then drives the statements. read_source builds the full cards behind listing, single fetch and
 * search, while build_contact_lookup makes smaller cards of its own and keys them for
 * resolve_handle. Stored values and handles must go through the same normalizing, or their keys no
 * longer meet. add_social_profile checks its values first and writes inside one transaction.
 */
#include "connectors/contacts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unordered_map>
#include <utility>

#include "local_state/row_reading.h"
#include "paths.h"
#include "velto/db.h"
#include "velto/home.h"
#include "velto/text.h"

namespace connectors::contacts {

using velto::fail;

namespace {

constexpr std::string_view kDatabaseFile = "AddressBook-v22.abcddb";
constexpr std::string_view kNoSources = "No AddressBook databases found";

// Owner first, text second: for_each_owned_text reads the columns by position, so this query and
// kEmailRows must keep that order.
constexpr std::string_view kPhoneRows = "SELECT ZOWNER, ZFULLNUMBER FROM ZABCDPHONENUMBER WHERE ZFULLNUMBER IS NOT NULL";
constexpr std::string_view kEmailRows = "SELECT ZOWNER, ZADDRESS FROM ZABCDEMAILADDRESS WHERE ZADDRESS IS NOT NULL";
// Filters on the user name alone; a row without a readable service still comes back and is dropped
// by for_each_social.
constexpr std::string_view kSocialRows =
    "SELECT ZOWNER, ZSERVICENAME, ZUSERNAME\n"
    "FROM ZABCDSOCIALPROFILE\n"
    "WHERE ZUSERNAME IS NOT NULL AND ZUSERNAME != ''";

// The flags decide what happens to a missing file: neither caller passes SQLITE_OPEN_CREATE, so
// SQLite reports an error instead of making an empty book. The path goes into the message because
// several sources may exist.
velto::Result<velto::Db> open_source(const fs::path& path, int flags) {
  auto db = velto::Db::open(path.string(), flags);
  if (!db) return fail(fmt::format("Failed to open {}: {}", path.string(), db.error()));
  return db;
}

// Steps through every row; a row that `read` refuses (returns false) is skipped. Errors:
// SQLite's text for the statement or a step.
velto::Status for_each_row(velto::Db& db, std::string_view sql, const std::function<void(const velto::Stmt&)>& read) {
  auto st = db.prepare(sql);
  if (!st) return fail(st.error());
  while (true) {
    auto more = st->step();
    if (!more) return fail(more.error());
    if (!*more) return {};
    // The callback returns nothing: it skips a row by returning early and cannot stop the scan.
    // When a later step fails, the rows before it have already been handed over, so callers must
    // discard what they gathered.
    read(*st);
  }
}

// (owner, text) rows of the phone and e-mail tables; NULL owners and non-text values skip.
velto::Status for_each_owned_text(velto::Db& db, std::string_view sql,
                                  const std::function<void(int64_t, std::string)>& add) {
  return for_each_row(db, sql, [&](const velto::Stmt& st) {
    auto owner = st.get_int64(0);
    auto value = st.get_text(1);
    if (owner && value) add(*owner, std::move(*value));
  });
}

velto::Status for_each_social(velto::Db& db, const std::function<void(int64_t, std::string, std::string)>& add) {
  return for_each_row(db, kSocialRows, [&](const velto::Stmt& st) {
    auto owner = st.get_int64(0);
    auto service = st.get_text(1);
    auto username = st.get_text(2);
    if (owner && service && username) add(*owner, std::move(*service), std::move(*username));
  });
}

// Z_PK, ZFIRSTNAME, ZLASTNAME, ZORGANIZATION of a card row; none when one cannot be read.
struct CardRow {
  int64_t pk = 0;
  std::optional<std::string> first, last, organization;
};

// The four columns are read by position, so both card queries must select Z_PK, first name, last
// name and organization in that order. One error text is shared by the four reads; if it is not
// empty at the end, the whole card is refused rather than returned half filled.
std::optional<CardRow> read_card(const velto::Stmt& st) {
  CardRow row;
  std::string error;
  local_state::take_column(st.get_int64(0), row.pk, error);
  local_state::take_column(st.get_opt_text(1), row.first, error);
  local_state::take_column(st.get_opt_text(2), row.last, error);
  local_state::take_column(st.get_opt_text(3), row.organization, error);
  if (!error.empty()) return std::nullopt;
  return row;
}

// Cards come first, then phones, e-mails and social profiles are attached to them by owner key.
// The later passes rely on by_pk being complete, so the card query has to run before them.
velto::Result<std::vector<Contact>> read_source(velto::Db& db, uint64_t source_index) {
  std::vector<Contact> cards;
  // Holds positions, not pointers, because cards may move its elements while it grows.
  std::unordered_map<int64_t, size_t> by_pk;
  auto read = for_each_row(db,
                           "SELECT Z_PK, ZFIRSTNAME, ZLASTNAME, ZORGANIZATION FROM ZABCDRECORD\n"
                           "WHERE ZFIRSTNAME IS NOT NULL OR ZLASTNAME IS NOT NULL OR ZORGANIZATION IS NOT NULL",
                           [&](const velto::Stmt& st) {
                             auto row = read_card(st);
                             if (!row) return;
                             // The position is taken before the push, so it is the index the new
                             // card is about to get.
                             by_pk.emplace(row->pk, cards.size());
                             cards.push_back(Contact{.record_id = row->pk,
                                                     .first_name = row->first.value_or(""),
                                                     .last_name = std::move(row->last),
                                                     .organization = std::move(row->organization),
                                                     .source_index = source_index});
                           });
  if (!read) return fail(read.error());
  // Null for an owner that has no card here, such as a record whose three name columns are all
  // NULL; its numbers and addresses are then dropped. The pointer stays good during the attaching
  // passes, since nothing is added to cards after the first query.
  auto card = [&](int64_t owner) -> Contact* {
    auto it = by_pk.find(owner);
    return it == by_pk.end() ? nullptr : &cards[it->second];
  };
  if (auto r = for_each_owned_text(db, kPhoneRows, [&](int64_t owner, std::string number) {
        if (auto* c = card(owner)) c->phones.push_back(std::move(number));
      });
      !r)
    return fail(r.error());
  if (auto r = for_each_owned_text(db, kEmailRows, [&](int64_t owner, std::string address) {
        if (auto* c = card(owner)) c->emails.push_back(std::move(address));
      });
      !r)
    return fail(r.error());
  if (auto r = for_each_social(db, [&](int64_t owner, std::string service, std::string username) {
        if (auto* c = card(owner)) c->social_profiles.push_back({std::move(service), std::move(username), std::nullopt});
      });
      !r)
    return fail(r.error());
  return cards;
}

// Opens every source in order, read-only; the first failure ends the whole operation.
velto::Status for_each_source(const std::function<velto::Status(velto::Db&, uint64_t)>& read) {
  auto sources = addressbook_sources();
  // An empty list is an error here, so a missing folder does not look like a book without
  // contacts.
  if (sources.empty()) return fail(std::string(kNoSources));
  for (uint64_t i = 0; i < sources.size(); ++i) {
    auto db = open_source(sources[i], SQLITE_OPEN_READONLY);
    if (!db) return fail(db.error());
    // The database closes at the end of each round, so one source at most is open at a time. The
    // callback's error is passed on unchanged.
    if (auto r = read(*db, i); !r) return r;
  }
  return {};
}

// White-space separated words of an already trimmed text.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !space(text[i])) ++i;
    auto word = velto::trim(text.substr(start, i - start));
    // An empty word must not get through: name_score looks for each word inside the name, and an
    // empty one is found in every name.
    if (!word.empty()) out.push_back(word);
  }
  return out;
}

}  // namespace

// A missing last name, organization or profile url is written as null, but a missing first name as
// an empty string, because Contact holds it as plain text.
velto::OrderedJson contact_json(const Contact& c) {
  velto::OrderedJson profiles = velto::OrderedJson::array();
  for (const auto& p : c.social_profiles)
    profiles.push_back({{"service", p.service}, {"username", p.username}, {"url", velto::json_or_null<velto::OrderedJson>(p.url)}});
  return {{"recordId", c.record_id},
          {"firstName", c.first_name},
          {"lastName", velto::json_or_null<velto::OrderedJson>(c.last_name)},
          {"organization", velto::json_or_null<velto::OrderedJson>(c.organization)},
          {"phones", c.phones},
          {"emails", c.emails},
          {"socialProfiles", std::move(profiles)},
          {"sourceIndex", c.source_index}};
}

velto::Json resolved_contact_json(const ResolvedContact& r) {
  return {{"name", r.name}, {"recordId", r.record_id}, {"sourceIndex", r.source_index}};
}

std::vector<fs::path> addressbook_sources() {
  const fs::path folder = velto_app::user_home() / "Library" / "Application Support" / "AddressBook" / "Sources";
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that is missing or cannot be read gives an empty list. The readers turn that into
  // kNoSources, while add_social_profile then finds every index out of range.
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    fs::path candidate = it->path() / kDatabaseFile;
    // A separate error code, so that a failed check on one folder only leaves that folder out and
    // does not end the scan through ec.
    std::error_code exists_ec;
    if (fs::exists(candidate, exists_ec)) out.push_back(std::move(candidate));
  }
  // Directory order is unspecified, and the position in this list is the source index that callers
  // keep in Contact and pass back. Sorting gives the same index for the same set of sources.
  std::sort(out.begin(), out.end());
  return out;
}

velto::Result<std::vector<Contact>> list_all_contacts() {
  std::vector<Contact> all;
  auto r = for_each_source([&](velto::Db& db, uint64_t index) -> velto::Status {
    auto cards = read_source(db, index);
    if (!cards) return fail(cards.error());
    // Sources are appended in index order and cards in row order; the stable sorts in
    // search_contacts keep this order for equal keys.
    std::move(cards->begin(), cards->end(), std::back_inserter(all));
    return {};
  });
  if (!r) return fail(r.error());
  return all;
}

// Loads every source before looking, so one unreadable source fails the call even when the card
// sits in another. A card that is not there is an empty optional, not an error. Both numbers are
// compared because record ids are counted per database and may repeat across sources.
velto::Result<std::optional<Contact>> get_contact(int64_t record_id, uint64_t source_index) {
  auto all = list_all_contacts();
  if (!all) return fail(all.error());
  for (auto& c : *all)
    if (c.record_id == record_id && c.source_index == source_index) return std::optional<Contact>(std::move(c));
  return std::optional<Contact>{};
}

// A blank query lists the cards by display name; any other query ranks them by name_score and
// leaves out those that score 0. The limit is applied after sorting, so it keeps the first or best
// cards, and a limit of 0 gives none.
velto::Result<std::vector<Contact>> search_contacts(std::string_view query, uint64_t limit) {
  auto all = list_all_contacts();
  if (!all) return fail(all.error());
  std::vector<Contact> out;
  if (velto::trim(query).empty()) {
    // Each lower-cased name is computed once and sorted with its card's position, rather than anew
    // in every comparison. The order is that of the bytes, not of a language's alphabet.
    std::vector<std::pair<std::string, size_t>> keys;
    for (size_t i = 0; i < all->size(); ++i) keys.emplace_back(velto::to_lower_unicode(contact_display((*all)[i])), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, i] : keys) {
      if (out.size() >= limit) break;
      // Moving out of the listing is fine here, since each position occurs once in keys.
      out.push_back(std::move((*all)[i]));
    }
    return out;
  }
  std::vector<std::pair<double, size_t>> scored;
  for (size_t i = 0; i < all->size(); ++i)
    if (double s = name_score(contact_display((*all)[i]), query); s > 0) scored.emplace_back(s, i);
  // Highest score first; equal scores, which are common with so few possible values, stay in
  // listing order.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [score, i] : scored) {
    if (out.size() >= limit) break;
    out.push_back(std::move((*all)[i]));
  }
  return out;
}

// Each source is handled on its own: its cards are gathered by key, then its phones, e-mails and
// profiles are put into the shared maps. On an error the partly filled lookup is dropped.
velto::Result<ContactLookup> build_contact_lookup() {
  ContactLookup lookup;
  auto r = for_each_source([&](velto::Db& db, uint64_t index) -> velto::Status {
    // Made anew for each source, because owner keys refer to cards of the same database only.
    std::unordered_map<int64_t, ResolvedContact> cards;
    // Unlike the listing, a card with only a last name is left out.
    auto read = for_each_row(db,
                             "SELECT Z_PK, ZFIRSTNAME, ZLASTNAME, ZORGANIZATION\n"
                             "FROM ZABCDRECORD\n"
                             "WHERE ZFIRSTNAME IS NOT NULL OR ZORGANIZATION IS NOT NULL",
                             [&](const velto::Stmt& st) {
                               auto row = read_card(st);
                               if (!row) return;
                               const auto& [pk, first, last, org] = *row;
                               // The first name, joined with a last name that is not empty; else
                               // the last name; else the organization. The last name alone is
                               // reached when the query let the card in for its organization.
                               std::string name;
                               if (first) name = last && !last->empty() ? fmt::format("{} {}", *first, *last) : *first;
                               else if (last) name = *last;
                               else name = org.value_or("Unknown");
                               cards.insert_or_assign(pk, ResolvedContact{std::move(name), pk, index});
                             });
    if (!read) return read;
    lookup.total_contacts += cards.size();
    // Overwrites an existing key, so the last one read wins: a number held by cards in sources 0
    // and 1 resolves to the card in source 1. Owners without a card in this source add nothing.
    auto put = [&](std::map<std::string, ResolvedContact>& map, std::string key, int64_t owner) {
      auto it = cards.find(owner);
      if (it != cards.end()) map.insert_or_assign(std::move(key), it->second);
    };
    if (auto p = for_each_owned_text(db, kPhoneRows, [&](int64_t owner, std::string number) {
          auto key = normalize_phone(number);
          // The length counts the leading plus sign, so a key needs at least three digits: "12"
          // becomes "+12", three characters, and is left out, while "123" becomes "+123" and is
          // kept.
          if (key.size() >= kMinPhoneKey) put(lookup.by_phone, std::move(key), owner);
        });
        !p)
      return p;
    if (auto e = for_each_owned_text(db, kEmailRows, [&](int64_t owner, std::string address) {
          put(lookup.by_email, velto::to_lower_unicode(address), owner);
        });
        !e)
      return e;
    return for_each_social(db, [&](int64_t owner, std::string service, std::string username) {
      put(lookup.by_social,
          fmt::format("{}:{}", velto::to_lower_unicode(service), velto::to_lower_unicode(username)), owner);
    });
  });
  if (!r) return fail(r.error());
  return lookup;
}

std::optional<ResolvedContact> resolve_handle(const ContactLookup& lookup, std::string_view handle) {
  // The "@" picks the map. An address with digits in it must not be tried as a phone number, as
  // normalize_phone would strip it down to those digits.
  const bool has_at = handle.find('@') != std::string_view::npos;
  if (!lookup.by_phone.empty() && !has_at) {
    // Same function and same length limit as when the map was filled. So "22 33 44 55" and "+47 22
    // 33 44 55" both become "+4722334455" and find the same card.
    auto key = normalize_phone(handle);
    if (key.size() >= kMinPhoneKey)
      if (auto it = lookup.by_phone.find(key); it != lookup.by_phone.end()) return it->second;
  }
  if (has_at)
    if (auto it = lookup.by_email.find(velto::to_lower_unicode(handle)); it != lookup.by_email.end())
      return it->second;
  return std::nullopt;
}

// An empty first or last name counts as missing. With neither, the organization is used, and
// "Unknown" only when that is absent too. Search sorts and scores by this text.
std::string contact_display(const Contact& c) {
  const bool has_last = c.last_name && !c.last_name->empty();
  if (!c.first_name.empty()) return has_last ? fmt::format("{} {}", c.first_name, *c.last_name) : c.first_name;
  if (has_last) return *c.last_name;
  return c.organization.value_or("Unknown");
}

std::string normalize_phone(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  // The 8-digit rule comes first: "+22 33 44 55" is still a Norwegian number.
  if (digits.size() == 8 && std::string_view("2349").find(digits[0]) != std::string_view::npos) return "+47" + digits;
  // Must come before the 10-digit rule: "+4722334455" has ten digits and would otherwise get a
  // second country code, "+14722334455".
  if (!text.empty() && text.front() == '+') return "+" + digits;
  if (digits.size() == 10) return "+1" + digits;
  // A text without digits ends here or above as a bare "+", which the length limit kMinPhoneKey
  // keeps out of the lookup.
  return "+" + digits;
}

// Grades from 1.0 for an equal name through 0.85 for a prefix and 0.7 for a match inside it, down
// to single words. Case is ignored, and only the query is trimmed.
double name_score(std::string_view name, std::string_view query) {
  const std::string n = velto::to_lower_unicode(name);
  const std::string q = velto::to_lower_unicode(velto::trim(query));
  if (q.empty()) return 0;
  if (n == q) return 1.0;
  if (n.starts_with(q)) return 0.85;
  if (n.find(q) != std::string::npos) return 0.7;
  const auto ws = words(q);
  size_t found = 0;
  for (auto w : ws)
    if (n.find(w) != std::string::npos) ++found;
  if (found == 0) return 0;
  // Runs from just above 0.3 to 0.6, so word matches stay below a match of the whole query. For
  // "ann berg", a name holding both words in another order scores 0.3 + 0.3 * 2 / 2 = 0.6, and one
  // holding only "berg" scores 0.45. The size is not zero here, because found is at least 1.
  return 0.3 + 0.3 * static_cast<double>(found) / static_cast<double>(ws.size());
}

// The same seed gives the same id, so a caller must vary the seed to get different ones;
// insert_profile uses the clock in nanoseconds.
std::string social_profile_unique_id(uint64_t seed) {
  uint64_t state = seed;
  uint8_t bytes[16];
  for (auto& b : bytes) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Takes the byte from the upper half of the state, because the low bits of such a generator
    // repeat after short periods. The multiplication wraps at 64 bits, which is defined for
    // unsigned numbers.
    b = static_cast<uint8_t>((state >> 33) & 0xFF);
  }
  // Sets the UUID's version digit to 4, and the next line its variant bits to binary 10, so the
  // 17th hex digit is 8, 9, A or B.
  bytes[6] = (bytes[6] & 0x0F) | 0x40;
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the usual groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02X}", bytes[i]);
  }
  return out;
}

namespace {

// The table's entity number and key counter, from the book's own Z_PRIMARYKEY row.
struct KeyCounter {
  int64_t entity = 0;
  int64_t max = 0;
};

// The entity number is read from the book instead of being fixed in the code. A missing row is an
// error, since there would be no number for the new row and no counter to advance. A NULL counter
// counts as 0.
velto::Result<KeyCounter> social_profile_counter(velto::Db& db) {
  auto st = db.prepare("SELECT Z_ENT, COALESCE(Z_MAX, 0) FROM Z_PRIMARYKEY WHERE UPPER(Z_NAME) = 'ABCDSOCIALPROFILE'");
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(std::string("ZABCDSOCIALPROFILE has no row in Z_PRIMARYKEY"));
  auto entity = st->get_int64(0);
  if (!entity) return fail(entity.error());
  return KeyCounter{*entity, st->int64(1)};
}

// Reads the first column of the first row. A bound value goes to ?1; without one the statement
// must have no parameters.
velto::Result<int64_t> single_integer(velto::Db& db, std::string_view sql, std::optional<int64_t> bound = {}) {
  auto st = db.prepare(sql);
  if (!st) return fail(st.error());
  if (bound) st->bind(1, *bound);
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(std::string("no row"));
  return st->int64(0);
}

// Adds the common prefix once. insert_profile returns finished texts, so add_social_profile passes
// them on without wrapping them again.
std::unexpected<std::string> insert_failed(std::string_view cause) {
  return fail(fmt::format("Failed to insert social profile: {}", cause));
}

// Everything after the card check, inside the caller's transaction; errors are whole texts.
velto::Status insert_profile(velto::Db& db, const AddSocialProfileParams& p) {
  auto counter = social_profile_counter(db);
  if (!counter) return insert_failed(counter.error());
  auto largest = single_integer(db, "SELECT COALESCE(MAX(Z_PK), 0) FROM ZABCDSOCIALPROFILE");
  if (!largest) return fail(largest.error());
  // The larger of the two, so that the key is free even when the counter lags behind the table:
  // with a counter of 40 and a largest key of 42 the new row gets 43, and the counter is then set
  // to 43.
  const int64_t pk = std::max(counter->max, *largest) + 1;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seed = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  // The values are bound in the order ?1 to ?7, which is not the column order: the entity number
  // is last, as ?7, though Z_ENT is the second column. A missing url is stored as empty text, not
  // NULL.
  auto inserted = db.execute(
      "INSERT INTO ZABCDSOCIALPROFILE (Z_PK, Z_ENT, Z_OPT, ZOWNER, ZORDERINGINDEX, ZSERVICENAME, ZUSERNAME, ZURLSTRING, ZUNIQUEID)\n"
      "VALUES (?1, ?7, 1, ?2, 0, ?3, ?4, ?5, ?6)",
      pk, p.record_id, p.service, p.username, p.url.value_or(""), social_profile_unique_id(seed), counter->entity);
  if (!inserted) return insert_failed(inserted.error());
  // Belongs with the insert in one transaction: if the counter stayed behind, a program that takes
  // its next key from it could pick the one just used.
  auto advanced = db.execute("UPDATE Z_PRIMARYKEY SET Z_MAX = ?1 WHERE Z_ENT = ?2", pk, counter->entity);
  if (!advanced) return insert_failed(advanced.error());
  return {};
}

// Other programs read the book too: no NUL, which cuts their texts short, and no address
// that would open anything but a web page.
velto::Status check_profile_values(const AddSocialProfileParams& p) {
  const std::pair<std::string_view, std::string_view> values[] = {
      {"service", p.service}, {"username", p.username}, {"url", p.url ? std::string_view(*p.url) : ""}};
  for (const auto& [name, value] : values)
    if (value.find('\0') != std::string_view::npos) return fail(fmt::format("Invalid {}: it holds a NUL byte", name));
  if (p.url && !p.url->empty()) {
    // The scheme is cut out with its colon and lower-cased, so "HTTPS:" passes. Without a colon,
    // find gives npos, adding 1 wraps to 0, and the empty scheme is refused.
    const std::string scheme = velto::to_lower_ascii(std::string_view(*p.url).substr(0, p.url->find(':') + 1));
    if (scheme != "http:" && scheme != "https:")
      return fail(std::string("Invalid url: a profile address must start with http: or https:"));
  }
  return {};
}

}  // namespace

velto::Result<std::string> add_social_profile(const AddSocialProfileParams& params,
                                              std::chrono::milliseconds busy_timeout) {
  if (auto checked = check_profile_values(params); !checked) return fail(checked.error());
  auto sources = addressbook_sources();
  // The sources are listed again here, so the index refers to the current sorted list. The check
  // also covers an empty list.
  if (params.source_index >= sources.size()) return fail(fmt::format("Invalid source_index: {}", params.source_index));
  const auto& path = sources[params.source_index];
  // Read-write, but never creating: a book that vanished since the listing is an error.
  auto db = open_source(path, SQLITE_OPEN_READWRITE);
  if (!db) return fail(db.error());
  // Set before the first query, so that the card check and the start of the transaction both wait
  // for a busy book.
  if (auto t = db->set_busy_timeout(static_cast<int>(busy_timeout.count())); !t)
    return fail(fmt::format("Failed to open {}: {}", path.string(), t.error()));
  // COUNT gives one row even when nothing matches, so an unknown card arrives as 0 and gets its
  // own message below.
  auto exists = single_integer(*db, "SELECT COUNT(*) > 0 FROM ZABCDRECORD WHERE Z_PK = ?1", params.record_id);
  if (!exists) return fail(exists.error());
  if (!*exists) return fail(fmt::format("Contact {} not found", params.record_id));

  // IMMEDIATE takes the write lock at the start. No other connection can write between reading the
  // largest key and inserting the next one, so two writers cannot choose the same key.
  auto tx = velto::Transaction::begin(*db, "BEGIN IMMEDIATE");
  if (!tx) return insert_failed(tx.error());
  if (auto r = insert_profile(*db, params); !r) return fail(r.error());
  if (auto c = tx->commit(); !c) return insert_failed(c.error());
  return fmt::format("Added {} profile @{} to contact {}", params.service, params.username, params.record_id);
}

}  // namespace connectors::contacts
