// One row of person_handles as the Contacts matching reads it: the handle's platform ids,
// never sent to the page. A plain record; the store's handle listing fills it.
#pragma once

#include <optional>
#include <string>

namespace local_state {

struct HandleRow {
  std::string id;
  std::string platform;
  std::optional<std::string> platform_user_id;
  std::optional<std::string> username;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::string person_id;
};

}  // namespace local_state
