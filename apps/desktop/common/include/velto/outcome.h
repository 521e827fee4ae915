// What a send through an outside program leaves when the program took the request and then
// timed out or died: nobody knows whether it went out, so the action must not go back to
// "approved" where a second approval would send it again. The transports decide on the
// error's kind (ErrorKind::OutcomeUnknown), never on its text. Header-only; no state.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "velto/error.h"
#include "velto/json.h"

namespace velto {

// The text of an unknown outcome, as the user and the ledger see it.
inline std::string outcome_unknown(std::string_view cause) {
  std::string text("outcome unknown: ");
  text += cause;
  text += "; check the conversation before retrying";
  return text;
}

// The failure of a send whose outcome is unknown: its kind, and outcome_unknown's text.
inline std::unexpected<Error> fail_outcome_unknown(std::string_view cause) {
  return kind_fail(ErrorKind::OutcomeUnknown, outcome_unknown(cause));
}

// An answer that reports its own failure although its program succeeded: an object with a
// non-empty "error" string (its text), or "sent": false ("not sent"). None otherwise.
inline std::optional<std::string> answer_error(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  if (auto e = answer.find("error"); e != answer.end()) {
    if (e->is_string() && !e->get_ref<const std::string&>().empty()) return e->get<std::string>();
    if (!e->is_null() && !e->is_string() && !(e->is_boolean() && !e->get<bool>())) return json_text(*e);
  }
  if (auto s = answer.find("sent"); s != answer.end() && s->is_boolean() && !s->get<bool>()) return "not sent";
  return std::nullopt;
}

}  // namespace velto
