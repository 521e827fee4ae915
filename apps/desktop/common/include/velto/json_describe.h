// How a type error names the JSON value it met: "integer `5`", "string \"a\"", "null",
// "sequence", "map". Shared by the dispatcher's argument errors and the kernel's input
// reader, which differ only in how they write a floating-point number. Pure; any thread.
#pragma once

#include <string>

#include "velto/json.h"

namespace velto {

enum class FloatText {
  json,   // as the JSON text writes it: 1.5, 1e+20
  plain,  // shortest plain decimal, always with a point: 1.5, 100000000000000000000.0
};

std::string describe(const Json& value, FloatText floats = FloatText::json);

}  // namespace velto
