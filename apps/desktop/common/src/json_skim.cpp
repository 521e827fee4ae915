#include "velto/json_skim.h"

#include <fmt/format.h>
#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "velto/json.h"

namespace velto {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A UTF-8 byte-order mark, which the parser skips at the very start of a text.
size_t bom_length(std::string_view s) { return s.starts_with("\xEF\xBB\xBF") ? 3 : 0; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the four hexadecimal digits at `at`, or -1.
int hex4(std::string_view s, size_t at) {
  if (at + 4 > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const int d = hex_digit(s[i]);
    if (d < 0) return -1;
    v = v << 4 | d;
  }
  return v;
}

// The parser turns a number into a double when it is not a 64-bit integer, and refuses one
// that overflows; the C locale's strtod is the one it uses, whatever locale the process has.
bool finite_number(std::string_view token) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  const std::string copy(token);
  return std::isfinite(strtod_l(copy.c_str(), nullptr, c_locale));
}

class Checker {
 public:
  explicit Checker(std::string_view s) : s_(s) {}

  // Accepted with bytes left after a NUL, which parse_json still reads for their depth.
  bool ended_at_nul() const { return ended_at_nul_; }

  Status check() {
    i_ = bom_length(s_);
    skip_space();
    if (!value(0)) return fail(error_);
    skip_space();
    // The parser reads a NUL byte where a token would start as the end of the input.
    if (i_ != s_.size() && error_.empty()) {
      if (peek() == '\0') ended_at_nul_ = true;
      else refuse("text after the value");
    }
    if (!error_.empty()) return fail(error_);
    return {};
  }

 private:
  bool refuse(std::string_view why) {
    if (error_.empty()) error_ = fmt::format("invalid JSON at byte {}: {}", i_, why);
    return false;
  }
  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  void skip_space() {
    while (!at_end() && is_space(peek())) ++i_;
  }

  bool value(size_t depth) {
    if (at_end()) return refuse("a value is missing");
    switch (peek()) {
      case '{': return container(depth, '}');
      case '[': return container(depth, ']');
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default:
        if (peek() == '-' || is_digit(peek())) return number();
        return refuse("not the start of a value");
    }
  }

  bool container(size_t depth, char close) {
    if (depth + 1 > kMaxJsonDepth) {
      error_ = fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth);
      return false;
    }
    ++i_;
    skip_space();
    if (!at_end() && peek() == close) {
      ++i_;
      return true;
    }
    for (;;) {
      if (close == '}') {
        if (at_end() || peek() != '"') return refuse("a member name is missing");
        if (!string()) return false;
        skip_space();
        if (at_end() || peek() != ':') return refuse("':' is missing");
        ++i_;
        skip_space();
      }
      if (!value(depth + 1)) return false;
      skip_space();
      if (at_end()) return refuse("the text ends inside a value");
      if (peek() == close) {
        ++i_;
        return true;
      }
      if (peek() != ',') return refuse("',' is missing");
      ++i_;
      skip_space();
    }
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return refuse("not a literal");
    i_ += word.size();
    return true;
  }

  bool digits() {
    if (at_end() || !is_digit(peek())) return refuse("a digit is missing");
    while (!at_end() && is_digit(peek())) ++i_;
    return true;
  }

  bool number() {
    const size_t start = i_;
    bool exponent = false;
    if (peek() == '-') ++i_;
    if (!at_end() && peek() == '0') ++i_;
    else if (!digits()) return false;
    if (!at_end() && peek() == '.') {
      ++i_;
      if (!digits()) return false;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      exponent = true;
      ++i_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
      if (!digits()) return false;
    }
    // Without an exponent, only a number of more than 308 digits can overflow a double.
    if ((exponent || i_ - start > 300) && !finite_number(s_.substr(start, i_ - start)))
      return refuse("number overflow");
    return true;
  }

  // The rules of the parser's UTF-8 check: no overlong forms, no surrogates, at most U+10FFFF.
  bool utf8() {
    const auto b = [&](size_t k) { return i_ + k < s_.size() ? static_cast<unsigned char>(s_[i_ + k]) : 0u; };
    const auto in = [](unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; };
    const unsigned c = b(0);
    size_t length = 0;
    if (in(c, 0xC2, 0xDF)) length = in(b(1), 0x80, 0xBF) ? 2 : 0;
    else if (c == 0xE0) length = in(b(1), 0xA0, 0xBF) && in(b(2), 0x80, 0xBF) ? 3 : 0;
    else if (in(c, 0xE1, 0xEC) || c == 0xEE || c == 0xEF)
      length = in(b(1), 0x80, 0xBF) && in(b(2), 0x80, 0xBF) ? 3 : 0;
    else if (c == 0xED) length = in(b(1), 0x80, 0x9F) && in(b(2), 0x80, 0xBF) ? 3 : 0;
    else if (c == 0xF0) length = in(b(1), 0x90, 0xBF) && in(b(2), 0x80, 0xBF) && in(b(3), 0x80, 0xBF) ? 4 : 0;
    else if (in(c, 0xF1, 0xF3))
      length = in(b(1), 0x80, 0xBF) && in(b(2), 0x80, 0xBF) && in(b(3), 0x80, 0xBF) ? 4 : 0;
    else if (c == 0xF4) length = in(b(1), 0x80, 0x8F) && in(b(2), 0x80, 0xBF) && in(b(3), 0x80, 0xBF) ? 4 : 0;
    if (length == 0) return refuse("invalid UTF-8");
    i_ += length;
    return true;
  }

