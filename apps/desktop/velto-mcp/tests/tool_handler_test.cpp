/*
 * Tests the helpers that read tool arguments from a JSON object. A value that is missing or of the
 * wrong type counts as absent, which then means nullopt, a default, false or an error, depending
 * on the helper called.
 */
#include <gtest/gtest.h>

#include "tool_handler.h"

namespace {

using velto_mcp::Json;
using namespace velto_mcp;

TEST(ToolHandlerTest, IntegerArguments) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  };
  // Only numbers written as integers count: 10.0 and 1e3 are whole but parse as floats.
  // 9223372036854775808 is one above INT64_MAX and is dropped, not wrapped.
  const std::vector<Case> cases = {
      {R"({"n":5})", 5},
      {R"({"n":-5})", -5},
      {R"({"n":0})", 0},
      {R"({"n":9223372036854775807})", INT64_MAX},
      {R"({"n":-9223372036854775808})", INT64_MIN},
      {R"({"n":9223372036854775808})", std::nullopt},
      {R"({"n":10.0})", std::nullopt},
      {R"({"n":1e3})", std::nullopt},
      {R"({"n":2.5})", std::nullopt},
      {R"({"n":"5"})", std::nullopt},
      {R"({"n":null})", std::nullopt},
      {R"({"n":true})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([5])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(int_arg(Json::parse(c.text), "n"), c.want) << c.text;
  // limit_arg raises a negative number to 0, while int_arg_or below passes -3 through. The default
  // 50 replaces only an absent value.
  EXPECT_EQ(limit_arg(Json{{"n", -3}}, "n", 50), 0);
  EXPECT_EQ(limit_arg(Json{{"n", "x"}}, "n", 50), 50);
  EXPECT_EQ(int_arg_or(Json{{"n", -3}}, "n", 50), -3);
}

TEST(ToolHandlerTest, TextFlagAndRequiredArguments) {
  Json args = Json::parse(R"({"a":"","b":null,"c":5,"d":"x","t":true,"f":"true"})");
  EXPECT_EQ(text_arg(args, "a"), "");
  EXPECT_EQ(text_arg(args, "b"), std::nullopt);
  EXPECT_EQ(text_arg(args, "c"), std::nullopt);
  EXPECT_EQ(text_arg(args, "zz"), std::nullopt);
  EXPECT_EQ(text_arg(Json("d"), "d"), std::nullopt);
  EXPECT_TRUE(flag_arg(args, "t"));
  EXPECT_FALSE(flag_arg(args, "f"));
  EXPECT_FALSE(flag_arg(args, "zz"));

  EXPECT_EQ(required_text(args, "d").value(), "x");
  // Empty text is present, so it meets the requirement; null does not.
  EXPECT_EQ(required_text(args, "a").value(), "");
  EXPECT_EQ(required_text(args, "b").error(), "missing required arg: b");
  EXPECT_EQ(required_text(args, "ts", "ts (saved message timestamp)").error(),
            "missing required arg: ts (saved message timestamp)");
}

}  // namespace
