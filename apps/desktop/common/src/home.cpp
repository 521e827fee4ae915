/*
 * Finds the user's home folder and the ".velto" folder in it, which a usable VELTO_HOME replaces
 * altogether.
 */
#include "velto/home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "velto/text.h"

namespace velto {

namespace fs = std::filesystem;

Result<fs::path> user_home_dir(HomeValue rule) {
  // An unset, empty or refused HOME falls through to the password database, whose folder is not
  // checked for UTF-8.
  if (const char* h = std::getenv("HOME"); h && *h && (rule == HomeValue::any || is_valid_utf8(h))) {
    return fs::path(h);
  }
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return fail("No home directory");
}

Result<fs::path> velto_home_from_env(HomeValue home_rule) {
  // A value that is not UTF-8 is ignored like an unset one, without an error.
  if (const char* v = std::getenv("VELTO_HOME"); v && is_valid_utf8(v)) {
    auto trimmed = trim(v);
    // A blank value would otherwise put the exchange folders in the working directory.
    if (!trimmed.empty()) return fs::path(std::string(trimmed));
  }
  auto home = user_home_dir(home_rule);
  if (!home) return fail(home.error());
  return *home / ".velto";
}

}  // namespace velto
