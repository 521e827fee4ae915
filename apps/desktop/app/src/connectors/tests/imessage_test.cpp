// The iMessage reader over a Messages database of the test's own: one standard database
// read with several bounds, and a table of what each conversation must hold.
#include "connectors/imessage.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "imessage_fixture.h"
#include "velto_testing/testing.h"

namespace {

using velto::OrderedJson;
using namespace imessage_testing;

// One message row (guid "G" and the ROWID) in a chat; `cols` and `vals` name the other columns.
std::string msg(int64_t id, int chat, int64_t date, std::string_view cols = "", std::string_view vals = "") {
  return fmt::format("INSERT INTO message (ROWID, guid, date{}{}) VALUES ({}, 'G{}', {}{}{});"
                     "INSERT INTO chat_message_join VALUES ({}, {});",
                     cols.empty() ? "" : ", ", cols, id, id, date, vals.empty() ? "" : ", ", vals, chat, id);
}

std::string attachment(int64_t message, int64_t id, std::string_view vals) {
  return fmt::format("INSERT INTO attachment (ROWID, filename, mime_type, uti, is_sticker, transfer_name) "
                     "VALUES ({}, {});INSERT INTO message_attachment_join VALUES ({}, {});",
                     id, vals, message, id);
}

// Messages time 2024-05-01T09:30:00.250Z plus `seconds`.
int64_t fixed(int64_t seconds) { return (736'248'600 + seconds) * 1'000'000'000 + 250'000'000; }

// Chat 1: a one-to-one chat named "" with every kind of message and tapback; 2: the group
// "Family" of two from 2024; 3 and 5: chats without handles; 4: one outside 30 days; 6: a chat that
// shows how messages per chat cuts.
std::string standard_chat_db() {
  std::string s = R"SQL(
    INSERT INTO handle VALUES (1, '+4791234567'), (2, 'ann@example.com'), (3, 'bob@example.com');
    INSERT INTO chat VALUES (1, 'iMessage;-;+4791234567', '+4791234567', ''), (2, 'chat-family', 'chat-family', 'Family'),
      (3, 'chat-solo', 'chat-solo', NULL), (4, 'chat-old', 'chat-old', NULL), (5, 'chat-club', 'club-id', 'Club'),
      (6, 'chat-bob', 'bob@example.com', NULL);
    INSERT INTO chat_handle_join VALUES (1, 1), (2, 2), (2, 3), (4, 1), (6, 3);
  )SQL";
  const auto c1 = [](int k) { return nanos_ago(3600 - k); };
  // A "+" with no length before the one that counts.
  static const char kHello[] = "streamtyped\x84NSString\x01\x94+\x00\x84\x01+\x05Hello\x86";
  const std::string hello = blob(std::string(kHello, sizeof kHello - 1));
  const std::string short_form = blob(attributed_body(std::string(130, 'w')));
  const std::string long_form = blob(attributed_body(std::string(70'000, 'z')));
  s += msg(10, 1, c1(10), "handle_id, attributedBody", "1, " + hello);
  s += msg(11, 1, c1(11), "handle_id, text, attributedBody", "1, '', " + short_form);
  s += msg(12, 1, c1(12), "handle_id, text", "1, '  '");
  s += msg(13, 1, c1(13), "handle_id, attributedBody", "1, " + long_form);
  s += msg(14, 1, c1(14), "is_from_me, date_read, text", "1, 5, 'mine read'");
  s += msg(15, 1, c1(15), "is_from_me, date_read, text", "1, 0, 'mine sent'");
  s += msg(16, 1, c1(16), "handle_id, text, thread_originator_guid", "1, 'reply', 'G10'");
  s += msg(17, 1, c1(17), "handle_id, text, thread_originator_guid", "1, 'lost reply', 'GONE'");
  s += msg(18, 1, c1(18), "handle_id", "1");  // nothing to show
  s += msg(19, 1, c1(19), "handle_id, text, cache_has_attachments", "1, 'pic', 1");
  s += attachment(19, 1, "'~/Library/Messages/Attachments/x.jpg', 'image/heic', 'public.heic', 0, 'x.jpg'");
  s += attachment(19, 2, "'/a/b.pluginPayloadAttachment', 'image/png', NULL, 0, NULL");
  s += attachment(19, 3, "NULL, 'image/png', NULL, 0, 'gone.png'");
  s += msg(20, 1, c1(20), "handle_id, cache_has_attachments", "1, 1");
  s += attachment(20, 4, "'/tmp/clip.mov', NULL, 'com.apple.quicktime-movie', 0, NULL");
  s += msg(21, 1, c1(21), "handle_id, cache_has_attachments", "1, 1");
  s += attachment(21, 5, "'/tmp/data.bin', NULL, 'public.data', 0, 'data.bin'");
  s += attachment(21, 6, "'/tmp/sticker.png', 'image/png', 'public.png', 1, NULL");
  // Tapbacks, oldest first: six fixed ones and two of the custom kind, a removal, a stranger.
  for (int type = 2000; type <= 2005; ++type)
    s += msg(type - 1970, 1, c1(type - 1970), "handle_id, is_from_me, associated_message_type, associated_message_guid",
             fmt::format("1, {}, {}, 'p:0/G10'", type == 2001 ? 1 : 0, type));
  s += msg(36, 1, c1(36), "handle_id, associated_message_type, associated_message_guid", "1, 2006, 'p:0/G10'");
  s += msg(37, 1, c1(37), "handle_id, text, associated_message_type, associated_message_guid",
           "1, '\xF0\x9F\x8E\x89', 2006, 'bp:G12'");
  s += msg(38, 1, c1(38), "handle_id, associated_message_type, associated_message_guid", "1, 3001, 'p:0/G10'");
  s += msg(39, 1, c1(39), "handle_id, associated_message_type, associated_message_guid", "99, 2001, 'bp:G12'");
  s += msg(40, 1, 0, "handle_id, text", "1, 'ancient'");

  s += msg(50, 2, fixed(0), "handle_id, text", "2, 'Hi all'");
  s += msg(51, 2, fixed(1), "is_from_me, date_read, text, thread_originator_guid", "1, 7, 'On my way', 'G50'");
  s += msg(52, 2, fixed(2), "handle_id, associated_message_type, associated_message_guid", "3, 2000, 'p:0/G51'");

  s += msg(55, 3, nanos_ago(10'000), "handle_id, text", "0, 'solo'");
  s += msg(56, 4, nanos_ago(40 * 86'400), "handle_id, text", "1, 'old'");
  s += msg(57, 5, nanos_ago(20'000), "handle_id, text", "0, 'club'");

  // Newest first: a tapback on m62, m63, an empty row, m62, m61, m60.
  const auto c6 = [](int k) { return nanos_ago(7200 - k); };
  for (int id = 60; id <= 63; ++id) s += msg(id, 6, c6(id), "handle_id, text", fmt::format("3, 'm{}'", id));
  s += msg(64, 6, c6(64), "handle_id, associated_message_type, associated_message_guid", "3, 2003, 'bp:G62'");
  s += msg(65, 6, c6(62) + 1, "handle_id", "3");
  return s;
}

struct Read {
  std::vector<std::string> order;          // conversation ids as read
  std::map<std::string, OrderedJson> byId;  // each conversation's JSON
};

Read read(uint32_t days, uint32_t limit, uint32_t per_chat) {
  Read r;
  auto got = connectors::imessage::fetch_imessage_conversations(days, limit, per_chat);
  EXPECT_TRUE(got) << got.error();
  if (!got) return r;
  for (const auto& c : *got) {
    r.order.push_back(c.conversation_id);
    r.byId[c.conversation_id] = connectors::imessage::to_json(c);
  }
  return r;
}

class IMessageReader : public ::testing::Test {
 protected:
  velto_testing::TestHome home_;
};

TEST_F(IMessageReader, ReadsTheStandardDatabase) {
  make_chat_db(home_.home(), standard_chat_db());
  const Read wide = read(30, 50, 100), all = read(4'294'967'295u, 50, 100), top = read(30, 2, 100),
             three = read(30, 50, 3), one = read(30, 50, 0);
  EXPECT_EQ(wide.order, (std::vector<std::string>{"1", "6", "3", "5"}));
  EXPECT_EQ(all.order, (std::vector<std::string>{"1", "6", "3", "5", "4", "2"}));
  EXPECT_EQ(top.order, (std::vector<std::string>{"1", "6"}));

  const std::string home = home_.home().string();
  struct Case {
    const Read& from;
    std::string chat;
    std::string pointer;
    std::string want;  // JSON text as the record writes it
  };
  const std::vector<Case> cases = {
      // Participants are named by their handle ids, whatever the chat's name.
      {wide, "1", "/participants", R"([{"id":"+4791234567","name":"+4791234567"}])"},
      {all, "2", "/participants",
       R"([{"id":"ann@example.com","name":"ann@example.com"},{"id":"bob@example.com","name":"bob@example.com"}])"},
      {wide, "3", "/participants", R"([{"id":"chat-solo","name":"chat-solo"}])"},
      {wide, "5", "/participants", R"([{"id":"club-id","name":"Club"}])"},
      // A chat of several is a group with its own name; its members' messages name them, the
      // user's do not. A chat of one, handle or none, is no group and names no sender.
      {all, "2", "/conversationType", R"("group_dm")"},
      {all, "2", "/name", R"("Family")"},
      {all, "2", "/messages/0/senderName", R"("ann@example.com")"},
      {all, "2", "/messages/1/senderName", ""},
      {wide, "1", "/conversationType", ""},
      {wide, "1", "/name", ""},
      {wide, "1", "/messages/1/senderName", ""},
      {wide, "5", "/conversationType", ""},
      {wide, "5", "/name", ""},
      // Texts: the three length forms, "" falling back to the blob, "  " kept.
      {wide, "1", "/messages/1/text", R"("Hello")"},
      {wide, "1", "/messages/2/text", "\"" + std::string(130, 'w') + "\""},
      {wide, "1", "/messages/3/text", R"("  ")"},
      {wide, "1", "/messages/4/text", "\"" + std::string(70'000, 'z') + "\""},
      // The row of 0 reads as Messages' epoch and comes first; the empty row 18 is left out.
      {wide, "1", "/messages/0",
       R"({"id":"40","senderId":"+4791234567","text":"ancient","timestamp":"2001-01-01T00:00:00.000Z","type":"text","isFromMe":false})"},
      {wide, "1", "/messages/9/id", R"("19")"},
      // Tapbacks newest first; a removal (3001) is not one; 2006 without text is the pink heart.
      {wide, "1", "/messages/1/reactions",
       R"([{"emoji":"🩷","senderId":"+4791234567"},{"emoji":"❓","senderId":"+4791234567"},)"
       R"({"emoji":"‼️","senderId":"+4791234567"},{"emoji":"😂","senderId":"+4791234567"},)"
       R"({"emoji":"👎","senderId":"+4791234567"},{"emoji":"👍","senderId":"me"},{"emoji":"❤️","senderId":"+4791234567"}])"},
      {wide, "1", "/messages/3/reactions", R"([{"emoji":"👍","senderId":"99"},{"emoji":"🎉","senderId":"+4791234567"}])"},
      // Own messages carry their delivery; replies only to messages that were read.
      {wide, "1", "/messages/5/deliveryStatus", R"("read")"},
      {wide, "1", "/messages/6/deliveryStatus", R"("sent")"},
      {wide, "1", "/messages/7/replyTo", R"({"messageId":"10"})"},
      {wide, "1", "/messages/8/replyTo", ""},
      // Attachments: "~/" expanded, plugin payloads and rows without a file left out; a message
      // of attachments alone takes the first one's type.
      {wide, "1", "/messages/9/attachments",
       fmt::format(R"([{{"type":"image","url":"file://{}/Library/Messages/Attachments/x.jpg","name":"x.jpg","mime":"image/heic"}}])",
                   home)},
      {wide, "1", "/messages/10/attachments", R"([{"type":"video","url":"file:///tmp/clip.mov"}])"},
      {wide, "1", "/messages/10/type", R"("video")"},
      {wide, "1", "/messages/11/attachments",
       R"([{"type":"file","url":"file:///tmp/data.bin","name":"data.bin"},{"type":"sticker","url":"file:///tmp/sticker.png","mime":"image/png"}])"},
      {wide, "1", "/messages/11/type", R"("file")"},
      {wide, "1", "/lastMessage/id", R"("21")"},
      {wide, "1", "/messages/12", ""},
      // Messages per chat: the empty row does not count, 0 keeps one.
      {three, "6", "/messages/0/id", R"("61")"},
      {three, "6", "/messages/1/reactions", R"([{"emoji":"😂","senderId":"bob@example.com"}])"},
      {three, "6", "/messages/2/id", R"("63")"},
      {three, "6", "/messages/3", ""},
      {three, "6", "/lastMessage/id", R"("63")"},
      {one, "6", "/messages/0/id", R"("63")"},
      {one, "6", "/messages/1", ""},
      // One conversation whole.
      {all, "2", "",
       R"({"platform":"imessage","conversationId":"2","conversationType":"group_dm","name":"Family","participants":[{"id":"ann@example.com","name":"ann@example.com"},)"
       R"({"id":"bob@example.com","name":"bob@example.com"}],)"
       R"("lastMessage":{"id":"51","senderId":"me","text":"On my way","timestamp":"2024-05-01T09:30:01.250Z","type":"text",)"
       R"("isFromMe":true,"deliveryStatus":"read","reactions":[{"emoji":"❤️","senderId":"bob@example.com"}],"replyTo":{"messageId":"50"}},)"
       R"("messages":[{"id":"50","senderId":"ann@example.com","senderName":"ann@example.com","text":"Hi all","timestamp":"2024-05-01T09:30:00.250Z","type":"text","isFromMe":false},)"
       R"({"id":"51","senderId":"me","text":"On my way","timestamp":"2024-05-01T09:30:01.250Z","type":"text",)"
       R"("isFromMe":true,"deliveryStatus":"read","reactions":[{"emoji":"❤️","senderId":"bob@example.com"}],"replyTo":{"messageId":"50"}}],)"
       R"("lastActivityAt":"2024-05-01T09:30:02.250Z","unreadCount":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chat + c.pointer);
    ASSERT_TRUE(c.from.byId.contains(c.chat));
    const OrderedJson& conv = c.from.byId.at(c.chat);
    const OrderedJson::json_pointer at(c.pointer);
    if (c.want.empty()) {
      EXPECT_FALSE(conv.contains(at));
      continue;
    }
    ASSERT_TRUE(conv.contains(at));
    EXPECT_EQ(velto::json_text(conv.at(at)), c.want);
  }
}

TEST_F(IMessageReader, MissingAndUnreadableDatabases) {
  EXPECT_EQ(connectors::imessage::fetch_imessage_conversations(30, 50, 10).error(), "chat.db not found. Is this a Mac with Messages?");
  std::filesystem::create_directories(chat_db(home_.home()));  // as root, a folder is what denies the read
  const auto err = connectors::imessage::fetch_imessage_conversations(30, 50, 10).error();
  EXPECT_TRUE(err.starts_with("Failed to open chat.db: ") && err.ends_with(". Is Full Disk Access granted?")) << err;
}

TEST_F(IMessageReader, AnAttachmentMarkAloneLeavesTheAttachments) {
  const std::string mark = "\xEF\xBF\xBC";  // U+FFFC, where Messages puts an attachment
  // Taken once: the expected texts must name the very times stored, whatever second it is.
  const auto at30 = nanos_ago(30), at20 = nanos_ago(20), at10 = nanos_ago(10);
  std::string s = "INSERT INTO handle VALUES (1, 'ann@example.com');"
                  "INSERT INTO chat VALUES (1, 'g', 'ann@example.com', NULL);"
                  "INSERT INTO chat_handle_join VALUES (1, 1);";
  s += msg(1, 1, at30, "handle_id, attributedBody, cache_has_attachments",
           "1, " + blob(attributed_body(mark)) + ", 1");
  s += attachment(1, 1, "'/tmp/photo.jpg', 'image/jpeg', 'public.jpeg', 0, 'photo.jpg'");
  s += msg(2, 1, at20, "handle_id, attributedBody", "1, " + blob(attributed_body(mark + " " + mark)));
  s += msg(3, 1, at10, "handle_id, attributedBody, cache_has_attachments",
           "1, " + blob(attributed_body("Look " + mark)) + ", 1");
  s += attachment(3, 2, "'/tmp/b.png', 'image/png', NULL, 0, 'b.png'");
  make_chat_db(home_.home(), s);

  const Read r = read(30, 50, 10);
  ASSERT_TRUE(r.byId.contains("1"));
  // Row 2 held only marks and has no attachment: nothing to show.
  EXPECT_EQ(velto::json_text(r.byId.at("1").at("messages")),
            R"([{"id":"1","senderId":"ann@example.com","text":"","timestamp":")" + connectors::imessage::apple_nanos_to_iso(at30) +
                R"(","type":"image","isFromMe":false,)"
                R"("attachments":[{"type":"image","url":"file:///tmp/photo.jpg","name":"photo.jpg","mime":"image/jpeg"}]},)"
                R"({"id":"3","senderId":"ann@example.com","text":"Look","timestamp":")" +
                connectors::imessage::apple_nanos_to_iso(at10) +
                R"(","type":"text","isFromMe":false,)"
                R"("attachments":[{"type":"image","url":"file:///tmp/b.png","name":"b.png","mime":"image/png"}]}])");
}

// Messages writes one U+FFFC into the text column for each attachment, as into the body.
TEST_F(IMessageReader, AttachmentMarksInTheTextColumn) {
  const std::string mark = "\xEF\xBF\xBC";
  const std::string image = "'/tmp/IMG_0001.heic', 'image/heic', 'public.heic', 0, 'IMG_0001.heic'";
  const std::string audio =
      "'/tmp/Audio Message.caf', 'audio/x-caf', 'com.apple.coreaudio-format', 0, 'Audio Message.caf'";
  struct Case {
    std::string name;
    std::string text;        // the text column
    std::string attachment;  // an attachment row's values, or none
    std::string want;        // the message's text and type as JSON; empty: no message
  };
  const std::vector<Case> cases = {
      {"a mark and an image", mark, image, R"({"text":"","type":"image"})"},
      {"a mark and a caption", mark + "This is how it looks", image,
       R"({"text":"This is how it looks","type":"text"})"},
      {"a mark and an audio message", mark, audio, R"({"text":"","type":"audio"})"},
      {"a mark inside a text", "a" + mark + "b", "", R"({"text":"a b","type":"text"})"},
      {"a message in parts", "test 1" + mark + "test 2 test 3", image, R"({"text":"test 1 test 2 test 3","type":"text"})"},
      {"a caption after the marks", mark + mark + "\n Two photos ", image, R"({"text":"Two photos","type":"text"})"},
      {"marks and white space alone", " " + mark + "\n", "", ""},
  };
  std::string s = "INSERT INTO handle VALUES (1, 'ann@example.com');";
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const int64_t id = static_cast<int64_t>(i) + 1;
    s += fmt::format("INSERT INTO chat VALUES ({0}, 'g{0}', 'ann@example.com', NULL);"
                     "INSERT INTO chat_handle_join VALUES ({0}, 1);",
                     id);
    s += msg(id, static_cast<int>(id), nanos_ago(100 - id), "handle_id, text, cache_has_attachments",
             fmt::format("1, '{}', {}", c.text, c.attachment.empty() ? 0 : 1));
    if (!c.attachment.empty()) s += attachment(id, id, c.attachment);
  }
  make_chat_db(home_.home(), s);

  const Read r = read(30, 50, 10);
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string chat = std::to_string(i + 1);
    ASSERT_TRUE(r.byId.contains(chat));
    const OrderedJson& last = r.byId.at(chat).at("lastMessage");
    if (c.want.empty()) {
      EXPECT_TRUE(last.is_null()) << velto::json_text(last);
      continue;
    }
    ASSERT_TRUE(last.is_object());
    EXPECT_EQ(velto::json_text(OrderedJson{{"text", last.at("text")}, {"type", last.at("type")}}), c.want);
    EXPECT_EQ(last.contains("attachments"), !c.attachment.empty());
  }
}

// Since macOS 15 a custom tapback keeps its emoji in a column of its own; a database from
// before has no such column and keeps the row's text, else the pink heart.
TEST_F(IMessageReader, CustomTapbackEmoji) {
  const std::string coffee = "\u2615\uFE0F", heart = "\U0001FA77", party = "\U0001F389";
  for (bool with_column : {true, false}) {
    SCOPED_TRACE(with_column ? "with the emoji column" : "without the emoji column");
    std::filesystem::remove(chat_db(home_.home()));
    const auto tapback = [&](int64_t id, std::string_view from_me, int64_t type, std::string_view target,
                             std::string_view text, std::string_view emoji) {
      const std::string cols = "handle_id, is_from_me, text, associated_message_type, associated_message_guid";
      const std::string vals = fmt::format("1, {}, {}, {}, '{}'", from_me, text, type, target);
      if (!with_column) return msg(id, 1, nanos_ago(100 - id), cols, vals);
      return msg(id, 1, nanos_ago(100 - id), cols + ", associated_message_emoji", fmt::format("{}, {}", vals, emoji));
    };
    std::string s = with_column ? kEmojiColumn : "";
    s += "INSERT INTO handle VALUES (1, 'ann@example.com');"
         "INSERT INTO chat VALUES (1, 'g', 'ann@example.com', NULL);"
         "INSERT INTO chat_handle_join VALUES (1, 1);";
    s += msg(1, 1, nanos_ago(99), "handle_id, text", "1, 'Coffee?'");
    s += tapback(2, "0", 2006, "p:0/G1", "NULL", "'" + coffee + "'");
    s += msg(3, 1, nanos_ago(97), "is_from_me, text", "1, 'Tea?'");
    s += tapback(4, "0", 2006, "bp:G3", "'" + party + "'", "'" + coffee + "'");
    s += msg(5, 1, nanos_ago(95), "handle_id, text", "1, 'Cake?'");
    s += tapback(6, "1", 2006, "p:0/G5", "NULL", "'" + coffee + "'");
    s += tapback(7, "1", 3006, "p:0/G5", "NULL", "'" + coffee + "'");  // its removal
    s += tapback(8, "0", 2006, "p:0/G5", "NULL", "NULL");
    make_chat_db(home_.home(), s);

    const Read r = read(30, 50, 10);
    ASSERT_TRUE(r.byId.contains("1"));
    const OrderedJson& messages = r.byId.at("1").at("messages");
    ASSERT_EQ(messages.size(), 3u) << velto::json_text(messages);
    const auto reactions = [](std::vector<std::pair<std::string, std::string>> list) {
      OrderedJson out = OrderedJson::array();
      for (auto& [emoji, sender] : list) out.push_back({{"emoji", emoji}, {"senderId", sender}});
      return velto::json_text(out);
    };
    // The column wins over the row's text; a removal is no reaction; an empty column falls back.
    EXPECT_EQ(velto::json_text(messages.at(0).at("reactions")),
              reactions({{with_column ? coffee : heart, "ann@example.com"}}));
    EXPECT_EQ(velto::json_text(messages.at(1).at("reactions")),
              reactions({{with_column ? coffee : party, "ann@example.com"}}));
    EXPECT_EQ(velto::json_text(messages.at(2).at("reactions")),
              reactions({{heart, "ann@example.com"}, {with_column ? coffee : heart, "me"}}));
  }
}

// The bytes of a literal, NULs included.
template <size_t N>
std::string bytes(const char (&s)[N]) {
  return std::string(s, N - 1);
}

// Bodies as Messages writes them, over the three length forms and their edges.
TEST(AttributedBody, ReadsEveryLengthForm) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600: four bytes
  const std::string mark = "\xEF\xBF\xBC";       // U+FFFC
  std::string link = "https://example.com/articles/2024/05/";
  link += std::string(145 - link.size() - 1, 'a') + "z";
  std::string note;
  while (note.size() < 2'359) note += "A line of a long note, with words, numbers 0123456789 and more.\n";
  note.resize(2'359);
  note.back() = '.';

  struct Case {
    std::string name;
    std::string text;
    std::string form;  // "+" and the length as the blob holds them; empty: not checked
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"1 byte", "a", bytes("+\x01"), "a"},
      {"127 bytes", std::string(127, 'b'), bytes("+\x7f"), std::string(127, 'b')},
      {"128 bytes", std::string(128, 'c'), bytes("+\x81\x80\x00"), std::string(128, 'c')},
      {"145-byte link", link, bytes("+\x81\x91\x00"), link},
      {"200 bytes ending in an emoji", std::string(196, 'd') + emoji, bytes("+\x81\xc8\x00"),
       std::string(196, 'd') + emoji},
      {"300 bytes", std::string(300, 'e'), bytes("+\x81\x2c\x01"), std::string(300, 'e')},
      {"2,359 bytes", note, bytes("+\x81\x37\x09"), note},
      {"32,768 bytes", std::string(32'768, 'f'), bytes("+\x82\x00\x80\x00\x00"), std::string(32'768, 'f')},
      {"70,000 bytes", std::string(70'000, 'g'), bytes("+\x82\x70\x11\x01\x00"), std::string(70'000, 'g')},
      {"trimmed", " \n padded text \t", "", "padded text"},
      {"marks removed", "See" + mark + " this" + mark, "", "See this"},
      {"only a mark", mark, "", std::nullopt},
      {"marks and white space", " " + mark + "\n" + mark, "", std::nullopt},
      {"only white space", "   ", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = attributed_body(c.text);
    if (!c.form.empty()) {
      ASSERT_NE(body.find(c.form + c.text), std::string::npos);
    }
    EXPECT_EQ(connectors::imessage::text_from_attributed_body(body), c.want);
  }

  // A body cut short: the length says more than remains, or the length itself is cut.
  const std::string whole = attributed_body(std::string(300, 'e'));
  const size_t plus = whole.find(bytes("+\x81\x2c\x01"));
  ASSERT_NE(plus, std::string::npos);
  for (size_t keep : {plus + 4 + 299, plus + 3, plus + 2}) {
    EXPECT_EQ(connectors::imessage::text_from_attributed_body(whole.substr(0, keep)), std::nullopt) << keep;
  }
  const std::string huge = attributed_body(std::string(70'000, 'g'));
  EXPECT_EQ(connectors::imessage::text_from_attributed_body(huge.substr(0, huge.find(bytes("+\x82")) + 5)), std::nullopt);
}

// Where an attachment sat between two parts of a message, the parts stay apart by one space;
// white space beside the mark, or an edge, needs none.
TEST(AttributedBody, AttachmentMarksBetweenCharactersLeaveOneSpace) {
  const std::string mark = "\xEF\xBF\xBC";  // U+FFFC
  const std::string nbsp = "\xC2\xA0", emoji = "\xF0\x9F\x98\x80", e_acute = "\xC3\xA9";
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"parts around an attachment", "test 1" + mark + "test 2 test 3", "test 1 test 2 test 3"},
      {"between two letters", "a" + mark + "b", "a b"},
      {"a run of marks", "a" + mark + mark + mark + "b", "a b"},
      {"marks between several parts", "a" + mark + "b" + mark + mark + "c", "a b c"},
      {"between letters of several bytes", e_acute + mark + emoji, e_acute + " " + emoji},
      {"at the start", mark + "ab", "ab"},
      {"at the end", "ab" + mark, "ab"},
      {"at both ends", mark + mark + "a" + mark + "b" + mark, "a b"},
      {"after a space", "a " + mark + "b", "a b"},
      {"before a space", "a" + mark + " b", "a b"},
      {"before a line break", "a" + mark + "\nb", "a\nb"},
      {"spaces around a run", "a " + mark + " " + mark + " b", "a   b"},
      {"after a no-break space", "a" + nbsp + mark + "b", "a" + nbsp + "b"},
      {"marks and a space alone", mark + " " + mark, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(connectors::imessage::text_from_attributed_body(attributed_body(c.text)), c.want);
  }
}

TEST(AppleTime, NanosToIso) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "2001-01-01T00:00:00.000Z"},
      {fixed(0), "2024-05-01T09:30:00.250Z"},
      {999'999'999, "2001-01-01T00:00:00.999Z"},
      {-1'000'000'000, "2000-12-31T23:59:59.000Z"},
  };
  for (const auto& [nanos, want] : cases) EXPECT_EQ(connectors::imessage::apple_nanos_to_iso(nanos), want) << nanos;
  // A negative value with a fraction cannot be written; it reads as now.
  const std::string now = connectors::imessage::apple_nanos_to_iso(-1);
  EXPECT_EQ(now.size(), 24u);
  EXPECT_FALSE(now.starts_with("2000-12-31")) << now;
}

}  // namespace
