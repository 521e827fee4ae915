// Gmail reading: the text, address and message rules on answers written here, and the
// thread fetch against the fake gog.
#include "connectors/email.h"

#include <gtest/gtest.h>

#include "fake_gog.h"
#include "gog_auth_fixture.h"
#include "velto/text.h"

namespace {

using gog_testing::answer;
using gog_testing::FakeGog;
using velto::Json;

TEST(EmailText, HtmlRules) {
  const std::string long_body = "<div>a" + [] {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += "é";
    return s;
  }();
  struct Case {
    std::string html, text;
  };
  const std::vector<Case> cases = {
      {"fish&amp;chips", "fish&chips"},
      {"&#169; &#xA9; &#XA9; &#+65;", "© © © A"},
      {"a&nbsp;b &lt;c&gt; &quot;&apos; &mdash;&hellip;", "a b <c> \"' —…"},
      {"&bogus; &amp no semicolon", "&bogus; &amp no semicolon"},
      {"&#xD800; &#x110000;", "&#xD800; &#x110000;"},
      // A numeric reference keeps its 10 bytes however long the names are.
      {"&#0000000065; &#000000065;", "&#0000000065; A"},
      // A name without its semicolon stays as written, also one that HTML knows without it.
      {"&copy 2024 &nbsp &lt", "&copy 2024 &nbsp &lt"},
      // Names beyond the common few, of one code point and of two; the longest name.
      {"View them &rarr; online: &euro;5, caf&eacute;, M&auml;rz", "View them → online: €5, café, März"},
      {"&NotEqualTilde; &fjlig; &CounterClockwiseContourIntegral;", "≂̸ fj ∳"},
      // Case counts, and a name past the longest one is not looked up.
      {"&RARR; &Rarr; &rArr;", "&RARR; ↠ ⇒"},
      {"&CounterClockwiseContourIntegralX;", "&CounterClockwiseContourIntegralX;"},
      // Names that are not HTML's stay as written.
      {"&éééééé;", "&éééééé;"},
      {"&éé;", "&éé;"},
      {"one<br>two<BR/>three", "one\ntwo\nthree"},
      {"a<p></p><p></p><p></p>b", "a\n\nb"},
      {"<li>x</li>   <li>  y   z </li>", "x\n\ny z"},
      {"1 < 2 and 3 > 2", "1 2"},
      {"<SCRIPT>bad()</script>ok<style>p{}</STYLE>!", "ok !"},
      {"keep<!-- a --> this <!-- unclosed", "keep this"},
      {"<!-->x", "x"},
      {"line\r\nnext", "line\nnext"},
      {"<span>in</span>line", "inline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(connectors::email::html_to_text(c.html), c.text);
  }
  auto cut = connectors::email::html_to_text(long_body);
  EXPECT_EQ(cut.size(), 31999u + 4);  // the last whole character at or before 32,000 bytes
  EXPECT_TRUE(cut.ends_with("é …"));
  EXPECT_TRUE(velto::is_valid_utf8(cut));
}

TEST(EmailText, LooksLikeHtml) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"  \n<DIV>hi", true},      {"<!DOCTYPE html>", true},        {"<meta charset=utf-8>", true},
      {"Hi, see <html> soon", true}, {"plain <b>text</b>", false}, {std::string(250, 'x') + "<html>", false},
      {"", false},
  };
  for (const auto& [body, html] : cases) EXPECT_EQ(connectors::email::looks_like_html(body), html) << body;
}

