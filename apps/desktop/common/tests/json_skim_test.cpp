/*
 * Holds the skimming functions to the behaviour of the full parser. For check_json, parse_json
 * serves as the reference: fixed texts and randomly edited documents go to both, and the verdicts
 * must match. The range functions are tested on one awkward document instead, narrowing from the
 * whole value to its members and then to the elements of one member.
 */
#include "velto/json_skim.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "velto/json.h"

namespace {

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The check accepts what parse_json accepts: each text is put to both.
TEST(JsonSkim, TheCheckAcceptsWhatTheParserAccepts) {
  // The two groups only guide the reader; the loop compares verdicts and does not check which
  // group a text is in. Several entries are neighbours across a limit, such as 1e-400 and 1e400,
  // or nesting of 512 and 513.
  const std::vector<std::string> texts = {
      // accepted
      "0", "-0", "1.5e-3", "1E+2", "-12.0", "1e-400", "99999999999999999999", "true", "null", R"("")",
      " [ 1 , {} , [] ] ", R"({"a":1,"a":2})", "\xEF\xBB\xBF{}", R"("\ud83d\ude00")", R"("\ud83d")", R"("\ude00x")",
      R"("\ud83d\ud83d\ude00")", R"("\ud83d\u0041")", R"("\/\b\f\n\r\t\"\\")", "\"\x7F\"", "\"\xC3\xA9\xE2\x82\xAC\"",
      "\"\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"", "\"\xED\x9F\xBF\"", nested(512), "[" + nested(511) + "]",
      std::string("[1] \0junk", 9), std::string("7\0", 2),
      // refused
      "", " ", "01", "-", "1.", ".5", "+1", "1e", "1e+", "--1", "0x1", "NaN", "Infinity", "1e400", "-1e400",
      std::string(400, '9'), "tru", "nul", "[1,]", "{\"a\":1,}", "[1 2]", "{\"a\" 1}", "{1:2}", "{'a':1}", "[",
      "]", "{}}", "[] []", R"("abc)", "\"a\nb\"", std::string("\"a\0b\"", 5), R"("\x")", R"("\u12")",
      R"("\ud83d\u12zz")", R"("\uZZZZ")", "\"\xC0\x80\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xE2\x82\"",
      "\"\x80\"", "\"\xFF\"", "\xEF\xBB{}", " \xEF\xBB\xBF{}", "{} // c", "/* c */ {}", nested(513),
      "[" + nested(512) + "]", "[" + nested(600) + ",", std::string(1, '\0'),
      std::string("[1,\0]", 5), std::string(" \0", 2), std::string("[1]\0", 4) + std::string(513, '['),
  };
  for (const std::string& text : texts) {
    const bool parsed = velto::parse_json(text).has_value();
    auto checked = velto::check_json(text);
    EXPECT_EQ(checked.has_value(), parsed) << "'" << text.substr(0, 40) << "' " << (checked ? "" : checked.error());
  }
  EXPECT_EQ(velto::check_json(nested(513)).error(), "JSON nested deeper than 512 levels");
}

// Random edits of a small valid document reach most of the refusals above and their neighbours.
TEST(JsonSkim, TheCheckAgreesOnEditedDocuments) {
  const std::string base =
      R"({"platforms":{"slack":{"accounts":[{"id":"A1"}],"conversations":[{"conversationId":"D\ud83d","n":-1.5e3,)"
      R"("m":[true,false,null,"\u00e9\n"]}]}}})";
  const std::string alphabet = "{}[]\",:\\u0123456789eE+-.tfnrl \x80\xC3\xED\xF0";
  // The fixed seed repeats the same edits on each run, so a mismatch can be reproduced.
  std::mt19937 rng(7);
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = base;
    // Rounds 0, 1 and 2 make one, two and three edits, then the cycle repeats. The base is far
    // longer than three characters, so text never becomes empty and the modulo below stays valid.
    for (int edits = 1 + round % 3; edits > 0; --edits) {
      const size_t at = rng() % text.size();
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0: text[at] = c; break;
        case 1: text.insert(at, 1, c); break;
        default: text.erase(at, 1);
      }
    }
    const bool parsed = velto::parse_json(text).has_value();
    accepted += parsed;
    ASSERT_EQ(velto::check_json(text).has_value(), parsed) << text;
  }
  EXPECT_GT(accepted, 100);  // the edits kept some documents valid
}

TEST(JsonSkim, MembersAndElementsAreTheValuesRanges) {
  const std::string text =
      "\xEF\xBB\xBF {\"a\" : [1, \"x]\\\"\" ,{\"b\":{}} ,[]] ,\"k\\u0065y\":\"v\",\"\\ud83d\":-2.5e1, \"a\":null } ";
  // The byte order mark and the surrounding spaces must be left out of the range.
  const std::string_view value = velto::json_value_range(text);
  EXPECT_TRUE(value.starts_with('{') && value.ends_with('}'));
  const auto members = velto::json_members(value);
  ASSERT_EQ(members.size(), 4u);
  const std::vector<std::string> keys = {"a", "key", "\xEF\xBF\xBD", "a"};
  const std::vector<std::string> values = {R"([1, "x]\"" ,{"b":{}} ,[]])", R"("v")", "-2.5e1", "null"};
  for (size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(members[i].key, keys[i]);
    EXPECT_EQ(members[i].value, values[i]);
  }
  const auto elements = velto::json_elements(members[0].value);
  // The string element contains a bracket and an escaped quote, neither of which may end it early.
  const std::vector<std::string_view> expected = {"1", R"("x]\"")", R"({"b":{}})", "[]"};
  EXPECT_EQ(elements, expected);
  EXPECT_TRUE(velto::json_elements("[ ]").empty());
  EXPECT_TRUE(velto::json_members("{ }").empty());
  // Asking for the wrong kind of container gives an empty list.
  EXPECT_TRUE(velto::json_elements("{}").empty());
  EXPECT_TRUE(velto::json_members("[1]").empty());
  EXPECT_EQ(velto::json_value_range("  7  "), "7");
}

}  // namespace
