/*
 * Starts a WhatsApp sidecar process, keeps the conversations it reports in memory, and
 * periodically writes them to the local database. Output lines go through handle_output_line,
 * which either hands an answer to its waiter or turns an unrequested frame into a UI event or a
 * change to the shared Store. A detached thread takes a whole-store document when the dirty flag
 * is set and passes it to ingest_snapshot. Requests go the other way, through the line program's
 * exchange. The output callback and the snapshot thread share the Store, so both hold its mutex
 * while they touch it.
 */
#include "connectors/whatsapp.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bridge_files/bridge_files.h"
#include "local_state/bridge_document.h"
#include "local_state/ingest.h"
#include "local_state/open.h"
#include "local_state/repairs.h"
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
// The name serves two purposes: here it names the folder searched for the program, while spawn
// gives the child a variable of the same name holding the data folder.
constexpr const char* kProgramFolderVariable = "VELTO_WA_DIR";
constexpr line_program::Names kNames{.program = "whatsapp sidecar", .written = "whatsapp sidecar"};

// The error_code overload doesn't throw, so a path that cannot be examined, for example for lack
// of permission, counts as absent and the search moves on.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The type check comes before get_ref, which throws on a value of another type. A numeric id 5
// therefore doesn't match the key "5".
bool has_text_id(const Json& message, const std::string& key) {
  const Json* id = json_member(message, "id");
  return id && id->is_string() && id->get_ref<const std::string&>() == key;
}

// Every period: when the store changed, one document of all of it. A failed ingest marks the
// store changed again, so the next period brings it once more.
void take_snapshots(velto_app::AppHandle& app, std::shared_ptr<line_program::Shared> shared,
                    std::shared_ptr<Store> store) {
  // The stop check follows the wait, so a stop that comes during the wait ends the loop without
  // another snapshot.
  for (;;) {
    shared->wait_stopped(kSnapshotPeriod);
    if (!shared->running.load()) return;
    Json document;
    {
      velto::MutexLock lock(store->mutex);
      if (!store->dirty) {
        // A diagnostic of each quiet period; it also tells a test that a period has passed.
        velto::log::debug(kLog, "WhatsApp snapshot: nothing changed");
        continue;
      }
      // The flag is cleared under the same lock that covers building the document. A line arriving
      // during the ingest sets it again, and that change goes into the next period's document. The
      // ingest itself runs unlocked, so output handling doesn't wait for the database.
      store->dirty = false;
      document = build_payload_json(*store);
    }
    if (!ingest_snapshot(app, document)) {
      velto::MutexLock lock(store->mutex);
      store->dirty = true;
    }
  }
}

}  // namespace

std::string bare_number(std::string_view id) {
  id = id.substr(0, id.find('@'));
  return std::string(id.substr(0, id.find(':')));
}

