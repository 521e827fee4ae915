// The macOS Contacts reader: the AddressBook source databases under the home folder, their
// cards, a scored name search, the lookup from phone numbers, e-mail addresses and social
// handles to cards, and the one write (a social profile added to a card). Every call opens
// each source anew on its own connection (read-only, except the write) and caches nothing,
// so any thread may call it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/json.h"
#include "velto/result.h"

namespace connectors::contacts {

namespace fs = std::filesystem;

struct SocialProfile {
  std::string service;
  std::string username;
  std::optional<std::string> url;  // the reader never fills it
};

// A card, named in the whole system by (source_index, record_id).
struct Contact {
  int64_t record_id = 0;
  std::string first_name;  // empty when the card has none
  std::optional<std::string> last_name;
  std::optional<std::string> organization;
  std::vector<std::string> phones;  // as stored
  std::vector<std::string> emails;  // as stored
  std::vector<SocialProfile> social_profiles;
  uint64_t source_index = 0;
};

struct ResolvedContact {
  std::string name;
  int64_t record_id = 0;
  uint64_t source_index = 0;
  bool operator==(const ResolvedContact&) const = default;
};

struct ContactLookup {
  std::map<std::string, ResolvedContact> by_phone;   // normalize_phone form
  std::map<std::string, ResolvedContact> by_email;   // lower-cased address
  std::map<std::string, ResolvedContact> by_social;  // "service:username", lower-cased
  uint64_t total_contacts = 0;                       // card rows of the lookup's card query
};

// Phone keys shorter than this are never stored nor looked up: they would match any card
// whose number has next to no digits.
inline constexpr size_t kMinPhoneKey = 4;

// JSON records with their keys in field order (a ResolvedContact's are sorted already).
velto::OrderedJson contact_json(const Contact& c);
velto::Json resolved_contact_json(const ResolvedContact& r);

// Every <home>/Library/Application Support/AddressBook/Sources/<folder>/AddressBook-v22.abcddb
// that exists, sorted; the position is the source index. Without a home folder the program
// stops with "No home directory", as the base directory's lookup does.
std::vector<fs::path> addressbook_sources();

velto::Result<std::vector<Contact>> list_all_contacts();
velto::Result<std::optional<Contact>> get_contact(int64_t record_id, uint64_t source_index);
velto::Result<std::vector<Contact>> search_contacts(std::string_view query, uint64_t limit);
velto::Result<ContactLookup> build_contact_lookup();
// By phone (not for a handle with "@"), then by e-mail; the social map is not consulted.
std::optional<ResolvedContact> resolve_handle(const ContactLookup& lookup, std::string_view handle);

std::string contact_display(const Contact& c);
// "+47" for 8 digits starting with 2, 3, 4 or 9, else "+" when written with one, else "+1"
// for 10 digits, else "+"; followed by the ASCII digits. Not the store's identifier form.
std::string normalize_phone(std::string_view text);
double name_score(std::string_view name, std::string_view query);

struct AddSocialProfileParams {
  int64_t record_id = 0;
  uint64_t source_index = 0;
  std::string service;
  std::string username;
  std::optional<std::string> url;
};

inline constexpr std::chrono::milliseconds kAddressBookBusyTimeout{5000};

// Inserts one ZABCDSOCIALPROFILE row on the card and advances the table's key counter in
// Z_PRIMARYKEY, in one transaction; "Added {service} profile @{username} to contact {id}".
// Nothing is written on any failure. A NUL in any value, or a url other than http: or
// https: (an empty one counts as none), is refused before the book is opened. The wait for
// a busy book is injectable for tests.
velto::Result<std::string> add_social_profile(const AddSocialProfileParams& params,
                                              std::chrono::milliseconds busy_timeout = kAddressBookBusyTimeout);

// The row's ZUNIQUEID: sixteen bytes of Knuth's MMIX generator seeded with `seed`, laid out
// as an upper-case version-4 UUID.
std::string social_profile_unique_id(uint64_t seed);

}  // namespace connectors::contacts
