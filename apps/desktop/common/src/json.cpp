#include "velto/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "velto/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velto {

namespace {

// The value of four hexadecimal digits at `at`, or nothing.
std::optional<unsigned> hex4(std::string_view s, size_t at) {
  if (at + 4 > s.size()) return std::nullopt;
  unsigned v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    char c = s[i];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= unsigned(c - '0');
    else if (c >= 'a' && c <= 'f') v |= unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= unsigned(c - 'A' + 10);
    else return std::nullopt;
  }
  return v;
}

bool is_high(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// One pass over the text: the nesting depth outside strings, and the offsets of "\uXXXX"
// escapes that are unpaired surrogates. Malformed text is left for the parser to judge.
struct Scan {
  bool too_deep = false;
  std::vector<size_t> lone_surrogates;
};

Scan scan(std::string_view s) {
  Scan out;
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      else if (c == '[' || c == '{') {
        if (++depth > kMaxJsonDepth) {
          out.too_deep = true;
          return out;
        }
      } else if ((c == ']' || c == '}') && depth > 0) --depth;
      continue;
    }
    if (c == '"') {
      in_string = false;
    } else if (c == '\\' && i + 1 < s.size()) {
      if (s[i + 1] != 'u') {
        ++i;
        continue;
      }
      auto u = hex4(s, i + 2);
      if (!u) {
        ++i;
        continue;
      }
      if (is_high(*u)) {
        auto next = (i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') ? hex4(s, i + 8) : std::nullopt;
        if (next && is_low(*next)) {
          i += 11;  // the pair stands
          continue;
        }
        out.lone_surrogates.push_back(i);
      } else if (is_low(*u)) {
        out.lone_surrogates.push_back(i);
      }
      i += 5;
    }
  }
  return out;
}

// What each byte adds when escaped: 1 for '"', '\\' and the five short escapes, 5 for the
// other control characters (\u00XX), 0 for everything else.
constexpr std::array<unsigned char, 256> kEscapeExtra = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned c = 0; c < 0x20; ++c) t[c] = 5;
  for (unsigned char c : {'\b', '\f', '\n', '\r', '\t', '"', '\\'}) t[c] = 1;
  return t;
}();

// The bytes the escapes of s add.
size_t escape_extra(std::string_view s) {
  size_t extra = 0;
  for (char c : s) extra += kEscapeExtra[static_cast<unsigned char>(c)];
  return extra;
}

// Escapes s after out's end; false, with out as it was, when s is not valid UTF-8. Wide
// bytes are rare in most texts: the whole text is checked once, when the first shows up.
bool write_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const size_t mark = out.size();
  bool checked = false;
  out.push_back('"');
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      if (!checked) {
        if (!is_valid_utf8(s.substr(i))) {
          out.resize(mark);
          return false;
        }
        checked = true;
      }
      continue;
    }
    if (!kEscapeExtra[c]) continue;
    out.append(s, start, i - start);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(u, sizeof u);
      }
    }
    start = i + 1;
  }
  out.append(s, start);
  out.push_back('"');
  return true;
}

// Invalid UTF-8 is rare: the JSON writer itself decides how it is replaced.
std::string replaced_text(std::string_view s) { return json_text(Json(s)); }

}  // namespace

bool append_valid_json_string(std::string& out, std::string_view s) { return write_escaped(out, s); }

void append_json_string(std::string& out, std::string_view s) {
  if (!write_escaped(out, s)) out.append(replaced_text(s));
}

namespace {

// Writes s with a backslash before every '"' and '\\' from p on; gives the end. Whole
// blocks of 16 bytes are stored at once, so up to 15 bytes past the end are written over.
char* write_quotes_escaped(char* p, std::string_view s) {
  const char* in = s.data();
  const char* const end = in + s.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  while (end - in >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), block);
    const int found = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
    if (!found) {
      in += 16;
      p += 16;
      continue;
    }
    const int at = __builtin_ctz(static_cast<unsigned>(found));
    p += at;
    *p++ = '\\';
    *p++ = in[at];
    in += at + 1;
  }
#endif
  for (; in < end; ++in) {
    if (*in == '"' || *in == '\\') *p++ = '\\';
    *p++ = *in;
  }
  return p;
}

