// The binary property list check over lists written by libplist and byte by byte.
#include "connectors/binary_plist.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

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
      {"40 levels each holding the next twice", doubling_arrays(40), "unfolds into more than 1680 nodes"},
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = connectors::check_binary_plist(c.bytes);
    if (!c.error) {
      ASSERT_TRUE(r) << r.error();
      // What the check lets through is what the parser reads.
      plist_t parsed = nullptr;
      plist_from_memory(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &parsed);
      EXPECT_NE(parsed, nullptr);
      plist_free(parsed);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    }
  }
}

}  // namespace