TEST(EmailText, ParseAddress) {
  struct Case {
    std::string text, name, address;
  };
  const std::vector<Case> cases = {
      {"\"Doe, Jane\" <Jane@X.com>", "Doe, Jane", "jane@x.com"},
      {"  Bob@X.com ", "bob@x.com", "bob@x.com"},
      {"<A@b.c>", "a@b.c", "a@b.c"},
      {"\"Q\" <>", "Q", ""},
      {"<>", "", ""},
      {"broken > order <", "broken > order <", "broken > order <"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto [name, address] = connectors::email::parse_address(c.text);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(address, c.address);
  }
}

Json gmail_answer(const Json& headers, const std::string& body, const Json& message) {
  return {{"headers", headers}, {"body", body}, {"message", message}};
}

TEST(EmailMessage, ReadsTheFullAnswer) {
  const Json payload = {
      {"headers",
       {{{"name", "List-Unsubscribe"}, {"value", "<mailto:u@x.com?subject=bye>, <https://x.com/u?id=1>"}},
        {{"name", "list-unsubscribe-post"}, {"value", "List-Unsubscribe=One-Click"}}}},
      {"parts",
       {{{"filename", "a.pdf"}, {"mimeType", "application/pdf"}, {"body", {{"size", 12}, {"attachmentId", "att1"}}}},
        {{"filename", ""}, {"parts", {{{"filename", "b.png"}, {"body", {{"size", "big"}}}}}}}}}};
  auto m = connectors::email::read_message(
      gmail_answer({{"from", "\"Ann\" <Ann@Y.com>"}, {"to", "me@x.com"}, {"subject", "Hi"}}, "<div>Hello &amp; bye</div>",
                   {{"snippet", "snip"}, {"internalDate", "1740821400123"}, {"labelIds", {"UNREAD", "INBOX"}},
                    {"threadId", "t1"}, {"payload", payload}}),
      "m1", "me+1@x.com");
  EXPECT_EQ(m.text, "Hello & bye");
  EXPECT_EQ(m.sender_id, "ann@y.com");
  EXPECT_EQ(m.sender_name, "Ann");
  EXPECT_EQ(m.timestamp, "2025-03-01T09:30:00.123Z");
  EXPECT_FALSE(m.is_from_me);
  EXPECT_EQ(m.thread_id, "t1");
  const Json j = m;
  EXPECT_EQ(j["attachments"], Json::parse(R"([{"type":"file","name":"a.pdf","mime":"application/pdf","size":12,
      "attachmentId":"att1"},{"type":"file","name":"b.png"}])"));
  EXPECT_EQ(j["platformMeta"], Json::parse(R"({"from":"\"Ann\" <Ann@Y.com>","to":"me@x.com","cc":"","subject":"Hi",
      "snippet":"snip","labels":["UNREAD","INBOX"],"unsubscribe":{"mailto":"u@x.com?subject=bye",
      "http":"https://x.com/u?id=1","oneClick":true},"webUrl":"https://mail.google.com/mail/?authuser=me%2B1%40x.com#all/m1"})"));
  EXPECT_EQ(j["type"], "email");
}

