#include "connectors/whatsapp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bridge_files/bridge_files.h"
#include "connectors/sidecar.h"
#include "local_state/bridge_document.h"
#include "local_state/ingest.h"
#include "local_state/open.h"
#include "paths.h"
#include "velto/folder.h"
#include "velto/log.h"
#include "velto/outcome.h"
#include "velto/text.h"

#ifndef VELTO_WHATSAPP_DEVELOPMENT_DIR
#define VELTO_WHATSAPP_DEVELOPMENT_DIR ""
#endif

namespace connectors::whatsapp {

using velto::fail;
using velto::Json;
using velto::Result;
using local_state::json_member;

namespace {

constexpr std::string_view kLog = "app_lib::whatsapp";
constexpr std::string_view kProgramName = "velto-whatsapp";
// What a waiter hears when the sidecar's output ended before its answer.
constexpr std::string_view kExited = "whatsapp sidecar exited";
constexpr const char* kProgramFolderVariable = "VELTO_WA_DIR";

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool has_text_id(const Json& message, const std::string& key) {
  const Json* id = json_member(message, "id");
  return id && id->is_string() && id->get_ref<const std::string&>() == key;
}

// A line over the cap or not UTF-8 is dropped and logged; reading goes on.
void read_output(velto_app::AppHandle& app, std::shared_ptr<Shared> shared, std::shared_ptr<Store> store,
                 std::shared_ptr<velto::ResidentProcess> process, std::unique_ptr<velto::LineReader> out) {
  for (;;) {
    auto line = out->next_text(kLog, "[whatsapp]");
    if (!line || !*line) break;
    handle_output_line(app, *shared, *store, **line);
  }
  out.reset();
  shared->stop();
  shared->waiters.fail_all(kExited);
  process->try_reap();
}

void log_errors(std::unique_ptr<velto::LineReader> err) {
  for (;;) {
    auto line = err->next();
    if (!line || !*line) return;
    if (!velto::trim(**line).empty()) velto::log::debug(kLog, "[whatsapp] {}", velto::lossy_utf8(**line));
  }
}

// Every period: when the store changed, one document of all of it. A failed ingest marks the
// store changed again, so the next period brings it once more.
void take_snapshots(velto_app::AppHandle& app, std::shared_ptr<Shared> shared, std::shared_ptr<Store> store) {
  for (;;) {
    {
      std::unique_lock lock(shared->wake_mutex);
      shared->wake.wait_for(lock, kSnapshotPeriod, [&] { return !shared->alive.load(); });
    }
    if (!shared->alive.load()) return;
    Json document;
    {
      std::lock_guard lock(store->mutex);
      if (!store->dirty) {
        // A diagnostic of each quiet period; it also tells a test that a period has passed.
        velto::log::debug(kLog, "WhatsApp snapshot: nothing changed");
        continue;
      }
      store->dirty = false;
      document = build_payload_json(*store);
    }
    if (!ingest_snapshot(app, document)) {
      std::lock_guard lock(store->mutex);
      store->dirty = true;
    }
  }
}

[[noreturn]] void no_thread() {
  std::fprintf(stderr, "failed to spawn thread\n");
  std::abort();
}

}  // namespace

void Shared::stop() {
  {
    std::lock_guard lock(wake_mutex);
    alive.store(false);
  }
  wake.notify_all();
}

std::string bare_number(std::string_view id) {
  id = id.substr(0, id.find('@'));
  return std::string(id.substr(0, id.find(':')));
}

void upsert_conversation(std::map<std::string, Json>& conversations, bool& dirty, const Json& line) {
  const Json* cid = json_member(line, "conversationId");
  if (!cid || !cid->is_string() || cid->get_ref<const std::string&>().empty()) return;

  std::vector<const Json*> incoming;
  if (const Json* ms = json_member(line, "messages"); ms && ms->is_array() && !ms->empty()) {
    for (const auto& m : *ms) incoming.push_back(&m);
  } else if (const Json* last = json_member(line, "lastMessage"); last && !last->is_null()) {
    incoming.push_back(last);
  }

  auto [it, created] = conversations.try_emplace(cid->get<std::string>(),
                                                 Json{{"platform", "whatsapp"}, {"messages", Json::array()}});
  Json& conv = it->second;
  for (auto it = line.begin(); it != line.end(); ++it)
    if (it.key() != "messages") conv[it.key()] = it.value();

  Json& stored = conv["messages"];
  for (const Json* m : incoming) {
    const Json* id = json_member(*m, "id");
    const std::string key = id && id->is_string() ? id->get<std::string>() : std::string();
    auto same = std::find_if(stored.begin(), stored.end(), [&](const Json& s) { return has_text_id(s, key); });
    if (same != stored.end()) *same = *m;
    else stored.push_back(*m);
  }
  if (stored.size() > kMessagesKept) stored.erase(stored.begin(), stored.begin() + (stored.size() - kMessagesKept));

  if (!incoming.empty()) {
    const Json& last = *incoming.back();
    conv["lastMessage"] = last;
    if (const Json* ts = json_member(last, "timestamp"); ts && ts->is_string()) {
      const Json* known = json_member(conv, "lastActivityAt");
      if (!(known && known->is_string() && known->get_ref<const std::string&>() >= ts->get_ref<const std::string&>()))
        conv["lastActivityAt"] = *ts;
    }
  }
  dirty = true;
}

Json build_payload_json(const Store& store) {
  Json conversations = Json::array();
  for (const auto& [id, conv] : store.conversations) conversations.push_back(conv);
  Json accounts = Json::array();
  if (store.self_id) {
    accounts.push_back({{"displayName", "WhatsApp"},
                        {"enabled", true},
                        {"id", "whatsapp:" + *store.self_id},
                        {"platform", "whatsapp"},
                        {"platformUserId", *store.self_id}});
  }
  return Json{{"_profile", {{"id", "whatsapp"}, {"name", "whatsapp"}}},
              {"platform", "whatsapp"},
              {"platforms",
               {{"whatsapp",
                 {{"accounts", std::move(accounts)},
                  {"conversations", std::move(conversations)},
                  {"lastFetched", bridge_files::now_timestamp()}}}}},
              {"type", "data"}};
}

velto::Status ingest_snapshot(velto_app::AppHandle& app, const Json& document) {
  const Json* platforms = json_member(document, "platforms");
  const Json* entry = platforms ? json_member(*platforms, "whatsapp") : nullptr;
  const Json* convs = entry ? json_member(*entry, "conversations") : nullptr;
  const size_t conversations = convs && convs->is_array() ? convs->size() : 0;
  auto db = local_state::init();
  if (!db) {
    velto::log::warn(kLog, "[whatsapp] ingest failed: {}", db.error());
    return fail(db.error());
  }
  auto counts = local_state::ingest_velto_json(*db, document);
  if (!counts) {
    velto::log::warn(kLog, "[whatsapp] ingest failed: {}", counts.error());
    return fail(counts.error());
  }
  velto::log::info(kLog, "[whatsapp] ingested snapshot: {} conversations, {} messages", conversations,
                   counts->messages);
  app.emit("conversations-updated", Json(""));
  (void)bridge_files::touch_data_event(velto_app::velto_home());
  return {};
}

Result<Program> find_program(const std::optional<fs::path>& program_dir, const std::optional<fs::path>& executable_dir,
                             const fs::path& base, const fs::path& development) {
  // Every place tried, so that the error can tell the user where to put the program.
  std::vector<std::string> tried;
  std::vector<std::pair<fs::path, std::string>> programs;  // with what named the folder
  if (program_dir) programs.emplace_back(*program_dir / kProgramName, fmt::format(" (${})", kProgramFolderVariable));
  else tried.push_back(fmt::format("${} (not set)", kProgramFolderVariable));
  if (executable_dir) programs.emplace_back(*executable_dir / kProgramName, "");
  programs.emplace_back(base / "bin" / kProgramName, "");
  for (const auto& [p, named] : programs) {
    if (path_exists(p)) return Program{p.string(), {}};
    tried.push_back(velto::lossy_utf8(p.string()) + named);
  }
  std::vector<fs::path> scripts;
  if (!development.empty()) scripts.push_back(development / "../../../packages/whatsapp/dist/serve.js");
  scripts.push_back(base / "bin" / "whatsapp" / "serve.js");
  for (const auto& script : scripts) {
    if (path_exists(script)) return Program{"node", {velto::lossy_utf8(script.string())}};
    tried.push_back(fmt::format("{} (run by node)", velto::lossy_utf8(script.lexically_normal().string())));
  }
  return fail(fmt::format("WhatsApp sidecar {} not found. Looked for it at: {}", kProgramName, fmt::join(tried, ", ")));
}

Result<Program> sidecar_program() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  std::optional<fs::path> dir;
  if (!ec && !self.empty()) dir = self.parent_path();
  std::optional<fs::path> program_dir;
  if (const char* named = std::getenv(kProgramFolderVariable); named && *named)
    program_dir = fs::path(named);
  return find_program(program_dir, dir, velto_app::velto_home(), VELTO_WHATSAPP_DEVELOPMENT_DIR);
}

