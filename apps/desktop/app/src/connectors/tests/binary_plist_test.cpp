// The binary property list reader over lists written by libplist, by Python's plistlib (their
// bytes kept here) and byte by byte.
#include "connectors/binary_plist.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "notification_center_fixture.h"

namespace {

using namespace notification_testing;

// A dictionary holding an array, a dictionary in it and strings that libplist shares.
std::string sane_nested_dict() {
  plist_t root = plist_new_dict();
  plist_t list = plist_new_array();
  plist_t inner = plist_new_dict();
  plist_dict_set_item(inner, "b", plist_new_string("same"));
  plist_dict_set_item(inner, "c", plist_new_uint(7));
  plist_array_append_item(list, plist_new_string("same"));
  plist_array_append_item(list, inner);
  for (int i = 0; i < 20; ++i) plist_array_append_item(list, plist_new_string("same"));
  plist_dict_set_item(root, "list", list);
  plist_dict_set_item(root, "req", plist_new_dict());
  return plist_bytes(root, PlistForm::binary);
}

// A valid list with its trailer's field at `at` (from the trailer's start) set to `value`.
std::string with_trailer_field(std::string bytes, size_t at, uint64_t value, unsigned width) {
  bytes.replace(bytes.size() - 32 + at, width, be_bytes(value, width));
  return bytes;
}

// One object (a leaf) as the whole list.
std::string lone(std::string_view object) { return bplist_of({std::string(object)}, 1); }

std::string date_object(double seconds) { return "\x33" + be_bytes(std::bit_cast<uint64_t>(seconds), 8); }

// The top array holds a chain of `first` arrays, then a chain of `second` whose last holds
// the first chain again: the first chain is met twice, the second time deeper down.
std::string chains_sharing_one(uint64_t first, uint64_t second) {
  std::vector<std::string> objects = {array_object({1, 1 + first}, 2)};
  for (uint64_t i = 1; i < first; ++i) objects.push_back(array_object({i + 1}, 2));
  objects.push_back(array_object({}, 2));
  for (uint64_t i = 1 + first; i < first + second; ++i) objects.push_back(array_object({i + 1}, 2));
  objects.push_back(array_object({1}, 2));
  return bplist_of(objects, 2);
}

TEST(BinaryPlist, AcceptsSaneListsAndRefusesEachFault) {
  const std::string two = bplist_of({array_object({1}, 1), "\x08"}, 1);
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::string> error;  // none: accepted
  };
  const std::vector<Case> cases = {
      {"a nested dictionary from libplist", sane_nested_dict(), std::nullopt},
      {"a notification record", notification_plist({{"titl", "t"}, {"body", "b"}}), std::nullopt},
      {"a lone empty array", bplist_of({array_object({}, 1)}, 1), std::nullopt},
      {"an array of 20 (the count after the marker)",
       bplist_of({array_object(std::vector<uint64_t>(20, 1), 1), "\x09"}, 1), std::nullopt},
      {"512 levels", nested_arrays(512), std::nullopt},
      {"a shared array unfolding a little", doubling_arrays(6), std::nullopt},
      {"the top object not first", bplist_of({"\x09", array_object({0}, 1)}, 1, 1), std::nullopt},
      {"513 levels", nested_arrays(513), "nested deeper than 512"},
      {"200,000 levels", nested_arrays(200'000), "nested deeper than 512"},
      {"40 levels each holding the next twice", doubling_arrays(40), "unfolds into more than 1680 containers"},
      {"not a binary property list", notification_plist({{"titl", "t"}}, PlistForm::xml),
       "not a binary property list"},
      {"only the header", "bplist00", "truncated trailer"},
      {"the trailer cut short", two.substr(0, 41), "truncated trailer"},
      {"a reference out of range", bplist_of({array_object({2}, 1), "\x08"}, 1), "reference 2 out of range"},
      {"a dictionary's value out of range",
       bplist_of({std::string("\xD1\x01\x05", 3), "\x51k"}, 1), "reference 5 out of range"},
      {"a top object out of range", with_trailer_field(two, 16, 2, 8), "top object 2 out of range"},
      {"more objects than the offset table holds", with_trailer_field(two, 8, 3, 8), "offset table out of range"},
      {"an offset table past the trailer", with_trailer_field(two, 24, two.size(), 8), "offset table out of range"},
      {"an offset size of 0", with_trailer_field(two, 6, 0, 1), "offset size 0"},
      {"a reference size of 9", with_trailer_field(two, 7, 9, 1), "reference size 9"},
      {"an object offset into the offset table",
       [&] {
         std::string b = two;
         b[two.size() - 32 - 1] = static_cast<char>(two.size() - 32 - 2);
         return b;
       }(),
       "object 1 offset out of range"},
      {"an array holding itself", bplist_of({array_object({0}, 1)}, 1), "object 0 holds itself"},
      {"two arrays holding each other", bplist_of({array_object({1}, 1), array_object({0}, 1)}, 1),
       "object 0 holds itself"},
      {"a count beyond the blob", bplist_of({counted_marker(0xA, uint64_t{1} << 40)}, 1),
       "object 0: container runs past the object table"},
      {"a count that is no integer", bplist_of({std::string("\xAF\x51\x01", 3)}, 1), "object 0: bad count"},
      {"a count cut off by the offset table", bplist_of({std::string("\xAF\x13\x00", 3)}, 1),
       "object 0: truncated count"},
      // Leaves cost nothing: only containers unfold.
      {"5,000 references to one string", bplist_of({array_object(std::vector<uint64_t>(5000, 1), 2), "\x51s"}, 2),
       std::nullopt},
      {"1,100 references to one empty array (1,056 allowed)",
       bplist_of({array_object(std::vector<uint64_t>(1100, 1), 2), array_object({}, 2)}, 2),
       "unfolds into more than 1056 containers"},
      {"a chain met again, within 512 levels", chains_sharing_one(200, 200), std::nullopt},
      {"a chain met again deeper than 512 levels", chains_sharing_one(300, 300), "nested deeper than 512"},
      {"two strings and two arrays each at one offset",
       [] {
         std::string b = bplist_of({array_object({1, 2, 3, 4}, 1), "\x51s", "\x51t", array_object({1}, 1),
                                    array_object({2}, 1)},
                                   1);
         const size_t offsets = b.size() - 32 - 5;
         b[offsets + 2] = b[offsets + 1];
         b[offsets + 4] = b[offsets + 3];
         return b;
       }(),
       std::nullopt},
      {"null, false, true and fill",
       bplist_of({array_object({1, 2, 3, 4}, 1), std::string(1, '\0'), "\x08", "\x09", "\x0F"}, 1), std::nullopt},
      {"a 16-byte integer", lone("\x14" + std::string(16, '\x01')), std::nullopt},
      {"a float and a double",
       bplist_of({array_object({1, 2}, 1), "\x22" + std::string(4, '\0'), "\x23" + std::string(8, '\0')}, 1),
       std::nullopt},
      {"data", lone(std::string("\x42\x00\xFF", 3)), std::nullopt},
      {"an empty UTF-16 string", lone("\x60"), std::nullopt},
      {"an 8-byte UID", lone("\x87" + std::string(8, '\xFF')), std::nullopt},
      {"a 9-byte UID below 2^64", lone("\x88" + std::string(9, '\x01').replace(0, 1, 1, '\0')), std::nullopt},
      {"the first day of year 1", lone(date_object(-63'113'904'000.0)), std::nullopt},
      {"the last instant of year 9999", lone(date_object(std::nextafter(252'423'993'600.0, 0.0))), std::nullopt},
      {"a dictionary keyed by a number", bplist_of({std::string("\xD1\x01\x02", 3), "\x10\x07", "\x09"}, 1),
       std::nullopt},
      {"a 9-byte UID of 2^64", lone("\x88\x01" + std::string(8, '\0')), "object 0: UID of 2^64 or more"},
      {"a date before year 1", lone(date_object(std::nextafter(-63'113'904'000.0, -1e300))),
       "object 0: date out of range"},
      {"a date in year 10000", lone(date_object(252'423'993'600.0)), "object 0: date out of range"},
      {"a date that is no number", lone(date_object(std::nan(""))), "object 0: date out of range"},
      {"an ASCII string with a byte above 0x7F", lone("\x52" "a\x80"),
       "object 0: ASCII string holds a byte above 0x7F"},
      {"a high surrogate at the end", lone(std::string("\x61\xD8\x3D", 3)),
       "object 0: UTF-16 string holds a lone surrogate"},
      {"a high surrogate before a letter", lone(std::string("\x62\xD8\x3D\x00\x61", 5)),
       "object 0: UTF-16 string holds a lone surrogate"},
      {"a low surrogate first", lone(std::string("\x62\xDE\x00\xD8\x3D", 5)),
       "object 0: UTF-16 string holds a lone surrogate"},
      {"a UTF-16 count beyond the blob", lone(counted_marker(0x6, uint64_t{1} << 63)),
       "object 0: contents run past the object table"},
      {"an ASCII string past the offset table", lone("\x55" "ab"), "object 0: contents run past the object table"},
      {"an integer cut off by the offset table", lone("\x13\x00"), "object 0: contents run past the object table"},
      {"a set", bplist_of({std::string("\xC1\x01", 2), "\x09"}, 1), "object 0: unknown marker 0xC1"},
      {"a URL marker", lone("\x0C"), "object 0: unknown marker 0x0C"},
      {"a 2-byte real", lone(std::string("\x21\x00\x00", 3)), "object 0: unknown marker 0x21"},
      {"a dictionary keyed by an array", bplist_of({std::string("\xD1\x01\x02", 3), array_object({}, 1), "\x09"}, 1),
       "object 1: a container as a dictionary key"},
      {"a fault in a leaf met through a second container",
       bplist_of({array_object({1, 2}, 1), array_object({3}, 1), array_object({3, 4}, 1), "\x09", "\x51\xFF"}, 1),
       "object 4: ASCII string holds a byte above 0x7F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = connectors::BinaryPlist::read(c.bytes);
    if (!c.error) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    }
  }
}

// plistlib.dumps({"req": {"titl": "café\0after"}}, fmt=plistlib.FMT_BINARY), and the same with
// "cafe\0after", which it writes as ASCII.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}
const std::string kPythonUtf16Nul = from_hex(
    "62706c6973743030d1010253726571d10304547469746c6a00630061006600e9000000610066007400650072080b0f1217000000000000"
    "010100000000000000050000000000000000000000000000002c");
const std::string kPythonAsciiNul = from_hex(
    "62706c6973743030d1010253726571d10304547469746c5a63616665006166746572080b0f121700000000000001010000000000000005"
    "00000000000000000000000000000022");

// The text of req's "titl", each lookup as a record's reader makes it.
std::optional<std::string> title_of(const connectors::BinaryPlist& plist) {
  auto req = plist.dict_value(plist.top(), "req");
  if (!req || !plist.is_dict(*req)) return std::nullopt;
  auto title = plist.dict_value(*req, "titl");
  if (!title) return std::nullopt;
  return plist.string_value(*title);
}

// What Python's plistlib reads from each list (checked against it when the case was written).
TEST(BinaryPlist, ReadsAsPythonsPlistlibReads) {
  using namespace std::string_literals;
  PlistValue equal_keys{PlistValue::Kind::dict, {}, {ascii("titl"), ascii("first"), utf16(u"titl"), ascii("second")}};
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::string> title;  // none: no string "titl" in req
  };
  const std::vector<Case> cases = {
      {"UTF-16 with U+0000 inside, from plistlib", kPythonUtf16Nul, "caf\xC3\xA9\0after"s},
      {"ASCII with a NUL inside, from plistlib", kPythonAsciiNul, "cafe\0after"s},
      {"UTF-16 with U+0000 inside, written here", binary_record({{"titl", utf16(u"caf\u00e9\0after"s)}}),
       "caf\xC3\xA9\0after"s},
      {"an empty UTF-16 string", binary_record({{"titl", utf16(u"")}}), ""},
      {"a surrogate pair", binary_record({{"titl", utf16(u"\U0001F600!")}}), "\xF0\x9F\x98\x80!"},
      {"a byte order mark stays", binary_record({{"titl", utf16(u"\uFEFFx")}}), "\xEF\xBB\xBFx"},
      {"an 8-byte UID beside", binary_record({{"titl", ascii("t")}}, {{"uid", uid(uint64_t{1} << 40, 8)}}), "t"},
      {"5,000 references to one string",
       binary_record({{"titl", ascii("same")}}, {{"list", array(std::vector<PlistValue>(5000, ascii("same")))}}),
       "same"},
      {"of equal keys in either form, the last", binary_plist(dict({{"req", equal_keys}})), "second"},
      {"a key with a NUL after it is another key", binary_record({{"titl\0"s, ascii("t")}}), std::nullopt},
      {"a UID is no string", binary_record({{"titl", uid(5, 1)}}), std::nullopt},
      {"req that is no dictionary", binary_plist(dict({{"req", ascii("titl")}})), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plist = connectors::BinaryPlist::read(c.bytes);
    ASSERT_TRUE(plist) << plist.error();
    EXPECT_EQ(title_of(*plist), c.title);
  }
  // The writer here lays a list out as plistlib does, byte for byte.
  EXPECT_EQ(binary_plist(dict({{"req", dict({{"titl", utf16(u"caf\u00e9\0after"s)}})}})), kPythonUtf16Nul);
  EXPECT_EQ(binary_plist(dict({{"req", dict({{"titl", ascii("cafe\0after"s)}})}})), kPythonAsciiNul);
}

}  // namespace
