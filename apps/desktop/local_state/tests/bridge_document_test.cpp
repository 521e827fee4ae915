/*
 * Parses JSON text, hands it to read_bridge_document and checks the typed platforms, accounts,
 * conversations, messages and saved or activity items that come out. Reading is tolerant: a scalar
 * of the wrong type becomes absent, zero or false and the rest of the document still reads, while
 * a document lacking a platforms object is refused whole. Lists treat a non-object element
 * differently: accounts and conversations drop it, but messages and later items keep an empty
 * entry in its place. The last test takes a second path, where conversations are streamed from the
 * text to a callback that can end the pass.
 */
#include "local_state/bridge_document.h"

#include <gtest/gtest.h>

namespace {

using local_state::read_bridge_document;
using velto::Json;

// Builds the smallest conversation the streaming test needs: fmt_id(3) gives
// {"conversationId":"c3"}.
std::string fmt_id(int i) { return R"({"conversationId":"c)" + std::to_string(i) + R"("})"; }

// Uses EXPECT because a gtest ASSERT can only return from a void function. Bad text marks the test
// as failed and yields a default Json, so the caller never opens an empty result.
Json parse(const std::string& text) {
  auto j = velto::parse_json(text);
  EXPECT_TRUE(j) << text;
  return j ? *j : Json();
}

TEST(BridgeDocument, DocumentsWithoutPlatformsObjectAreIgnored) {
  // The object may be missing, of another type, under a root that is no object, or spelled with a
  // capital; member names are matched by exact case.
  for (const char* text : {R"({})", R"({"platforms":[]})", R"({"platforms":null})", R"([1])", R"("x")",
                           R"({"Platforms":{"slack":{}}})"}) {
    EXPECT_FALSE(read_bridge_document(parse(text))) << text;
  }
  // An empty platforms object is still a document, just one with no platforms, so callers can tell
  // it from text that is not a bridge document.
  auto empty = read_bridge_document(parse(R"({"platforms":{}})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->platforms.empty());
}

TEST(BridgeDocument, PlatformsInByteOrderAndSlackMembersOnlyUnderSlack) {
  // Each platform probes one rule: slack has empty lists and mixed workspace values, Zimo carries
  // slack's members under another name, email has a string and an object where lists belong, and
  // linkedin is null.
  auto doc = read_bridge_document(parse(R"({"platforms":{
    "slack":{"later":[],"laterWorkspace":"w1","activity":[],"activityWorkspaces":["w1","",3]},
    "Zimo":{"later":[{"conversationId":"C","ts":"1"}],"activity":[],"laterWorkspace":"w"},
    "email":{"conversations":"nope","accounts":{}},
    "linkedin":null}})"));
  ASSERT_TRUE(doc);
  std::vector<std::string> keys;
  for (const auto& p : doc->platforms) keys.push_back(p.platform);
  // Byte order puts capitals before small letters, so Zimo precedes email. A null platform still
  // gets an entry.
  EXPECT_EQ(keys, (std::vector<std::string>{"Zimo", "email", "linkedin", "slack"}));

  const auto* zimo = doc->find("Zimo");
  ASSERT_TRUE(zimo);
  // Zimo's later item is well formed, so it is the platform's name alone that leaves these three
  // members unset.
  EXPECT_FALSE(zimo->later);
  EXPECT_FALSE(zimo->activity);
  EXPECT_FALSE(zimo->later_workspace);

  const auto* slack = doc->find("slack");
  ASSERT_TRUE(slack);
  // Present but empty is kept apart from absent: slack's [] gives a set optional holding an empty
  // list, while Zimo's is not set at all.
  ASSERT_TRUE(slack->later);
  EXPECT_TRUE(slack->later->empty());
  EXPECT_EQ(slack->later_workspace, "w1");
  ASSERT_TRUE(slack->activity);
  // The number 3 is dropped for not being a string, but the empty string is one and stays.
  EXPECT_EQ(slack->activity_workspaces, (std::vector<std::string>{"w1", ""}));
  EXPECT_TRUE(doc->find("email")->conversations.empty());
  EXPECT_FALSE(doc->find("whatsapp"));
}

TEST(BridgeDocument, ScalarReadingRules) {
  // One JSON value and what each of the three readers must answer for it. The integer has no
  // optional because json_integer answers 0 for whatever it cannot read, so a caller cannot tell
  // that from a stored 0.
  struct Case {
    std::string value;
    int64_t integer;
    std::optional<bool> boolean;
    std::optional<std::string> string;
  };
  // Only numbers written as integers count: 3.0 and 1e2 are whole but parse as floating point, so
  // they give 0. The 64-bit limits are read exactly, and 9223372036854775808, one above the
  // maximum, gives 0 instead of wrapping to a negative number.
  const Case cases[] = {
      {"3", 3, std::nullopt, std::nullopt},
      {"-7", -7, std::nullopt, std::nullopt},
      {"2.5", 0, std::nullopt, std::nullopt},
      {"3.0", 0, std::nullopt, std::nullopt},
      {"1e2", 0, std::nullopt, std::nullopt},
      {"\"3\"", 0, std::nullopt, "3"},
      {"9223372036854775807", INT64_MAX, std::nullopt, std::nullopt},
      {"9223372036854775808", 0, std::nullopt, std::nullopt},
      {"-9223372036854775808", INT64_MIN, std::nullopt, std::nullopt},
      {"true", 0, true, std::nullopt},
      {"false", 0, false, std::nullopt},
      {"null", 0, std::nullopt, std::nullopt},
      {"\"\"", 0, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // The value is pasted in as raw JSON, which is why the string cases carry their own quotes.
    Json obj = parse(R"({"k":)" + c.value + "}");
    EXPECT_EQ(local_state::json_integer(obj, "k"), c.integer) << c.value;
    EXPECT_EQ(local_state::json_bool(obj, "k"), c.boolean) << c.value;
    EXPECT_EQ(local_state::json_string(obj, "k"), c.string) << c.value;
    EXPECT_EQ(local_state::json_string(obj, "K"), std::nullopt) << "keys are case-sensitive";
  }
  Json obj = parse(R"({"a":{"z":1,"b":[1, 2],"é":"ü"},"n":null})");
  // The text is written anew, not copied from the input: keys are sorted, the space in [1, 2] is
  // gone and non-ASCII letters stay unescaped. A null member yields the text "null", whereas a
  // missing one yields nullopt.
  EXPECT_EQ(local_state::json_value_text(obj, "a"), R"({"b":[1,2],"z":1,"é":"ü"})");
  EXPECT_EQ(local_state::json_value_text(obj, "n"), "null");
  EXPECT_EQ(local_state::json_value_text(obj, "absent"), std::nullopt);
}

TEST(BridgeDocument, AccountsNeedANonEmptyId) {
  // Six elements go in and two come out. An empty id, a missing id, a numeric id and a bare string
  // are dropped; "enabled" being false does not drop A1.
  auto doc = read_bridge_document(parse(R"({"platforms":{"slack":{"accounts":[
    {"id":"A1","platformUserId":"","workspaceId":"T1","workspaceHint":"acme","chromeProfileId":"p1",
     "username":"ann","displayName":"Ann","profileUrl":"https://x","label":"Work","category":"job","enabled":false},
    {"id":""},{"platformUserId":"x"},{"id":5},"A3",
    {"id":"A2","username":7}]}}})"));
  ASSERT_TRUE(doc);
  const auto& accounts = doc->platforms.at(0).accounts;
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].platform, "slack");
  EXPECT_EQ(accounts[0].id, "A1");
  // Only the id has to be non-empty; elsewhere an empty string is kept as given and is not turned
  // into nullopt.
  EXPECT_EQ(accounts[0].platform_user_id, "");
  EXPECT_EQ(accounts[0].workspace_id, "T1");
  EXPECT_EQ(accounts[0].workspace_hint, "acme");
  EXPECT_EQ(accounts[0].chrome_profile_id, "p1");
  EXPECT_EQ(accounts[0].username, "ann");
  EXPECT_EQ(accounts[0].display_name, "Ann");
  EXPECT_EQ(accounts[0].profile_url, "https://x");
  EXPECT_EQ(accounts[0].label, "Work");
  EXPECT_EQ(accounts[0].category, "job");
  EXPECT_EQ(accounts[1].id, "A2");
  // The number 7 is no string, so this field alone is unset and the account survives.
  EXPECT_EQ(accounts[1].username, std::nullopt);
  EXPECT_EQ(accounts[1].chrome_profile_id, std::nullopt);
}

