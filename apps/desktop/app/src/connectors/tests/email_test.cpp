// Gmail reading: the text, address and message rules on answers written here, and the
// thread fetch against the fake gog.
#include "connectors/email.h"
#include "connectors/html_text.h"

#include <gtest/gtest.h>

#include "fake_gog.h"
#include "gog_auth_fixture.h"
#include "velto/text.h"

namespace {

using gog_testing::answer;
using gog_testing::FakeGog;
using velto::Json;

struct TextCase {
  std::string html, text;
};

void expect_texts(const std::vector<TextCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(connectors::email::html_to_text(c.html), c.text);
  }
}

TEST(EmailText, HtmlRules) {
  const std::string long_body = "<div>a" + [] {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += "é";
    return s;
  }();
  expect_texts({
      {"fish&amp;chips", "fish&chips"},
      {"&#169; &#xA9; &#XA9; &#+65;", "© © © &#+65;"},
      {"a&nbsp;b &lt;c&gt; &quot;&apos; &mdash;&hellip;", "a b <c> \"' —…"},
      {"&bogus; &amp no semicolon", "&bogus; & no semicolon"},
      {"&#xD800; &#x110000;", "\uFFFD \uFFFD"},
      {"&#0000000065; &#000000065;", "A A"},
      // The legacy names are read without their semicolon, as HTML reads them in text.
      {"&copy 2024 &nbsp &lt", "© 2024 <"},
      // Names beyond the common few, of one code point and of two; the longest name.
      {"View them &rarr; online: &euro;5, caf&eacute;, M&auml;rz", "View them → online: €5, café, März"},
      {"&NotEqualTilde; &fjlig; &CounterClockwiseContourIntegral;", "≂̸ fj ∳"},
      // Case counts, and a name that only starts with one is not that name.
      {"&RARR; &Rarr; &rArr;", "&RARR; ↠ ⇒"},
      {"&CounterClockwiseContourIntegralX;", "&CounterClockwiseContourIntegralX;"},
      // Names that are not HTML's stay as written.
      {"&éééééé;", "&éééééé;"},
      {"&éé;", "&éé;"},
      {"one<br>two<BR/>three", "one\ntwo\nthree"},
      {"a<p></p><p></p><p></p>b", "a\n\nb"},
      {"<li>x</li>   <li>  y   z </li>", "x\ny z"},
      {"1 < 2 and 3 > 2", "1 < 2 and 3 > 2"},
      {"<SCRIPT>bad()</script>ok<style>p{}</STYLE>!", "ok!"},
      {"keep<!-- a --> this <!-- unclosed", "keep this"},
      {"<!-->x", "x"},
      {"line\r\nnext", "line next"},
      {"<span>in</span>line", "inline"},
  });
  auto cut = connectors::email::html_to_text(long_body);
  EXPECT_EQ(cut.size(), 31999u + 4);  // the last whole character at or before 32,000 bytes
  EXPECT_TRUE(cut.ends_with("é …"));
  EXPECT_TRUE(velto::is_valid_utf8(cut));
}

// One body per shape of real mail, with the text a reader sees.
TEST(EmailText, Shapes) {
  expect_texts({
      {"<p>Hello <b>there</b>, see <a href=\"https://x.example/a\">the offer</a>.</p>\n<p>Bye</p>",
       "Hello there, see the offer.\n\nBye"},
      // Attribute values, comments and the head never reach the text.
      {"<img alt=\"a > b\" src=\"x.png\">Text after", "Text after"},
      {"<html><head><title>Subject line</title><style>p{}</style><meta charset=utf-8><base href=\"x\">"
       "<link rel=stylesheet href=s.css></head><body>Hi</body></html>",
       "Hi"},
      {"Hum<!--x-->an ok<script>x</script>!", "Human ok!"},
      {"a<template>T</template>b<iframe>I</iframe>c<noembed>N</noembed>d<noframes>F</noframes>e", "abcde"},
      {"<a href=\"https://x.example/?a=1&copy=2\" title='&lt;b&gt;'>link</a>", "link"},
      // A mail reader runs no script: what it offers instead is shown.
      {"<noscript><b>no</b> script</noscript>", "no script"},
      // Cells of a row and the entries of a list box stand apart.
      {"<table><tr><td>Price</td><td>$5</td></tr><tr><th>Tax</th><td>0</td></tr></table>", "Price $5\nTax 0"},
      {"Search <select><option>In Software<option>All CNET</select> now", "Search\nIn Software\nAll CNET\nnow"},
      // The source's line breaks are white space.
      {"…for your\n<a>dream\njob</a>\nor not", "…for your dream job or not"},
      {"<div>\n  <span>a</span>\n  <span>b</span>\n</div>", "a b"},
      // White space is kept in preformatted text and text areas.
      {"<p>a  b</p><pre>\n  x\n\n    y</pre>after", "a b\n\n  x\n\n    y\n\nafter"},
      {"<textarea>k  e\n y</textarea>", "k  e\n y"},
      // Blocks on lines of their own, at most one empty line between.
      {"<h1>Title</h1><ul><li>one<li>two</ul><blockquote>q</blockquote><hr><div>d</div>tail",
       "Title\n\none\ntwo\n\nq\n\nd\ntail"},
      {"<div><div><p>x</p></div></div><p>y</p><p></p><p>z</p>", "x\n\ny\n\nz"},
      {"a<br><br><br><br>b", "a\n\nb"},
      {"<br><p><br>a</p><br>", "a"},
      // A no-break space, however written, is a plain space.
      {"a&nbsp;b&#160;c\u00A0d", "a b c d"},
      // A NUL in the body is dropped, as HTML drops it in text.
      {std::string("X\0Y", 3), "XY"},
  });
}

