/*
 * Reads the Messages database and builds one conversation record per recently active chat.
 * fetch_imessage_conversations opens the file, loads the handle table into a map, picks the chats
 * newer than a cutoff and hands each to read_conversation, which sweeps one list of message rows
 * three times: for reply targets, for tapbacks and for the messages shown. The prepared statements
 * are shared by the chats, so each run starts with a reset and fresh bindings. A row that cannot
 * be read is dropped on its own, while a failing statement ends the whole call; the attachment
 * statement is the exception and just yields a shorter list.
 */
#include "connectors/imessage.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "local_state/row_reading.h"
#include "paths.h"
#include "velto/home.h"
#include "velto/text.h"
#include "velto/time.h"

namespace connectors::imessage {

namespace fs = std::filesystem;
using velto::fail;
using velto::OrderedJson;
using velto::Result;
using local_state::get_flag;
using local_state::get_text_or_empty;
using local_state::int64_or_zero;
using local_state::take_column;

namespace {

// Loaded whole once per call, so a sender is found in memory instead of by a join for each
// message.
constexpr std::string_view kHandleQuery = "SELECT ROWID, id FROM handle";

// Only integer dates count, in both statements: a REAL, TEXT or BLOB sorts above every
// integer, so one such message would be the chat's last date (unreadable, and the chat lost)
// and would take a place among the newest rows. Such a message is left out on its own.
constexpr std::string_view kChatQuery =
    "SELECT c.ROWID, c.chat_identifier, c.display_name, MAX(m.date) as last_date "
    "FROM chat c "
    "JOIN chat_message_join cmj ON cmj.chat_id = c.ROWID "
    "JOIN message m ON m.ROWID = cmj.message_id "
    "WHERE m.date > ?1 AND typeof(m.date) = 'integer' "
    "GROUP BY c.ROWID "
    "ORDER BY last_date DESC "
    "LIMIT ?2";

// The inner join gives no row for a link whose handle is gone, so a chat can come back without
// participants; read_conversation has a fallback for that.
constexpr std::string_view kParticipantQuery =
    "SELECT h.id FROM chat_handle_join chj "
    "JOIN handle h ON h.ROWID = chj.handle_id "
    "WHERE chj.chat_id = ?1";

// The last column is the reaction emoji where the database has that column (macOS 15 on),
// else NULL.
constexpr std::string_view kMessageQuery =
    "SELECT m.ROWID, m.text, m.is_from_me, m.date, m.handle_id, m.attributedBody, m.date_read, "
    "m.guid, m.associated_message_type, m.associated_message_guid, "
    "m.thread_originator_guid, m.cache_has_attachments, {} "
    "FROM message m "
    "JOIN chat_message_join cmj ON cmj.message_id = m.ROWID "
    "WHERE cmj.chat_id = ?1 AND typeof(m.date) = 'integer' "
    "ORDER BY m.date DESC "
    "LIMIT ?2";

// Gives one row when the column exists and none otherwise. The check has to come first, because
// SQLite refuses to prepare a statement that names a missing column.
constexpr std::string_view kEmojiColumnQuery =
    "SELECT 1 FROM pragma_table_info('message') WHERE name = 'associated_message_emoji'";

// read_attachment reads these columns by position, so a change of order here must be made there
// too.
constexpr std::string_view kAttachmentQuery =
    "SELECT a.filename, a.mime_type, a.uti, a.is_sticker, a.transfer_name "
    "FROM message_attachment_join maj "
    "JOIN attachment a ON a.ROWID = maj.attachment_id "
    "WHERE maj.message_id = ?1";

constexpr int64_t kNanos = 1'000'000'000;
// The type of a tapback that brings its own emoji in the row instead of taking one from kTapbacks.
constexpr int64_t kCustomTapback = 2006;

// A type of 2000 or more that is neither here nor kCustomTapback gives no emoji, and its row
// appears neither as a reaction nor as a message.
constexpr std::array<std::pair<int64_t, std::string_view>, 6> kTapbacks{{
    {2000, "\u2764\uFE0F"},
    {2001, "\U0001F44D"},
    {2002, "\U0001F44E"},
    {2003, "\U0001F602"},
    {2004, "\u203C\uFE0F"},
    {2005, "\u2753"},
}};
constexpr std::string_view kCustomTapbackDefault = "\U0001FA77";

using HandleMap = std::map<int64_t, std::string>;

struct ChatRow {
  int64_t rowid = 0;
  std::string chat_identifier;
  std::optional<std::string> display_name;
  // The newest integer date among the chat's messages, in nanoseconds since 2001; it becomes
  // last_activity_at.
  int64_t last_date = 0;
};

struct MessageRow {
  int64_t rowid = 0;
  std::optional<std::string> text;
  bool is_from_me = false;
  int64_t date = 0;
  // A handle ROWID, the key into HandleMap.
  int64_t handle_id = 0;
  // Raw bytes, searched for a string only when the text column gives nothing to show.
  std::optional<std::string> attributed_body;
  int64_t date_read = 0;
  std::string guid;
  // 0 is an ordinary message and 2000 upward a tapback; rows with other values are not shown.
  int64_t associated_type = 0;
  // The guid of the message a tapback answers, still with its prefix; tapback_target strips it.
  std::optional<std::string> associated_guid;
  std::optional<std::string> thread_originator_guid;
  bool has_attachments = false;
  std::optional<std::string> associated_emoji;
};

// A row of the message statement; none when a column the reader relies on has another type.
// Where a value of the wrong type counts as the default, the read is lenient.
std::optional<MessageRow> read_message_row(const velto::Stmt& st) {
  // The column numbers follow the select list of kMessageQuery. The strict reads share one error
  // string, so a single test after them decides whether the row is kept.
  MessageRow row;
  std::string error;
  take_column(st.get_int64(0), row.rowid, error);
  take_column(st.get_opt_text(1), row.text, error);
  take_column(get_flag(st, 2), row.is_from_me, error);
  take_column(st.get_int64(3), row.date, error);
  take_column(st.get_int64(4), row.handle_id, error);
  take_column(st.get_opt_blob(5), row.attributed_body, error);
  take_column(get_text_or_empty(st, 7), row.guid, error);
  take_column(st.get_opt_text(9), row.associated_guid, error);
  take_column(st.get_opt_text(10), row.thread_originator_guid, error);
  if (!error.empty()) return std::nullopt;
  // These columns only add detail, so a value of the wrong type costs the detail and not the
  // message.
  row.date_read = int64_or_zero(st, 6);
  row.associated_type = int64_or_zero(st, 8);
  row.has_attachments = int64_or_zero(st, 11) != 0;
  // Folds a failed read and a NULL into the same empty value.
  row.associated_emoji = st.get_opt_text(12).value_or(std::nullopt);
  return row;
}

// Gives "me", the handle's id or, for a handle not in the map, its number in decimal: 42 becomes
// "42". name_senders later compares this string with the participant ids.
std::string sender_of(const MessageRow& row, const HandleMap& handles) {
  if (row.is_from_me) return "me";
  if (auto it = handles.find(row.handle_id); it != handles.end()) return it->second;
  return std::to_string(row.handle_id);
}

// "p:0/GUID" names the part GUID of a message, "bp:GUID" the message itself.
std::string tapback_target(const std::string& associated) {
  // The slash is tried first because "p:0/GUID" holds a colon as well; cutting there would leave
  // "0/GUID", which matches no message guid.
  if (auto slash = associated.rfind('/'); slash != std::string::npos) return associated.substr(slash + 1);
  if (auto colon = associated.rfind(':'); colon != std::string::npos) return associated.substr(colon + 1);
  return associated;
}

// A custom tapback takes the emoji column, then the row's text, then the default, so it is not
// lost on a database without that column.
std::optional<std::string> tapback_emoji(const MessageRow& row) {
  if (row.associated_type == kCustomTapback) {
    if (row.associated_emoji && !row.associated_emoji->empty()) return *row.associated_emoji;
    if (row.text && !row.text->empty()) return *row.text;
    return std::string(kCustomTapbackDefault);
  }
  for (const auto& [type, emoji] : kTapbacks)
    if (type == row.associated_type) return std::string(emoji);
  return std::nullopt;
}

// Messages puts U+FFFC in a text, in the column and in the body alike, where an attachment
// sits; the attachment is shown instead.
constexpr std::string_view kObjectReplacement = "\xEF\xBF\xBC";

// The last and the first character of a text (its bytes; an invalid sequence is taken as
// it stands).
std::string_view last_character(std::string_view s) {
  // k steps back over continuation bytes (10xxxxxx) until it stands just after the lead byte. For
  // "é", C3 A9, it goes from 2 to 1 and both bytes are returned. The bound keeps a long run of
  // stray continuation bytes from being walked to its start.
  size_t k = s.size();
  while (k > 0 && s.size() - k < 4 && (static_cast<unsigned char>(s[k - 1]) & 0xC0) == 0x80) --k;
  return k > 0 ? s.substr(k - 1) : s;
}

std::string_view first_character(std::string_view s) {
  if (s.empty()) return s;
  const auto lead = static_cast<unsigned char>(s.front());
  // The lead byte tells the length: E2 means three bytes. A stray continuation byte counts as one,
  // and substr shortens a sequence that is cut off at the end.
  return s.substr(0, lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1);
}

// White space as trimming sees it.
bool blank(std::string_view character) { return velto::trim(character).empty(); }

// The text without its marks, trimmed; none when nothing else was there. A mark, or a run
// of them, between two characters that are not white space leaves one space, so the parts
// of a message around an attachment stay apart.
std::optional<std::string> without_attachment_marks(std::string_view text) {
  // "a", two marks, "b" becomes "a b"; "a ", a mark, "b" gets no second space, because the
  // character before the mark is already white space.
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0;;) {
    size_t hit = text.find(kObjectReplacement, at);
    // Without a further mark hit is npos, and the huge count makes substr take all the rest.
    out.append(text.substr(at, hit - at));
    if (hit == std::string_view::npos) break;
    while (text.substr(hit, kObjectReplacement.size()) == kObjectReplacement) hit += kObjectReplacement.size();
    // at now stands after the whole run of marks, so a run adds one space at most.
    at = hit;
    const std::string_view after = first_character(text.substr(at));
    // Marks at the start or the end add nothing: out is empty in the first case and after in the
    // second.
    if (!out.empty() && !after.empty() && !blank(last_character(out)) && !blank(after)) out.push_back(' ');
  }
  const std::string_view trimmed = velto::trim(out);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The text column as shown: a text without marks is taken as it stands.
std::optional<std::string> text_from_column(const std::optional<std::string>& text) {
  // NULL and an empty string both count as no text, which sends the caller on to attributedBody.
  if (!text || text->empty()) return std::nullopt;
  if (text->find(kObjectReplacement) == std::string::npos) return *text;
  return without_attachment_marks(*text);
}

std::string attachment_type(const std::optional<std::string>& mime, const std::optional<std::string>& uti,
                            bool sticker) {
  // The flag outranks the MIME type, so a sticker with "image/png" is still a sticker.
  if (sticker) return "sticker";
  if (mime && mime->size() > 5) {
    if (mime->starts_with("image/")) return "image";
    if (mime->starts_with("video/")) return "video";
    if (mime->starts_with("audio/")) return "audio";
  }
  // Reached when the MIME type is absent or of another family, such as "application/octet-stream".
  // The match is by substring: "com.apple.quicktime-movie" gives "video".
  const std::string u = uti.value_or("");
  if (u.find("image") != std::string::npos) return "image";
  if (u.find("movie") != std::string::npos || u.find("video") != std::string::npos) return "video";
  if (u.find("audio") != std::string::npos) return "audio";
  return "file";
}

std::optional<Attachment> read_attachment(const velto::Stmt& st, const std::optional<fs::path>& home) {
  std::optional<std::string> filename, mime, uti, transfer;
  bool sticker = false;
  std::string error;
  take_column(st.get_opt_text(0), filename, error);
  take_column(st.get_opt_text(1), mime, error);
  take_column(st.get_opt_text(2), uti, error);
  take_column(get_flag(st, 3), sticker, error);
  take_column(st.get_opt_text(4), transfer, error);
  if (!error.empty()) return std::nullopt;
  // Without a file name there is nothing to link to, and plugin payloads are not listed. A message
  // holding nothing else and no text is then left out by read_conversation.
  if (!filename || filename->ends_with("pluginPayloadAttachment")) return std::nullopt;
  std::string path = *filename;
  // Both characters of "~/" are removed, since joining a path that starts with "/" would discard
  // the home directory. Without a home directory the path keeps its tilde.
  if (path.starts_with("~/") && home) path = velto::lossy_utf8((*home / path.substr(2)).string());
  // Braced initialisers are evaluated left to right, so attachment_type reads mime before it is
  // moved from; the order of these values matters.
  return Attachment{attachment_type(mime, uti, sticker), "file://" + path, std::move(transfer), std::move(mime)};
}

std::vector<Attachment> attachments_of(velto::Stmt& st, int64_t message_rowid, const std::optional<fs::path>& home) {
  std::vector<Attachment> out;
  if (!st.reset()) return out;
  st.bind(1, message_rowid);
  if (!st.bind_error().empty()) return out;
  for (;;) {
    auto more = st.step();
    // An error ends the list just as the last row does, and the attachments read so far are kept.
    if (!more || !*more) break;
    if (auto a = read_attachment(st, home)) out.push_back(std::move(*a));
  }
  return out;
}

// Binds the values and gives the rows of one run; SQLite's text when it cannot be started.
template <class Row, class Read, class... Values>
Result<std::vector<Row>> rows_of(velto::Stmt& st, const Read& read, const Values&... values) {
  // SQLite does not accept new bindings on a statement that has been stepped and not reset, so the
  // reset comes before bind_all.
  if (auto r = st.reset(); !r) return fail(r.error());
  st.bind_all(values...);
  if (!st.bind_error().empty()) return fail(st.bind_error());
  std::vector<Row> rows;
  for (;;) {
    auto more = st.step();
    if (!more) return fail(more.error());
    if (!*more) return rows;
    // read may return an optional or a Result; an empty or failed one skips that row and the run
    // goes on.
    if (auto row = read(st)) rows.push_back(std::move(*row));
  }
}

struct Statements {
  velto::Stmt participants;
  velto::Stmt messages;
  velto::Stmt attachments;
};

Result<Conversation> read_conversation(Statements& st, const ChatRow& chat, uint32_t messages_per_chat,
                                       const HandleMap& handles, const std::optional<fs::path>& home) {
  Conversation conv;
  conv.conversation_id = std::to_string(chat.rowid);
  conv.last_activity_at = apple_nanos_to_iso(chat.last_date);

  auto ids = rows_of<std::string>(
      st.participants, [](const velto::Stmt& s) { return s.get_text(0); }, chat.rowid);
  if (!ids) return fail(ids.error());
  // The handle id serves as the name too, until a caller renames the participants and runs
  // name_senders again.
  for (auto& id : *ids) conv.participants.push_back({id, id});
  // Keeps the list from being empty: the chat itself stands in as the one participant, under its
  // display name if it has one.
  if (conv.participants.empty())
    conv.participants.push_back({chat.chat_identifier, chat.display_name.value_or(chat.chat_identifier)});
  if (conv.participants.size() > 1) {
    conv.conversation_type = std::string(kGroupType);
    // Without a name of its own, the store names the group by its members.
    if (chat.display_name && !velto::trim(*chat.display_name).empty()) conv.name = *chat.display_name;
  }

  // Widened to 64 bits so that four times the largest uint32_t still fits.
  const int64_t wanted = std::max<int64_t>(messages_per_chat, 1);
  // Tapbacks and empty messages take up rows too, so four times the wanted number is read: for 20
  // messages up to 80 rows. If too few of those can be shown, the conversation is shorter.
  auto rows = rows_of<MessageRow>(st.messages, read_message_row, chat.rowid, 4 * wanted);
  if (!rows) return fail(rows.error());

  // Maps guid to message id, because replies name their target by guid while the records use the
  // ROWID. A reply to a message outside the rows read gets no reply_to.
  std::map<std::string, std::string> reply_index;
  for (const auto& r : *rows)
    if (r.associated_type == 0 && !r.guid.empty()) reply_index[r.guid] = std::to_string(r.rowid);

  // Gathered by target guid before any message is built, as the loop below may stop before it
  // reaches the last rows. Rows come newest first, and each list keeps that order.
  std::map<std::string, std::vector<Reaction>> reactions;
  for (const auto& r : *rows) {
    if (r.associated_type < 2000 || !r.associated_guid) continue;
    if (auto emoji = tapback_emoji(r))
      reactions[tapback_target(*r.associated_guid)].push_back({std::move(*emoji), sender_of(r, handles)});
  }

  for (const auto& r : *rows) {
    if (r.associated_type != 0) continue;
    Message m;
    // The column is preferred; the body is decoded when the column is empty or holds only
    // attachment marks.
    if (auto text = text_from_column(r.text)) m.text = std::move(*text);
    else m.text = text_from_attributed_body(r.attributed_body).value_or("");
    if (r.has_attachments) m.attachments = attachments_of(st.attachments, r.rowid, home);
    // Skipped before it is counted, so an empty message does not use up one of the wanted places.
    if (m.text.empty() && m.attachments.empty()) continue;
    m.id = std::to_string(r.rowid);
    m.timestamp = apple_nanos_to_iso(r.date);
    m.is_from_me = r.is_from_me;
    m.sender_id = sender_of(r, handles);
    if (r.is_from_me) m.delivery_status = r.date_read > 0 ? "read" : "sent";
    if (r.thread_originator_guid)
      if (auto it = reply_index.find(*r.thread_originator_guid); it != reply_index.end()) m.reply_to = it->second;
    if (auto it = reactions.find(r.guid); it != reactions.end()) {
      m.reactions = std::move(it->second);
      reactions.erase(it);
    }
    // front() needs an attachment to be there; the test above has already dropped messages with
    // neither text nor attachment.
    m.type = m.text.empty() ? m.attachments.front().type : "text";
    conv.messages.push_back(std::move(m));
    if (static_cast<int64_t>(conv.messages.size()) >= wanted) break;
  }
  // The rows were taken newest first so that the limit keeps the newest. Only after this turn is
  // back() the latest message, so last_message is set next.
  std::ranges::reverse(conv.messages);
  if (!conv.messages.empty()) conv.last_message = conv.messages.back();
  // Comes after last_message is set, because that is a separate copy and needs its sender named as
  // well.
  name_senders(conv);
  return conv;
}

}  // namespace

// Keys come out in the order they are assigned, so moving a line changes the output.
OrderedJson to_json(const Message& m) {
  OrderedJson j = OrderedJson::object();
  j["id"] = m.id;
  j["senderId"] = m.sender_id;
  if (m.sender_name) j["senderName"] = *m.sender_name;
  j["text"] = m.text;
  j["timestamp"] = m.timestamp;
  j["type"] = m.type;
  j["isFromMe"] = m.is_from_me;
  if (m.delivery_status) j["deliveryStatus"] = *m.delivery_status;
  if (!m.reactions.empty()) {
    OrderedJson list = OrderedJson::array();
    for (const auto& r : m.reactions) list.push_back({{"emoji", r.emoji}, {"senderId", r.sender_id}});
    j["reactions"] = std::move(list);
  }
  if (!m.attachments.empty()) {
    OrderedJson list = OrderedJson::array();
    for (const auto& a : m.attachments) {
      OrderedJson entry = {{"type", a.type}, {"url", a.url}};
      if (a.name) entry["name"] = *a.name;
      if (a.mime) entry["mime"] = *a.mime;
      list.push_back(std::move(entry));
    }
    j["attachments"] = std::move(list);
  }
  if (m.reply_to) j["replyTo"] = {{"messageId", *m.reply_to}};
  return j;
}

OrderedJson to_json(const Conversation& c) {
  OrderedJson participants = OrderedJson::array();
  for (const auto& p : c.participants) participants.push_back({{"id", p.id}, {"name", p.name}});
  OrderedJson messages = OrderedJson::array();
  for (const auto& m : c.messages) messages.push_back(to_json(m));
  OrderedJson j = OrderedJson::object();
  j["platform"] = c.platform;
  j["conversationId"] = c.conversation_id;
  if (c.conversation_type) j["conversationType"] = *c.conversation_type;
  if (c.name) j["name"] = *c.name;
  j["participants"] = std::move(participants);
  // The key is written even without a message, unlike the optional ones. The latest message
  // therefore appears twice, here and at the end of "messages".
  j["lastMessage"] = c.last_message ? to_json(*c.last_message) : OrderedJson(nullptr);
  j["messages"] = std::move(messages);
  j["lastActivityAt"] = c.last_activity_at;
  j["unreadCount"] = c.unread_count;
  return j;
}

// The name is overwritten and not merely filled in, so a second run after a rename replaces the
// old one.
void name_senders(Conversation& c) {
  if (c.participants.size() < 2) return;
  const auto name = [&](Message& m) {
    if (m.is_from_me) return;
    const auto p = std::ranges::find(c.participants, m.sender_id, &Participant::id);
    // A participant with an empty name counts as not found, and the sender's id is shown.
    m.sender_name = p != c.participants.end() && !p->name.empty() ? p->name : m.sender_id;
  };
  for (auto& m : c.messages) name(m);
  if (c.last_message) name(*c.last_message);
}

fs::path chat_db_path() {
  return velto_app::user_home() / "Library/Messages/chat.db";
}

Result<fs::path> existing_chat_db() {
  fs::path path = chat_db_path();
  std::error_code ec;
  // status reports through ec instead of throwing. ec is tested as well because exists counts a
  // file of unknown kind as present.
  if (!fs::exists(fs::status(path, ec)) || ec) return fail(std::string("chat.db not found. Is this a Mac with Messages?"));
  return path;
}

Result<velto::Db> open_chat_db(const fs::path& path) {
  // The lambda brings the failures of open, prepare and step to one place, where they get the same
  // message.
  auto opened = [&]() -> Result<velto::Db> {
    auto db = velto::Db::open(path.string(), SQLITE_OPEN_READONLY);
    if (!db) return fail(db.error());
    auto st = db->prepare("SELECT count(*) FROM sqlite_schema");
    if (!st) return fail(st.error());
    // The count itself is not used; the step is what makes SQLite read the file.
    if (auto r = st->step(); !r) return fail(r.error());
    return db;
  }();
  if (!opened) return fail(fmt::format("Failed to open chat.db: {}. Is Full Disk Access granted?", opened.error()));
  return opened;
}

std::string apple_nanos_to_iso(int64_t nanos) {
  using namespace std::chrono;
  // The remainder takes the sign of nanos: -1'500'000'000 leaves -500'000'000 and gives the
  // current time, while -2'000'000'000 leaves 0 and gives 2000-12-31T23:59:58.000Z.
  const int64_t fraction = nanos % kNanos;
  if (fraction < 0) return velto::rfc3339_millis(floor<milliseconds>(system_clock::now()));
  // 1'500'000'000 becomes one second and 500 milliseconds, so 2001-01-01T00:00:01.500Z; anything
  // below a millisecond is cut off.
  const sys_time<milliseconds> t{seconds{nanos / kNanos + kAppleEpochOffset} + milliseconds{fraction / 1'000'000}};
  return velto::rfc3339_millis(t);
}

std::optional<std::string> text_from_attributed_body(const std::optional<std::string>& blob) {
  if (!blob || blob->size() < 8) return std::nullopt;
  const std::string_view bytes(*blob);
  const auto marker = bytes.find("NSString");
  if (marker == std::string_view::npos || marker + 8 >= bytes.size()) return std::nullopt;
  // Goes through unsigned char so that bytes above 0x7F do not turn negative, and widens to size_t
  // before the shifts below.
  const auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(bytes[i])); };
  // The typed stream's integers: one byte up to 0x7F, else 0x81 and two bytes or 0x82 and
  // four bytes, little-endian.
  for (size_t plus = bytes.find('+', marker + 8); plus != std::string_view::npos; plus = bytes.find('+', plus + 1)) {
    // A "+" may also be an ordinary byte of the stream, so each one is only a candidate: whatever
    // fails a test below moves the search to the next.
    if (plus + 1 >= bytes.size()) break;
    const size_t b = byte(plus + 1);
    size_t length = 0, start = 0;
    if (b >= 0x01 && b <= 0x7F) {
      // "+", 05, "hello" gives length 5, with the text two bytes after the plus.
      length = b;
      start = plus + 2;
    } else if (b == 0x81 && plus + 3 < bytes.size()) {
      // The bytes 81 2C 01 give 0x2C + 0x01 * 256 = 300, with the text four bytes after the plus.
      length = byte(plus + 2) | (byte(plus + 3) << 8);
      start = plus + 4;
    } else if (b == 0x82 && plus + 5 < bytes.size()) {
      length = byte(plus + 2) | (byte(plus + 3) << 8) | (byte(plus + 4) << 16) | (byte(plus + 5) << 24);
      start = plus + 6;
    } else {
      // Another tag byte, or a length field cut off by the end of the blob.
      continue;
    }
    // Each branch leaves start at or before the end, so the subtraction cannot wrap; comparing
    // this way also avoids adding a huge length to start.
    if (length == 0 || length > bytes.size() - start) continue;
    const std::string_view candidate = bytes.substr(start, length);
    if (!velto::is_valid_utf8(candidate)) continue;
    if (velto::trim(candidate).empty()) continue;
    // The body's own string: when it holds only attachment marks, there is no text.
    return without_attachment_marks(candidate);
  }
  return std::nullopt;
}

