// The read side of the person layer: the people list with each person's latest
// conversations, one person's handles and recent messages across platforms, the person
// behind a conversation, and every handle for the Contacts seeding. Reads only; plain
// functions over a borrowed connection.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/db.h"
#include "velto/json.h"

namespace velto {
class JsonWriter;
}

namespace local_state {

struct ConvPreview {
  std::optional<std::string> platform, name, text, at;
  bool operator==(const ConvPreview&) const = default;
};

struct PersonSummary {
  std::string id;
  std::optional<std::string> display_name;
  int64_t handle_count = 0;
  std::optional<std::string> platforms;  // distinct platforms joined by ","
  std::optional<int64_t> contact_record_id;
  std::optional<std::string> designation;
  std::optional<std::string> last_message_text, last_activity_at, last_platform, last_conversation_id,
      last_conversation_name;
  std::vector<ConvPreview> previews;  // up to three most recent conversations
  bool operator==(const PersonSummary&) const = default;
};

struct PersonHandle {
  std::string id, person_id, platform;
  std::optional<std::string> account_id, username, display_name, avatar_url, profile_url, email, phone;
  bool operator==(const PersonHandle&) const = default;
};

// A handle for the Contacts seeding; never sent to the page.
struct HandleRow {
  std::string id, platform;
  std::optional<std::string> platform_user_id, username, email, phone;
  std::string person_id;
  bool operator==(const HandleRow&) const = default;
};

struct PersonConvRef {
  std::string platform, conversation_id;
  std::optional<std::string> name;
  std::optional<std::string> conversation_type;  // a group's says whose messages to name
  bool operator==(const PersonConvRef&) const = default;
};

struct PersonMessage {
  std::string platform, conversation_id;
  std::optional<std::string> conversation_name, sender_id, sender_name, text, timestamp;
  // What a message without text is described by, as the Inbox rows have it.
  std::optional<std::string> type, attachments_json;
  bool from_me = false;
  bool operator==(const PersonMessage&) const = default;
};

struct PersonThread {
  std::vector<std::string> platforms;  // ascending
  std::vector<PersonConvRef> conversations;
  std::vector<PersonMessage> messages;
};

struct PeopleTotals {
  int64_t total = 0;
  int64_t named = 0;
};

// camelCase keys.
velto::Json to_json(const ConvPreview& preview);
velto::Json to_json(const PersonSummary& person);
velto::Json to_json(const PersonHandle& handle);
velto::Json to_json(const PersonConvRef& conversation);
velto::Json to_json(const PersonMessage& message);
velto::Json to_json(const PersonThread& thread);

// The people list. Its texts are kept together in a few large blocks rather than in a string
// each, so that a list of thousands costs a few allocations to build and to free. An entry is
// read whole as a PersonSummary, or straight as that summary's JSON; the whole list is
// written straight as JSON text.
class PeopleList {
 public:
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  PersonSummary summary(size_t i) const;
  std::vector<PersonSummary> summaries() const;
  velto::Json json(size_t i) const;  // to_json(summary(i))
  // The list as one array: the text json_text gives for the array of every json(i).
  void write_json(velto::JsonWriter& w) const;

 private:
  friend struct PeopleListParts;
  struct Conversation {
    std::string_view platform, id;
    std::optional<std::string_view> name, text, at;
  };
  struct Entry {
    std::string_view id;
    std::optional<std::string_view> display_name, platforms, designation;
    int64_t handle_count = 0;
    std::optional<int64_t> contact_record_id;
    std::array<uint32_t, 3> latest{};  // into conversations_, most recent first
    uint8_t latest_count = 0;
  };
  std::vector<std::unique_ptr<char[]>> blocks_;  // where every view points
  std::vector<Conversation> conversations_;
  std::vector<Entry> entries_;
};

// Filter "all": every person; any other: people linked to a card, designated "contact" or
// "important", or in a stored conversation that is not excluded. Linked or designated first,
// then named, then by latest conversation (none last), then by number of handles, then by id. A
// negative limit lists nobody. Errors: "prepare: ", "query: ", "collect: ".
velto::Result<PeopleList> list_people(velto::Db& db, const std::string& filter, int64_t limit);

// The person's entry of the "all" list, none when no such person.
velto::Result<std::optional<PersonSummary>> person_summary(velto::Db& db, const std::string& person_id);

// People's entries of the "all" list one at a time, with the statements prepared once: for
// reading many people in a row. Borrows the connection. Errors as list_people's.
class PersonReader {
 public:
  static velto::Result<PersonReader> open(velto::Db& db);
  // None when no such person. Without conversations: the person's row and handles alone,
  // no latest conversation nor previews.
  velto::Result<std::optional<PersonSummary>> read(const std::string& person_id, bool with_conversations = true);

 private:
  PersonReader() = default;
  velto::Stmt person_, conversations_;
};

// All people, and those with a display name. Errors: "people total: ", "people named: ".
velto::Result<PeopleTotals> people_counts(velto::Db& db);

// The person's handles by platform.
velto::Result<std::vector<PersonHandle>> get_person_handles(velto::Db& db, const std::string& person_id);

velto::Result<std::vector<HandleRow>> list_all_handles(velto::Db& db);

// The newest messages of the person's conversations (six read from each), newest first,
// untimed last; at most limit (none when negative).
velto::Result<PersonThread> person_messages(velto::Db& db, const std::string& person_id, int64_t limit);

// The person behind a conversation: a participant other than the user's own handles, one
// with a display name preferred. Error: "person for conversation: " and SQLite's text.
velto::Result<std::optional<PersonSummary>> person_for_conversation(velto::Db& db, const std::string& platform,
                                                                    const std::string& conversation_id);

}  // namespace local_state