void handle_output_line(velto_app::AppHandle& app, Shared& shared, Store& store, std::string_view raw) {
  const std::string_view text = velto::trim(raw);
  if (text.empty()) return;
  auto parsed = velto::parse_json(text);
  if (!parsed) return;
  const Json& line = *parsed;
  if (auto response = sidecar::answer_of(line, "whatsapp sidecar error")) {
    shared.waiters.deliver(response->first, std::move(response->second));
    return;
  }
  const Json* type = json_member(line, "type");
  if (!type || !type->is_string()) return;
  const std::string& t = type->get_ref<const std::string&>();
  const Json* data = json_member(line, "data");
  if (t == "qr" || t == "connection" || t == "relink_required") {
    app.emit("whatsapp-status", line);
  } else if (t == "ready") {
    if (const Json* self = data ? json_member(*data, "selfId") : nullptr; self && self->is_string()) {
      if (std::string number = bare_number(self->get_ref<const std::string&>()); !number.empty()) {
        std::lock_guard lock(store.mutex);
        store.self_id = std::move(number);
        store.dirty = true;
      }
    }
    app.emit("whatsapp-status", line);
  } else if (t == "message" && data) {
    velto::log::info(kLog, "[whatsapp] message frame received");
    const Json* cid = json_member(*data, "conversationId");
    Json conversation{{"conversationId", cid ? *cid : Json(nullptr)}, {"messages", Json::array({*data})}};
    std::lock_guard lock(store.mutex);
    upsert_conversation(store.conversations, store.dirty, conversation);
  } else if (t == "conversation" && data) {
    velto::log::info(kLog, "[whatsapp] conversation frame received");
    std::lock_guard lock(store.mutex);
    upsert_conversation(store.conversations, store.dirty, *data);
  }
}

