// A small draft-07 JSON-Schema generator for the kernel's records: a named record used
// inside another goes once under the root's "definitions" and is referred to by "$ref".
// A generator is a plain value used by one thread for one root schema.
#pragma once

#include <string>
#include <string_view>

#include "velto/json.h"

namespace velto_kernel {

inline constexpr std::string_view kDraft07 = "http://json-schema.org/draft-07/schema#";

class SchemaGenerator {
 public:
  // The schema of T where it is used: a reference for a named record, else inlined.
  template <class T>
  ::velto::Json subschema_for() {
    if constexpr (T::kReferenced) {
      std::string name(T::kSchemaName);
      if (!definitions_.contains(name)) {
        definitions_[name] = ::velto::Json::object();  // placeholder against recursion
        definitions_[name] = T::json_schema(*this);
      }
      return ::velto::Json{{"$ref", "#/definitions/" + name}};
    } else {
      return T::json_schema(*this);
    }
  }

  // The root schema of T: its own schema, a title, "$schema" and any definitions.
  template <class T>
  ::velto::Json root_schema_for() {
    ::velto::Json root = T::json_schema(*this);
    if (!root.contains("title")) root["title"] = std::string(T::kSchemaName);
    root["$schema"] = std::string(kDraft07);
    if (!definitions_.empty()) root["definitions"] = definitions_;
    return root;
  }

 private:
  ::velto::Json definitions_ = ::velto::Json::object();
};

// Schema fragments shared by the records.
::velto::Json text_schema();
::velto::Json bool_schema();
// The value's schema that also admits null: "null" joins its "type", or for a reference an
// "anyOf" of the reference and {"type": "null"}.
::velto::Json optional_schema(::velto::Json schema);
// An object schema; "required" is sorted and left out when empty.
::velto::Json object_schema(::velto::Json properties, std::initializer_list<std::string_view> required,
                            bool closed);

}  // namespace velto_kernel
