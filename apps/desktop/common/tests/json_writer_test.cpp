/*
 * Drives JsonWriter through a table of cases and compares the text it appends with what
 * velto::json_text makes of an equal Json value. cases() pairs each write callback with the
 * expected value and adds two more cases for every string in kAwkward. One test runs the whole
 * table. A death test, built only where asserts are active, covers the order in which object keys
 * must be given.
 */
#include "velto/json_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using velto::Json;
using velto::JsonWriter;

// Strings with every kind of byte the string writer treats apart, invalid UTF-8 included.
const std::vector<std::string> kAwkward = {
    "",
    "quote \" backslash \\ slash /",
    "\b\f\n\r\t short escapes",
    std::string("nul \0 inside", 12),
    "\x01\x1f\x7f controls",
    "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80 emoji",
    "\xFF lone, cut \xF0\x9F\x98",
    "\xC0\xAF overlong, \xED\xA0\x80 surrogate",
};

// Every case writes a value and says what Json it is; the two texts must agree.
struct Case {
  std::string name;
  // Has to write exactly one complete value, because the output is compared as a whole with the
  // text of `want`.
  std::function<void(JsonWriter&)> write;
  Json want;
};

std::vector<Case> cases() {
  std::vector<Case> c = {
      {"empty object", [](JsonWriter& w) { w.begin_object(); w.end_object(); }, Json::object()},
      {"empty array", [](JsonWriter& w) { w.begin_array(); w.end_array(); }, Json::array()},
      {"scalars",
       [](JsonWriter& w) {
         w.begin_array();
         w.integer(0);
         w.integer(-1);
         w.integer(std::numeric_limits<int64_t>::max());
         w.integer(std::numeric_limits<int64_t>::min());
         w.boolean(true);
         w.boolean(false);
         w.null();
         w.string_or_null(std::nullopt);
         w.string_or_null("x");
         w.integer_or_null(std::nullopt);
         // This is 2^53 + 1, the first whole number a double cannot hold, so a detour through
         // floating point would change the digits.
         w.integer_or_null(9007199254740993);
         w.end_array();
       },
       Json{0,    -1,      std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(), true, false,
            nullptr, nullptr, "x", nullptr, 9007199254740993}},
      // Keys in byte order: upper case before lower, wide characters last.
      {"keys in byte order",
       [](JsonWriter& w) {
         w.begin_object();
         w.key("").integer(1);
         // Order goes by the raw key bytes, not the escaped text: escaped, this key would start
         // with a backslash (0x5C) and belong after "B" (0x42).
         w.key("\x01").integer(8);
         w.key("B").integer(2);
         // The quote is 0x22 and "b" is 0x62, so this key comes before "ab".
         w.key("a\"b").integer(3);
         w.key("ab").integer(4);
         w.key("z").integer(5);
         w.key("\x7f").integer(9);
         // The lead byte 0xC3 sorts after 0x7F only when bytes are compared as unsigned.
         w.key("\xC3\xA9").integer(6);
         w.key("\xFF").integer(7);  // replaced in the key as in a value
         w.end_object();
       },
       Json{{"", 1}, {"\x01", 8}, {"\x7f", 9}, {"B", 2}, {"a\"b", 3}, {"ab", 4}, {"z", 5}, {"\xC3\xA9", 6}, {"\xFF", 7}}},
      {"nesting",
       [](JsonWriter& w) {
         w.begin_object();
         w.key("a").begin_array();
         // An empty container as the first element, followed by siblings, shows that a closed
         // container still counts when the writer decides on the next comma.
         w.begin_array();
         w.end_array();
         w.begin_object();
         w.key("x").begin_object();
         w.end_object();
         w.key("y").null();
         w.end_object();
         w.begin_array();
         w.integer(1);
         w.begin_array();
         w.end_array();
         w.integer(2);
         w.end_array();
         w.end_array();
         w.key("b").begin_object();
         w.key("c").string("d");
         w.end_object();
         w.key("e").integer(3);
         w.end_object();
       },
       Json{{"a", Json{Json::array(), Json{{"x", Json::object()}, {"y", nullptr}}, Json{1, Json::array(), 2}}},
            {"b", Json{{"c", "d"}}},
            {"e", 3}}},
  };
  for (const std::string& s : kAwkward) {
    // PrintToString escapes control and invalid bytes, which keeps the case name readable in a
    // failure message.
    c.push_back({"string " + testing::PrintToString(s), [s](JsonWriter& w) { w.string(s); }, Json(s)});
    c.push_back({"member " + testing::PrintToString(s),
                 [s](JsonWriter& w) {
                   w.begin_object();
                   w.key("k").string(s);
                   // A present optional must give the same text as string() does on the line
                   // before.
                   w.key("l").string_or_null(s);
                   w.end_object();
                 },
                 Json{{"k", s}, {"l", s}}});
  }
  return c;
}

TEST(JsonWriter, WritesWhatTheJsonWriterWrites) {
  for (const Case& c : cases()) {
    // The text already in the string must survive, since the writer appends to it and does not
    // replace it.
    std::string out = "before ";
    JsonWriter w(out);
    c.write(w);
    EXPECT_EQ(out, "before " + velto::json_text(c.want)) << c.name;
  }
}

#if GTEST_HAS_DEATH_TEST && !defined(NDEBUG)
TEST(JsonWriterDeathTest, KeysOutOfOrderAreRefused) {
  // The second pair repeats a key: equal keys are refused too, so the order is strictly ascending.
  for (const auto& [first, second] : std::vector<std::pair<std::string, std::string>>{{"b", "a"}, {"a", "a"}}) {
    EXPECT_DEATH(
        {
          std::string out;
          JsonWriter w(out);
          w.begin_object();
          w.key(first).integer(1);
          w.key(second).integer(2);
        },
        "ascending")
        << first << " then " << second;
  }
}
#endif

}  // namespace