TEST(BridgeDocument, ConversationNames) {
  struct Case {
    std::string conversation;
    std::optional<std::string> name;
  };
  // A string name wins even when empty. Otherwise each participant gives its non-empty name, or
  // failing that its non-empty string id, joined by ", ". In the fourth case 5 is no name, u1 and
  // u3 come from ids, and both the 3 and the participant with id 7 add nothing, giving "u1, u3".
  // If nobody adds anything the name is nullopt, not an empty string.
  const Case cases[] = {
      {R"({"participants":[{"name":"Ann"},{"name":"","id":"u2"}]})", "Ann, u2"},
      {R"({"name":"","participants":[{"name":"Ann"}]})", ""},
      {R"({"name":"Group","participants":[{"name":"Ann"}]})", "Group"},
      {R"({"name":5,"participants":[{"id":"u1"},3,{"id":7,"name":null},{"id":"u3"}]})", "u1, u3"},
      {R"({"participants":[{"id":""},{}]})", std::nullopt},
      {R"({"participants":{"name":"Ann"}})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto doc = read_bridge_document(parse(R"({"platforms":{"x":{"conversations":[)" + c.conversation + "]}}}"));
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->platforms.at(0).conversations.size(), 1u) << c.conversation;
    EXPECT_EQ(doc->platforms[0].conversations[0].name, c.name) << c.conversation;
  }
}