TEST(EmailMessage, DefaultsAndEdges) {
  struct Case {
    const char* name;
    Json answer;
    std::string text, sender_id, thread_id;
    bool from_me;
  };
  const std::vector<Case> cases = {
      {"markup only gives the snippet",
       gmail_answer({{"from", "a@x.com"}}, "<html><style>p{}</style><img src=x></html>", {{"snippet", "S"}}), "S",
       "a@x.com", "m1", false},
      {"blank body gives the snippet", gmail_answer({{"from", "a@x.com"}}, " \n ", {{"snippet", "S"}}), "S", "a@x.com",
       "m1", false},
      {"plain body stays whole", gmail_answer({{"from", "a@x.com"}}, "  hi <b> \n", {{"threadId", 4}}), "  hi <b> \n",
       "a@x.com", "m1", false},
      {"angle brackets only", gmail_answer({{"from", "<>"}}, "x", Json::object()), "x", "<>", "m1", false},
      {"sent by me from elsewhere", gmail_answer({{"from", "other@x.com"}}, "x", {{"labelIds", {"SENT"}}}), "x",
       "other@x.com", "m1", true},
      {"from the inbox", gmail_answer({{"from", "Me <ME@x.com>"}}, "x", Json::object()), "x", "me@x.com", "m1", true},
      {"nothing usable", Json::array(), "", "", "m1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = connectors::email::read_message(c.answer, "m1", "me@x.com");
    EXPECT_EQ(m.text, c.text);
    EXPECT_EQ(m.sender_id, c.sender_id);
    EXPECT_EQ(m.thread_id, c.thread_id);
    EXPECT_EQ(m.is_from_me, c.from_me);
    EXPECT_EQ(Json(m)["platformMeta"]["unsubscribe"], nullptr);
  }
  // A date that is not a number, or one out of range, is now.
  for (const char* date : {"12abc", "99999999999999999", ""}) {
    auto m = connectors::email::read_message(gmail_answer({}, "x", {{"internalDate", date}}), "m1", "me@x.com");
    EXPECT_EQ(m.timestamp.size(), 24u) << date;
    EXPECT_GE(m.timestamp, "2026") << date;
  }
  EXPECT_EQ(connectors::email::read_message(gmail_answer({}, "x", {{"internalDate", "-1"}}), "m1", "").timestamp,
            "1969-12-31T23:59:59.999Z");
}

std::vector<std::string> args(std::initializer_list<std::string> tail) {
  std::vector<std::string> a{"--account=Me@X.com", "--json", "gmail"};
  a.insert(a.end(), tail);
  return a;
}

Json full(const std::string& from, const std::string& to, const std::string& date, const Json& labels) {
  return gmail_answer({{"from", from}, {"to", to}, {"cc", ""}}, "body " + date,
                      {{"internalDate", date}, {"labelIds", labels}});
}

class EmailFetch : public ::testing::Test {
 protected:
  velto_testing::TestHome home_;
  FakeGog gog_{home_.root()};
};

TEST_F(EmailFetch, ThreadsToConversations) {
  gog_.script({
      answer(args({"search", "newer_than:1d", "--max=1"}),
             {{"threads",
               {{{"id", "single"}, {"messageCount", 1}, {"subject", "One"}},
                {{"id", "multi"}, {"messageCount", 3}},
                {{"id", "known"}},
                {{"id", ""}},
                {{"id", "failing"}, {"messageCount", "2"}}}}}),
      answer(args({"thread", "get", "multi"}), {{"thread", {{"messages", {{{"id", "m1"}}, {{"id", "m2"}}, {{"id", "m3"}}, {{"x", 1}}}}}}}),
      answer(args({"get", "single", "--format=full"}), full("Ann <ann@y.com>", "Me@X.com", "2000", {"UNREAD"})),
      answer(args({"get", "m2", "--format=full"}),
             full("Bob <bob@y.com>", "\"Doe, Jane\" <jane@y.com>, ann@y.com", "3000", {"UNREAD"})),
      answer(args({"get", "m3", "--format=full"}), full("me@x.com", "bob@y.com", "1000", Json::array())),
      {{"argv", args({"get", "failing", "--format=full"})}, {"exit", 1}},
  });
  auto r = connectors::email::fetch_email_conversations("Me@X.com", 0, 0, {"m1", "known"});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 3u);
  const Json single = (*r)[0], multi = (*r)[1], failing = (*r)[2];
  EXPECT_EQ(single["conversationId"], "single");
  EXPECT_EQ(single["accountId"], "email:me@x.com");
  EXPECT_EQ(single["subject"], "One");
  EXPECT_EQ(single["name"], "One");
  EXPECT_EQ(single["unreadCount"], 1);
  EXPECT_EQ(single["lastMessage"]["id"], "single");

  EXPECT_FALSE(multi.contains("subject"));
  ASSERT_EQ(multi["messages"].size(), 2u);
  EXPECT_EQ(multi["messages"][0]["id"], "m3");  // oldest first
  EXPECT_EQ(multi["lastMessage"]["id"], "m2");
  EXPECT_EQ(multi["lastActivityAt"], multi["messages"][1]["timestamp"]);
  EXPECT_EQ(multi["unreadCount"], 1);
  // The first message to name an address gives its name; a header splits at every comma.
  EXPECT_EQ(multi["participants"], Json::parse(R"([{"id":"me@x.com","name":"me@x.com","email":"me@x.com"},
      {"id":"bob@y.com","name":"bob@y.com","email":"bob@y.com"},{"id":"doe","name":"doe","email":"doe"},
      {"id":"jane@y.com","name":"Jane","email":"jane@y.com"},{"id":"ann@y.com","name":"ann@y.com","email":"ann@y.com"}])"));

  // Every new message failed: a record without messages.
  EXPECT_TRUE(failing["messages"].empty());
  EXPECT_FALSE(failing.contains("lastMessage"));
  EXPECT_GE(failing["lastActivityAt"].get<std::string>(), "2026");

  // No thread query for a single-message thread, nor for a known one.
  for (const auto& call : gog_.calls()) {
    EXPECT_NE(call, args({"thread", "get", "single"}));
    EXPECT_NE(call, args({"get", "known", "--format=full"}));
    EXPECT_NE(call, args({"get", "m1", "--format=full"}));
  }
}

