/*
 * Turns gog's JSON answers about Google Calendar into event records and those records back into
 * JSON, and builds and runs the gog command lines behind them. A read goes from
 * calendar_events_args through run_gog_reads to read_calendar_events, which drops unusable
 * elements and sorts the rest by start. A change goes through its argument builder first, so a
 * refused id or attendee fails before gog runs, and then through run_gog_change. No state is
 * shared between calls; the order that matters is inside each function, where results are matched
 * to accounts by index.
 */
#include "connectors/calendar.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

#include "connectors/gog.h"
#include "bridge_files/bridge_files.h"
#include "local_state/bridge_document.h"
#include "velto/text.h"

namespace connectors {

using velto::fail;
using velto::Json;
using velto::OrderedJson;

namespace {

// Compared exactly, case included, so "Accepted" is refused. The message in rsvp spells out the
// same four words and has to change with this list.
constexpr std::array<std::string_view, 4> kRsvpStatuses = {"accepted", "declined", "tentative", "needsAction"};

// The store's reading rules: a member of another JSON type counts as absent.
using local_state::json_member;
using local_state::json_string;
// A flag that is absent or not a boolean reads as false, so the string "true" does not count as
// set.
bool is_true(const Json& obj, std::string_view key) { return local_state::json_bool(obj, key).value_or(false); }

// The elements of obj[key] that read(element) turns into records, in order.
template <class T, class Read>
std::vector<T> read_list(const Json& obj, std::string_view key, Read read) {
  // A missing key or a value that is no array gives an empty list, not an error. An element for
  // which `read` returns nothing is skipped, so one malformed entry does not cost the others.
  std::vector<T> out;
  const Json* list = json_member(obj, key);
  if (!list || !list->is_array()) return out;
  for (const Json& element : *list) {
    if (auto item = read(element)) out.push_back(std::move(*item));
  }
  return out;
}

// An absent value writes no key at all, not a null. A present but empty string is still written.
void put(OrderedJson& j, const char* key, const std::optional<std::string>& value) {
  if (value) j[key] = *value;
}

// Midnight UTC of a "%Y-%m-%d" date, or 0.
int64_t date_millis(const std::string& text) {
  // `%n` stores how many characters were consumed and is not counted in sscanf's result, hence the
  // 3. Comparing it with the length refuses trailing text: "2024-05-01T10" consumes 10 of 13
  // characters and gives 0.
  int y = 0;
  unsigned m = 0, d = 0;
  int used = 0;
  if (std::sscanf(text.c_str(), "%d-%u-%u%n", &y, &m, &d, &used) != 3 || used != static_cast<int>(text.size())) {
    return 0;
  }
  const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
  // Refuses days the calendar does not have, such as 2023-02-29, before sys_days turns the date
  // into a day count.
  if (!date.ok()) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::sys_days(date).time_since_epoch()).count();
}

// An attendee is kept only with an email that is a string and not empty; the other fields may be
// missing. Lower case is applied here, so later comparisons see one spelling.
std::optional<Attendee> read_attendee(const Json& a) {
  auto email = json_string(a, "email");
  if (!email) return std::nullopt;
  Attendee out{velto::to_lower_ascii(*email), json_string(a, "displayName"), json_string(a, "responseStatus"),
               is_true(a, "optional"), is_true(a, "organizer"), is_true(a, "self")};
  if (out.email.empty()) return std::nullopt;
  return out;
}

// Only the uri is required; an entry point without one is dropped by read_list.
std::optional<MeetingLink> read_link(const Json& e) {
  auto uri = json_string(e, "uri");
  if (!uri) return std::nullopt;
  return MeetingLink{json_string(e, "entryPointType").value_or("video"), *uri, json_string(e, "label")};
}

std::optional<AttachmentRef> read_attachment(const Json& a) {
  auto url = json_string(a, "fileUrl");
  if (!url) return std::nullopt;
  return AttachmentRef{json_string(a, "title").value_or("attachment"), *url, json_string(a, "mimeType")};
}

// Needs an id and a start holding a "dateTime" or "date" string; otherwise the event is left out
// of the list. A start whose text does not parse still passes, with start_ms 0, so the event is
// kept and sorts as if it began at the epoch.
std::optional<CalendarEvent> read_event(const Json& e, const std::string& account_id) {
  auto id = json_string(e, "id");
  const Json* start_value = json_member(e, "start");
  if (!id || !start_value) return std::nullopt;
  auto start = parse_time(*start_value);
  if (!start) return std::nullopt;
  CalendarEvent out;
  out.id = std::move(*id);
  out.account_id = account_id;
  out.summary = json_string(e, "summary");
  out.description = json_string(e, "description");
  out.location = json_string(e, "location");
  out.status = json_string(e, "status");
  out.start_at = std::move(start->text);
  out.start_ms = start->ms;
  out.all_day = start->all_day;
  out.timezone = std::move(start->timezone);
  // Only the end's text is kept, not its instant. An end that is missing or has neither time form
  // leaves end_at absent without dropping the event.
  if (const Json* end_value = json_member(e, "end")) {
    if (auto end = parse_time(*end_value)) out.end_at = std::move(end->text);
  }
  out.recurring_event_id = json_string(e, "recurringEventId");
  if (const Json* organizer = json_member(e, "organizer")) {
    out.organizer_email = json_string(*organizer, "email");
    out.organizer_self = is_true(*organizer, "self");
  }
  out.event_type = json_string(e, "eventType");
  out.html_link = json_string(e, "htmlLink");
  out.hangout_link = json_string(e, "hangoutLink");
  if (const Json* conference = json_member(e, "conferenceData")) {
    out.meeting_links = read_list<MeetingLink>(*conference, "entryPoints", read_link);
  }
  out.attachments = read_list<AttachmentRef>(e, "attachments", read_attachment);
  out.etag = json_string(e, "etag");
  out.updated_at_platform = json_string(e, "updated");
  out.attendees = read_list<Attendee>(e, "attendees", read_attendee);
  // The user's answer comes from the first attendee marked as self, even when that attendee has no
  // status. Being the organizer counts as "accepted" only if no attendee is marked as self: an
  // organizer listed as self with "declined" stays "declined", while one missing from the list
  // becomes "accepted". This must run after organizer_self and attendees are filled.
  auto self = std::find_if(out.attendees.begin(), out.attendees.end(), [](const Attendee& a) { return a.is_self; });
  if (self != out.attendees.end()) {
    out.response_status = self->response_status;
  } else if (out.organizer_self) {
    out.response_status = "accepted";
  }
  return out;
}

// Starts from an explicit array so that no records give [] and not null. The to_json overload is
// picked by the record's type.
template <class T>
OrderedJson records_json(const std::vector<T>& records) {
  OrderedJson out = OrderedJson::array();
  for (const auto& r : records) out.push_back(to_json(r));
  return out;
}

// Looks for the id in three places, in this order: "id", then "eventId", then "id" inside "event".
// The first string found wins.
std::optional<std::string> created_id(const Json& answer) {
  if (auto id = json_string(answer, "id")) return id;
  if (auto id = json_string(answer, "eventId")) return id;
  if (const Json* event = json_member(answer, "event")) return json_string(*event, "id");
  return std::nullopt;
}

}  // namespace

