// The page's Contacts commands: the contacts_enabled switch with the status of Contacts,
// the search, the lookup's contents and the social-profile write; and the rule that
// matches a stored handle to a card. The store lock is held only around the switch; the
// AddressBook sources are always read outside it. Commands run on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "connectors/contacts.h"
#include "local_state/people_queries.h"
#include "core/app_state.h"
#include "velto/json.h"
#include "velto/result.h"

namespace connectors::contacts {

inline constexpr uint64_t kDefaultSearchLimit = 20;

// {"available","contactsLoaded","enabled"}; fails only on a poisoned lock.
velto::Result<velto::Json> contacts_status(velto_app::AppState& state);
velto::Result<velto::Json> enable_contacts(velto_app::AppState& state);
velto::Status disable_contacts(velto::Db& db);
velto::Result<velto::OrderedJson> search_contacts_command(const std::string& query, std::optional<uint64_t> limit);
// The lookup's counts and its three maps.
velto::Result<velto::Json> resolve_contacts();
velto::Result<std::string> add_social_profile_command(int64_t record_id, uint64_t source_index, const std::string& service,
                                                      const std::string& username, const std::optional<std::string>& url);

// The card a stored handle belongs to: its platform user id (as e-mail, then as phone),
// its e-mail, its phone, then its username among the social profiles of its platform
// ("x" tries "twitter" first). Pure.
std::optional<ResolvedContact> match_handle_to_contact(const ContactLookup& lookup, const local_state::HandleRow& handle);

}  // namespace connectors::contacts
