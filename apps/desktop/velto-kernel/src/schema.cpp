/*
 * Builds the small JSON Schema pieces that the records' schemas are made of.
 */
#include "velto_kernel/schema.h"

#include <algorithm>
#include <vector>

namespace velto_kernel {

using ::velto::Json;

Json text_schema() { return Json{{"type", "string"}}; }

Json bool_schema() { return Json{{"type", "boolean"}}; }

Json optional_schema(Json schema) {
  // Draft-07 ignores keys beside $ref, so null needs its own anyOf branch.
  if (schema.contains("$ref")) {
    return Json{{"anyOf", Json::array({std::move(schema), Json{{"type", "null"}}})}};
  }
  Json& type = schema["type"];
  // {"type":"string"} becomes {"type":["string","null"]}.
  if (type.is_string()) type = Json::array({type, "null"});
  else if (type.is_array()) type.push_back("null");
  return schema;
}

Json object_schema(Json properties, std::initializer_list<std::string_view> required, bool closed) {
  Json schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (required.size() > 0) {
    std::vector<std::string> names(required.begin(), required.end());
    // Sorted, so the output does not depend on the caller's order.
    std::sort(names.begin(), names.end());
    schema["required"] = names;
  }
  if (closed) schema["additionalProperties"] = false;
  return schema;
}

}  // namespace velto_kernel