// The flag read from gog's "self" is written as "isSelf", so this output is not in the shape
// read_attendee takes.
OrderedJson to_json(const Attendee& a) {
  OrderedJson j;
  j["email"] = a.email;
  put(j, "displayName", a.display_name);
  put(j, "responseStatus", a.response_status);
  j["optional"] = a.optional;
  j["organizer"] = a.organizer;
  j["isSelf"] = a.is_self;
  return j;
}

OrderedJson to_json(const MeetingLink& l) {
  OrderedJson j;
  j["kind"] = l.kind;
  j["uri"] = l.uri;
  put(j, "label", l.label);
  return j;
}

OrderedJson to_json(const AttachmentRef& a) {
  OrderedJson j;
  j["title"] = a.title;
  j["fileUrl"] = a.file_url;
  put(j, "mimeType", a.mime_type);
  return j;
}

// The order of the assignments is the order of the keys in the output. Attendees are written even
// when empty, unlike links and attachments, so a reader can tell an event without guests by its
// empty array.
OrderedJson to_json(const CalendarEvent& e) {
  OrderedJson j;
  j["id"] = e.id;
  j["accountId"] = e.account_id;
  j["calendarId"] = e.calendar_id;
  put(j, "summary", e.summary);
  put(j, "description", e.description);
  put(j, "location", e.location);
  put(j, "status", e.status);
  j["startAt"] = e.start_at;
  put(j, "endAt", e.end_at);
  j["startMs"] = e.start_ms;
  j["allDay"] = e.all_day;
  put(j, "timezone", e.timezone);
  put(j, "recurringEventId", e.recurring_event_id);
  put(j, "organizerEmail", e.organizer_email);
  j["organizerSelf"] = e.organizer_self;
  put(j, "responseStatus", e.response_status);
  put(j, "eventType", e.event_type);
  put(j, "htmlLink", e.html_link);
  put(j, "hangoutLink", e.hangout_link);
  if (!e.meeting_links.empty()) j["meetingLinks"] = records_json(e.meeting_links);
  if (!e.attachments.empty()) j["attachments"] = records_json(e.attachments);
  put(j, "etag", e.etag);
  put(j, "updatedAtPlatform", e.updated_at_platform);
  j["attendees"] = records_json(e.attendees);
  return j;
}

