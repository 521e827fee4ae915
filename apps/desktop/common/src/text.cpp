/*
 * Validates, repairs, trims and lower-cases UTF-8 text, and encodes single code points. utf8_seq
 * is the shared decoder: validation, repair and trimming move through the text by the length it
 * returns and take 0 to mean an invalid sequence. Lower-casing beyond ASCII is left to ICU.
 */
#include "velto/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace velto {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid.
size_t utf8_seq(std::string_view s, size_t i, uint32_t* cp = nullptr) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n;
  uint32_t v;
  if (c < 0x80) { if (cp) *cp = c; return 1; }
  // 0xC0 and 0xC1 are left out because they could only begin two-byte forms of ASCII characters.
  if (c >= 0xC2 && c <= 0xDF) { n = 2; v = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { n = 3; v = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { n = 4; v = c & 0x07; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past 0x10FFFF. E0 80 80 has the right shape but
  // gives v = 0, below 0x800, so it is invalid.
  if ((n == 3 && (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)))
    return 0;
  if (cp) *cp = v;
  return n;
}

bool is_space_cp(uint32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_seq(s, i);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_seq(s, i);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      // One U+FFFD for each bad byte, as the scan moves on by one: a text cut off after E2 82 ends
      // in two of them.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string_view trim(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    uint32_t cp = 0;
    size_t n = utf8_seq(s, start, &cp);
    if (!n || !is_space_cp(cp)) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    // step back to the start of the last sequence
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    uint32_t cp = 0;
    size_t n = utf8_seq(s, k, &cp);
    // The sequence must reach exactly to end. With a space and then a stray 0x80, k lands on the
    // space and n is 1, one byte short, so trimming stops and the stray byte stays.
    if (!n || k + n != end || !is_space_cp(cp)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string to_lower_unicode(std::string_view s) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Does no range check: surrogates and values above 0x10FFFF are for the caller to keep out. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace velto