// Every reference beside what Python's html.unescape gives for it, which follows HTML's rules
// for references in text; the one change is the no-break space, stored as a plain space.
TEST(EmailText, CharacterReferences) {
  struct Case {
    std::string reference, unescaped;
  };
  const std::vector<Case> cases = {
      {"&#128;", "\u20AC"},
      {"&#130;", "\u201A"},
      {"&#133;", "\u2026"},
      {"&#140;", "\u0152"},
      {"&#145;", "\u2018"},
      {"&#146;", "\u2019"},
      {"&#147;", "\u201C"},
      {"&#148;", "\u201D"},
      {"&#149;", "\u2022"},
      {"&#150;", "\u2013"},
      {"&#151;", "\u2014"},
      {"&#153;", "\u2122"},
      {"&#156;", "\u0153"},
      {"&#159;", "\u0178"},
      {"&#x80;", "\u20AC"},
      {"&#X9F;", "\u0178"},
      {"&#129;", "\u0081"},
      {"&#x8D;", "\u008D"},
      {"&#0;", "\uFFFD"},
      {"&#x0;", "\uFFFD"},
      {"&#xD800;", "\uFFFD"},
      {"&#xDFFF;", "\uFFFD"},
      {"&#x110000;", "\uFFFD"},
      {"&#1114112;", "\uFFFD"},
      {"&#99999999999;", "\uFFFD"},
      {"&#x100000041;", "\uFFFD"},
      {"&#4294967361;", "\uFFFD"},
      {"&#00000000065;", "A"},
      {"&#x0000000000041;", "A"},
      {"&#65", "A"},
      {"&#x41", "A"},
      {"&#+65;", "&#+65;"},
      {"&#-65;", "&#-65;"},
      {"&#x;", "&#x;"},
      {"&copy 2024", "\u00A9 2024"},
      {"&copy;", "\u00A9"},
      {"&amp", "&"},
      {"&AMP;", "&"},
      {"&lt", "<"},
      {"&gt", ">"},
      {"&quot", "\""},
      {"&nbsp", "\u00A0"},
      {"&nbsp;", "\u00A0"},
      {"&#160;", "\u00A0"},
      {"&reg", "\u00AE"},
      {"&eacute", "\u00E9"},
      {"&Eacute", "\u00C9"},
      {"&notit;", "\u00ACit;"},
      {"&ampx", "&x"},
      {"&euro", "&euro"},
      {"&hellip", "&hellip"},
      {"&mdash;", "\u2014"},
  };
  for (const auto& c : cases) {
    std::string expected = "[" + c.unescaped + "]";
    for (size_t at; (at = expected.find("\u00A0")) != std::string::npos;) expected.replace(at, 2, " ");
    EXPECT_EQ(connectors::email::html_to_text("[" + c.reference + "]"), expected) << c.reference;
  }
}

// What is parsed and what is stored stay bounded however the body is made.
TEST(EmailText, Bounds) {
  auto repeat = [](std::string_view piece, size_t times) {
    std::string s;
    s.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) s += piece;
    return s;
  };
  // Only the first MiB is parsed: a comment that closes past it takes the rest with it.
  EXPECT_EQ(connectors::email::html_to_text("a<!--" + std::string(connectors::email::kHtmlParseLimit, 'x') + "-->TAIL"),
            "a");
  EXPECT_EQ(connectors::email::html_to_text("a<!--" + std::string(1000, 'x') + "-->TAIL"), "aTAIL");
  // Deep nesting, unclosed tags and runs of ampersands still give their text.
  EXPECT_EQ(connectors::email::html_to_text(repeat("<div>", 50000) + "deep" + repeat("</div>", 50000) + "end"),
            "deep\nend");
  EXPECT_EQ(connectors::email::html_to_text(repeat("<b><i>", 50000) + "bold"), "bold");
  EXPECT_EQ(connectors::email::html_to_text(repeat("<table><tr><td>", 20000) + "cell"), "cell");
  EXPECT_EQ(connectors::email::html_to_text(repeat("&", 100000)).size(), connectors::email::kTextLimit + 4);
}

