/*
 * Checks the wording describe() gives for JSON values of different kinds, with its default float
 * format and with FloatText::plain. Each row is run through both and compared as exact text.
 */
#include "velto/json_describe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using velto::FloatText;
using velto::Json;

TEST(Describe, NamesEachKindOfValue) {
  struct Case {
    Json value;
    std::string as_json, as_plain;
  };
  // The two columns differ only for 1e20, which the plain form writes out in full digits. A whole
  // float such as 3.0 keeps its ".0", which sets it apart from an integer.
  const Case cases[] = {
      {nullptr, "null", "null"},
      {true, "boolean `true`", "boolean `true`"},
      {false, "boolean `false`", "boolean `false`"},
      {-5, "integer `-5`", "integer `-5`"},
      {std::numeric_limits<std::uint64_t>::max(), "integer `18446744073709551615`",
       "integer `18446744073709551615`"},
      {1.5, "floating point `1.5`", "floating point `1.5`"},
      {3.0, "floating point `3.0`", "floating point `3.0`"},
      {1e20, "floating point `1e+20`", "floating point `100000000000000000000.0`"},
      {-0.25, "floating point `-0.25`", "floating point `-0.25`"},
      {"a\"b", R"(string "a\"b")", R"(string "a\"b")"},
      {"", R"(string "")", R"(string "")"},
      {Json::array({1}), "sequence", "sequence"},
      {Json::object(), "map", "map"},
      {Json::binary({1, 2}), "byte array", "byte array"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velto::describe(c.value), c.as_json) << c.value.dump();
    EXPECT_EQ(velto::describe(c.value, FloatText::plain), c.as_plain) << c.value.dump();
  }
}

}  // namespace
