// The WhatsApp sidecar `velto-whatsapp`: one resident child per client, spoken to as a line
// program. Three threads per child: the output reader (answers to their waiters, status
// events to the page, conversations into the in-memory Store), the error logger, and the
// snapshot thread that ingests the Store into the local store when it changed. `request`
// may be called from any thread, several at once; the Store is shared under its own mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/line_program.h"
#include "core/app_state.h"
#include "velto/error.h"
#include "velto/json.h"
#include "velto/resident_process.h"
#include "velto/result.h"
#include "velto/thread_annotations.h"

namespace connectors::whatsapp {

namespace fs = std::filesystem;

inline constexpr std::chrono::seconds kSendTimeout{60};
inline constexpr std::chrono::seconds kLogoutTimeout{12};
inline constexpr std::chrono::seconds kFetchHistoryTimeout{30};
inline constexpr std::chrono::milliseconds kSnapshotPeriod{1200};
inline constexpr size_t kMessagesKept = 50;

// The conversations the sidecar reported since it started; never written to disk itself.
struct Store {
  velto::Mutex mutex;
  std::optional<std::string> self_id VELTO_GUARDED_BY(mutex);
  std::map<std::string, velto::Json> conversations VELTO_GUARDED_BY(mutex);
  bool dirty VELTO_GUARDED_BY(mutex) = false;
};

// The part of an id before its first "@", and of that the part before its first ":".
std::string bare_number(std::string_view id);

// Merges one conversation line ({"conversationId", "messages" or "lastMessage", other keys
// copied}) into the conversations; sets dirty on every change. A line without a non-empty
// text "conversationId" changes nothing.
void upsert_conversation(std::map<std::string, velto::Json>& conversations, bool& dirty, const velto::Json& line);

// The bridge document of the whole store; the caller holds the store's lock.
velto::Json build_payload_json(const Store& store) VELTO_REQUIRES(store.mutex);

// Ingests the document through a store connection of its own, then emits
// "conversations-updated" (empty text) and rewrites events/data-changed. A failure is
// logged ("[whatsapp] ingest failed: …") and returned, and nothing follows it.
velto::Status ingest_snapshot(velto_app::AppHandle& app, const velto::Json& document);

// How the program is started: directly, or as `node` with the script.
struct Program {
  std::string program;
  std::vector<std::string> args;
};
// The first that exists: velto-whatsapp in the folder VELTO_WA_DIR names (when set), beside
// the executable (skipped when unknown), then in base/bin; then the script under the
// development folder (skipped when empty), then base/bin/whatsapp/serve.js run by node.
// None: an error that lists every place tried, in that order.
velto::Result<Program> find_program(const std::optional<fs::path>& program_dir, const std::optional<fs::path>& executable_dir,
                                    const fs::path& base, const fs::path& development);
// find_program with $VELTO_WA_DIR, the running executable's folder, the base directory and
// the development folder the build was configured with.
velto::Result<Program> sidecar_program();

// One line of the sidecar's output, as the output reader handles it.
void handle_output_line(velto_app::AppHandle& app, line_program::Waiters& waiters, Store& store, std::string_view raw);

class WhatsAppClient : public velto_app::WhatsAppClient {
 public:
  // Finds and starts the sidecar with VELTO_WA_DIR = base/whatsapp, and its three threads;
  // a line of its output longer than `max_line` bytes is dropped.
  static velto::Result<std::shared_ptr<WhatsAppClient>> spawn(velto_app::AppHandle& app,
                                                              size_t max_line = velto::LineReader::kMaxLine);

  // Sends one request and waits for its reply, at most the time-out. A time-out leaves the
  // client alive; a failed write or a lost reply ends it.
  velto::Result<velto::Json> request(std::string_view action, const velto::Json& payload,
                                     std::chrono::milliseconds timeout);
  // The request "send": a failure after its line was written (time-out, the sidecar gone)
  // is an unknown outcome (velto::ErrorKind::OutcomeUnknown) with the text of that failure.
  velto::KindResult<velto::Json> send(const velto::Json& payload, std::chrono::milliseconds timeout);
  // SIGKILL to the group, then waits (boundedly) for the child; the client stops counting
  // as alive.
  void kill() override;
  // The client stops counting as alive; the group gets SIGTERM, then SIGKILL; returns once
  // the child has been reaped.
  void end();
  bool alive() const { return program_->running(); }
  pid_t pid() const { return program_->pid(); }

 private:
  WhatsAppClient() = default;
  struct Exchange {
    velto::Result<velto::Json> reply;
    // The line was written and no answer came: timed out, or the sidecar went.
    bool unanswered = false;
  };
  Exchange exchange(std::string_view action, const velto::Json& payload, std::chrono::milliseconds timeout);

  std::unique_ptr<line_program::LineProgram> program_;
};

}  // namespace connectors::whatsapp
