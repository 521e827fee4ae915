/*
 * Draws random ids through SQL: each byte becomes two lowercase hex digits, so 8 bytes give the
 * prefix plus 16 digits.
 */
#include "velto/ids.h"

#include "velto/error.h"

namespace velto {

Result<std::string> draw_id(Db& db, std::string_view prefix, int bytes) {
  auto st = db.prepare("SELECT lower(hex(randomblob(?1)))");
  if (!st) return fail(st.error());
  st->bind(1, bytes);
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(std::string(kNoRows));
  return std::string(prefix) + st->text(0);
}

}  // namespace velto