TEST(EmailText, LooksLikeHtml) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"  \n<DIV>hi", true},
      {"<!DOCTYPE html>", true},
      {"<meta charset=utf-8>", true},
      {"Hi, see <html> soon", true},
      {"plain <b>text</b>", false},
      {std::string(250, 'x') + "<html>", false},
      {"", false},
      // Any tag of HTML's, a comment, after white space or a first line of text.
      {"<a href=\"https://x.example/\">offer</a>", true},
      {"<style>p{}</style>Hi", true},
      {"<center>Hi</center>", true},
      {"<FONT size=2>Hi</FONT>", true},
      {"\t<span>Hi</span>", true},
      {"</div>", true},
      {"<!-- " + std::string(250, 'c') + " -->Hi", true},
      {"This is a message in MIME format.\n<BODY>Hi</BODY>", true},
      // Angle brackets that open no tag of HTML's.
      {"<john@x.example> wrote:", false},
      {"<3 you", false},
      {"<blink182> rocks", false},
      {"First line\nsecond line\n<p>third</p>", false},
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

// A part of a Gmail payload as gog prints it, its body's data in base64url.
Json part(const std::string& mime, size_t size, const std::string& data) {
  Json body = {{"size", size}};
  if (!data.empty()) body["data"] = data;
  return {{"partId", "0"},
          {"mimeType", mime},
          {"filename", ""},
          {"headers", {{{"name", "Content-Type"}, {"value", mime + "; charset=\"UTF-8\""}}}},
          {"body", body}};
}

Json multipart(const std::string& mime, std::vector<Json> parts) {
  return {{"mimeType", mime}, {"filename", ""}, {"body", {{"size", 0}}}, {"parts", parts}};
}

// gog's body is the text/plain part when the message has a non-empty one, else the text/html
// part: the payload says which, and only where it says nothing does the body's start decide.
TEST(EmailMessage, BodyKindFromPayload) {
  const std::string quoting = "<p>is how a paragraph starts</p>\n";
  const Json plain = part("text/plain", 33, "PHA-aXMgaG93IGEgcGFyYWdyYXBoIHN0YXJ0czwvcD4K");
  const std::string html =
      "<p>Hello <b>there</b>, see <a href=\"https://x.example/a\">the offer</a>.</p>\n<p>Bye</p>";
  const Json html_part = part("text/html", 86,
                              "PHA-SGVsbG8gPGI-dGhlcmU8L2I-LCBzZWUgPGEgaHJlZj0iaHR0cHM6Ly94LmV4YW1wbGUvYSI-dGhlIG9mZmVyPC9"
                              "hPi48L3A-CjxwPkJ5ZTwvcD4=");
  const std::string news = "Dear reader,<br>\n<span>the news</span>";
  const Json pdf = {{"partId", "1"},
                    {"mimeType", "application/pdf"},
                    {"filename", "a.pdf"},
                    {"body", {{"size", 12}, {"attachmentId", "att1"}}}};
  struct Case {
    const char* name;
    std::string body;
    Json payload;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"alternative with its text part: the text, as written", quoting,
       multipart("multipart/alternative", {plain, html_part}), quoting},
      {"alternative without its text part", html, multipart("multipart/alternative", {html_part}),
       "Hello there, see the offer.\n\nBye"},
      {"alternative with an empty text part", html,
       multipart("multipart/alternative", {part("text/plain", 0, ""), html_part}), "Hello there, see the offer.\n\nBye"},
      {"a lone text/html part", news, part("text/html", 38, "RGVhciByZWFkZXIsPGJyPgo8c3Bhbj50aGUgbmV3czwvc3Bhbj4="),
       "Dear reader,\nthe news"},
      {"a text/plain body that quotes HTML", quoting, plain, quoting},
      {"the text inside mixed parts", quoting,
       multipart("multipart/mixed", {multipart("multipart/alternative", {plain, html_part}), pdf}), quoting},
      {"no payload: the body's start", html, nullptr, "Hello there, see the offer.\n\nBye"},
      {"a payload of no text part: the body's start", news, multipart("multipart/mixed", {pdf}),
       "Dear reader,\nthe news"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json message = {{"snippet", "S"}};
    if (!c.payload.is_null()) message["payload"] = c.payload;
    EXPECT_EQ(connectors::email::read_message(gmail_answer({{"from", "a@x.com"}}, c.body, message), "m1", "me@x.com").text,
              c.text);
  }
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