TEST_F(EmailFetch, SearchAnswersAndFailures) {
  gog_.script({answer(args({"search", "newer_than:3d", "--max=50"}), {{"result", "no threads key"}})});
  auto none = connectors::email::fetch_email_conversations("Me@X.com", 3, 50, {});
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  gog_.script({answer(args({"search", "newer_than:3d", "--max=50"}), {{"threads", {{{"id", "t"}, {"messageCount", 2}}}}}),
               {{"argv", args({"thread", "get", "t"})}, {"stderr", "quota"}, {"exit", 1}}});
  auto failed = connectors::email::fetch_email_conversations("Me@X.com", 3, 50, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "gog exited with exit status: 1: quota");
}

// A gog whose version does not tell ("dev", or no version at all) passes until an answer
// lacks what Velto reads: then the fetch, and every run after it, is refused. A known version
// is not judged by its answers.
TEST_F(EmailFetch, WhatAGogOfNoKnownVersionLacks) {
  const Json unreadable = Json::array({{{"argv", {"--json", "version"}}, {"exit", 2}},
                                       {{"argv", {"--version"}}, {"stdout", "unknown\n"}}});
  const Json counted = {{"id", "t1"}, {"messageCount", 1}};
  const Json uncounted = {{"id", "t1"}};
  const Json message = full("Ann <ann@y.com>", "me@x.com", "2000", Json::array());
  const Json snippet = {{"message", {{"id", "t1"}, {"snippet", "hi"}}}};
  struct Case {
    const char* name;
    std::string version;
    Json rules;  // of the version
    Json thread, answer;
    std::string error;  // empty: fetched
  };
  const std::vector<Case> cases = {
      {"dev, full answers", "dev", Json::array(), counted, message, ""},
      {"dev, a body alone", "dev", Json::array(), counted, {{"body", "hi"}, {"message", Json::object()}}, ""},
      {"dev, a thread not counted", "dev", Json::array(), uncounted, message, connectors::gog_too_old("dev")},
      {"dev, a snippet alone", "dev", Json::array(), counted, snippet, connectors::gog_too_old("dev")},
      {"unreadable, a thread not counted", "", unreadable, uncounted, message, connectors::gog_too_old("unknown")},
      {"unreadable, a snippet alone", "", unreadable, counted, snippet, connectors::gog_too_old("unknown")},
      {"0.37.0, a thread not counted", "0.37.0", Json::array(), uncounted, message, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gog_.version(c.version);
    Json rules = c.rules;
    rules.push_back(answer(args({"search", "newer_than:3d", "--max=50"}), {{"threads", {c.thread}}}));
    rules.push_back(answer(args({"get", "t1", "--format=full"}), c.answer));
    rules.push_back(answer({"--json", "auth", "list"}, {{"accounts", Json::array()}}));
    gog_.script(rules);
    auto fetched = connectors::email::fetch_email_conversations("Me@X.com", 3, 50, {});
    if (c.error.empty()) {
      ASSERT_TRUE(fetched) << fetched.error();
      ASSERT_EQ(fetched->size(), 1u);
      EXPECT_TRUE(connectors::gog_auth_list());
      continue;
    }
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error(), c.error);
    auto later = connectors::gog_auth_list();  // the verdict is kept for what follows
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), c.error);
  }
}

TEST_F(EmailFetch, AccountsWithGmail) {
  using gog_testing::auth_entry;
  gog_.script({answer({"--json", "auth", "list"},
                      gog_testing::auth_list({auth_entry("a@x.com", "default", {"calendar", "gmail"}),
                                              auth_entry("b@x.com", "default", {"calendar"})}))});
  auto list = connectors::gog_auth_list();
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->dump(), R"([{"address":"a@x.com","services":["calendar","gmail"]}])");
}

// gog lists an address once per OAuth client: the page gets one entry per address, with the
// services of all its entries, and an address whose Gmail is under another client is listed.
TEST_F(EmailFetch, OneAccountPerAddress) {
  using gog_testing::auth_entry;
  gog_.script({answer({"--json", "auth", "list"},
                      gog_testing::auth_list({auth_entry("a@x.com", "default", {"calendar", "gmail"}),
                                              auth_entry("b@x.com", "default", {"calendar"}),
                                              auth_entry("A@X.com", "work", {"gmail", "drive", "calendar"}),
                                              auth_entry("b@x.com", "work", {"gmail"})}))});
  auto list = connectors::gog_auth_list();
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->dump(), R"([{"address":"a@x.com","services":["calendar","gmail","drive"]},)"
                          R"({"address":"b@x.com","services":["calendar","gmail"]}])");
}

}  // namespace
