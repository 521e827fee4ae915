// gog's "--json auth list" answer as gog prints it: one entry per OAuth client, so one
// address may be listed more than once.
#pragma once

#include <string>
#include <vector>

#include "velto/json.h"

namespace gog_testing {

inline velto::Json auth_entry(const std::string& email, const std::string& client,
                              const std::vector<std::string>& services) {
  return {{"email", email},
          {"client", client},
          {"services", services},
          {"scopes", velto::Json::array({"openid", "email", "https://www.googleapis.com/auth/userinfo.email"})},
          {"created_at", "2026-03-01T09:30:00Z"},
          {"auth", "oauth"}};
}

inline velto::Json auth_list(const std::vector<velto::Json>& entries) { return {{"accounts", entries}}; }

}  // namespace gog_testing
