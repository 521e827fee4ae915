/*
 * Turns Gmail threads, read by running gog, into conversation records and their JSON, and lists
 * the accounts gog has for Gmail. A fetch searches for threads, reads the message ids of the
 * longer ones, and reads the messages several at a time; answers are parsed on the reading threads
 * into slots sized beforehand. The slots are then walked in search order, and each thread's
 * messages are sorted by time to give participants, unread count and unsubscribe links. Fields of
 * gog's JSON are read through helpers that treat a missing or mistyped value as empty, so a
 * partial answer still yields a record.
 */
#include "connectors/email.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <mutex>

#include <fmt/format.h>

#include "connectors/gog.h"
#include "connectors/html_text.h"
#include "velto/log.h"
#include "velto/text.h"
#include "velto/time.h"

namespace connectors::email {

using velto::fail;
using velto::Json;

namespace {

constexpr std::string_view kLog = "app_lib";

std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// A non-object, a missing key and a value that is not a string all give "", so callers need no
// checks of their own.
std::string text_or_empty(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Returns a reference into obj, or to one shared null, so lookups can be chained through missing
// levels. The object passed in must outlive the result.
const Json& member(const Json& obj, std::string_view key) {
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

// Works byte by byte, so a multi-byte character becomes several escapes; "a+b@x" becomes
// "a%2Bb%40x".
std::string percent_encode(std::string_view s) {
  std::string out;
  // Unsigned, because std::isalnum is undefined for the negative values a plain char may hold.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out.push_back(static_cast<char>(c));
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::optional<int64_t> parse_signed(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  // At most 18 digits, and 999999999999999999 still fits int64_t, so the loop below cannot
  // overflow.
  if (s.empty() || s.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // For "-12" v goes 0, 1, 12, and the sign is applied at the return.
    v = v * 10 + (c - '0');
  }
  return neg ? -v : v;
}

std::string now_timestamp() {
  auto now = std::chrono::system_clock::now();
  return velto::rfc3339_millis(std::chrono::floor<std::chrono::milliseconds>(now));
}

// Years 0 to 9999 only: outside them the text would not be RFC 3339.
std::string message_time(const Json& message) {
  constexpr int64_t kMin = -62167219200000, kMax = 253402300799999;
  auto v = parse_signed(text_or_empty(message, "internalDate"));
  // A date that is absent, not a string of digits or out of range becomes the current time, so a
  // message has a sortable timestamp in any case.
  if (!v || *v < kMin || *v > kMax) return now_timestamp();
  return velto::rfc3339_millis(std::chrono::sys_time<std::chrono::milliseconds>{std::chrono::milliseconds{*v}});
}

std::optional<Unsubscribe> read_unsubscribe(const Json& payload) {
  Unsubscribe u;
  std::string list;
  const Json& headers = member(payload, "headers");
  if (headers.is_array()) {
    for (const auto& h : headers) {
      auto name = velto::to_lower_ascii(text_or_empty(h, "name"));
      if (!h.is_object() || !h.contains("name") || !member(h, "value").is_string()) continue;
      auto value = text_or_empty(h, "value");
      if (name == "list-unsubscribe-post" && velto::to_lower_ascii(value).find("one-click") != std::string::npos) {
        u.one_click = true;
      } else if (name == "list-unsubscribe") {
        // A repeated header replaces the earlier one, whereas among the links of one header the
        // first of each kind is kept.
        list = value;
      }
    }
  }
  if (velto::trim(list).empty()) return std::nullopt;
  for (auto piece : comma_pieces(list)) {
    while (!piece.empty() && piece.front() == '<') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == '>') piece.remove_suffix(1);
    // Trimmed again because blanks may have stood inside the angle brackets.
    piece = velto::trim(piece);
    if (piece.size() > 6 && piece.starts_with("mailto:")) {
      if (!u.mailto) u.mailto = std::string(piece.substr(7));
    } else if (piece.starts_with("http://") || piece.starts_with("https://")) {
      if (!u.http) u.http = std::string(piece);
    }
  }
  if (!u.mailto && !u.http) return std::nullopt;
  return u;
}

// What the payload shows of the message's text parts, depth first.
struct TextParts {
  bool plain = false;  // a text/plain part with something in it
  bool html = false;   // a text/html part
};

// Walks the MIME tree and only ever sets flags, so one TextParts gathers the findings of the whole
// tree.
void find_text_parts(const Json& part, TextParts& found) {
  const std::string mime = velto::to_lower_ascii(text_or_empty(part, "mimeType"));
  if (mime == "text/plain") {
    const Json& body = member(part, "body");
    const Json& size = member(body, "size");
    const Json& data = member(body, "data");
    const bool sized = size.is_number_integer() && size.get<int64_t>() > 0;
    // Either a positive size or inline data is enough, since a part may state its size without
    // carrying its data.
    if (sized || (data.is_string() && !data.get_ref<const std::string&>().empty())) found.plain = true;
  } else if (mime == "text/html") {
    found.html = true;
  }
  if (const Json& parts = member(part, "parts"); parts.is_array()) {
    for (const auto& p : parts) find_text_parts(p, found);
  }
}

// gog's body is the message's text/plain part when it has a non-empty one, else its text/html
// part; only a payload that shows neither leaves it to a look at the body.
bool body_is_html(const Json& payload, std::string_view body) {
  TextParts found;
  find_text_parts(payload, found);
  // Plain text wins even beside an HTML part, because that is the part gog prints; converting it
  // as HTML could swallow text such as "<b>".
  if (found.plain) return false;
  if (found.html) return true;
  return looks_like_html(body);
}

std::vector<std::pair<std::string, std::string>> header_addresses(std::string_view header) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto piece : comma_pieces(header)) out.push_back(parse_address(piece));
  return out;
}

}  // namespace

// The views point into text, which must outlive them. "a, ,b" gives "a" and "b".
std::vector<std::string_view> comma_pieces(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  // pos may equal the size after a trailing comma; substr then gives an empty piece instead of
  // throwing, and the loop ends.
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    auto piece = velto::trim(text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    if (!piece.empty()) out.push_back(piece);
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return out;
}

velto::Json unsubscribe_json(const Unsubscribe& u) {
  return {{"mailto", velto::json_or_null(u.mailto)}, {"http", velto::json_or_null(u.http)}, {"oneClick", u.one_click}};
}

// Optional fields are left out when unset rather than written as null.
void to_json(Json& j, const Attachment& a) {
  j = {{"type", "file"}, {"name", a.name}};
  if (a.mime) j["mime"] = *a.mime;
  if (a.size) j["size"] = *a.size;
  if (a.attachment_id) j["attachmentId"] = *a.attachment_id;
}

// Works on a copy that take_json may empty, so both forms share one list of keys.
void to_json(Json& j, const Message& m) { j = take_json(Message(m)); }

Json take_json(Message&& m) {
  Json j = Json::object();
  j["id"] = std::move(m.id);
  j["senderId"] = std::move(m.sender_id);
  j["senderName"] = std::move(m.sender_name);
  j["text"] = std::move(m.text);
  j["timestamp"] = std::move(m.timestamp);
  j["type"] = "email";
  j["isFromMe"] = m.is_from_me;
  j["threadId"] = std::move(m.thread_id);
  j["platformMeta"] = std::move(m.platform_meta);
  // The key is absent, not an empty array, when the message has no attachments.
  if (!m.attachments.empty()) j["attachments"] = m.attachments;
  return j;
}

void to_json(Json& j, const Participant& p) {
  j = {{"id", p.id}, {"name", p.name}};
  if (p.email) j["email"] = *p.email;
}

void to_json(Json& j, const Conversation& c) { j = take_json(Conversation(c)); }

// Consumes the conversation: its messages are turned into JSON first and their storage is released
// before the rest is built.
Json take_json(Conversation&& c) {
  Json messages = Json::array();
  messages.get_ref<Json::array_t&>().reserve(c.messages.size());
  for (auto& m : c.messages) messages.push_back(take_json(std::move(m)));
  // Swapping with an empty vector gives the memory back, which clear() would not promise, so the
  // records and their JSON are not both held for long.
  std::vector<Message>().swap(c.messages);
  Json j = Json::object();
  j["platform"] = "email";
  j["conversationId"] = std::move(c.conversation_id);
  j["accountId"] = std::move(c.account_id);
  j["conversationType"] = "email";
  j["participants"] = c.participants;
  // A copy of the newest message, as messages are oldest first. It has to be taken before the
  // array is moved on the next line.
  if (!messages.empty()) j["lastMessage"] = messages.back();
  j["messages"] = std::move(messages);
  j["lastActivityAt"] = std::move(c.last_activity_at);
  j["unreadCount"] = c.unread_count;
  if (c.subject) {
    // Copied before the subject is moved from below; the other way round the name would be left
    // unspecified.
    j["name"] = *c.subject;
    j["subject"] = std::move(*c.subject);
  }
  if (c.unsubscribe) j["unsubscribe"] = unsubscribe_json(*c.unsubscribe);
  return j;
}

std::pair<std::string, std::string> parse_address(std::string_view raw) {
  auto text = velto::trim(raw);
  size_t lt = text.rfind('<'), gt = text.rfind('>');
  // gt > lt keeps the length gt - lt - 1 from wrapping below zero. Text with brackets the wrong
  // way round is treated as a bare address.
  if (lt != std::string_view::npos && gt != std::string_view::npos && gt > lt) {
    std::string address = velto::to_lower_ascii(velto::trim(text.substr(lt + 1, gt - lt - 1)));
    // The inner trim brings the closing quote to the end so that it can be stripped: "Ann" in
    // quotes before <A@x> leaves Ann, with its case kept.
    std::string name(velto::trim(trim_quotes(velto::trim(text.substr(0, lt)))));
    // "<a@x>" has no display name, so the address serves as both.
    if (name.empty()) name = address;
    return {name, address};
  }
  std::string both = velto::to_lower_ascii(trim_quotes(text));
  return {both, both};
}

void extract_attachments(const Json& part, std::vector<Attachment>& out) {
  // A part without a file name, such as the message's own text, adds nothing itself but is still
  // searched for nested parts.
  if (auto name = text_or_empty(part, "filename"); !name.empty()) {
    Attachment a{name, {}, {}, {}};
    if (const Json& mime = member(part, "mimeType"); mime.is_string()) a.mime = mime.get<std::string>();
    const Json& body = member(part, "body");
    if (const Json& size = member(body, "size"); size.is_number_integer()) a.size = size.get<int64_t>();
    if (const Json& id = member(body, "attachmentId"); id.is_string()) a.attachment_id = id.get<std::string>();
    out.push_back(std::move(a));
  }
  if (const Json& parts = member(part, "parts"); parts.is_array()) {
    for (const auto& p : parts) extract_attachments(p, out);
  }
}

// Builds the record without failing: whatever the answer lacks stays empty or gets a fallback.
// inbox_lower must already be trimmed and lower case, because it is compared with a lower-cased
// sender address.
Message read_message(const Json& answer, const std::string& message_id, const std::string& inbox_lower) {
  const Json& headers_value = member(answer, "headers");
  const Json headers = headers_value.is_object() ? headers_value : Json::object();
  const Json& message = member(answer, "message");
  const std::string body = text_or_empty(answer, "body");
  const std::string snippet = text_or_empty(message, "snippet");

  Message m;
  m.id = message_id;
  // A blank body falls back to Gmail's snippet, so that the message still shows some text.
  if (velto::trim(body).empty()) {
    m.text = snippet;
  } else if (body_is_html(member(message, "payload"), body)) {
    m.text = html_to_text(body);
    // HTML that holds no text, for instance images alone, can convert to nothing; the snippet
    // stands in then too.
    if (m.text.empty()) m.text = snippet;
  } else {
    m.text = body;
  }
  const std::string from = text_or_empty(headers, "from");
  auto [name, address] = parse_address(from);
  // A From value of "<>" yields an empty address; the raw header is then kept as the sender id.
  m.sender_id = address.empty() ? from : address;
  m.sender_name = name;
  m.timestamp = message_time(message);

  Json labels = Json::array();
  if (const Json& ids = member(message, "labelIds"); ids.is_array()) {
    for (const auto& l : ids) {
      if (!l.is_string()) continue;
      labels.push_back(l);
      if (l == "SENT") m.is_from_me = true;
      if (l == "UNREAD") m.unread = true;
    }
  }
  // Without the SENT label, a message still counts as the user's own when its sender is the inbox
  // itself.
  if (!m.is_from_me) m.is_from_me = address == inbox_lower;
  extract_attachments(member(message, "payload"), m.attachments);
  m.unsubscribe = read_unsubscribe(member(message, "payload"));
  m.to_header = text_or_empty(headers, "to");
  m.cc_header = text_or_empty(headers, "cc");
  // Uses the header texts and the unsubscribe links set just above, so it must come after them.
  // The inbox is percent-encoded because a "+" in a query string would be read as a blank.
  m.platform_meta = {{"from", from},
                     {"to", m.to_header},
                     {"cc", m.cc_header},
                     {"subject", text_or_empty(headers, "subject")},
                     {"snippet", snippet},
                     {"labels", labels},
                     {"unsubscribe", m.unsubscribe ? unsubscribe_json(*m.unsubscribe) : Json(nullptr)},
                     {"webUrl", "https://mail.google.com/mail/?authuser=" + percent_encode(inbox_lower) + "#all/" +
                                    message_id}};
  const Json& thread = member(message, "threadId");
  // A message without a thread id is treated as a thread of its own.
  m.thread_id = thread.is_string() ? thread.get<std::string>() : message_id;
  return m;
}

namespace {

// A message read from gog's answer to "gmail get", kept instead of the answer; whether the
// answer was bare (gog before 0.5.0 answers with the snippet alone) is judged later, by
// message_of, in the order the messages are taken.
struct MessageRead {
  // Starts as a failure with no text, so a slot that was not filled reads as a failed message and
  // not as an empty one.
  velto::Result<Message> message = fail(std::string());
  bool bare = false;
};

MessageRead read_answer(const velto::Result<Json>& answer, const std::string& message_id,
                        const std::string& inbox_lower) {
  if (!answer) return {fail(answer.error()), false};
  // Either key is enough for a full answer; an answer that is no object at all also counts as
  // bare.
  const bool bare = !answer->is_object() || (!answer->contains("headers") && !answer->contains("body"));
  return {read_message(*answer, message_id, inbox_lower), bare};
}

// A failed read returns its own error before gog's answer is judged. Takes the read by value so
// that the message can be moved out.
velto::Result<Message> message_of(MessageRead read) {
  if (!read.message) return fail(read.message.error());
  if (auto ok = connectors::check_gog_answer(read.bare); !ok) return fail(ok.error());
  return std::move(*read.message);
}

// A thread of the search, its new messages' ids (or why its read failed) and what was read.
struct FoundThread {
  // Points into the search answer, which must stay alive and unchanged as long as this record is
  // used.
  const Json* summary = nullptr;
  std::string id;
  velto::Result<std::vector<std::string>> message_ids = std::vector<std::string>{};
  // Parallel to message_ids: reads[i] belongs to the id at i.
  std::vector<MessageRead> reads;
  size_t unanswered = 0;  // of its message reads; guarded by the fetch's ReadCount
};

// The threads whose reads have all answered, told to the caller after each; the reading
// threads report one at a time.
class ReadCount {
 public:
  // Reports (0, found) at once, before a read is queued. Keeps a reference to the callback, so the
  // callback must outlive the count.
  ReadCount(size_t found, const FetchProgress& progress) : found_(found), progress_(progress) {
    if (progress_) progress_(0, found_);
  }
  // Must be called before the thread's message reads start, since answered counts down from the
  // number set here. A thread with nothing new to read counts as read right away.
  void expect(FoundThread& t, size_t reads) {
    std::lock_guard lock(mutex_);
    t.unanswered = reads;
    if (reads == 0) thread_read();
  }
  void answered(FoundThread& t) {
    std::lock_guard lock(mutex_);
    // With 3 reads expected, the first two answers bring the count to 2 and 1; the third brings it
    // to 0 and reports the thread.
    if (t.unanswered > 0 && --t.unanswered == 0) thread_read();
  }

 private:
  // The caller holds mutex_, also during the callback, which keeps the reports in order. The
  // callback must therefore not lead back into this object.
  void thread_read() {
    ++read_;
    if (progress_) progress_(read_, found_);
  }
  std::mutex mutex_;
  size_t read_ = 0;
  const size_t found_;
  const FetchProgress& progress_;
};

// The message ids of a thread as gog's "thread get" answers them; the thread's own id when
// the answer lists none.
std::vector<std::string> thread_message_ids(const Json& answer, const std::string& thread_id) {
  std::vector<std::string> ids;
  const Json& list = member(member(answer, "thread"), "messages");
  if (!list.is_array()) return {thread_id};
  for (const auto& m : list) {
    // Entries without a string id are passed over, as there is nothing to ask gog for.
    if (auto mid = member(m, "id"); mid.is_string()) ids.push_back(mid.get<std::string>());
  }
  return ids;
}

Conversation conversation_of(const FoundThread& t, const std::string& inbox_lower, std::vector<Message> messages) {
  Conversation c;
  c.conversation_id = t.id;
  c.account_id = "email:" + inbox_lower;
  c.messages = std::move(messages);
  // Comparing text is enough because the timestamps share one fixed-width UTC form; equal times
  // keep the order in which the messages were listed.
  std::stable_sort(c.messages.begin(), c.messages.end(),
                   [](const Message& a, const Message& b) { return a.timestamp < b.timestamp; });
  std::set<std::string> seen;
  auto add = [&](const std::string& name, const std::string& address) {
    // The first name seen for an address stays: as messages run oldest first, a later spelling of
    // the name is ignored.
    if (address.empty() || !seen.insert(address).second) return;
    c.participants.push_back({address, name, address});
  };
  for (const auto& m : c.messages) {
    add(m.sender_name, m.sender_id);
    for (const auto& [name, address] : header_addresses(m.to_header)) add(name, address);
    for (const auto& [name, address] : header_addresses(m.cc_header)) add(name, address);
    if (m.unread) ++c.unread_count;
    // Overwritten as the loop goes, so the links of the newest message that has some remain.
    if (m.unsubscribe) c.unsubscribe = m.unsubscribe;
  }
  // Empty when the thread's new messages were all skipped as unreadable; the conversation is still
  // produced, with the current time.
  c.last_activity_at = c.messages.empty() ? now_timestamp() : c.messages.back().timestamp;
  if (const Json& subject = member(*t.summary, "subject"); subject.is_string()) c.subject = subject.get<std::string>();
  return c;
}

}  // namespace

velto::Result<Message> fetch_message(const std::string& inbox, const std::string& message_id,
                                     const std::string& inbox_lower) {
  // Arguments that cannot be built fail here, before gog is started.
  auto args = connectors::gmail_message_args(inbox, message_id);
  if (!args) return fail(args.error());
  return message_of(read_answer(connectors::run_gog_json(*args), message_id, inbox_lower));
}

// The reads run several at a time in two rounds: the threads of more than one message with
// the messages of the others, then the rest of the messages. Each answer is turned into what
// is kept of it as it arrives, so a round holds records rather than gog's output; they are
// then taken in the search's order, as if read one after another: the same records, failures
// and refusals.
velto::Result<std::vector<Conversation>> fetch_email_conversations(const std::string& inbox, int days, int max_threads,
                                                                   const std::set<std::string>& known_ids,
                                                                   const FetchProgress& progress) {
  const std::string inbox_lower = velto::to_lower_ascii(velto::trim(inbox));
  // Zero or negative limits are raised to 1.
  auto search = connectors::run_gog_json(connectors::gmail_search_args(inbox, std::max(days, 1), std::max(max_threads, 1)));
  if (!search) return fail(search.error());
  std::vector<Conversation> out;
  const Json& threads = member(*search, "threads");
  // An answer without a thread list is an empty success, and progress is not reported.
  if (!threads.is_array()) return out;
  // gog before 0.9.0 does not count a thread's messages, so only the first would be read.
  const bool uncounted = std::any_of(threads.begin(), threads.end(), [](const Json& t) {
    return t.is_object() && !member(t, "id").is_null() && !t.contains("messageCount");
  });
  if (auto ok = connectors::check_gog_answer(uncounted); !ok) return fail(ok.error());

  std::vector<FoundThread> found;
  for (const auto& t : threads) {
    // Keeps the address of the search's element. Reads queued later refer to the elements of
    // found, so found must not grow after this loop.
    if (std::string id = text_or_empty(t, "id"); !id.empty()) found.push_back({&t, std::move(id), {}, {}});
  }
  ReadCount tally(found.size(), progress);
  // One round of reads: each call's answer goes where `place` says, on the thread that read
  // it; every place writes only its own thread's ids or its own message's slot.
  std::vector<velto::Result<std::vector<std::string>>> calls;
  // Runs parallel to calls: the answer to calls[i] goes to places[i], so the two must be pushed in
  // pairs.
  std::vector<std::function<void(velto::Result<Json>)>> places;
  auto read_round = [&] {
    // What follows a round reads ids and slots without locking, so it relies on the answers having
    // been placed when this call returns.
    connectors::run_gog_reads(calls, [&](size_t i, velto::Result<Json> answer) { places[i](std::move(answer)); });
    // Emptied so that the next round's indexes start at 0 again.
    calls.clear();
    places.clear();
  };
  // Queues the reads of a thread's unknown messages and starts none of them. The thread's ids must
  // have been read successfully.
  auto read_messages = [&](FoundThread& t) {
    std::erase_if(*t.message_ids, [&](const std::string& m) { return known_ids.contains(m); });
    // Sized once, before anything runs, so that several threads can fill their own slots without
    // the vector moving.
    t.reads.assign(t.message_ids->size(), MessageRead{});
    tally.expect(t, t.message_ids->size());
    for (size_t i = 0; i < t.message_ids->size(); ++i) {
      calls.push_back(connectors::gmail_message_args(inbox, (*t.message_ids)[i]));
      // i is captured by value because the loop variable is gone when the answer arrives; what is
      // held by reference outlives the round.
      places.push_back([&t, i, &inbox_lower, &tally](velto::Result<Json> answer) {
        t.reads[i] = read_answer(answer, (*t.message_ids)[i], inbox_lower);
        // Comes after the slot is written, so a thread is reported as read when its last record is
        // in place.
        tally.answered(t);
      });
    }
  };
  std::vector<FoundThread*> counted;
  for (auto& t : found) {
    const Json& count = member(*t.summary, "messageCount");
    // With a count of 1, or none given, no thread read is spent: the thread's id is used as its
    // one message's id, as Gmail names a thread after its first message.
    if (!count.is_number_integer() || count.get<int64_t>() < 2) {
      t.message_ids = std::vector<std::string>{t.id};
      read_messages(t);
      continue;
    }
    // Their message ids are known only after the first round, so their messages wait for the
    // second.
    counted.push_back(&t);
    calls.push_back(connectors::gmail_thread_args(inbox, t.id));
    places.push_back([&t](velto::Result<Json> answer) {
      if (answer) t.message_ids = thread_message_ids(*answer, t.id);
      else t.message_ids = fail(answer.error());
    });
  }
  read_round();
  // A thread that could not be read ends the fetch: the messages of those after it are not needed.
  for (FoundThread* t : counted) {
    // The taking loop below returns at this same thread, so it does not reach the later ones,
    // whose slots were not set up.
    if (!t->message_ids) break;
    read_messages(*t);
  }
  read_round();

  for (auto& t : found) {
    // Fails the whole fetch; conversations already gathered are dropped.
    if (!t.message_ids) return fail(t.message_ids.error());
    // Nothing new in this thread, so it yields no record.
    if (t.message_ids->empty()) continue;
    std::vector<Message> messages;
    for (size_t i = 0; i < t.message_ids->size(); ++i) {
      const std::string& mid = (*t.message_ids)[i];
      auto m = message_of(std::move(t.reads[i]));
      if (!m) {
        // A gog found too old stops the sync; any other failure skips the message.
        if (auto ok = connectors::check_gog_answer(false); !ok) return fail(ok.error());
        velto::log::warn(kLog, "email: failed to fetch message {}: {}", mid, m.error());
        continue;
      }
      messages.push_back(std::move(*m));
    }
    out.push_back(conversation_of(t, inbox_lower, std::move(messages)));
  }
  return out;
}

}  // namespace connectors::email

namespace connectors {

// An ordered object, so the address is written before the services.
velto::OrderedJson email_account_json(const EmailAccount& a) {
  return {{"address", a.address}, {"services", a.services}};
}

velto::Result<std::vector<EmailAccount>> list_accounts() {
  auto accounts = gog_accounts();
  if (!accounts) return velto::fail(accounts.error());
  std::vector<EmailAccount> out;
  for (auto& a : *accounts) {
    // The service name must equal "gmail" exactly; an account without it is left out.
    if (std::find(a.services.begin(), a.services.end(), "gmail") == a.services.end()) continue;
    out.push_back({std::move(a.address), std::move(a.services)});
  }
  return out;
}

// The same filtered list as list_accounts, as a JSON array that is empty when no account has
// Gmail.
velto::Result<velto::OrderedJson> gog_auth_list() {
  auto accounts = list_accounts();
  if (!accounts) return velto::fail(accounts.error());
  velto::OrderedJson out = velto::OrderedJson::array();
  for (const auto& a : *accounts) out.push_back(email_account_json(a));
  return out;
}

}  // namespace connectors
