// JSON text written straight from records, with no tree of values in between: compact, and
// byte for byte what json_text writes for the same value built as a Json, provided every
// object's members come in ascending byte order of their keys, Json's own order (asserted).
// Strings are written by append_json_string. One writer per text; not thread-safe.
#pragma once

#include <fmt/format.h>

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/json.h"

namespace velto {

// A value already written as JSON text: a command answers it as it is.
struct JsonText {
  std::string text;
};

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void begin_object() {
    open('{');
    assert((keys_.emplace_back(), true));
  }
  void end_object() {
    assert(!keys_.empty());
    assert((keys_.pop_back(), true));
    close('}');
  }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // Room for `bytes` more of text, so that a text of known size grows once.
  void reserve(size_t bytes) { out_.reserve(out_.size() + bytes); }

  // Starts a member of the open object; its value is written next.
  JsonWriter& key(std::string_view k) {
    assert(ascending(k));
    if (comma_) out_.push_back(',');
    if (plain(k)) {
      out_.push_back('"');
      out_.append(k);
      out_.append("\":");
    } else {
      append_json_string(out_, k);
      out_.push_back(':');
    }
    comma_ = false;
    return *this;
  }

  void string(std::string_view s) {
    separate();
    append_json_string(out_, s);
  }
  void integer(int64_t v) {
    separate();
    out_.append(fmt::format_int(v).c_str());
  }
  void boolean(bool v) {
    separate();
    out_.append(v ? "true" : "false");
  }
  void null() {
    separate();
    out_.append("null");
  }
  void string_or_null(const std::optional<std::string_view>& s) { s ? string(*s) : null(); }
  void integer_or_null(const std::optional<int64_t>& v) { v ? integer(*v) : null(); }

 private:
  void separate() {
    if (comma_) out_.push_back(',');
    comma_ = true;
  }
  void open(char c) {
    separate();
    out_.push_back(c);
    comma_ = false;
  }
  void close(char c) {
    out_.push_back(c);
    comma_ = true;
  }
  // Printable ASCII without '"' or '\\': written as it is (most keys are such names).
  static bool plain(std::string_view k) {
    for (char c : k) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u >= 0x7f || u == '"' || u == '\\') return false;
    }
    return true;
  }
  // Whether k comes after the open object's last key; records it. For asserts only.
  bool ascending(std::string_view k) {
    if (keys_.empty()) return false;
    std::optional<std::string>& last = keys_.back();
    const bool after = !last || *last < k;
    last.emplace(k);
    return after;
  }

  std::string& out_;
  bool comma_ = false;                            // a value stands before the next one
  std::vector<std::optional<std::string>> keys_;  // each open object's last key, when asserting
};

}  // namespace velto