Result<std::shared_ptr<WhatsAppClient>> WhatsAppClient::spawn(velto_app::AppHandle& app, size_t max_line) {
  auto program = sidecar_program();
  if (!program) return fail(std::move(program.error()));
  // The sidecar's own data folder; the sidecar creates it.
  const fs::path data_dir = velto_app::velto_home() / "whatsapp";
  // A link there would hand the sidecar someone else's folder; a missing one it makes.
  if (auto real = velto::open_folder(data_dir, false); !real && real.error().kind != velto::FolderRefusal::missing)
    return fail(fmt::format("Failed to spawn whatsapp sidecar: {}", real.error().text));
  auto started = velto::ResidentProcess::start(program->program, program->args, {{"VELTO_WA_DIR", data_dir.string()}},
                                               max_line);
  if (!started) return fail(fmt::format("Failed to spawn whatsapp sidecar ({}). Is `node` on PATH?", started.error()));
  std::shared_ptr<velto::ResidentProcess> process = std::move(*started);
  auto out = process->take_output();
  if (!out) return fail(std::string("whatsapp sidecar stdout unavailable"));
  auto err = process->take_errors();

  std::shared_ptr<WhatsAppClient> client(new WhatsAppClient());
  client->shared_ = std::make_shared<Shared>();
  client->process_ = process;
  auto store = std::make_shared<Store>();
  try {
    // Detached: each ends by itself with the sidecar's output or the client's end.
    if (err) std::thread(log_errors, std::move(err)).detach();
    std::thread(take_snapshots, std::ref(app), client->shared_, store).detach();
    std::thread(read_output, std::ref(app), client->shared_, store, process, std::move(out)).detach();
  } catch (const std::system_error&) {
    no_thread();
  }
  return client;
}

Result<Json> WhatsAppClient::request(std::string_view action, const Json& payload, std::chrono::milliseconds timeout) {
  return exchange(action, payload, timeout).reply;
}

velto::KindResult<Json> WhatsAppClient::send(const Json& payload, std::chrono::milliseconds timeout) {
  auto done = exchange("send", payload, timeout);
  // Without an answer to a written line the sidecar may have sent it: say so rather than
  // invite a resend. An answer that refuses is the sidecar's own word.
  if (!done.reply && done.unanswered) return velto::fail_outcome_unknown(done.reply.error());
  if (!done.reply) return fail(std::move(done.reply.error()));
  return std::move(*done.reply);
}

WhatsAppClient::Exchange WhatsAppClient::exchange(std::string_view action, const Json& payload,
                                                  std::chrono::milliseconds timeout) {
  if (!alive()) return {fail(std::string("whatsapp sidecar is not running"))};
  const uint64_t id = next_id_.fetch_add(1);
  auto reply = shared_->waiters.expect(id);
  std::string text;
  try {
    text = Json{{"action", action}, {"id", id}, {"payload", payload}}.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& e) {
    shared_->waiters.forget(id);
    return {fail(fmt::format("Failed to serialize request: {}", e.what()))};
  }
  if (auto written = process_->write_line(text); !written) {
    shared_->waiters.forget(id);
    shared_->stop();
    return {fail(fmt::format("Failed to write to whatsapp sidecar: {}", written.error()))};
  }
  if (reply.wait_for(timeout) != std::future_status::ready) {
    shared_->waiters.forget(id);
    return {fail(fmt::format("whatsapp sidecar timed out after {}s",
                             std::chrono::duration_cast<std::chrono::seconds>(timeout).count())),
            true};
  }
  try {
    velto::KindResult<Json> got = reply.get();
    if (got) return {std::move(*got), false};
    const bool lost = got.error().kind == velto::ErrorKind::Exited;
    return {fail(std::move(got.error().message)), lost};
  } catch (const std::future_error&) {
    shared_->waiters.forget(id);
    shared_->stop();
    return {fail(std::string("whatsapp sidecar disconnected")), true};
  }
}

void WhatsAppClient::kill() {
  shared_->stop();
  process_->kill_and_wait();
}

void WhatsAppClient::end() {
  shared_->stop();
  process_->terminate();
}

}  // namespace connectors::whatsapp
