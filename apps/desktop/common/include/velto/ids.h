// Ids drawn from SQLite's random generator on a store connection: a type prefix and
// lower-case hexadecimal digits ("act_" + 12, "ep_" + 12, "sug_" + 12, "conn_" + 16).
#pragma once

#include <string>
#include <string_view>

#include "velto/db.h"

namespace velto {

// prefix followed by 2*bytes hexadecimal digits; the error is SQLite's text.
Result<std::string> draw_id(Db& db, std::string_view prefix, int bytes);

inline Result<std::string> draw_action_id(Db& db) { return draw_id(db, "act_", 6); }
inline Result<std::string> draw_endpoint_id(Db& db) { return draw_id(db, "ep_", 6); }
inline Result<std::string> draw_suggestion_id(Db& db) { return draw_id(db, "sug_", 6); }
inline Result<std::string> draw_connection_id(Db& db) { return draw_id(db, "conn_", 8); }

}  // namespace velto
