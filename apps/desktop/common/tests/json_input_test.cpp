#include <gtest/gtest.h>

#include <string>

#include "velto/json.h"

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

}  // namespace