TEST(BridgeDocument, ConversationMembers) {
  // The first conversation fills nearly every member, some with the wrong type; the second has no
  // conversationId and is still kept; the trailing string is dropped, which leaves two.
  auto doc = read_bridge_document(parse(R"({"platforms":{"slack":{"conversations":[
    {"conversationId":"D1","accountId":"A1","conversationType":"channel","participants":null,
     "lastActivityAt":"2024-01-01T00:00:00Z","unreadCount":"3","hasReplied":true,
     "lastMessage":{"text":"hi","timestamp":"2024-01-01T00:00:00Z"},
     "platformMeta":{"mentionCount":4,"partialHydration":true,"b":1},
     "subject":"S","avatarUrl":"a","ownerId":"o","isActive":false,"createdAt":"c","unsubscribe":{"url":"u"},
     "messages":[{"id":"m1","senderId":"u1","senderName":"Ann","text":"t","timestamp":"ts","type":"text",
                  "threadId":"th","replyTo":{"messageId":"m0"},"isFromMe":1,"editedAt":"e","deletedAt":"d",
                  "deliveryStatus":"read","attachments":[],"reactions":null,"mentions":[{"id":"u2"}],
                  "platformMeta":{"y":1,"x":2},"raw":{"k":"v"}},
                 "not an object", {"id":""}]},
    {"conversationType":"dm","platformMeta":{"partialHydration":"true"},"unreadCount":2.5},
    "skipped"]}}})"));
  ASSERT_TRUE(doc);
  const auto& convs = doc->platforms.at(0).conversations;
  ASSERT_EQ(convs.size(), 2u);
  const auto& c = convs[0];
  EXPECT_TRUE(c.has_id());
  EXPECT_EQ(c.account_id, "A1");
  // The kind is derived from conversationType: "channel" gives "feed" here and "dm" gives "person"
  // below.
  EXPECT_EQ(c.kind(), "feed");
  // The raw text and the parsed list are separate: an explicit null is kept as "null" while the
  // list stays unset. The second conversation lacks the member, so even its text is nullopt.
  EXPECT_EQ(c.participants_json, "null");
  EXPECT_FALSE(c.participants);
  EXPECT_EQ(c.name, std::nullopt);
  EXPECT_EQ(c.unread_count, 0);
  EXPECT_EQ(c.has_replied, true);
  EXPECT_EQ(c.last_message_text, "hi");
  EXPECT_EQ(c.last_message_at, "2024-01-01T00:00:00Z");
  // The whole object is kept as text with sorted keys, and the mention count and hydration flag
  // are also picked out of it.
  EXPECT_EQ(c.platform_meta_json, R"({"b":1,"mentionCount":4,"partialHydration":true})");
  EXPECT_EQ(c.mention_count, 4);
  EXPECT_TRUE(c.partial_hydration);
  EXPECT_EQ(c.is_active, false);
  EXPECT_EQ(c.created_at_platform, "c");
  EXPECT_EQ(c.unsubscribe_json, R"({"url":"u"})");
  ASSERT_EQ(c.message_count(), 3u);
  const auto& m = c.messages->at(0);
  EXPECT_EQ(m.id, "m1");
  EXPECT_EQ(m.reply_to_id, "m0");
  // The number 1 is not taken for true. The field stays unset, which keeps an unknown sender apart
  // from a message known to be someone else's.
  EXPECT_EQ(m.is_from_me, std::nullopt);
  EXPECT_EQ(m.delivery_status, "read");
  EXPECT_EQ(m.attachments_json, "[]");
  EXPECT_EQ(m.reactions_json, "null");
  EXPECT_EQ(m.platform_meta_json, R"({"x":2,"y":1})");
  EXPECT_EQ(m.raw_json, R"({"k":"v"})");
  // positions are kept: a non-object element is a message with nothing in it
  EXPECT_EQ(c.messages->at(1).id, std::nullopt);
  EXPECT_EQ(c.messages->at(1).raw_json, std::nullopt);
  EXPECT_EQ(c.messages->at(2).id, "");

  const auto& d = convs[1];
  EXPECT_FALSE(d.has_id());
  EXPECT_EQ(d.kind(), "person");
  // The string "true" is no boolean, so the flag falls back to false.
  EXPECT_FALSE(d.partial_hydration);
  EXPECT_EQ(d.unread_count, 0);
  EXPECT_EQ(d.participants_json, std::nullopt);
  EXPECT_EQ(d.message_count(), 0u);
  EXPECT_EQ(d.last_message_text, std::nullopt);
}

