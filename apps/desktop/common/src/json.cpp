#include "velto/json.h"

namespace velto {

Result<Json> parse_json(std::string_view text) {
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
