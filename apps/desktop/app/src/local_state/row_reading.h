// Reading one result row into a record: every column read moves into its field and the
// first failure is kept, so a record reads in one straight list. Also the JSON form of an
// optional text (null when absent). Header-only; no state.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "velto/json.h"
#include "velto/result.h"

namespace local_state {

template <class T>
void take_column(velto::Result<T>&& read, T& field, std::string& first_error) {
  if (!read) {
    if (first_error.empty()) first_error = read.error();
    return;
  }
  field = std::move(*read);
}

template <class J = velto::Json>
J json_or_null(const std::optional<std::string>& value) {
  return value ? J(*value) : J(nullptr);
}

}  // namespace local_state
