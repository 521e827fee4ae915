/*
 * Table tests for the text helpers: trimming, UTF-8 checking, repair and encoding, and
 * lower-casing in its ASCII and Unicode forms. Bytes outside ASCII are mostly spelled as escapes,
 * so the exact sequences are visible. A last test covers turning optionals into JSON values.
 */
#include <utility>
#include "velto/text.h"

#include "velto/json.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, Trim) {
  struct Case { std::string in, out; };
  // The case with U+00A0 and U+3000 shows that trimming knows Unicode spaces and not only the
  // ASCII ones.
  const Case cases[] = {
      {"  a b  ", "a b"}, {"\t\n x\r\n", "x"}, {"   ", ""}, {"", ""},
      {"\xC2\xA0nbsp\xE3\x80\x80", "nbsp"}, {"é ", "é"},
  };
  for (const auto& c : cases) EXPECT_EQ(velto::trim(c.in), c.out) << c.in;
}

TEST(Text, Utf8ValidityAndLossy) {
  struct Case { std::string in; bool valid; std::string lossy; };
  // A sequence cut short becomes one U+FFFD. In the surrogate half no byte can begin or continue a
  // valid sequence, so each of the three is replaced by itself.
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
  // The accented capital stays as it is, since only A to Z are changed.
  EXPECT_EQ(velto::to_lower_ascii("AbC-É"), "abc-É");
}

TEST(Text, Utf8EncodingAtEachLengthBoundary) {
  // Pairs such as 0x7FF and 0x800 sit on both sides of a change in length. For 0x20AC the bits
  // split into 0010, 000010 and 101100, giving E2 82 AC.
  const std::pair<uint32_t, std::string_view> cases[] = {
      {0x24, "$"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [cp, want] : cases) {
    std::string out = "a";
    velto::append_utf8(out, cp);
    EXPECT_EQ(out, "a" + std::string(want)) << std::hex << cp;
    EXPECT_TRUE(velto::is_valid_utf8(out)) << std::hex << cp;
  }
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
  // A present false must stay false and not turn into null.
  EXPECT_EQ(velto::json_or_null<velto::OrderedJson>(std::optional<bool>(false)), velto::OrderedJson(false));
}

}  // namespace
