#include "connectors/gog.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "velto/home.h"
#include "velto/process.h"
#include "velto/text.h"

namespace connectors {

using velto::fail;
namespace fs = std::filesystem;

namespace {

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::optional<std::string> from_login_shell(const GogLimits& limits) {
  auto run = velto::run_process({.program = limits.login_shell,
                                 .args = {"-lc", "command -v gog"},
                                 .timeout = limits.login_shell_limit,
                                 .output_wait_after_exit = limits.output_wait});
  if (!run || run->timed_out || run->output_cut || run->exit_code != 0) return std::nullopt;
  std::string path(velto::trim(velto::lossy_utf8(run->out)));
  if (path.empty() || !entry_exists(path)) return std::nullopt;
  return path;
}

std::string exit_status_text(const velto::ProcessOutput& out) {
  if (out.signal != 0) return fmt::format("signal: {} ({})", out.signal, ::strsignal(out.signal));
  return fmt::format("exit status: {}", out.exit_code);
}

// run_process says "spawn <program>: <cause>"; the user is told the cause alone.
std::string spawn_cause(const std::string& error, const std::string& program) {
  const std::string prefix = "spawn " + program + ": ";
  return error.starts_with(prefix) ? error.substr(prefix.size()) : error;
}

// A name without a slash would be looked up on PATH; the found path is meant as it is.
std::string program_path(const std::string& bin) { return bin.find('/') == std::string::npos ? "./" + bin : bin; }

velto::Result<velto::ProcessOutput> launch(const std::string& bin, const std::vector<std::string>& args,
                                           std::chrono::milliseconds limit, const GogLimits& limits) {
  const std::string program = program_path(bin);
  auto run = velto::run_process(
      {.program = program, .args = args, .timeout = limit, .output_wait_after_exit = limits.output_wait});
  if (!run) return fail(spawn_cause(run.error(), program));
  return run;
}

}  // namespace

velto::Result<velto::ProcessOutput> run_gog_to_end(const std::string& path, const std::vector<std::string>& args,
                                                   const GogLimits& limits) {
  return launch(path, args, velto::kNoTimeLimit, limits);
}

std::optional<std::string> gog_bin(const GogLimits& limits) {
  if (const char* env = std::getenv("VELTO_GOG_BIN"); env && velto::is_valid_utf8(env) && *env && entry_exists(env)) {
    return std::string(env);
  }
  for (const char* fixed : {"/opt/homebrew/bin/gog", "/usr/local/bin/gog"}) {
    if (entry_exists(fixed)) return std::string(fixed);
  }
  if (auto home = velto::user_home_dir()) {
    for (const char* rel : {".bun/bin/gog", ".local/bin/gog"}) {
      if (auto p = *home / rel; entry_exists(p)) return p.string();
    }
  }
  return from_login_shell(limits);
}

velto::Result<velto::Json> run_gog_json(const std::vector<std::string>& args, const GogLimits& limits) {
  auto bin = gog_bin(limits);
  if (!bin) return fail(std::string(kGogNotFound));
  auto run = launch(*bin, args, limits.run_limit, limits);
  if (!run) return fail("Failed to launch gog: " + run.error());
  if (run->timed_out) {
    return fail(fmt::format("gog timed out after {}s",
                            std::chrono::duration_cast<std::chrono::seconds>(limits.run_limit).count()));
  }
  if (run->exit_code != 0) {
    std::string err = velto::is_valid_utf8(run->err) ? std::string(velto::trim(run->err)) : std::string();
    return fail(fmt::format("gog exited with {}: {}", exit_status_text(*run), err));
  }
  // Output still held open by a descendant counts as none.
  const std::string out = run->output_cut ? std::string() : std::move(run->out);
  if (!velto::is_valid_utf8(out)) return fail(std::string("gog produced invalid UTF-8: invalid utf-8 sequence"));
  auto value = velto::parse_json(out);
  if (!value) return fail("gog returned invalid JSON: " + value.error());
  return std::move(*value);
}

std::vector<GogAccount> read_gog_accounts(const velto::Json& answer) {
  std::vector<GogAccount> out;
  if (!answer.is_object()) return out;
  auto it = answer.find("accounts");
  if (it == answer.end() || !it->is_array()) return out;
  for (const auto& a : *it) {
    if (!a.is_object()) continue;
    auto email = a.find("email");
    if (email == a.end() || !email->is_string() || email->get_ref<const std::string&>().empty()) continue;
    GogAccount account{email->get<std::string>(), {}};
    if (auto s = a.find("services"); s != a.end() && s->is_array()) {
      for (const auto& svc : *s) {
        if (svc.is_string()) account.services.push_back(svc.get<std::string>());
      }
    }
    out.push_back(std::move(account));
  }
  return out;
}

velto::Result<std::vector<GogAccount>> gog_accounts() {
  auto answer = run_gog_json(gog_auth_list_args());
  if (!answer) return fail(answer.error());
  return read_gog_accounts(*answer);
}

std::vector<std::string> gog_auth_list_args() { return {"-j", "auth", "list"}; }

std::vector<std::string> gmail_search_args(const std::string& account, int days, int max) {
  return {"-a", account, "-j", "gmail", "search", fmt::format("newer_than:{}d", days), "--max", std::to_string(max)};
}

std::vector<std::string> gmail_thread_args(const std::string& account, const std::string& thread_id) {
  return {"-a", account, "-j", "gmail", "thread", "get", thread_id};
}

std::vector<std::string> gmail_message_args(const std::string& account, const std::string& message_id) {
  return {"-a", account, "-j", "gmail", "get", message_id, "--format", "full"};
}

std::vector<std::string> gmail_send_args(const std::string& account, const std::string& to, const std::string& subject,
                                         const std::string& body, const std::optional<std::string>& reply_to_message_id,
                                         const std::optional<std::string>& thread_id, bool draft) {
  std::vector<std::string> a{"-a", account, "-j", "gmail"};
  if (draft) {
    a.insert(a.end(), {"drafts", "create"});
  } else {
    a.push_back("send");
  }
  a.insert(a.end(), {"--to", to, "--subject", subject, "--body", body});
  if (reply_to_message_id) a.insert(a.end(), {"--reply-to-message-id", *reply_to_message_id});
  if (thread_id) a.insert(a.end(), {"--thread-id", *thread_id});
  return a;
}

std::vector<std::string> gog_auth_add_args(const std::string& address, const std::string& services) {
  return {"auth", "add", address, "--services", services};
}

}  // namespace connectors
