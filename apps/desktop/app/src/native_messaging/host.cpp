#include "native_messaging/host.h"

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "local_state/bridge_document.h"
#include "bridge_files/bridge_files.h"
#include "native_messaging/host_store.h"
#include "native_messaging/outbox.h"
#include "paths.h"
#include "velto/json_skim.h"
#include "velto/log.h"
#include "velto/wait.h"

namespace velto_app::native_messaging {

namespace {

using local_state::json_string;
using velto::Json;

constexpr const char* kTarget = "native_messaging";

// For the writes whose messages have no reply: the host's log keeps the cause.
void warn_if_failed(const velto::Status& written, std::string_view what) {
  if (!written) velto::log::warn(kTarget, "could not write {}: {}", what, written.error());
}

// A thread the host cannot do without: failing to start it stops the host.
template <class F>
std::jthread spawn_or_exit(F&& start) {
  try {
    return start();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::exit(101);
  }
}

struct Session {
  std::filesystem::path base;
  FrameWriter writer;
  HostOptions options;
  std::string profile;  // sanitised; empty until a message names one
  std::jthread relay;  // started by the first message that names a profile

  std::string profile_or_default() const { return profile.empty() ? "default" : profile; }
  void reply(const Json& value) const { (void)write_framed(writer, value); }
};

void handle_hello(Session& s, const Json& msg) {
  auto it = msg.find("protocol");
  if (it != msg.end() && it->is_number_integer()) {
    const bool non_negative = it->is_number_unsigned() || it->get<int64_t>() >= 0;
    if (non_negative && it->get<uint64_t>() != kHostProtocol) {
      bridge_files::append_activity(s.base, Json{{"action", "bridge:protocol_mismatch"},
                                                 {"extensionProtocol", *it},
                                                 {"hostProtocol", kHostProtocol},
                                                 {"ts", bridge_files::now_millis()}});
    }
  }
  s.reply(Json{{"hello", true}, {"hostVersion", kHostVersion}, {"protocol", kHostProtocol}, {"type", "ack"}});
}

// A delivery can be tens of megabytes: it is read from its text a conversation at a time,
// and the profile is stamped on the account records rather than on a copy of the document.
void handle_data(Session& s, std::string_view document_text) {
  const std::string profile = s.profile_or_default();
  auto document = local_state::stream_bridge_text(document_text);
  // The profile is the host's to state: it replaces whatever the document says.
  if (document) {
    for (auto& platform : document->records.platforms)
      for (auto& account : platform.accounts) account.chrome_profile_id = profile;
  }
  auto counts = ingest_delivery(document);
  if (!counts) {
    s.reply(Json{{"message", counts.error()}, {"type", "error"}});
    return;
  }
  warn_if_failed(bridge_files::touch_data_event(s.base), "the change marker");
  s.reply(Json{{"conversations", counts->conversations},
               {"messages", counts->messages},
               {"profile", profile},
               {"type", "ack"}});
}

void handle_pull_result(Session& s, const Json& msg) {
  bridge_files::append_activity(s.base, msg);
  if (auto id = json_string(msg, "requestId"))
    warn_if_failed(bridge_files::write_operation_result(s.base, *id, msg), "the operation result");
}

void handle_action_result(Session& s, const Json& msg) {
  bridge_files::append_activity(s.base, msg);
  auto action_id = json_string(msg, "actionId");
  if (!action_id) return;
  auto ok_it = msg.find("ok");
  const bool ok = ok_it != msg.end() && ok_it->is_boolean() && ok_it->get<bool>();
  std::optional<std::string> result = json_string(msg, "messageId");
  if (!result && ok) result = bridge_files::compact_text(msg);
  std::optional<std::string> error = json_string(msg, "error");
  auto status = record_action_result(*action_id, ok, result, error);
  if (!status) {
    bridge_files::append_activity(s.base, Json{{"action", "bridge:action_result_error"},
                                               {"actionId", *action_id},
                                               {"error", status.error()},
                                               {"ts", bridge_files::now_millis()},
                                               {"type", "activity"}});
    return;
  }
  s.reply(Json{{"actionId", *action_id}, {"status", *status}, {"type", "ack"}});
}

void handle_declare_request(Session& s, const Json& msg) {
  auto platform = json_string(msg, "platform");
  if (!platform) return;
  auto written =
      bridge_files::write_declare_request(s.base, *platform, json_string(msg, "label"), s.profile_or_default());
  if (!written) {
    s.reply(Json{{"message", "Could not write the declare request: " + written.error()}, {"type", "error"}});
    return;
  }
  s.reply(Json{{"declared", *platform}, {"type", "ack"}});
}

void handle_slack_workspaces(Session& s, const Json& msg) {
  if (s.profile.empty() || !msg.contains("workspaces")) return;
  warn_if_failed(bridge_files::set_presence_workspaces(s.base, s.profile, msg.at("workspaces")),
                 "the Slack workspaces");
  warn_if_failed(bridge_files::touch_data_event(s.base), "the change marker");
}

// A data message comes with its text, which handle_data reads; any other comes parsed whole.
void handle_message(Session& s, const Json& msg, std::string_view document_text) {
  if (msg.is_object()) {
    std::optional<std::string> name, id;
    if (auto p = msg.find("_profile"); p != msg.end() && p->is_object()) {
      name = json_string(*p, "name");
      id = json_string(*p, "id");
    }
    if (id) {
      const std::string profile = bridge_files::sanitize_profile(*id);
      if (profile == "local") {
        s.reply(Json{{"message", "The profile id \"local\" stands for this computer and cannot name a browser profile"},
                     {"type", "error"}});
        return;
      }
      s.profile = profile;
      // The message itself is still handled: its own reply follows this one.
      if (auto written = bridge_files::rewrite_presence(s.base, profile, name, json_string(msg, "version")); !written)
        s.reply(Json{{"message", "Could not write the presence record: " + written.error()}, {"type", "error"}});
      if (!s.relay.joinable())
        s.relay = spawn_or_exit([&] { return start_outbox_watcher(s.profile, s.writer, s.options.relay_settle); });
    }
  }
  auto type = json_string(msg, "type");
  if (!type) return;
  if (*type == "ping") s.reply(Json{{"type", "pong"}});
  else if (*type == "hello") handle_hello(s, msg);
  else if (*type == "data") handle_data(s, document_text);
  else if (*type == "trace") bridge_files::append_trace(s.base, msg);
  else if (*type == "activity") bridge_files::append_activity(s.base, msg);
  else if (*type == "pull_result") handle_pull_result(s, msg);
  else if (*type == "send_result" || *type == "action_result") handle_action_result(s, msg);
  else if (*type == "declare_request") handle_declare_request(s, msg);
  else if (*type == "slack_workspaces") handle_slack_workspaces(s, msg);
}

// A data message's text stays for handle_data, with every member but "platforms" parsed
// for the message's own fields; any other message is parsed whole and its text freed.
void handle_frame(Session& s, std::string text) {
  const auto members = velto::json_members(velto::json_value_range(text));
  std::optional<Json> type;
  for (const auto& m : members) {
    if (m.key == "type") type = velto::parse_json(m.value).value_or(Json());
  }
  if (type && *type == "data") {
    Json head = Json::object();
    for (const auto& m : members) {
      if (m.key == "platforms") continue;
      if (auto value = velto::parse_json(m.value)) head[m.key] = std::move(*value);
    }
    handle_message(s, head, text);
    return;
  }
  auto msg = velto::parse_json(text);
  std::string().swap(text);
  if (msg) handle_message(s, *msg, {});
}

}  // namespace

std::jthread start_keepalive(FrameWriter writer, std::chrono::milliseconds interval) {
  return std::jthread([writer = std::move(writer), interval](std::stop_token stop) {
    while (velto::wait_or_stop(stop, interval)) {
      if (!write_framed(writer, Json{{"type", "keepalive"}})) return;
    }
  });
}

void run_host_on(int in_fd, int out_fd, const HostOptions& options) {
  // A closed port must fail our writes, not kill the process.
  ::signal(SIGPIPE, SIG_IGN);
  Session s{velto_home(), FrameWriter(out_fd), options, {}, {}};
  std::jthread keepalive = spawn_or_exit([&] { return start_keepalive(s.writer, options.keepalive_interval); });
  while (auto body = read_frame(in_fd)) {
    // Checked whole first, so a frame that is not JSON is dropped before any of it is handled.
    if (auto checked = velto::check_json(*body); !checked) {
      // Dropped, as the protocol has no reply for it; the log lets a broken extension be found.
      velto::log::warn(kTarget, "dropped a frame of {} bytes that is not JSON: {}", body->size(),
                       checked.error());
      continue;
    }
    handle_frame(s, std::move(*body));
  }
  keepalive.request_stop();
  s.relay.request_stop();
}

void run_host() {
  // Before SQLite starts: its allocation statistics, which nothing here reads, take a global
  // lock on every allocation, and a delivery allocates for every row it writes.
  (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  run_host_on(STDIN_FILENO, STDOUT_FILENO);
}

}  // namespace velto_app::native_messaging
