// Google Calendar through gog: the events of an account turned into event records (times
// read with their offsets, the user's own answer, meeting links and attachments), new
// events, answers to invitations and the accounts gog holds. Keeps no state and touches no
// store; plain functions, any thread. Every gog run blocks its thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "connectors/gog.h"
#include "velto/json.h"
#include "velto/result.h"

namespace connectors {

struct Attendee {
  std::string email;  // lower case, never empty
  std::optional<std::string> display_name;
  std::optional<std::string> response_status;
  bool optional = false;
  bool organizer = false;
  bool is_self = false;
};

struct MeetingLink {
  std::string kind;  // "video" when gog names none
  std::string uri;
  std::optional<std::string> label;
};

struct AttachmentRef {
  std::string title;  // "attachment" when gog names none
  std::string file_url;
  std::optional<std::string> mime_type;
};

struct CalendarEvent {
  std::string id;
  std::string account_id;  // "email:" + the account address, trimmed, lower case
  std::string calendar_id = "primary";
  std::optional<std::string> summary;
  std::optional<std::string> description;
  std::optional<std::string> location;
  std::optional<std::string> status;
  std::string start_at;  // the start's text as gog gave it
  std::optional<std::string> end_at;
  int64_t start_ms = 0;
  bool all_day = false;
  std::optional<std::string> timezone;
  std::optional<std::string> recurring_event_id;
  std::optional<std::string> organizer_email;
  bool organizer_self = false;
  std::optional<std::string> response_status;  // the user's own answer
  std::optional<std::string> event_type;
  std::optional<std::string> html_link;
  std::optional<std::string> hangout_link;
  std::vector<MeetingLink> meeting_links;
  std::vector<AttachmentRef> attachments;
  std::optional<std::string> etag;
  std::optional<std::string> updated_at_platform;
  std::vector<Attendee> attendees;
};

// An account gog holds, for the page's calendar picker.
struct CalendarAccount {
  std::string address;
  bool has_calendar = false;
  std::vector<std::string> services;
};

// A start or end time: its text unchanged, the instant in epoch milliseconds (0 when the
// text does not parse), whether it is a whole day, and its time zone beside a dateTime.
struct ParsedTime {
  std::string text;
  int64_t ms = 0;
  bool all_day = false;
  std::optional<std::string> timezone;
};

// What create_event asks for.
struct NewEvent {
  std::string summary;
  std::string from;
  std::string to;
  std::vector<std::string> attendees;
  std::optional<std::string> location;
  std::optional<std::string> description;
  std::optional<std::string> send_updates;  // gog is told "none" when absent
  bool all_day = false;
  bool with_meet = false;
};

// Keys in field order; absent values and empty link and attachment lists left out.
velto::OrderedJson to_json(const Attendee& a);
velto::OrderedJson to_json(const MeetingLink& l);
velto::OrderedJson to_json(const AttachmentRef& a);
velto::OrderedJson to_json(const CalendarEvent& e);
velto::OrderedJson to_json(const CalendarAccount& a);
// The array the store's calendar ingest takes; "serialize events: " and the cause on failure.
velto::Result<velto::Json> calendar_events_json(const std::vector<CalendarEvent>& events);

// An event's "start" or "end" object: "dateTime" (with its offset), else "date".
std::optional<ParsedTime> parse_time(const velto::Json& value);
// The events of a "calendar events" answer, in start order (equal starts keep gog's order).
std::vector<CalendarEvent> read_calendar_events(const velto::Json& answer, const std::string& account);

// At most `max` events (raised to 1) between the two dates "YYYY-MM-DD".
velto::Result<std::vector<CalendarEvent>> fetch_events(const std::string& account, const std::string& from,
                                                       const std::string& to, uint32_t max,
                                                       const GogLimits& limits = {});
// The same for several accounts, their reads run as run_gog_reads runs them: each account's
// events or why they could not be read, in the order of the accounts.
std::vector<velto::Result<std::vector<CalendarEvent>>> fetch_events_each(const std::vector<std::string>& accounts,
                                                                         const std::string& from, const std::string& to,
                                                                         uint32_t max, const GogLimits& limits = {});
// The new event's id when gog reports one. Both changes fail before gog runs on a bad id or
// attendee; once gog was started, a time-out or a kill fails as an unknown outcome
// (velto::ErrorKind::OutcomeUnknown, with velto::outcome_unknown's text), and an answer that
// reports an error fails.
velto::KindResult<std::optional<std::string>> create_event(const std::string& account, const std::string& calendar_id,
                                                       const NewEvent& event, const GogLimits& limits = {});
// The status must be "accepted", "declined", "tentative" or "needsAction"; anything else
// fails before gog runs.
velto::KindResult<void> rsvp(const std::string& account, const std::string& calendar_id, const std::string& event_id,
                   const std::string& status, const std::optional<std::string>& comment, const GogLimits& limits = {});
velto::Result<std::vector<CalendarAccount>> list_calendar_accounts();

// The command lines (the arguments after gog's path), option values joined to their long
// options; a calendar or event id that is empty or starts with "-", or an attendee that is
// not one address, is refused.
std::vector<std::string> calendar_events_args(const std::string& account, const std::string& from,
                                              const std::string& to, uint32_t max);
velto::Result<std::vector<std::string>> calendar_create_args(const std::string& account, const std::string& calendar_id,
                                                             const NewEvent& event);
velto::Result<std::vector<std::string>> calendar_respond_args(const std::string& account,
                                                              const std::string& calendar_id,
                                                              const std::string& event_id, const std::string& status,
                                                              const std::optional<std::string>& comment);

}  // namespace connectors
