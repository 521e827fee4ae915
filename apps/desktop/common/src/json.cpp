#include "velto/json.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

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

}  // namespace

Result<Json> parse_json(std::string_view text) {
  Scan found = scan(text);
  if (found.too_deep) return fail(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth));
  std::string mended;
  if (!found.lone_surrogates.empty()) {
    mended.reserve(text.size());
    size_t from = 0;
    for (size_t at : found.lone_surrogates) {
      mended.append(text.substr(from, at - from)).append("\\ufffd");
      from = at + 6;
    }
    mended.append(text.substr(from));
    text = mended;
  }
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

void insert_string(Json& obj, std::string_view key, const std::optional<std::string>& value) {
  if (value && !value->empty()) obj[std::string(key)] = *value;
}

}  // namespace velto
