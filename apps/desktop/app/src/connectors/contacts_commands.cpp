/*
 * Stores the contacts switch, reports what the address book yields, and matches stored handles to
 * cards. The switch is kept in the store as text, while the cards come through a lookup that is
 * built anew for a status or a resolve request and turned into JSON. Matching takes its lookup
 * from the caller instead, so one lookup can serve many handles. Failures travel back as results,
 * except in the status, where a failed lookup counts as no contacts.
 */
#include "connectors/contacts_commands.h"

#include <fmt/format.h>

#include "local_state/settings.h"
#include "velto/text.h"

namespace connectors::contacts {

using velto::fail;

namespace {

constexpr std::string_view kSwitch = "contacts_enabled";

velto::Status write_switch(velto::Db& db, bool on) {
  return local_state::set_setting(db, kSwitch, on ? "true" : "false");
}

velto::Json lookup_map_json(const std::map<std::string, ResolvedContact>& map) {
  velto::Json out = velto::Json::object();
  for (const auto& [key, r] : map) out[key] = resolved_contact_json(r);
  return out;
}

// Copies the entry out, so the answer stays valid after the lookup is gone.
template <class Map>
std::optional<ResolvedContact> find(const Map& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

std::optional<ResolvedContact> find_phone(const ContactLookup& lookup, std::string_view value) {
  auto key = normalize_phone(value);
  // A normalised key shorter than kMinPhoneKey counts as no match, so a short number is not tied
  // to a card.
  if (key.size() < kMinPhoneKey) return std::nullopt;
  return find(lookup.by_phone, key);
}

}  // namespace

velto::Result<velto::Json> contacts_status(velto_app::AppState& state) {
  bool enabled = false;
  {
    auto db = state.db.lock();
    if (!db) return fail(velto_app::lock_error(db.error()));
    enabled = local_state::setting_is_true(**db, kSwitch);
  }
  // Runs after the lock's scope has closed. A failed build gives 0 loaded and so available false,
  // whatever the switch says.
  auto lookup = build_contact_lookup();
  const uint64_t loaded = lookup ? lookup->total_contacts : 0;
  return velto::Json{{"enabled", enabled}, {"available", loaded > 0}, {"contactsLoaded", loaded}};
}

velto::Result<velto::Json> enable_contacts(velto_app::AppState& state) {
  // contacts_status takes the store lock itself, so with_store has to return first; the status
  // then shows the new value.
  if (auto r = velto_app::with_store(state, [](velto::Db& db) { return write_switch(db, true); }); !r)
    return fail(r.error());
  return contacts_status(state);
}

velto::Status disable_contacts(velto::Db& db) { return write_switch(db, false); }

velto::Result<velto::OrderedJson> search_contacts_command(const std::string& query, std::optional<uint64_t> limit) {
  auto found = search_contacts(query, limit.value_or(kDefaultSearchLimit));
  if (!found) return fail(found.error());
  velto::OrderedJson out = velto::OrderedJson::array();
  for (const auto& c : *found) out.push_back(contact_json(c));
  return out;
}

velto::Result<velto::Json> resolve_contacts() {
  auto lookup = build_contact_lookup();
  // Unlike in the status, a failed lookup is an error here, so empty maps mean a build that
  // succeeded.
  if (!lookup) return fail(lookup.error());
  return velto::Json{{"totalContacts", lookup->total_contacts},
                     {"phoneEntries", lookup->by_phone.size()},
                     {"emailEntries", lookup->by_email.size()},
                     {"socialEntries", lookup->by_social.size()},
                     {"byPhone", lookup_map_json(lookup->by_phone)},
                     {"byEmail", lookup_map_json(lookup->by_email)},
                     {"bySocial", lookup_map_json(lookup->by_social)}};
}

velto::Result<std::string> add_social_profile_command(int64_t record_id, uint64_t source_index, const std::string& service,
                                                      const std::string& username, const std::optional<std::string>& url) {
  return add_social_profile({record_id, source_index, service, username, url});
}

std::optional<ResolvedContact> match_handle_to_contact(const ContactLookup& lookup, const local_state::HandleRow& handle) {
  if (const auto& id = handle.platform_user_id) {
    // An address is never read as a phone number: its digits say nothing.
    if (id->find('@') != std::string::npos) {
      // A miss on the id falls through to the handle's other fields rather than ending the search.
      if (auto hit = find(lookup.by_email, velto::to_lower_unicode(*id))) return hit;
    } else if (auto hit = find_phone(lookup, *id)) {
      return hit;
    }
  }
  if (handle.email)
    if (auto hit = find(lookup.by_email, velto::to_lower_unicode(*handle.email))) return hit;
  if (handle.phone)
    if (auto hit = find_phone(lookup, *handle.phone)) return hit;
  if (handle.username) {
    std::string_view name = *handle.username;
    while (name.starts_with('@')) name.remove_prefix(1);
    const std::string user = velto::to_lower_unicode(name);
    // For platform "x" and username "@Ann" the keys tried are "twitter:ann", then "x:ann"; another
    // platform goes straight to its own prefix.
    if (handle.platform == "x")
      if (auto hit = find(lookup.by_social, "twitter:" + user)) return hit;
    if (auto hit = find(lookup.by_social, fmt::format("{}:{}", handle.platform, user))) return hit;
  }
  return std::nullopt;
}

}  // namespace connectors::contacts