struct TextKinds {
  size_t quotes = 0;     // '"' and '\\'
  bool control = false;  // a byte below 0x20
  bool wide = false;     // a byte of a multi-byte character
};

TextKinds kinds_of(std::string_view s) {
  TextKinds k;
  const char* in = s.data();
  const char* const end = in + s.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  int control = 0, wide = 0;
  for (; end - in >= 16; in += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const int found = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
    k.quotes += static_cast<size_t>(__builtin_popcount(static_cast<unsigned>(found)));
    const int high = _mm_movemask_epi8(block);  // signed: a wide byte is below 0x20 too
    control |= _mm_movemask_epi8(_mm_cmplt_epi8(block, space)) & ~high;
    wide |= high;
  }
  k.control = control != 0;
  k.wide = wide != 0;
#endif
  for (; in < end; ++in) {
    const auto c = static_cast<unsigned char>(*in);
    k.quotes += (c == '"') | (c == '\\');
    k.control |= c < 0x20;
    k.wide |= c >= 0x80;
  }
  return k;
}

}  // namespace

std::string json_string_text(std::string_view s, size_t room) {
  // Long texts of valid UTF-8 without control characters (a snapshot, itself JSON text) need
  // only '"' and '\\' escaped: one counting pass, then one copy of 16 bytes at a time into a
  // buffer of its final size. Anything else is escaped byte by byte, into the same bytes.
  const TextKinds kinds = kinds_of(s);
  if (!kinds.control && (!kinds.wide || is_valid_utf8(s))) {
    const size_t size = s.size() + kinds.quotes + 2;
    constexpr size_t kBlockSlack = 16;  // the last block's overwrite
    std::string out;
    out.reserve(size + std::max(room, kBlockSlack));
    out.resize_and_overwrite(size + kBlockSlack, [&](char* p, size_t) {
      *p = '"';
      char* last = write_quotes_escaped(p + 1, s);
      *last = '"';
      return size;
    });
    return out;
  }
  std::string out;
  out.reserve(s.size() + escape_extra(s) + 2 + room);
  if (!write_escaped(out, s)) {
    out = replaced_text(s);
    out.reserve(out.size() + room);
  }
  return out;
}

namespace {

// The text as the parser is to see it: lone surrogate escapes written as U+FFFD, into
// `mended` when there are any. An error when the text is too deep.
Result<std::string_view> parser_text(std::string_view text, std::string& mended) {
  Scan found = scan(text);
  if (found.too_deep) return fail(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth));
  if (found.lone_surrogates.empty()) return text;
  mended.reserve(text.size());
  size_t from = 0;
  for (size_t at : found.lone_surrogates) {
    mended.append(text.substr(from, at - from)).append("\\ufffd");
    from = at + 6;
  }
  mended.append(text.substr(from));
  return std::string_view(mended);
}

// Builds nothing; keeps the parser's message of the first error.
struct NullSax : nlohmann::json_sax<Json> {
  std::string error;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }
};

}  // namespace

Result<Json> parse_json(std::string_view text) {
  std::string mended;
  auto parsed = parser_text(text, mended);
  if (!parsed) return fail(parsed.error());
  try {
    return Json::parse(*parsed);
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

Json json_array_or_empty(std::string_view text) {
  auto v = parse_json(text);
  if (v && v->is_array()) return std::move(*v);
  return Json::array();
}

std::optional<std::string> json_parse_error(std::string_view text) {
  std::string mended;
  auto parsed = parser_text(text, mended);
  if (!parsed) return parsed.error();
  NullSax sax;
  if (Json::sax_parse(*parsed, &sax)) return std::nullopt;
  return sax.error;
}

const Json* json_member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

Json* json_member(Json& obj, std::string_view key) {
  return const_cast<Json*>(json_member(std::as_const(obj), key));
}

std::optional<std::string> json_string(const Json& obj, std::string_view key) {
  const Json* v = json_member(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

void insert_string(Json& obj, std::string_view key, const std::optional<std::string>& value) {
  if (value && !value->empty()) obj[std::string(key)] = *value;
}

}  // namespace velto
