// JSON text read without building its tree: a check that accepts exactly the texts that
// parse_json accepts, and the byte ranges of an object's members and of an array's
// elements, so that a large text can be parsed one small part at a time. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "velto/result.h"

namespace velto {

// Succeeds exactly when parse_json(text) does: the same grammar, the same 512-level depth
// limit, lone surrogate escapes allowed; the error is the one parse_json gives.
Status check_json(std::string_view text);

// The rest take a text that check_json accepted, or one of the value ranges they return.

struct JsonMember {
  std::string key;         // as parse_json decodes it
  std::string_view value;  // the value's text, without the whitespace around it
};

// The text's one value without the whitespace (and byte-order mark) around it.
std::string_view json_value_range(std::string_view text);
// The members of an object value in the order of the text, duplicates included; empty for
// any other value.
std::vector<JsonMember> json_members(std::string_view value);
// The elements of an array value in order; empty for any other value.
std::vector<std::string_view> json_elements(std::string_view value);

}  // namespace velto
