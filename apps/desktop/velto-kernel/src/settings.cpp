/*
 * Reads one value from the settings table by key; a missing row gives an empty optional, not an
 * error.
 */
#include "velto_kernel/settings.h"

namespace velto_kernel {

::velto::Result<std::optional<std::string>> read_setting(::velto::Db& db, std::string_view key,
                                                         NullSetting null_value) {
  auto st = db.prepare("SELECT value FROM settings WHERE key = ?1");
  if (!st) return ::velto::fail(st.error());
  st->bind(1, key);
  auto row = st->step();
  if (!row) return ::velto::fail(row.error());
  if (!*row) return std::optional<std::string>{};
  // Here a stored NULL also reads as absent; otherwise get_text decides how it is read.
  if (null_value == NullSetting::kAbsent) return st->get_opt_text(0);
  auto v = st->get_text(0);
  if (!v) return ::velto::fail(v.error());
  return std::optional<std::string>{std::move(*v)};
}

}  // namespace velto_kernel
