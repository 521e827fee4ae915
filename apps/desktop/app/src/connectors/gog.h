// Finding and running gog, the command-line tool through which the desktop reaches Gmail
// and Google Calendar: one child per operation, arguments as a list (never a shell), the
// answer read as one JSON value. Every function may run on any thread; a run blocks its
// thread for up to the time limit, so callers hold no store lock meanwhile.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "velto/json.h"
#include "velto/process.h"
#include "velto/result.h"

namespace connectors {

inline constexpr std::string_view kGogNotFound = "gog not found. Install it with: brew install gogcli";

// The waits of a run and of the lookup; the defaults are the application's, tests shorten them.
struct GogLimits {
  std::chrono::milliseconds run_limit{std::chrono::seconds(45)};
  // After gog ended, how long its output may still take (a descendant may hold the pipe).
  std::chrono::milliseconds output_wait{std::chrono::seconds(3)};
  std::string login_shell = "/bin/zsh";
  std::chrono::milliseconds login_shell_limit{std::chrono::seconds(10)};
};

// Looked up again for every operation, so a tool installed while the application runs is
// found: VELTO_GOG_BIN (any existing entry), the Homebrew folders, ~/.bun/bin, ~/.local/bin,
// then the login shell's "command -v gog".
std::optional<std::string> gog_bin(const GogLimits& limits = {});

// Runs gog with the arguments (each passed as it is) and parses its standard output.
velto::Result<velto::Json> run_gog_json(const std::vector<std::string>& args, const GogLimits& limits = {});

// Runs gog at `path` without a time limit (the authorisation, which waits for the user);
// the error is the system's description of why it could not start.
velto::Result<velto::ProcessOutput> run_gog_to_end(const std::string& path, const std::vector<std::string>& args,
                                                   const GogLimits& limits = {});

// An account that gog holds, as "-j auth list" answers it: its address and services.
struct GogAccount {
  std::string address;
  std::vector<std::string> services;
};
// Accounts without a non-empty "email" text are left out; services keep their order.
std::vector<GogAccount> read_gog_accounts(const velto::Json& answer);
velto::Result<std::vector<GogAccount>> gog_accounts();

// The command lines of the mail operations (the arguments after gog's path).
std::vector<std::string> gog_auth_list_args();
std::vector<std::string> gmail_search_args(const std::string& account, int days, int max);
std::vector<std::string> gmail_thread_args(const std::string& account, const std::string& thread_id);
std::vector<std::string> gmail_message_args(const std::string& account, const std::string& message_id);
std::vector<std::string> gmail_send_args(const std::string& account, const std::string& to, const std::string& subject,
                                         const std::string& body, const std::optional<std::string>& reply_to_message_id,
                                         const std::optional<std::string>& thread_id, bool draft);
std::vector<std::string> gog_auth_add_args(const std::string& address, const std::string& services);

}  // namespace connectors
