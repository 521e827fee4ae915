/*
 * Tests the pure functions that turn participants, phones, e-mails and display names into identity
 * values; no store is involved. A participant first yields a handle id such as `slack:U1`, and
 * that text is then hashed into a person id. The expected hashes are written out as literals,
 * because a changed id would no longer match one computed earlier.
 */
#include "local_state/identity.h"

#include <gtest/gtest.h>

namespace {

using namespace local_state;
using velto::Json;

// On bad input this records a failure and hands back a null value, so the calling test goes on to
// its own checks.
Json parse(const std::string& text) {
  auto j = velto::parse_json(text);
  EXPECT_TRUE(j) << text;
  return j ? *j : Json();
}

TEST(Identity, HandleIdChoosesIdThenUsernameThenEmail) {
  struct Case {
    const char* platform;
    const char* participant;
    std::optional<std::string> want;
  };
  // The three fields follow different rules. An id counts only as a non-empty string, a username
  // as any string, and an e-mail only if something is left after trimming; it is also lower-cased.
  // So an empty id falls through to the username, but an empty username ends the search.
  const std::vector<Case> cases = {
      {"slack", R"({"id":"U1","username":"u1","email":"a@b.c"})", "slack:U1"},
      {"slack", R"({"id":"","username":"u1"})", "slack:u1"},
      {"slack", R"({"id":7,"username":"u1"})", "slack:u1"},  // a number is no id
      {"slack", R"({"email":"  Ann@Example.COM "})", "slack:ann@example.com"},
      {"slack", R"({"username":"","email":"a@b.c"})", "slack:"},  // empty username still wins
      {"slack", R"({"id":"","email":"   "})", std::nullopt},      // a blank e-mail is absent
      {"slack", R"({"name":"Ann","phone":"+123"})", std::nullopt},
      {"slack", R"({"id":null,"username":5,"email":["x"]})", std::nullopt},
      {"slack", R"("U1")", std::nullopt},
      {"email", R"({"email":"ÉLODIE@Exemple.FR"})", "email:élodie@exemple.fr"},
      {"whatsapp", R"({"id":"1555@s.whatsapp.net","name":"Bo"})", "whatsapp:1555@s.whatsapp.net"},
  };
  for (const auto& c : cases) {
    Json p = parse(c.participant);
    EXPECT_EQ(participant_handle_id(c.platform, p), c.want) << c.participant;
    // the record form read from a document follows the same rule
    EXPECT_EQ(participant_handle_id(c.platform, read_participant(p)), c.want) << c.participant;
  }
}

TEST(Identity, PersonIdIsSipHash13OfHandleIdAndFfByte) {
  // Comparing two calls with each other would still pass after a change of algorithm; the literal
  // would not.
  EXPECT_EQ(new_person_id("abc"), "person:ef09e0f4895a251d");
  // the same handle gives the same id; another handle another
  EXPECT_EQ(new_person_id("slack:U1"), new_person_id("slack:U1"));
  EXPECT_NE(new_person_id("slack:U1"), new_person_id("slack:U2"));
  // Leading zeros are not padded, so ids built from this can be shorter than 16 digits.
  EXPECT_EQ(hex_u64(0x0fULL), "f");
  EXPECT_EQ(hex_u64(0x00ab00000000001ULL), "ab00000000001");
  EXPECT_EQ(hex_u64(0), "0");
  EXPECT_EQ(contact_person_id(0, 7), "contact:0:7");
  EXPECT_EQ(contact_person_id(-1, 42), "contact:-1:42");
}

TEST(Identity, HasherFedInPiecesEqualsOneMessage) {
  // lengths around the 8-byte block edge, fed whole and byte by byte
  std::string text = "0123456789abcdefghijklmnopq";
  for (size_t n = 0; n <= text.size(); ++n) {
    std::string_view msg(text.data(), n);
    SipHasher13 whole;
    whole.write(msg);
    SipHasher13 pieces;
    for (char c : msg) pieces.write(std::string_view(&c, 1));
    EXPECT_EQ(whole.finish(), pieces.finish()) << n;
  }
  SipHasher13 a;
  // Repeats by hand what `new_person_id("abc")` does: the bytes of the handle, then one 0xFF, then
  // the hex form after the prefix.
  a.write("abc").write_u8(0xFF);
  EXPECT_EQ("person:" + hex_u64(a.finish()), "person:ef09e0f4895a251d");
  // an integer goes in as its 8 little-endian bytes
  SipHasher13 b;
  b.write_u64_le(0x0706050403020100ULL);
  SipHasher13 c;
  // The explicit length is needed because the literal starts with a zero byte, where a plain C
  // string would end.
  c.write(std::string("\x00\x01\x02\x03\x04\x05\x06\x07", 8));
  EXPECT_EQ(b.finish(), c.finish());
  // three 0xFF separators and a zero position: the fallback id of an empty message
  SipHasher13 d;
  // Empty writes add no bytes, so the hashed message is three 0xFF bytes followed by eight zero
  // bytes, 11 in all.
  d.write("").write_u8(0xFF).write("").write_u8(0xFF).write("").write_u8(0xFF).write_u64_le(0);
  EXPECT_EQ(hex_u64(d.finish()), "6479a9854a50fae3");
}

TEST(Identity, PhoneAndEmailForms) {
  struct Case {
    const char* in;
    const char* phone;
  };
  // A plus survives only as the very first character, and nothing is trimmed beforehand: a leading
  // space turns " +1 2-3" into "123", and of "++12" just the first plus stays.
  const std::vector<Case> phones = {
      {"+1 2-3", "+123"}, {" +1 2-3", "123"}, {"abc", ""}, {"++12", "+12"},
      {"(555) 010-99", "55501099"}, {"+", "+"}, {"١٢٣", ""},  // digits of another script drop
  };
  for (const auto& c : phones) EXPECT_EQ(normalize_phone(c.in), c.phone) << c.in;

  EXPECT_EQ(normalize_email("  Ann@Example.COM\t"), "ann@example.com");
  EXPECT_EQ(normalize_email("ÀÉÎ@X.DE"), "àéî@x.de");
  // The no-break space counts as blank too, so nothing remains and the result is absent, not an
  // empty string.
  EXPECT_EQ(normalize_email(" \u00a0 "), std::nullopt);
  EXPECT_EQ(normalize_email(""), std::nullopt);
}

TEST(Identity, OpaqueDisplayNames) {
  struct Case {
    const char* name;
    bool opaque;
  };
  // A name is opaque if it is blank, or ASCII digits alone, or digits followed by one of the two
  // suffixes. Outer spaces are ignored, but the suffix is case-sensitive, and a leading plus or a
  // digit of another script makes the name count as a real one.
  const std::vector<Case> cases = {
      {"", true},
      {"   ", true},
      {"123", true},
      {" 4155550100 ", true},
      {"12345@lid", true},
      {"4155550100@s.whatsapp.net", true},
      {"+123", false},
      {"12345@LID", false},
      {"١٢٣", false},
      {"Ann", false},
      {"Ann 2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_opaque_display_name(c.name), c.opaque) << c.name;
  EXPECT_EQ(kWhatsAppPersonalChatSuffix.size(), 15u);
}

}  // namespace