OrderedJson to_json(const CalendarAccount& a) {
  return {{"address", a.address}, {"hasCalendar", a.has_calendar}, {"services", a.services}};
}

// Converts the ordered records to the plain Json type. A JSON exception on the way becomes a
// failed result and does not leave the function.
velto::Result<Json> calendar_events_json(const std::vector<CalendarEvent>& events) {
  try {
    return Json(records_json(events));
  } catch (const Json::exception& e) {
    return fail(std::string("serialize events: ") + e.what());
  }
}

// "dateTime" wins when both forms are present. The text is kept even if it cannot be parsed, and
// ms is then 0. For example {"date": "1970-01-02"} gives ms 86400000, all_day true and no time
// zone. Nothing is returned only when neither key holds a string.
std::optional<ParsedTime> parse_time(const Json& value) {
  if (auto date_time = json_string(value, "dateTime")) {
    auto instant = bridge_files::parse_rfc3339(*date_time);
    return ParsedTime{*date_time, instant ? bridge_files::epoch_millis(*instant) : 0, false,
                      json_string(value, "timeZone")};
  }
  if (auto date = json_string(value, "date")) return ParsedTime{*date, date_millis(*date), true, std::nullopt};
  return std::nullopt;
}

// The account is trimmed and lower-cased so that different spellings give the same account id on
// the records. calendar_commands.cpp relies on this form when it compares and strips it.
std::vector<CalendarEvent> read_calendar_events(const Json& answer, const std::string& account) {
  const std::string account_id = "email:" + velto::to_lower_ascii(velto::trim(account));
  auto events = read_list<CalendarEvent>(answer, "events", [&](const Json& e) { return read_event(e, account_id); });
  std::stable_sort(events.begin(), events.end(),
                   [](const CalendarEvent& a, const CalendarEvent& b) { return a.start_ms < b.start_ms; });
  return events;
}

// front() is valid because fetch_events_each returns exactly one result for each account, and one
// account is passed.
velto::Result<std::vector<CalendarEvent>> fetch_events(const std::string& account, const std::string& from,
                                                       const std::string& to, uint32_t max,
                                                       const GogLimits& limits) {
  return std::move(fetch_events_each({account}, from, to, max, limits).front());
}

// The three lists run in parallel: calls[i], answers[i] and out[i] all belong to accounts[i]. A
// failed read fills its own slot with the error and leaves the other accounts' events intact, so
// nothing may be skipped in either loop.
std::vector<velto::Result<std::vector<CalendarEvent>>> fetch_events_each(const std::vector<std::string>& accounts,
                                                                         const std::string& from, const std::string& to,
                                                                         uint32_t max, const GogLimits& limits) {
  std::vector<velto::Result<std::vector<std::string>>> calls;
  for (const auto& account : accounts) calls.push_back(calendar_events_args(account, from, to, max));
  auto answers = run_gog_reads(calls, limits);
  std::vector<velto::Result<std::vector<CalendarEvent>>> out;
  for (size_t i = 0; i < accounts.size(); ++i) {
    if (!answers[i]) out.push_back(fail(answers[i].error()));
    else out.push_back(read_calendar_events(*answers[i], accounts[i]));
  }
  return out;
}