  // parse_json reads a lone surrogate escape as U+FFFD; a high one followed by a low one is a pair.
  bool escape() {
    ++i_;  // the backslash
    if (at_end()) return refuse("the text ends inside an escape");
    switch (peek()) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        ++i_;
        return true;
      case 'u': break;
      default: return refuse("invalid escape");
    }
    const int u = hex4(s_, i_ + 1);
    if (u < 0) return refuse("invalid \\u escape");
    i_ += 5;
    if (u >= 0xD800 && u <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
      const int low = hex4(s_, i_ + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) i_ += 6;
    }
    return true;
  }

  bool string() {
    ++i_;  // the opening quote
    for (;;) {
      // Plain ASCII runs are the bulk of most texts.
      while (!at_end()) {
        const auto c = static_cast<unsigned char>(peek());
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
        ++i_;
      }
      if (at_end()) return refuse("the text ends inside a string");
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c == '\\') {
        if (!escape()) return false;
      } else if (c < 0x20) {
        return refuse("a control character inside a string");
      } else if (!utf8()) {
        return false;
      }
    }
  }

  std::string_view s_;
  size_t i_ = 0;
  std::string error_;
  bool ended_at_nul_ = false;
};

// The end of the string whose opening quote is at `i`.
size_t skip_string(std::string_view s, size_t i) {
  for (size_t from = i + 1;;) {
    const void* hit = std::memchr(s.data() + from, '"', s.size() - from);
    if (!hit) return s.size();
    const size_t quote = static_cast<const char*>(hit) - s.data();
    size_t backslashes = 0;
    while (quote - backslashes > i + 1 && s[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote + 1;
    from = quote + 1;
  }
}

// The end of the value that starts at `i`.
size_t skip_value(std::string_view s, size_t i) {
  if (i >= s.size()) return i;
  const char first = s[i];
  if (first == '"') return skip_string(s, i);
  if (first == '{' || first == '[') {
    size_t depth = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '"') {
        i = skip_string(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      else if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return i;
  }
  while (i < s.size() && !is_space(s[i]) && s[i] != ',' && s[i] != ']' && s[i] != '}') ++i;
  return i;
}

size_t skip_spaces(std::string_view s, size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

std::string member_key(std::string_view literal) {
  const std::string_view inner = literal.substr(1, literal.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return std::string(inner);
  auto decoded = parse_json(literal);
  return decoded && decoded->is_string() ? decoded->get<std::string>() : std::string(inner);
}

// Calls each(i) at the start of every element (for an object: of every member name).
template <class Each>
void for_each_item(std::string_view value, char open, char close, Each each) {
  if (value.size() < 2 || value.front() != open) return;
  size_t i = skip_spaces(value, 1);
  if (i < value.size() && value[i] == close) return;
  while (i < value.size()) {
    i = each(i);
    i = skip_spaces(value, i);
    if (i >= value.size() || value[i] != ',') return;
    i = skip_spaces(value, i + 1);
  }
}

}  // namespace

Status check_json(std::string_view text) {
  Checker checker(text);
  auto checked = checker.check();
  if (checked && !checker.ended_at_nul()) return {};
  // The parser's own words, which the logs have always given.
  if (auto error = json_parse_error(text)) return fail(*error);
  return checked;
}

std::string_view json_value_range(std::string_view text) {
  const size_t start = skip_spaces(text, bom_length(text));
  return text.substr(start, skip_value(text, start) - start);
}

std::vector<JsonMember> json_members(std::string_view value) {
  std::vector<JsonMember> out;
  for_each_item(value, '{', '}', [&](size_t i) {
    const size_t key_end = skip_string(value, i);
    JsonMember m;
    m.key = member_key(value.substr(i, key_end - i));
    i = skip_spaces(value, key_end);
    i = skip_spaces(value, i + 1);  // past ':'
    const size_t end = skip_value(value, i);
    m.value = value.substr(i, end - i);
    out.push_back(std::move(m));
    return end;
  });
  return out;
}

std::vector<std::string_view> json_elements(std::string_view value) {
  std::vector<std::string_view> out;
  for_each_item(value, '[', ']', [&](size_t i) {
    const size_t end = skip_value(value, i);
    out.push_back(value.substr(i, end - i));
    return end;
  });
  return out;
}

}  // namespace velto
