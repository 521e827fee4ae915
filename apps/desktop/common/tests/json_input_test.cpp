#include <gtest/gtest.h>

#include <random>
#include <string>

#include "velto/json.h"
#include "velto/text.h"

namespace {

std::string nested(size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonInput, SurrogateEscapes) {
  struct Case { std::string in, value; };
  const Case cases[] = {
      {R"("a\ud83d\ude00b")", "a\xF0\x9F\x98\x80" "b"},      // a pair stands
      {R"("a\ud83db")", "a\xEF\xBF\xBD" "b"},                 // high half alone
      {R"("\ude00")", "\xEF\xBF\xBD"},                        // low half alone
      {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // lone high, then a pair
      {R"("\ud83d")", "\xEF\xBF\xBD"},                        // at the end of the string
      {R"("\\ud83d")", "\\ud83d"},                            // an escaped backslash, no escape
      {R"("\u00e9")", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    auto v = velto::parse_json(c.in);
    ASSERT_TRUE(v) << c.in << ": " << v.error();
    EXPECT_EQ(v->get<std::string>(), c.value) << c.in;
  }
  // Inside a larger value, keys included.
  auto v = velto::parse_json(R"({"k\udc00":["x\ud800",1]})");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(velto::json_text(*v), "{\"k\xEF\xBF\xBD\":[\"x\xEF\xBF\xBD\",1]}");
}

TEST(JsonInput, NestingLimit) {
  const size_t limit = velto::kMaxJsonDepth;
  struct Case { std::string text; bool ok; };
  const Case cases[] = {
      {nested(limit, '[', ']'), true},
      {nested(limit + 1, '[', ']'), false},
      {std::string(limit, '[') + "{\"a\":1}" + std::string(limit, ']'), false},
      {"{\"a\":" + nested(limit - 1, '[', ']') + "}", true},
      {nested(60000, '[', ']'), false},                           // would overflow the stack
      {std::string(60000, '['), false},                           // unclosed, too
      {"\"" + std::string(2000, '[') + "\"", true},               // brackets inside a string
      {"[\"\\\"" + std::string(2000, '{') + "\"]", true},         // after an escaped quote
  };
  for (const auto& c : cases) {
    auto v = velto::parse_json(c.text);
    EXPECT_EQ(v.has_value(), c.ok) << c.text.substr(0, 40) << " (" << c.text.size() << " bytes)";
    if (!c.ok && c.text.size() > 2 * limit) {
      EXPECT_EQ(v.error(), "JSON nested deeper than 512 levels");
    }
  }
}

TEST(JsonInput, MalformedTextIsStillTheParsersToRefuse) {
  for (const std::string bad : {"{", "[1,]", "\"\\u12\"", "\"\\uZZZZ\"", "\"bad\xFF\"", "", "\"\\ud83d"}) {
    auto v = velto::parse_json(bad);
    EXPECT_FALSE(v) << bad;
  }
}

// Texts with every kind of byte the writer treats apart; the string writers must give what
// the JSON writer gives for the same text, byte for byte.
const std::vector<std::string>& awkward_texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t = {
        "",
        "plain ascii",
        "quote \" and backslash \\ and slash /",
        "\b\f\n\r\t short escapes",
        std::string("nul \0 inside", 12),
        "\x01\x1f\x7f del and unit separators",
        "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xF0\x9F\x98\x80",
        "line \xE2\x80\xA8 and paragraph \xE2\x80\xA9 separators",
        "\xEF\xBB\xBF" "bom and \xEF\xBF\xBF noncharacter",
        // invalid UTF-8: lone, truncated, overlong, surrogate, beyond U+10FFFF, at either end
        "\xFF", "\x80 lone continuation", "cut \xF0\x9F\x98", "\xE2\x82 cut twice \xC3",
        "\xC0\xAF overlong", "\xED\xA0\x80 surrogate", "\xF4\x90\x80\x80 too high", "mixed \"\xC3\x28\" \n",
    };
    std::string all;
    for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
    t.push_back(all);  // every byte once
    std::string valid_all;
    for (int c = 0; c < 128; ++c) valid_all.push_back(static_cast<char>(c));
    t.push_back(valid_all + "\xC2\x80\xDF\xBF\xE0\xA0\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF");
    // random bytes, mostly near the edges of the ranges that matter
    std::mt19937 rng(7);
    const unsigned char picks[] = {0x00, 0x1f, 0x20, '"', '\\', 'a', 0x7f, 0x80, 0xbf, 0xc2, 0xdf,
                                   0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff, 0xa0, 0x9f, 0x90, 0x8f};
    for (int n = 0; n < 400; ++n) {
      std::string r;
      const int len = static_cast<int>(rng() % 24);
      for (int i = 0; i < len; ++i) r.push_back(static_cast<char>(picks[rng() % sizeof picks]));
      t.push_back(r);
    }
    return t;
  }();
  return texts;
}

TEST(JsonStringWriters, EqualTheJsonWritersText) {
  for (const auto& text : awkward_texts()) {
    const std::string want = velto::json_text(velto::Json(text));
    EXPECT_EQ(velto::json_string_text(text), want) << testing::PrintToString(text);
    EXPECT_EQ(velto::json_string_text(text, 7), want) << testing::PrintToString(text);
    std::string appended = "[1,";
    velto::append_json_string(appended, text);
    EXPECT_EQ(appended, "[1," + want) << testing::PrintToString(text);

    std::string valid = "x";
    const bool ok = velto::append_valid_json_string(valid, text);
    EXPECT_EQ(ok, velto::is_valid_utf8(text)) << testing::PrintToString(text);
    EXPECT_EQ(valid, ok ? "x" + want : "x") << testing::PrintToString(text);
  }
}

TEST(JsonStringWriters, TextIsReservedWithTheRoomAsked) {
  const std::string text(100000, '"');  // every byte doubles
  const std::string out = velto::json_string_text(text, 7);
  EXPECT_EQ(out.size(), 200002u);
  EXPECT_GE(out.capacity(), out.size() + 7);
}

}  // namespace