// Argument errors are plain text, while an error from run_gog_change is passed on whole so that
// its kind survives. Callers need the kind to tell an unknown outcome, where the event may exist,
// from a plain failure.
velto::KindResult<std::optional<std::string>> create_event(const std::string& account, const std::string& calendar_id,
                                                           const NewEvent& event, const GogLimits& limits) {
  auto args = calendar_create_args(account, calendar_id, event);
  if (!args) return fail(args.error());
  auto answer = run_gog_change(*args, limits);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // An answer without an id is still a success, with no value in it.
  return created_id(*answer);
}

// The status is checked here and not in calendar_respond_args, which puts whatever it is given on
// the command line.
velto::KindResult<void> rsvp(const std::string& account, const std::string& calendar_id, const std::string& event_id,
                   const std::string& status, const std::optional<std::string>& comment, const GogLimits& limits) {
  if (std::find(kRsvpStatuses.begin(), kRsvpStatuses.end(), status) == kRsvpStatuses.end()) {
    return fail("invalid RSVP status '" + status + "': use accepted|declined|tentative|needsAction");
  }
  auto args = calendar_respond_args(account, calendar_id, event_id, status, comment);
  if (!args) return fail(args.error());
  auto answer = run_gog_change(*args, limits);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

// Accounts without the calendar service are listed too, with has_calendar false. That flag is
// worked out before the services are moved into the record; afterwards the list could no longer be
// searched.
velto::Result<std::vector<CalendarAccount>> list_calendar_accounts() {
  auto accounts = gog_accounts();
  if (!accounts) return fail(accounts.error());
  std::vector<CalendarAccount> out;
  for (auto& a : *accounts) {
    const bool has = std::find(a.services.begin(), a.services.end(), "calendar") != a.services.end();
    out.push_back({std::move(a.address), has, std::move(a.services)});
  }
  return out;
}

// A `max` of 0 becomes "--max=1". Joining each value to its option keeps a value that starts with
// "-" from being taken for an option of its own.
std::vector<std::string> calendar_events_args(const std::string& account, const std::string& from,
                                              const std::string& to, uint32_t max) {
  return {"--account=" + account, "--json", "calendar", "events", "--from=" + from, "--to=" + to,
          "--max=" + std::to_string(std::max<uint32_t>(max, 1))};
}

velto::Result<std::vector<std::string>> calendar_create_args(const std::string& account, const std::string& calendar_id,
                                                             const NewEvent& event) {
  // The calendar id is the one value that stands alone on this command line, so it is checked
  // first; the rest is joined to an option.
  if (auto ok = check_positional("calendar id", calendar_id); !ok) return fail(ok.error());
  std::vector<std::string> args = {"--account=" + account, "--json",          "calendar",       "create", calendar_id,
                                   "--summary=" + event.summary, "--from=" + event.from, "--to=" + event.to};
  if (!event.attendees.empty()) {
    // Attendees go into one option, separated by commas: two of them, a and b, give
    // "--attendees=a,b". Each is checked to be a single address before it is joined, and the first
    // bad one refuses the whole event.
    std::string joined;
    for (const auto& a : event.attendees) {
      if (auto ok = check_address("attendee", a); !ok) return fail(ok.error());
      joined += (joined.empty() ? "" : ",") + a;
    }
    args.push_back("--attendees=" + joined);
  }
  // An empty location or description is treated like an absent one and adds no option.
  if (event.location && !event.location->empty()) args.push_back("--location=" + *event.location);
  if (event.description && !event.description->empty()) args.push_back("--description=" + *event.description);
  if (event.all_day) args.push_back("--all-day");
  if (event.with_meet) args.push_back("--with-meet");
  // Passed in every case, so who gets notified never rests on gog's own default.
  args.push_back("--send-updates=" + event.send_updates.value_or("none"));
  return args;
}

velto::Result<std::vector<std::string>> calendar_respond_args(const std::string& account,
                                                              const std::string& calendar_id,
                                                              const std::string& event_id, const std::string& status,
                                                              const std::optional<std::string>& comment) {
  // Both ids stand alone on the command line, calendar before event, so each is checked before the
  // list is built.
  if (auto ok = check_positional("calendar id", calendar_id); !ok) return fail(ok.error());
  if (auto ok = check_positional("event id", event_id); !ok) return fail(ok.error());
  std::vector<std::string> args = {"--account=" + account, "--json",  "calendar",         "respond",
                                   calendar_id,            event_id, "--status=" + status};
  if (comment && !comment->empty()) args.push_back("--comment=" + *comment);
  return args;
}

}  // namespace connectors
