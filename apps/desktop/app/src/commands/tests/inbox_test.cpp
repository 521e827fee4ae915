/*
 * Checks the snapshot that the page loads: one document with each platform's accounts,
 * conversations, messages, statuses and preferences. A test fills a store with SQL and reads it
 * back, either as a value from db_velto_data_value, which shows what the entries hold, or as text
 * from db_velto_data_json, where the exact bytes count. load_conversations and SnapshotAhead are
 * given no database; they must see what the test wrote through its own connection, and take in
 * files from the inbox folder. The last tests hold the message query to its index and the text to
 * a recorded form.
 */
#include "commands/inbox.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>

#include "local_state/conversations.h"
#include "local_state/open.h"
#include "velto/text.h"
#include "velto_testing/testing.h"

namespace {

using velto::Json;

class Snapshot : public ::testing::Test {
 protected:
  // init() takes no path, so the home must be set up first; as a member it is built before SetUp
  // runs. A failed assert here keeps the test body from running.
  void SetUp() override {
    auto opened = local_state::init();
    ASSERT_TRUE(opened) << opened.error();
    db = std::move(*opened);
  }
  // A failed assert leaves only this helper. The test goes on, already marked as failed, with the
  // SQL and the store's message in its output.
  void sql(const std::string& text) { ASSERT_TRUE(db.exec(text)) << db.errmsg() << "\n" << text; }
  // Gives null when the build fails, so the caller's own checks fail too instead of reading an
  // error as a value.
  Json build() {
    auto v = commands::db_velto_data_value(db);
    EXPECT_TRUE(v) << v.error();
    return v ? *v : Json();
  }
  // The conversation entry of platform/id, or null.
  static Json conv(const Json& snap, const std::string& platform, const std::string& id) {
    // The platform must be in the snapshot: snap is const, and indexing a const Json does not add
    // a missing key. The entry is returned as a copy, so a caller may pass a temporary such as
    // build().
    for (const auto& c : snap["platforms"][platform]["conversations"]) {
      if (c["conversationId"] == id) return c;
    }
    return nullptr;
  }
  // Declared before db, so it is destroyed after it: the database is closed before its home goes
  // away.
  velto_testing::TestHome home;
  velto::Db db;
};

TEST_F(Snapshot, EmptyStoreHasOnlyTheFrame) {
  Json snap = build();
  ASSERT_TRUE(snap.is_object());
  // Exactly _loadedAt, _source and platforms; platforms is there even with nothing in it.
  EXPECT_EQ(snap.size(), 3u);
  EXPECT_EQ(snap["platforms"], Json::object());
  EXPECT_EQ(snap["_source"], "sqlite");
  // The time must be a full date and time with a zone, while fractions of a second are optional.
  EXPECT_TRUE(std::regex_match(snap["_loadedAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d))")))
      << snap["_loadedAt"];

  // The text comes from a function of its own, so the empty frame is checked there as well.
  // regex_match covers the whole string and allows nothing before or after.
  auto text = commands::db_velto_data_json(db);
  ASSERT_TRUE(text) << text.error();
  EXPECT_TRUE(std::regex_match(*text, std::regex(R"(\{"_loadedAt":"[^"]+","_source":"sqlite","platforms":\{\}\})")))
      << *text;
}

TEST_F(Snapshot, AccountsComeFromConnectionSources) {
  // U1 occurs three times on purpose: on two Slack connections, where it must be merged, and on
  // LinkedIn, where it must stay separate. The whatsapp source has no account id.
  sql(R"SQL(
    INSERT INTO connections (id, platform, external_id, label, category, handle, display_name, enabled, created_at)
    VALUES ('c1', 'slack', 'T01', 'Work', 'work', 'ann', 'Acme', 1, '2026-01-01 00:00:00'),
           ('c2', 'slack', 'T02', 'Side', NULL, NULL, NULL, 0, '2026-02-01 00:00:00'),
           ('c3', 'linkedin', 'li-9', NULL, NULL, 'ann.l', NULL, 1, '2026-03-01 00:00:00'),
           ('c4', 'whatsapp', NULL, NULL, NULL, NULL, NULL, 1, '2026-03-02 00:00:00');
    INSERT INTO connection_sources (connection_id, chrome_profile_id, account_id, is_primary, last_fetched)
    VALUES ('c1', 'p1', 'U1', 1, '2026-05-01T10:00:00Z'),
           ('c2', 'p2', 'U1', 1, '2026-06-01T10:00:00Z'),
           ('c2', 'p3', 'U2', 0, NULL),
           ('c3', 'p1', 'U1', 1, NULL),
           ('c4', 'local', NULL, 1, '2026-04-04T00:00:00Z');
    INSERT INTO conversations (platform, conversation_id, name, last_activity_at)
    VALUES ('imessage', '42', 'Mum', '2026-06-02T00:00:00Z');
  )SQL");
  Json snap = build();
  const Json& p = snap["platforms"];
  // slack, linkedin and whatsapp come from the connections, imessage only from its conversation.
  EXPECT_EQ(p.size(), 4u);

  // one account per platform and account id, from the connection created first
  const Json& slack = p["slack"]["accounts"];
  // Three Slack sources give two accounts: U1 of c1, U1 of c2 and U2 of c2, where the second U1 is
  // dropped.
  ASSERT_EQ(slack.size(), 2u) << slack;
  // All of it comes from c1, the older connection, and its source. The external id T01 fills both
  // workspaceId and platformUserId, and the display name fills both displayName and workspaceName.
  EXPECT_EQ(slack[0], (Json{{"id", "U1"}, {"platform", "slack"}, {"username", "ann"}, {"displayName", "Acme"},
                            {"label", "Work"}, {"category", "work"}, {"workspaceId", "T01"}, {"workspaceName", "Acme"},
                            {"platformUserId", "T01"}, {"chromeProfileId", "p1"}, {"enabled", true},
                            {"connectedAt", "2026-01-01 00:00:00"}}));
  EXPECT_EQ(slack[1]["id"], "U2");
  EXPECT_EQ(slack[1]["workspaceName"], "Side");  // no display name: the label
  // A disabled connection is still listed, and missing values are null here. Conversation entries
  // differ: they leave the key out.
  EXPECT_EQ(slack[1]["enabled"], false);
  EXPECT_EQ(slack[1]["username"], nullptr);
  // The latest time of all Slack sources. It belongs to U1 on c2, the source that was dropped from
  // the accounts, so lastFetched must be taken before or apart from the merging.
  EXPECT_EQ(p["slack"]["lastFetched"], "2026-06-01T10:00:00Z");
  EXPECT_EQ(p["slack"]["conversations"], Json::array());

  // the same account id on another platform is an account of its own; no workspace there
  const Json& li = p["linkedin"]["accounts"];
  ASSERT_EQ(li.size(), 1u);
  // The external id "li-9" still appears as platformUserId; only Slack connections have a
  // workspace.
  EXPECT_EQ(li[0]["workspaceId"], nullptr);
  EXPECT_EQ(li[0]["workspaceName"], nullptr);
  EXPECT_EQ(li[0]["platformUserId"], "li-9");
  // Its one source was not fetched yet, so the key is missing rather than null.
  EXPECT_FALSE(p["linkedin"].contains("lastFetched"));

  // a source without an account still counts for lastFetched
  EXPECT_EQ(p["whatsapp"]["accounts"], Json::array());
  EXPECT_EQ(p["whatsapp"]["lastFetched"], "2026-04-04T00:00:00Z");

  // conversations without a connection: the platform is listed with no accounts
  EXPECT_EQ(p["imessage"]["accounts"], Json::array());
  EXPECT_EQ(p["imessage"]["conversations"].size(), 1u);
}

TEST_F(Snapshot, ConversationEntryKeys) {
  // Three kinds of row: "full" has a value in every field, "bare" has empty texts and NULLs, and
  // "junk" has participants that are not JSON and an empty last-message text.
  sql(R"SQL(
    INSERT INTO conversations (platform, conversation_id, account_id, conversation_type, name, last_activity_at,
      unread_count, has_replied, last_message_text, last_message_at, participants_json, subject, avatar_url,
      owner_id, is_active, created_at_platform, kind, mention_count)
    VALUES ('slack', 'full', 'U1', 'channel', 'general', '2026-06-03T00:00:00Z', 4, 1, 'hi', '2026-06-03T00:00:00Z',
      '[{"id":"U2"}]', 'Topic', 'http://a/x.png', 'U9', 0, '2025-01-01T00:00:00Z', 'bot', 2),
      ('slack', 'bare', '', '', NULL, NULL, 0, NULL, NULL, NULL, '{"id":"U2"}', '', NULL, NULL, NULL, NULL, NULL, 0),
      ('slack', 'junk', NULL, NULL, NULL, '2026-06-01T00:00:00Z', 0, NULL, '', NULL, 'not json', NULL, NULL, NULL,
       NULL, NULL, NULL, 0);
  )SQL");
  Json snap = build();
  const Json& list = snap["platforms"]["slack"]["conversations"];
  ASSERT_EQ(list.size(), 3u);
  // most recent activity first, no activity last
  EXPECT_EQ(list[0]["conversationId"], "full");
  EXPECT_EQ(list[1]["conversationId"], "junk");
  EXPECT_EQ(list[2]["conversationId"], "bare");

  // The comparison is exact, so an extra key fails it too. No message is stored, so lastMessage is
  // made from the conversation row, with "last:" and the conversation id as its id. An is_active
  // of 0 gives false, while the NULL in "bare" leaves the key out.
  EXPECT_EQ(list[0], (Json{{"conversationId", "full"}, {"platform", "slack"}, {"accountId", "U1"},
                           {"conversationType", "channel"}, {"name", "general"},
                           {"lastActivityAt", "2026-06-03T00:00:00Z"}, {"unreadCount", 4}, {"hasReplied", true},
                           {"participants", Json::parse(R"([{"id":"U2"}])")},
                           {"lastMessage", {{"id", "last:full"}, {"text", "hi"}, {"timestamp", "2026-06-03T00:00:00Z"}}},
                           {"messages", Json::array()}, {"subject", "Topic"}, {"avatarUrl", "http://a/x.png"},
                           {"ownerId", "U9"}, {"isActive", false}, {"createdAt", "2025-01-01T00:00:00Z"},
                           {"kind", "bot"}, {"mentionCount", 2}}));
  // empty and absent texts leave their keys out; a JSON object as participants gives []
  EXPECT_EQ(list[2], (Json{{"conversationId", "bare"}, {"platform", "slack"}, {"unreadCount", 0},
                           {"participants", Json::array()}, {"messages", Json::array()}, {"mentionCount", 0}}));
  // an empty stored last-message text still gives a lastMessage, without a timestamp
  EXPECT_EQ(list[1]["lastMessage"], (Json{{"id", "last:junk"}, {"text", ""}}));
  // Text that can't be parsed is treated like a missing list and does not fail the snapshot.
  EXPECT_EQ(list[1]["participants"], Json::array());
}

TEST_F(Snapshot, MessageEntries) {
  // m1 has a value everywhere, with the wrong JSON type in reactions and broken JSON in mentions.
  // m2 has empty texts and NULLs, and m3 has a zero flag and a plain string as meta.
  sql(R"SQL(
    INSERT INTO conversations (platform, conversation_id, last_activity_at, last_message_text)
    VALUES ('whatsapp', 'c', '2026-06-01T00:00:00Z', 'stale text');
    INSERT INTO messages (platform, conversation_id, message_id, sender_id, sender_name, text, timestamp, type,
      reply_to_id, is_from_me, edited_at, deleted_at, delivery_status, attachments_json, reactions_json,
      mentions_json, platform_meta_json, thread_id, account_id)
    VALUES ('whatsapp', 'c', 'm1', 's1', 'Sam', 'hello', '2026-06-01T00:00:01Z', 'text', 'm0', 2, 'e', 'd', 'read',
      '[{"name":"a.png"}]', '{"not":"array"}', 'oops', '{"k":1}', 'th', 'acct'),
      ('whatsapp', 'c', 'm2', '', NULL, '', '2026-06-01T00:00:02Z', NULL, '', NULL, NULL, NULL, NULL,
       NULL, NULL, NULL, 'not json', NULL, NULL),
      ('whatsapp', 'c', 'm3', NULL, NULL, 'last', '2026-06-01T00:00:03Z', NULL, NULL, 0, NULL, NULL, NULL,
       NULL, NULL, NULL, '"text meta"', NULL, NULL);
  )SQL");
  Json c = conv(build(), "whatsapp", "c");
  ASSERT_TRUE(c.is_object());
  const Json& m = c["messages"];
  ASSERT_EQ(m.size(), 3u);
  // An is_from_me of 2 reads as true. The object in reactions and the broken text in mentions both
  // become [], whereas the NULLs of m2 leave these keys out. The thread and account ids are not
  // part of the entry.
  EXPECT_EQ(m[0], (Json{{"id", "m1"}, {"messageId", "m1"}, {"senderId", "s1"}, {"senderName", "Sam"},
                        {"text", "hello"}, {"timestamp", "2026-06-01T00:00:01Z"}, {"type", "text"},
                        {"isFromMe", true}, {"editedAt", "e"}, {"deletedAt", "d"}, {"deliveryStatus", "read"},
                        {"replyTo", {{"messageId", "m0"}}}, {"attachments", Json::parse(R"([{"name":"a.png"}])")},
                        {"reactions", Json::array()}, {"mentions", Json::array()},
                        {"platformMeta", {{"k", 1}}}}));
  // empty texts and an empty reply-to leave their keys out; unparsable meta is null
  EXPECT_EQ(m[1], (Json{{"id", "m2"}, {"messageId", "m2"}, {"timestamp", "2026-06-01T00:00:02Z"},
                        {"platformMeta", nullptr}}));
  // The meta may be any JSON value, not just an object.
  EXPECT_EQ(m[2]["platformMeta"], "text meta");
  // A stored 0 is written as false; the NULL of m2 has no key at all.
  EXPECT_EQ(m[2]["isFromMe"], false);
  // stored messages win over the stored last-message text
  EXPECT_EQ(c["lastMessage"], m[2]);
}

TEST_F(Snapshot, MessageLimitAndOrder) {
  sql("INSERT INTO conversations (platform, conversation_id, last_activity_at) VALUES ('slack', 'big', '2026-06-01')");
  // 600 messages inserted out of time order, plus two without a time
  std::string values;
  // 7 and 600 have no common factor, so t takes each value from 0 to 599 once, out of order: 0, 7,
  // 14 and so on, with i = 86 giving 2. The id and the time both come from t, so m125 is at
  // 00:02:05.
  for (int i = 0; i < 600; ++i) {
    const int t = (i * 7) % 600;
    values += fmt::format("{}('slack','big','m{}','2026-05-01T00:{:02}:{:02}Z')", i ? "," : "", t, t / 60, t % 60);
  }
  sql("INSERT INTO messages (platform, conversation_id, message_id, timestamp) VALUES " + values);
  // A missing time counts as older than any time, so these two are the first to fall outside the
  // limit.
  sql("INSERT INTO messages (platform, conversation_id, message_id, timestamp) VALUES ('slack','big','untimed1',NULL),"
      "('slack','big','untimed2',NULL)");
  // a message of another conversation with a later time is not taken
  sql("INSERT INTO messages (platform, conversation_id, message_id, timestamp) VALUES ('slack','other','x','2030')");

  Json c = conv(build(), "slack", "big");
  const Json& m = c["messages"];
  // Of the 602 messages the newest 500 stay: m100 to m599.
  ASSERT_EQ(m.size(), 500u);
  // Oldest first, so index 0 holds m100 and index 499 holds m599. The assert stops at the first
  // wrong one instead of printing hundreds.
  for (size_t i = 0; i < m.size(); ++i) ASSERT_EQ(m[i]["id"], fmt::format("m{}", 100 + i)) << i;
  EXPECT_EQ(c["lastMessage"], m.back());
}

TEST_F(Snapshot, OnlyTheThousandMostRecentConversations) {
  std::string values;
  // One conversation per second, with the second as its id: c1000 is at 00:16:40. One more than
  // the limit is inserted, so exactly the oldest must be missing.
  for (int i = 0; i < 1001; ++i) {
    values += fmt::format("{}('email','c{}','2026-01-01T{:02}:{:02}:{:02}Z')", i ? "," : "", i, i / 3600,
                          i / 60 % 60, i % 60);
  }
  sql("INSERT INTO conversations (platform, conversation_id, last_activity_at) VALUES " + values);
  Json snap = build();
  const Json& list = snap["platforms"]["email"]["conversations"];
  ASSERT_EQ(list.size(), 1000u);
  // Conversations run newest first, the opposite of the messages inside them.
  EXPECT_EQ(list.front()["conversationId"], "c1000");
  EXPECT_EQ(list.back()["conversationId"], "c1");
  EXPECT_TRUE(conv(snap, "email", "c0").is_null());
}

TEST_F(Snapshot, StatusesAndPreferences) {
  // Id "a" exists on slack and on whatsapp, so a lookup by id alone would give one of them the
  // rows of the other.
  sql(R"SQL(
    INSERT INTO conversations (platform, conversation_id, last_activity_at)
    VALUES ('slack', 'a', '1'), ('slack', 'b', '2'), ('slack', 'c', '3'), ('slack', 'd', '4'), ('whatsapp', 'a', '5'),
           ('slack', 'e', '6');
    INSERT INTO conversation_status (platform, conversation_id, status, snoozed_until)
    VALUES ('slack', 'a', 'done', NULL), ('slack', 'b', 'inbox', NULL), ('slack', 'c', 'snoozed', '2030-01-01'),
           ('slack', 'e', 'excluded', NULL);
    INSERT INTO channel_prefs (platform, conversation_id, pref)
    VALUES ('slack', 'a', 'muted'), ('whatsapp', 'a', 'important');
  )SQL");
  Json snap = build();
  // An empty optional means that the key must be absent; a key with null would fail.
  struct Case {
    std::string platform, id;
    std::optional<std::string> status, pref;
  };
  const std::vector<Case> cases = {
      {"slack", "a", "done", "muted"},
      {"slack", "b", std::nullopt, std::nullopt},  // an "inbox" row reads as no status
      {"slack", "c", "snoozed", std::nullopt},
      {"slack", "d", std::nullopt, std::nullopt},  // no rows at all
      {"slack", "e", "excluded", std::nullopt},    // the page hides it, the snapshot keeps it
      {"whatsapp", "a", std::nullopt, "important"},  // same id, other platform: its own rows
  };
  for (const auto& k : cases) {
    Json c = conv(snap, k.platform, k.id);
    ASSERT_TRUE(c.is_object()) << k.platform << ":" << k.id;
    // Presence is checked apart from the value, so an unwanted key is caught even when there is no
    // value to compare.
    EXPECT_EQ(c.contains("status"), k.status.has_value()) << k.id;
    if (k.status) {
      EXPECT_EQ(c["status"], *k.status) << k.id;
    }
    EXPECT_EQ(c.contains("pref"), k.pref.has_value()) << k.id;
    if (k.pref) {
      EXPECT_EQ(c["pref"], *k.pref) << k.id;
    }
  }
}

TEST_F(Snapshot, TextIsCompactAndSorted) {
  // The stored JSON has its keys out of order and spaces in it, so copying it unchanged into the
  // text would be noticed.
  sql(R"SQL(
    INSERT INTO conversations (platform, conversation_id, name, last_activity_at, participants_json)
    VALUES ('slack', 'c', 'Zoë "quoted"', '2026', '[{"z":1,"a":2}]');
    INSERT INTO messages (platform, conversation_id, message_id, text, timestamp, platform_meta_json)
    VALUES ('slack', 'c', 'm', 'Grüße ✓', '2026', '{"b": 1, "a": [1, 2]}');
  )SQL");
  auto text = commands::db_velto_data_json(db);
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(text->find(R"("name":"Zoë \"quoted\"")"), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("text":"Grüße ✓")"), std::string::npos) << *text;
  // Nested JSON is rewritten as well: {"b": 1, "a": [1, 2]} comes out sorted and without spaces.
  EXPECT_NE(text->find(R"("platformMeta":{"a":[1,2],"b":1})"), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("participants":[{"a":2,"z":1}])"), std::string::npos) << *text;
  // Works for the whole text only because no stored value here contains a colon followed by a
  // space. Keep it so when adding rows.
  EXPECT_EQ(text->find(": "), std::string::npos);
  EXPECT_TRUE(text->starts_with(R"({"_loadedAt":")")) << *text;
}

// The text is written directly, not through a JSON value: it must be exactly what the
// system's JSON writer makes of the same document (sorted keys, compact, same escapes).
TEST_F(Snapshot, TextEqualsTheJsonWritersForm) {
  // The tab and the line break inside the first conversation's name are part of the value.
  // Indenting that line would change the name and break the check on it below. char() supplies the
  // control characters that can't be seen in the source.
  sql(R"SQL(
    INSERT INTO connections (id, platform, external_id, display_name, created_at)
    VALUES ('c1', 'slack', 'T1', 'Acme "HQ"', '2026-01-01 00:00:00'), ('c2', 'zimo', NULL, NULL, '2026-01-02');
    INSERT INTO connection_sources (connection_id, chrome_profile_id, account_id, last_fetched)
    VALUES ('c1', 'p1', 'U1', '2026-05-01'), ('c2', 'p2', 'Z1', NULL);
    INSERT INTO conversations (platform, conversation_id, account_id, conversation_type, name, last_activity_at,
      unread_count, has_replied, last_message_text, participants_json, subject, avatar_url, owner_id, is_active,
      created_at_platform, kind, mention_count)
    VALUES ('slack', 'C1', 'U1', 'dm', 'tab	and
newline \ back', '2026-06-02', 3, 0, 'x', '[1,{"b":2,"a":[]}]', 's', 'a', 'o', 1, 'c', 'k', 1),
      ('slack', 'C2', NULL, NULL, NULL, '2026-06-01', 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0),
      ('whatsapp', 'W1', NULL, NULL, 'del' || char(127) || ' bell' || char(7) || ' ✓', '2026-05-01', 0, NULL, '',
       '[]', NULL, NULL, NULL, NULL, NULL, NULL, 0);
    INSERT INTO messages (platform, conversation_id, message_id, sender_id, sender_name, text, timestamp, type,
      reply_to_id, is_from_me, edited_at, deleted_at, delivery_status, attachments_json, reactions_json,
      mentions_json, platform_meta_json)
    VALUES ('slack', 'C1', 'm1', 's', 'n', 'quote " slash / nul-ish ' || char(1) || ' form' || char(12), '1', 't',
      'r', 1, 'e', 'd', 'ds', '[{"z":0,"y":[1,2]}]', '[]', '["@a"]', '{"q":{"b":1,"a":2}}'),
      ('slack', 'C1', 'm2', NULL, NULL, 'second', '2', NULL, NULL, 0, NULL, NULL, NULL, NULL, NULL, NULL, 'null');
    INSERT INTO conversation_status (platform, conversation_id, status) VALUES ('slack', 'C1', 'read');
    INSERT INTO channel_prefs (platform, conversation_id, pref) VALUES ('slack', 'C1', 'important');
  )SQL");
  // invalid UTF-8 in a stored text is replaced, never passed on
  auto st = db.prepare("UPDATE messages SET sender_name = ?1 WHERE message_id = 'm2'");
  ASSERT_TRUE(st);
  // Bound as a parameter, so the broken bytes reach the store exactly as written here.
  st->bind(1, std::string_view("bad \xC3\x28 byte \xFF"));
  ASSERT_TRUE(st->run());

  auto text = commands::db_velto_data_json(db);
  ASSERT_TRUE(text) << text.error();
  auto parsed = velto::parse_json(*text);
  ASSERT_TRUE(parsed) << parsed.error() << "\n" << *text;
  // Parsing the text and writing it again must give the same bytes. Any difference in key order,
  // spacing or escapes between the two writers shows here, whatever field it is in.
  EXPECT_EQ(velto::json_text(*parsed), *text);
  EXPECT_TRUE(velto::is_valid_utf8(*text));
  // The comparison above can't tell whether a value was read correctly, so a few are checked
  // against what was stored.
  const Json c1 = conv(*parsed, "slack", "C1");
  EXPECT_EQ(c1["name"], "tab\tand\nnewline \\ back");
  // \xC3 announces a second byte, but \x28 is a plain "(": only the first is replaced and the
  // bracket stays. \xFF can't occur in UTF-8 at all. Each bad byte becomes U+FFFD.
  EXPECT_EQ(c1["messages"][1]["senderName"], "bad \xEF\xBF\xBD( byte \xEF\xBF\xBD");
  // The stored text 'null' is valid JSON and gives the same null as meta that can't be parsed.
  EXPECT_EQ(c1["messages"][1]["platformMeta"], nullptr);
  EXPECT_EQ(c1["lastMessage"], c1["messages"][1]);
}

TEST_F(Snapshot, StoreFailureIsAnswered) {
  // a count that is not an integer fails the conversation read; the error names the step
  sql("INSERT INTO conversations (platform, conversation_id, unread_count) VALUES ('slack', 'c', 'many')");
  auto v = commands::db_velto_data_value(db);
  ASSERT_FALSE(v);
  // Only the prefix is fixed; what follows is the reason given by the failed read.
  EXPECT_TRUE(v.error().starts_with("collect: ")) << v.error();
}

TEST_F(Snapshot, LoadConversationsUsesItsOwnConnection) {
  // Written through db, while load_conversations is handed no connection. It finds this row
  // because both use the same home.
  sql("INSERT INTO conversations (platform, conversation_id, last_activity_at) VALUES ('slack', 'c', '2026')");
  // A legacy bridge file is ingested first; a broken one after it never fails the load.
  const auto inbox = home.velto_home() / "inbox";
  std::filesystem::create_directories(inbox);
  // The file brings in a platform that the store does not know yet, so its conversation can only
  // come from here.
  velto_testing::write_file(inbox / "velto-1.json",
                            R"({"platforms":{"email":{"conversations":[{"conversationId":"E1","lastActivityAt":"2027",)"
                            R"("messages":[{"id":"m1","text":"hi","timestamp":"2027"}]}]}}})");
  velto_testing::write_file(inbox / "velto-2.json", "not json");
  // Both files are dealt with before the snapshot is built, so the message of the first is already
  // in this answer.
  auto text = commands::load_conversations();
  ASSERT_TRUE(text) << text.error();
  auto parsed = velto::parse_json(*text);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ((*parsed)["platforms"]["slack"]["conversations"][0]["conversationId"], "c");
  Json e1 = conv(*parsed, "email", "E1");
  ASSERT_TRUE(e1.is_object()) << *text;
  EXPECT_EQ(e1["messages"][0]["text"], "hi");
  // A file that was taken in is removed, so the next load does not read it again.
  EXPECT_FALSE(std::filesystem::exists(inbox / "velto-1.json"));
  // The broken one is set aside, out of the pattern.
  EXPECT_FALSE(std::filesystem::exists(inbox / "velto-2.json"));
  // The contents are kept unchanged under the new name.
  EXPECT_EQ(velto_testing::read_file(inbox / "velto-2.json.bad"), "not json");
}

// A snapshot built ahead answers only for a store that has not changed since its build
// began: another connection's write, or a legacy bridge file that came meanwhile, shows in
// the answer as it would in a load of its own; so does every write before a later answer.
TEST_F(Snapshot, ASnapshotBuiltAheadAnswersWithWhatChangedMeanwhile) {
  const auto inbox = home.velto_home() / "inbox";
  std::filesystem::create_directories(inbox);
  // Two builds carry different times, so _loadedAt is removed before comparing. A text that can't
  // be parsed gives null, and the is_object check keeps erase from throwing on it.
  auto without_time = [](const std::string& text) {
    auto parsed = velto::parse_json(text);
    EXPECT_TRUE(parsed) << parsed.error();
    Json v = parsed ? *parsed : Json();
    if (v.is_object()) v.erase("_loadedAt");
    return v;
  };
  // meanwhile is run between the build and the answer, and the conversation named by platform and
  // id proves that its change arrived.
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
    std::string platform, id;  // a conversation the answer must hold
  };
  // The first case changes nothing, so the snapshot built ahead may be used as it is. The other
  // two make it out of date, one through the database and one through a file that is not in the
  // database yet.
  const std::vector<Case> cases = {
      {"nothing", [] {}, "slack", "c"},
      {"another connection's write",
       [&] { sql("INSERT INTO conversations (platform, conversation_id, last_activity_at) VALUES ('slack', 'w', '2027')"); },
       "slack", "w"},
      {"a legacy bridge file",
       [&] {
         velto_testing::write_file(inbox / "velto-1.json",
                                   R"({"platforms":{"email":{"conversations":[{"conversationId":"E1",)"
                                   R"("lastActivityAt":"2028","messages":[{"id":"m1","text":"hi","timestamp":"2028"}]}]}}})");
       },
       "email", "E1"},
  };
  sql("INSERT INTO conversations (platform, conversation_id, last_activity_at) VALUES ('slack', 'c', '2026')");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new one for each case, because the first answer is treated differently from later ones.
    // The store itself is kept, so later cases still hold the rows of the earlier ones.
    commands::SnapshotAhead ahead;
    ahead.build();
    c.meanwhile();
    auto text = ahead.answer();
    ASSERT_TRUE(text) << text.error();
    // Read only after answer(), when a bridge file has been taken into the store. Read earlier,
    // the two could differ for that reason alone.
    auto fresh = commands::db_velto_data_json(db);
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(without_time(*text), without_time(*fresh));
    EXPECT_TRUE(conv(without_time(*text), c.platform, c.id).is_object()) << *text;
    // Holds for every case, also for those that wrote no file.
    EXPECT_FALSE(std::filesystem::exists(inbox / "velto-1.json"));

    // Only the first answer can be the one built ahead.
    const std::string later = fmt::format("later-{}", c.id);
    // A second build on the same object, followed by a write: the answer must contain the write
    // although build() ran before it.
    ahead.build();
    sql(fmt::format("INSERT INTO conversations (platform, conversation_id, last_activity_at) VALUES ('x', '{}', '2029')",
                    later));
    auto again = ahead.answer();
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(conv(without_time(*again), "x", later).is_object()) << *again;
  }
}

// A load with nothing built ahead builds on its own connection.
TEST_F(Snapshot, ASnapshotNotBuiltAheadIsBuiltWhenAskedFor) {
  commands::SnapshotAhead ahead;
  // Written after the object was made, so making it must not already fix what it answers.
  sql("INSERT INTO conversations (platform, conversation_id, last_activity_at) VALUES ('slack', 'n', '2026')");
  auto text = ahead.answer();
  ASSERT_TRUE(text) << text.error();
  auto parsed = velto::parse_json(*text);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_TRUE(conv(*parsed, "slack", "n").is_object()) << *text;
}

// The snapshot walks each conversation's messages its own way; it must pick and order them
// exactly as the store's message read does.
TEST_F(Snapshot, MessagesAreTheStoresNewestInItsOrder) {
  sql("INSERT INTO conversations (platform, conversation_id, last_activity_at) VALUES ('imessage', '9', '2026')");
  std::string values;
  // Day and hour repeat together every 168 rows, so 520 rows share 168 different times, three or
  // four to each. For example i = 5 gives day 10, hour 11, and so does i = 173.
  for (int i = 0; i < 520; ++i) {
    values += fmt::format("{}('imessage','9','m{}','2026-03-{:02}T{:02}:00:00Z','t{}')", i ? "," : "", i,
                          1 + (i * 13) % 28, (i * 7) % 24, i);
  }
  sql("INSERT INTO messages (platform, conversation_id, message_id, timestamp, text) VALUES " + values);
  // The store's own read is the reference, with the same limit that the snapshot uses.
  auto stored = local_state::get_messages(db, "imessage", "9", commands::kSnapshotMessageLimit);
  ASSERT_TRUE(stored) << stored.error();
  Json c = conv(build(), "imessage", "9");
  ASSERT_EQ(c["messages"].size(), stored->size());
  for (size_t i = 0; i < stored->size(); ++i) {
    // equal times may come in either order; the time sequence and the chosen set must agree
    ASSERT_EQ(c["messages"][i]["timestamp"], *(*stored)[i].timestamp) << i;
  }
  // The limit, 500 in the test above, cuts through a tie. Day 1 has 19 messages, and the 20th to
  // be dropped is one of m69, m237 and m405, all at 03:00 on day 2. So the sets agree only if both
  // reads choose the same one.
  std::set<std::string> want, got;
  for (const auto& m : *stored) want.insert(m.message_id);
  for (const auto& m : c["messages"]) got.insert(m["id"]);
  EXPECT_EQ(got, want);
}

}  // namespace

namespace {

// Each conversation of the snapshot costs one message query; it must be served in time
// order by an index rather than by sorting the conversation's messages.
// The same holds for the statement that sizes the text's buffer from the same rows.
TEST_F(Snapshot, MessageQueryWalksATimeIndex) {
  // The queries are taken from RecentMessages itself, so a change to either of them is checked
  // here without copying its text.
  for (const std::string& query : {local_state::RecentMessages::newest_query(), local_state::RecentMessages::sizes_query()}) {
    auto st = db.prepare("EXPLAIN QUERY PLAN " + query);
    ASSERT_TRUE(st) << st.error();
    // Collects the plan, whose column 3 describes a step in words. A failing step ends the loop
    // like the last row does, and the index name is then missing from the plan, so the test still
    // fails.
    std::string plan;
    while (st->step().value_or(false)) plan += st->text(3) + "\n";
    EXPECT_NE(plan.find("idx_messages_convo_time"), std::string::npos) << query << "\n" << plan;
    // SQLite names a temporary B-tree in the plan when it has to sort rows itself. Using the index
    // is not enough if its order does not fit the query.
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << query << "\n" << plan;
  }
}

}  // namespace

namespace {

// Awkward stored content in every kind of field; the snapshot text must stay byte for byte
// what it was when this was recorded (only the time differs between runs).
TEST_F(Snapshot, TextIsUnchangedOnAwkwardContent) {
  sql(R"SQL(
    INSERT INTO connections (id, platform, external_id, label, category, handle, display_name, enabled, created_at)
    VALUES ('c1', 'slack', 'T"1', 'L\b', NULL, 'h' || char(9) || 'x', NULL, 1, '2026-01-01'),
           ('c2', 'wé', NULL, NULL, 'c', NULL, 'D ' || char(8232) || ' sep', 0, '2026-02-02');
    INSERT INTO connection_sources (connection_id, chrome_profile_id, account_id, last_fetched)
    VALUES ('c1', 'p"1', 'U\1', '2026-05-01'), ('c1', NULL, 'U2', '2026-05-02'), ('c2', 'p2', 'Z' || char(10), NULL);
    INSERT INTO conversations (platform, conversation_id, account_id, conversation_type, name, last_activity_at,
      unread_count, has_replied, last_message_text, last_message_at, participants_json, subject, avatar_url,
      owner_id, is_active, created_at_platform, kind, mention_count)
    VALUES ('slack', 'C"1', 'U\1', 'dm', 'ctl ' || char(1) || char(31) || char(127) || ' end', '2026-06-03', 2, 1,
       'x', NULL, '[" \u0001 \u00e9 \ud83d\ude00 ", {"z":"\"","a":null}]', 'sub\ject', '', NULL, 0, 'c', NULL, 3),
      ('slack', 'C2', NULL, NULL, '✓ 😀 ' || char(8233), '2026-06-02', 0, NULL, 'last "text"' || char(13), '2026-06-02',
       '{}', NULL, NULL, NULL, NULL, NULL, NULL, 0),
      ('wé', 'W', NULL, '', NULL, '2026-06-01', 0, 0, NULL, NULL, '[]', NULL, NULL, 'o', 1, NULL, 'k', 0);
    INSERT INTO messages (platform, conversation_id, message_id, sender_id, sender_name, text, timestamp, type,
      reply_to_id, is_from_me, edited_at, deleted_at, delivery_status, attachments_json, reactions_json,
      mentions_json, platform_meta_json)
    VALUES ('slack', 'C"1', 'm\1', 's"', 'Zoë', 'line' || char(10) || 'tab' || char(9) || 'ff' || char(12) || '/', '1',
       't', 'r"', 1, '', 'd', NULL, '[{"n":"a\\b"}]', '{"x":1}', '[]', '{"b":[1,2.5,-3],"a":"\u2028"}'),
      ('slack', 'C"1', 'm2', NULL, NULL, '', '2', NULL, '', 0, NULL, NULL, 'ds', 'not json', NULL, NULL, 'nope'),
      ('wé', 'W', 'w1', NULL, NULL, 'only', '3', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '["@é"]', '7');
    INSERT INTO conversation_status (platform, conversation_id, status) VALUES ('slack', 'C"1', 'done'),
      ('slack', 'C2', 'inbox');
    INSERT INTO channel_prefs (platform, conversation_id, pref) VALUES ('wé', 'W', 'muted');
  )SQL");
  auto bad = db.prepare("UPDATE messages SET sender_name = ?1, text = ?2 WHERE message_id = 'w1'");
  ASSERT_TRUE(bad);
  // Different ways to break UTF-8: a four-byte and a three-byte character cut short, a "/" written
  // in two bytes, a surrogate, and a code point above U+10FFFF.
  bad->bind_all(std::string_view("\xF0\x9F\x98 cut \xE2\x82"), std::string_view("\xC0\xAF over \xED\xA0\x80 sur \xF4\x90\x80\x80"));
  ASSERT_TRUE(bad->run());

  auto text = commands::db_velto_data_json(db);
  ASSERT_TRUE(text) << text.error();
  const std::string stamp = R"("_loadedAt":")";
  ASSERT_TRUE(text->starts_with("{" + stamp)) << *text;
  std::string masked = *text;
  // Puts "T" in place of the time. stamp has 13 characters and follows the opening brace, so the
  // time starts at offset 14 and runs to the next quote.
  masked.replace(1 + stamp.size(), masked.find('"', 1 + stamp.size()) - 1 - stamp.size(), "T");
  const std::string want =
      "{\"_loadedAt\":\"T\",\"_source\":\"sqlite\",\"platforms\":{\"slack\":{\"accounts\":[{\"category\""
      ":null,\"chromeProfileId\":\"p\\\"1\",\"connectedAt\":\"2026-01-01\",\"displayName\":null,\"enabl"
      "ed\":true,\"id\":\"U\\\\1\",\"label\":\"L\\\\b\",\"platform\":\"slack\",\"platformUserId\":\"T\\"
      "\"1\",\"username\":\"h\\tx\",\"workspaceId\":\"T\\\"1\",\"workspaceName\":\"L\\\\b\"},{\"categor"
      "y\":null,\"chromeProfileId\":null,\"connectedAt\":\"2026-01-01\",\"displayName\":null,\"enabled\""
      ":true,\"id\":\"U2\",\"label\":\"L\\\\b\",\"platform\":\"slack\",\"platformUserId\":\"T\\\"1\",\""
      "username\":\"h\\tx\",\"workspaceId\":\"T\\\"1\",\"workspaceName\":\"L\\\\b\"}],\"conversations\""
      ":[{\"accountId\":\"U\\\\1\",\"conversationId\":\"C\\\"1\",\"conversationType\":\"dm\",\"createdA"
      "t\":\"c\",\"hasReplied\":true,\"isActive\":false,\"lastActivityAt\":\"2026-06-03\",\"lastMessage"
      "\":{\"attachments\":[],\"deliveryStatus\":\"ds\",\"id\":\"m2\",\"isFromMe\":false,\"messageId\":"
      "\"m2\",\"platformMeta\":null,\"timestamp\":\"2\"},\"mentionCount\":3,\"messages\":[{\"attachment"
      "s\":[{\"n\":\"a\\\\b\"}],\"deletedAt\":\"d\",\"id\":\"m\\\\1\",\"isFromMe\":true,\"mentions\":[]"
      ",\"messageId\":\"m\\\\1\",\"platformMeta\":{\"a\":\"\xE2\x80\xA8\",\"b\":[1,2.5,-3]},\"reactions"
      "\":[],\"replyTo\":{\"messageId\":\"r\\\"\"},\"senderId\":\"s\\\"\",\"senderName\":\"Zo\xC3\xAB\""
      ",\"text\":\"line\\ntab\\tff\\f/\",\"timestamp\":\"1\",\"type\":\"t\"},{\"attachments\":[],\"deli"
      "veryStatus\":\"ds\",\"id\":\"m2\",\"isFromMe\":false,\"messageId\":\"m2\",\"platformMeta\":null,"
      "\"timestamp\":\"2\"}],\"name\":\"ctl \\u0001\\u001f\x7F end\",\"participants\":[\" \\u0001 \xC3\xA9 "
      "\xF0\x9F\x98\x80 \",{\"a\":null,\"z\":\"\\\"\"}],\"platform\":\"slack\",\"status\":\"done\",\"su"
      "bject\":\"sub\\\\ject\",\"unreadCount\":2},{\"conversationId\":\"C2\",\"lastActivityAt\":\"2026-"
      "06-02\",\"lastMessage\":{\"id\":\"last:C2\",\"text\":\"last \\\"text\\\"\\r\",\"timestamp\":\"20"
      "26-06-02\"},\"mentionCount\":0,\"messages\":[],\"name\":\"\xE2\x9C\x93 \xF0\x9F\x98\x80 \xE2\x80\xA9\""
      ",\"participants\":[],\"platform\":\"slack\",\"unreadCount\":0}],\"lastFetched\":\"2026-05-02\"},"
      "\"w\xC3\xA9\":{\"accounts\":[{\"category\":\"c\",\"chromeProfileId\":\"p2\",\"connectedAt\":\"20"
      "26-02-02\",\"displayName\":\"D \xE2\x80\xA8 sep\",\"enabled\":false,\"id\":\"Z\\n\",\"label\":nu"
      "ll,\"platform\":\"w\xC3\xA9\",\"platformUserId\":null,\"username\":null,\"workspaceId\":null,\"w"
      "orkspaceName\":null}],\"conversations\":[{\"conversationId\":\"W\",\"hasReplied\":false,\"isActi"
      "ve\":true,\"kind\":\"k\",\"lastActivityAt\":\"2026-06-01\",\"lastMessage\":{\"id\":\"w1\",\"ment"
      "ions\":[\"@\xC3\xA9\"],\"messageId\":\"w1\",\"platformMeta\":7,\"senderName\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD "
      "cut \xEF\xBF\xBD\xEF\xBF\xBD\",\"text\":\"\xEF\xBF\xBD\xEF\xBF\xBD over \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD "
      "sur \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\"timestamp\":\"3\"},\"mentionCount\":0,\""
      "messages\":[{\"id\":\"w1\",\"mentions\":[\"@\xC3\xA9\"],\"messageId\":\"w1\",\"platformMeta\":7,"
      "\"senderName\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD cut \xEF\xBF\xBD\xEF\xBF\xBD\",\"text\":\""
      "\xEF\xBF\xBD\xEF\xBF\xBD over \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD sur \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""
      ",\"timestamp\":\"3\"}],\"ownerId\":\"o\",\"participants\":[],\"platform\":\"w\xC3\xA9\",\"pref\""
      ":\"muted\",\"unreadCount\":0}]}}}";
  // Compared as bytes and not as parsed JSON, so a change in escaping or key order fails here even
  // when the meaning is the same.
  EXPECT_EQ(masked, want);
}

}  // namespace