TEST(BridgeDocument, LaterAndActivityItems) {
  auto doc = read_bridge_document(parse(R"({"platforms":{"slack":{
    "later":[{"conversationId":"C1","ts":"1.2","state":"in_progress","todoState":"saved","dateDue":10,
              "dateCompleted":1.5,"isArchived":true,"workspaceHint":"w1","text":"t","senderName":"s",
              "senderId":"u","channelName":"gen"},
             {"conversationId":"C1","ts":""}, 7],
    "activity":[{"id":"w1:1","workspaceHint":"w1","type":"mention","feedTs":"f","conversationId":"C",
                 "messageId":"m","isUnread":true,"unreadCount":2,"reactionName":"eyes"},
                {"id":"w1:2","workspaceHint":"w2","type":"mention","conversationId":"C","messageId":"m"}]}}})"));
  ASSERT_TRUE(doc);
  const auto& slack = doc->platforms.at(0);
  // The bare 7 keeps its place as an empty item, so indexes still match the input.
  ASSERT_EQ(slack.later->size(), 3u);
  const auto& l = slack.later->at(0);
  EXPECT_TRUE(l.storable());
  EXPECT_EQ(l.date_due, 10);
  // 1.5 is not an integer and so reads as 0, by the same rule as json_integer.
  EXPECT_EQ(l.date_completed, 0);
  EXPECT_TRUE(l.is_archived);
  EXPECT_EQ(l.workspace_hint, "w1");
  // This item has its conversation id but an empty ts, which is enough to keep it from being
  // stored.
  EXPECT_FALSE(slack.later->at(1).storable());
  EXPECT_FALSE(slack.later->at(2).storable());
  EXPECT_FALSE(slack.later->at(2).is_archived);

  ASSERT_EQ(slack.activity->size(), 2u);
  EXPECT_TRUE(slack.activity->at(0).storable());
  EXPECT_TRUE(slack.activity->at(0).is_unread);
  EXPECT_EQ(slack.activity->at(0).event_type, "mention");
  EXPECT_EQ(slack.activity->at(0).reaction_name, "eyes");
  // lacking "feedTs" it is not stored, but its workspace still counts
  EXPECT_FALSE(slack.activity->at(1).storable());
  EXPECT_EQ(slack.activity->at(1).workspace_hint, "w2");
  // The platform has no activityWorkspaces member, and the list is not filled in from the items'
  // workspace hints.
  EXPECT_FALSE(slack.activity_workspaces);
}

// The text's conversations reach the visit in order, non-objects skipped, and a visit that
// fails ends the pass with its failure, however many are still to be read.
TEST(BridgeDocument, TextConversationsVisitedInOrderUntilAFailure) {
  std::string text = R"({"platforms":{"slack":{"conversations":[)";
  constexpr int kCount = 60;
  // A bare 7 follows each conversation, so 120 elements must lead to just 60 visits.
  for (int i = 0; i < kCount; ++i) text += (i ? "," : "") + fmt_id(i) + ",7";
  text += "]}}}";
  // The number is the zero-based visit that fails, with -1 for none. The last index matters
  // because a failure there must still be reported although no conversation is left to skip.
  for (int stop_at : {-1, 0, 1, 30, kCount - 1}) {
    SCOPED_TRACE(stop_at);
    auto stream = local_state::stream_bridge_text(text);
    ASSERT_TRUE(stream);
    std::vector<std::string> seen;
    auto r = stream->conversations(0, [&](local_state::BridgeConversation&& c) -> velto::Status {
      // The id is recorded before the failure check, so the failing visit is counted too: stopping
      // at 30 leaves 31 ids. A missing id would show up as "?" in the comparison.
      seen.push_back(c.conversation_id.value_or("?"));
      if (int(seen.size()) - 1 == stop_at) return velto::fail("stop");
      return {};
    });
    const int expected = stop_at < 0 ? kCount : stop_at + 1;
    ASSERT_EQ(int(seen.size()), expected);
    for (int i = 0; i < expected; ++i) EXPECT_EQ(seen[i], "c" + std::to_string(i));
    if (stop_at < 0) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "stop");
    }
  }
}

}  // namespace
