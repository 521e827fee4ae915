// Small text helpers shared by every module: UTF-8 checks, lossy conversion, trimming,
// lower-casing. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velto {

bool is_valid_utf8(std::string_view s);
// Replaces every byte sequence that is not valid UTF-8 with U+FFFD.
std::string lossy_utf8(std::string_view s);
// Trims Unicode white space (ASCII white space and the common Unicode spaces) from both ends.
std::string_view trim(std::string_view s);
std::string to_lower_ascii(std::string_view s);
// Full Unicode lower-case mapping (root locale) of UTF-8 text; invalid bytes become U+FFFD.
std::string to_lower_unicode(std::string_view s);
// Appends the UTF-8 form of one code point (the caller has checked it is a scalar value).
void append_utf8(std::string& out, uint32_t cp);

}  // namespace velto