Result<std::vector<Conversation>> fetch_imessage_conversations(uint32_t days, uint32_t limit,
                                                              uint32_t messages_per_chat) {
  auto path = existing_chat_db();
  if (!path) return fail(path.error());
  auto db = open_chat_db(*path);
  if (!db) return fail(db.error());

  const int64_t now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
                          .time_since_epoch()
                          .count();
  // Turns the look-back into the database's own unit. With now at 1'700'000'000 and one day,
  // 1'700'000'000 - 86'400 - 978'307'200 = 721'606'400 seconds, then times kNanos.
  const int64_t cutoff = (now - int64_t{std::min(days, kMaxDays)} * 86'400 - kAppleEpochOffset) * kNanos;

  auto handle_st = db->prepare(kHandleQuery);
  if (!handle_st) return fail(handle_st.error());
  HandleMap handles;
  for (;;) {
    auto more = handle_st->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    auto rowid = handle_st->get_int64(0);
    auto id = handle_st->get_text(1);
    // A handle with a column of another type is passed over; its messages then show the handle
    // number as sender.
    if (rowid && id) handles[*rowid] = std::move(*id);
  }

  auto chat_st = db->prepare(kChatQuery);
  if (!chat_st) return fail(chat_st.error());
  // The limit is widened to 64 bits and so stays non-negative, since SQLite takes a negative LIMIT
  // as no limit; 0 gives no chats.
  auto chats = rows_of<ChatRow>(
      *chat_st,
      [](const velto::Stmt& s) -> std::optional<ChatRow> {
        ChatRow chat;
        std::string error;
        take_column(s.get_int64(0), chat.rowid, error);
        take_column(s.get_text(1), chat.chat_identifier, error);
        take_column(s.get_opt_text(2), chat.display_name, error);
        take_column(s.get_int64(3), chat.last_date, error);
        if (!error.empty()) return std::nullopt;
        return chat;
      },
      cutoff, int64_t{limit});
  if (!chats) return fail(chats.error());

  auto participants = db->prepare(kParticipantQuery);
  if (!participants) return fail(participants.error());
  auto emoji_column = db->prepare(kEmojiColumnQuery);
  if (!emoji_column) return fail(emoji_column.error());
  // No row is an answer here, not a failure: the column is missing and NULL is selected in its
  // place, which keeps the column positions the same.
  auto has_emoji_column = emoji_column->step();
  if (!has_emoji_column) return fail(has_emoji_column.error());
  auto messages =
      db->prepare(fmt::format(kMessageQuery, *has_emoji_column ? "m.associated_message_emoji" : "NULL"));
  if (!messages) return fail(messages.error());
  auto attachments = db->prepare(kAttachmentQuery);
  if (!attachments) return fail(attachments.error());
  // Declared after db, so the statements are destroyed before the connection they belong to.
  Statements st{std::move(*participants), std::move(*messages), std::move(*attachments)};

  auto home = velto::user_home_dir();
  const std::optional<fs::path> home_dir = home ? std::optional(*home) : std::nullopt;
  std::vector<Conversation> out;
  out.reserve(chats->size());
  for (const auto& chat : *chats) {
    auto conv = read_conversation(st, chat, messages_per_chat, handles, home_dir);
    // One chat's failing statement discards the conversations already built; the caller gets the
    // error and no partial list.
    if (!conv) return fail(conv.error());
    out.push_back(std::move(*conv));
  }
  return out;
}

}  // namespace connectors::imessage