// Takes no lock itself: both callers in handle_output_line hold the store's mutex. A line without
// a non-empty text conversationId changes nothing and leaves dirty as it was.
void upsert_conversation(std::map<std::string, Json>& conversations, bool& dirty, const Json& line) {
  const Json* cid = json_member(line, "conversationId");
  if (!cid || !cid->is_string() || cid->get_ref<const std::string&>().empty()) return;

  // These pointers refer into line, which must stay unchanged until the merge is done. A non-empty
  // messages array takes precedence; lastMessage is merged as a message only when there is no such
  // array.
  std::vector<const Json*> incoming;
  if (const Json* ms = json_member(line, "messages"); ms && ms->is_array() && !ms->empty()) {
    for (const auto& m : *ms) incoming.push_back(&m);
  } else if (const Json* last = json_member(line, "lastMessage"); last && !last->is_null()) {
    incoming.push_back(last);
  }

  auto [it, created] = conversations.try_emplace(cid->get<std::string>(),
                                                 Json{{"platform", "whatsapp"}, {"messages", Json::array()}});
  Json& conv = it->second;
  // Fields in the line overwrite the stored ones, and fields it lacks stay. messages is left out
  // because copying it would replace the collected history with just this line's batch.
  for (auto it = line.begin(); it != line.end(); ++it)
    if (it.key() != "messages") conv[it.key()] = it.value();

  Json& stored = conv["messages"];
  for (const Json* m : incoming) {
    const Json* id = json_member(*m, "id");
    const std::string key = id && id->is_string() ? id->get<std::string>() : std::string();
    // A message whose id is already stored is replaced in place, so repeats and edits keep their
    // position. One without a text id gets an empty key, which matches only a stored id that is
    // itself empty text; otherwise it is appended.
    auto same = std::find_if(stored.begin(), stored.end(), [&](const Json& s) { return has_text_id(s, key); });
    if (same != stored.end()) *same = *m;
    else stored.push_back(*m);
  }
  // Drops from the front, so the entries stored earliest go first, whatever their timestamps. With
  // three more than kMessagesKept, the first three are erased.
  if (stored.size() > kMessagesKept) stored.erase(stored.begin(), stored.begin() + (stored.size() - kMessagesKept));

  if (!incoming.empty()) {
    const Json& last = *incoming.back();
    conv["lastMessage"] = last;
    if (const Json* ts = json_member(last, "timestamp"); ts && ts->is_string()) {
      const Json* known = json_member(conv, "lastActivityAt");
      // Compares text, which follows time order only while timestamps share one format and zone: a
      // stored "2024-05-02T09:00:00Z" stays when "2024-05-01T10:00:00Z" arrives. The known value
      // is read after the line's own fields were copied, so a lastActivityAt in the line is what
      // gets compared.
      if (!(known && known->is_string() && known->get_ref<const std::string&>() >= ts->get_ref<const std::string&>()))
        conv["lastActivityAt"] = *ts;
    }
  }
  dirty = true;
}

// The caller must hold the store's mutex, as take_snapshots does. Conversations are copied, so the
// document stays valid after the lock is released. They come out in order of conversationId, the
// map's key.
Json build_payload_json(const Store& store) {
  Json conversations = Json::array();
  for (const auto& [id, conv] : store.conversations) conversations.push_back(conv);
  Json accounts = Json::array();
  // The accounts list stays empty until a ready frame has supplied the number; the conversations
  // are included either way.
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

// Returns a failure if the database can't be opened or the ingest fails, and the snapshot thread
// then marks the store dirty again. The event and the touched data file come only after a
// successful ingest, so a listener that rereads the database finds the new rows.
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
  local_state::assign_local_conversations(*db, "whatsapp");
  velto::log::info(kLog, "[whatsapp] ingested snapshot: {} conversations, {} messages", conversations,
                   counts->messages);
  app.emit("conversations-updated", Json(""));
  (void)bridge_files::touch_data_event(velto_app::velto_home());
  return {};
}

// The first existing path wins: the named folder, the executable's folder, base/bin, then the
// scripts run by node. A named folder without the program doesn't end the search; it is added to
// the tried list with the variable's name beside it.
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
  // Three levels up from the development folder: "/src/apps/desktop/app" leads to
  // "/src/packages/whatsapp/dist/serve.js". An empty development folder leaves this candidate out.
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
  // If the link can't be read, dir stays empty and find_program skips the executable's folder
  // instead of failing.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  std::optional<fs::path> dir;
  if (!ec && !self.empty()) dir = self.parent_path();
  std::optional<fs::path> program_dir;
  if (const char* named = std::getenv(kProgramFolderVariable); named && *named)
    program_dir = fs::path(named);
  return find_program(program_dir, dir, velto_app::velto_home(), VELTO_WHATSAPP_DEVELOPMENT_DIR);
}

