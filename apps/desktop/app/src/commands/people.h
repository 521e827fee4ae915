// The page's people commands: linking a participant to a Contacts card, merging and
// designating people, the people reads, card proposals for one person, same-name merge
// proposals, and seeding people from Contacts in bulk. The store lock is held only around
// store calls, except by the seeding pass, which holds it from its first handle read to its
// count; the AddressBook sources and the intelligence program are always reached outside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "connectors/intelligence.h"
#include "core/app_state.h"
#include "velto/json.h"
#include "velto/json_writer.h"
#include "velto/result.h"

namespace commands {

inline constexpr int64_t kDefaultPeopleLimit = 1000;
inline constexpr int64_t kDefaultPersonMessageLimit = 12;
inline constexpr uint64_t kMatchSearchLimit = 8;
inline constexpr int64_t kMergePairLimit = 50;
inline constexpr size_t kSeedSampleLimit = 15;

// Links the handle "platform:participantId" (made with its person when new) to the card and
// renames its person after the card; with write_back, also adds the handle to the card as a
// social profile, whose failure is reported in the message and is no failure of the command.
velto::Result<std::string> link_contact(velto_app::AppState& state, const std::string& platform,
                                        const std::string& participant_id,
                                        const std::optional<std::string>& participant_name,
                                        const std::optional<std::string>& participant_username, int64_t record_id,
                                        int64_t source_index, const std::optional<bool>& write_back);

velto::Status merge_people(velto::Db& db, const std::string& from_id, const std::string& into_id);
velto::Status set_person_designation(velto::Db& db, const std::string& person_id,
                                     const std::optional<std::string>& designation);

// The person's handles by platform.
velto::Result<velto::Json> db_get_person(velto::Db& db, const std::string& person_id);
// {"people","total","namedTotal"}: at most `limit` (1000 when absent, nobody when negative)
// of the filter's people ("primary" when absent), and the counts of all people. Written
// straight to text, as json_text writes the same value.
velto::Result<velto::JsonText> db_list_people(velto::Db& db, const std::optional<int64_t>& limit,
                                          const std::optional<std::string>& filter);
// The person behind the conversation, null when there is none.
velto::Result<velto::Json> db_person_for_conversation(velto::Db& db, const std::string& platform,
                                                      const std::string& conversation_id);
// The person's recent messages across platforms: at most `limit` (12 when absent, none when
// negative).
velto::Result<velto::Json> db_person_messages(velto::Db& db, const std::string& person_id,
                                              const std::optional<int64_t>& limit);

// {"suggestions","aiAvailable"}: the cards found by name (else by handle), the intelligence
// program's pick first when it makes one within `limit`, the rest scored by position. Never
// fails: an unreadable Contacts or a failed program only shrinks the answer. Takes no lock.
velto::Json suggest_person_matches(const std::string& name, const std::optional<std::string>& platform,
                                   const std::optional<std::string>& handle,
                                   const std::optional<std::string>& context,
                                   std::chrono::milliseconds limit = connectors::intelligence::kMatchLimit);

// {"suggestions": [{"a","b"}]}: same-name pairs whose two people both exist. Writes nothing.
velto::Result<velto::Json> suggest_person_merges(velto::Db& db);
// Queues the new same-name pairs, then {"suggestions": [{"id","a","b","rationale"}]} for every
// pending merge suggestion, "a" the person merged away and "b" the one kept (null when gone).
velto::Result<velto::Json> list_merge_suggestions(velto::Db& db);

// {"totalHandles","matchedHandles","distinctPeople","contactsLoaded","samples"}: what a
// seeding pass would do. Writes nothing.
velto::Result<velto::Json> preview_contact_seed(velto_app::AppState& state);
// {"applied","orphansRemoved","peopleNow"}: moves every handle that matches a card to the
// card's person and removes the people left without handles. Stops at the first handle that
// cannot be moved; those moved before stay moved.
velto::Result<velto::Json> apply_contact_seed(velto_app::AppState& state);

}  // namespace commands
