#include "velto/text.h"

#include "velto/json.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, Trim) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"  a b  ", "a b"}, {"\t\n x\r\n", "x"}, {"   ", ""}, {"", ""},
      {"\xC2\xA0nbsp\xE3\x80\x80", "nbsp"}, {"é ", "é"},
  };
  for (const auto& c : cases) EXPECT_EQ(velto::trim(c.in), c.out) << c.in;
}

TEST(Text, Utf8ValidityAndLossy) {
  struct Case { std::string in; bool valid; std::string lossy; };
  const Case cases[] = {
      {"plain", true, "plain"},
      {"h\xC3\xA9", true, "h\xC3\xA9"},
      {"bad\xFF", false, "bad\xEF\xBF\xBD"},
      {"\xC3", false, "\xEF\xBF\xBD"},
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate half
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velto::is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(velto::lossy_utf8(c.in), c.lossy) << c.in;
  }
  EXPECT_EQ(velto::to_lower_ascii("AbC-É"), "abc-É");
}

TEST(Text, UnicodeLower) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"AbC", "abc"},
      {"ÉCOLE", "école"},
      {"ΟΔΟΣ", "οδος"},            // a final capital sigma becomes the final form
      {"İ", "i\xCC\x87"},           // dotted capital I keeps its dot as a combining mark
      {"bad\xFF", "bad\xEF\xBF\xBD"},  // invalid bytes become U+FFFD
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(velto::to_lower_unicode(c.in), c.out) << c.in;
}

TEST(Json, OrNull) {
  EXPECT_EQ(velto::json_or_null(std::optional<std::string>("x")), velto::Json("x"));
  EXPECT_TRUE(velto::json_or_null(std::optional<int64_t>()).is_null());
  EXPECT_EQ(velto::json_or_null<velto::OrderedJson>(std::optional<bool>(false)), velto::OrderedJson(false));
}

}  // namespace