// Answers are tested first, so a line recognised as one is never also treated as a frame. Blank
// lines, unparsable text and unknown types are dropped silently.
void handle_output_line(velto_app::AppHandle& app, line_program::Waiters& waiters, Store& store, std::string_view raw) {
  const std::string_view text = velto::trim(raw);
  if (text.empty()) return;
  auto parsed = velto::parse_json(text);
  if (!parsed) return;
  const Json& line = *parsed;
  if (auto response = line_program::answer_of(line, "whatsapp sidecar error")) {
    waiters.deliver(response->first, std::move(response->second));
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
        velto::MutexLock lock(store.mutex);
        store.self_id = std::move(number);
        // Marks the store changed so that the account reaches the database even if no conversation
        // has arrived.
        store.dirty = true;
      }
    }
    app.emit("whatsapp-status", line);
  } else if (t == "message" && data) {
    velto::log::info(kLog, "[whatsapp] message frame received");
    const Json* cid = json_member(*data, "conversationId");
    // Wraps the single message as a one-message conversation, so both frame types share one merge.
    // A missing conversationId becomes null, which upsert_conversation rejects.
    Json conversation{{"conversationId", cid ? *cid : Json(nullptr)}, {"messages", Json::array({*data})}};
    velto::MutexLock lock(store.mutex);
    upsert_conversation(store.conversations, store.dirty, conversation);
  } else if (t == "conversation" && data) {
    velto::log::info(kLog, "[whatsapp] conversation frame received");
    velto::MutexLock lock(store.mutex);
    upsert_conversation(store.conversations, store.dirty, *data);
  }
}

// The app handle is captured by reference in the output callback and in the snapshot thread, so it
// must outlive both.
Result<std::shared_ptr<WhatsAppClient>> WhatsAppClient::spawn(velto_app::AppHandle& app, size_t max_line) {
  auto program = sidecar_program();
  if (!program) return fail(std::move(program.error()));
  // The sidecar's own data folder; the sidecar creates it.
  const fs::path data_dir = velto_app::velto_home() / "whatsapp";
  // A link there would hand the sidecar someone else's folder; a missing one it makes.
  if (auto real = velto::open_folder(data_dir, false); !real && real.error().kind != velto::FolderRefusal::missing)
    return fail(fmt::format("Failed to spawn whatsapp sidecar: {}", real.error().text));
  auto store = std::make_shared<Store>();
  line_program::Spec spec{
      .program = program->program,
      .args = program->args,
      .env = {{"VELTO_WA_DIR", data_dir.string()}},
      .max_line = max_line,
      .log_target = std::string(kLog),
      .who = "[whatsapp]",
      .exited = std::string(kExited),
      .on_output = [&app, store](line_program::Waiters& waiters,
                                 std::string_view line) { handle_output_line(app, waiters, *store, line); },
      .on_error =
          [](std::string_view line) {
            if (!velto::trim(line).empty()) velto::log::debug(kLog, "[whatsapp] {}", velto::lossy_utf8(line));
          },
  };
  auto started = line_program::LineProgram::start(std::move(spec));
  if (!started && started.error().no_output) return fail(std::string("whatsapp sidecar stdout unavailable"));
  if (!started) return fail(fmt::format("Failed to spawn whatsapp sidecar ({}). Is `node` on PATH?", started.error().cause));
  std::shared_ptr<WhatsAppClient> client(new WhatsAppClient());
  client->program_ = std::move(*started);
  // The detached thread holds its own shared pointers to the store and the running state, so these
  // stay valid even if the client is destroyed first.
  line_program::detach_thread(take_snapshots, std::ref(app), client->program_->shared(), store);
  return client;
}

// Folds a missing answer into an ordinary failure; send is the call that keeps the two apart.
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
  auto done = program_->exchange(Json{{"action", action}, {"payload", payload}}, timeout);
  // Read before done is moved from on the next line.
  const bool unanswered = done.unanswered();
  return {line_program::answer_or_failure(std::move(done), kNames, timeout), unanswered};
}

void WhatsAppClient::kill() {
  program_->stop();
  program_->kill_and_wait();
}

void WhatsAppClient::end() { program_->end(); }

}  // namespace connectors::whatsapp
