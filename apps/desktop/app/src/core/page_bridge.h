// The page's bridge without the toolkit: which addresses are the application's own page,
// how a page message becomes a command invocation or an address to open, and the small
// pool of workers that answers commands off the window's thread. The readers are pure
// functions; BridgeWorkers is thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/app_context.h"
#include "core/dispatch.h"
#include "velto/result.h"

namespace velto_app::page_bridge {

// The page's own scheme; the bridge answers only pages under kPagePrefix.
inline constexpr std::string_view kScheme = "velto-app";
inline constexpr std::string_view kPagePrefix = "velto-app://localhost/";

// True for the application's own page (an empty address, a page not yet loaded, is not).
bool is_own_page(std::string_view uri);
// The address the window loads: the window's content under the page prefix.
std::string page_uri(const WindowConfig& window);

// A "veltoInvoke" message, {name, args}, from the page at uri: the invocation, or the
// error text to answer at once. message_json is the message as JSON text, empty when the
// message is not an object.
velto::Result<Invocation> read_invocation(std::string_view uri, std::string_view message_json);

// A "veltoInvoke" message as the page sends it: the invocation, and whether the page asked
// for a text answer that is itself JSON text to arrive as that JSON ({"json": true}).
struct PageCall {
  Invocation invocation;
  bool json_text = false;
};
velto::Result<PageCall> read_page_call(std::string_view uri, std::string_view message_json);

// A "veltoOpen" message, {url}: the address the scope allows, or the error text.
velto::Result<std::string> read_open_request(std::string_view uri, std::string_view message_json,
                                             std::span<const std::string> scope);
// "Could not open URL: cause": the desktop's handler failed on an admitted address.
std::string open_failed_text(std::string_view url, std::string_view cause);

// Runs the invocation and gives the envelope the page receives ({"ok": …} or {"error": …}).
// The page's bridge and the command harness both answer through it. A large answer (the
// conversation snapshot) is wrapped in the buffer it was written into, never copied.
std::string answer_envelope(const Dispatcher& dispatcher, const Invocation& invocation, AppHandle& app);

// What the page's bridge posts back for a call. Without json_text, the envelope. With it, a
// text answer goes as kJsonTextMark followed by the text as the command gave it, never
// escaped, for the page to parse once (the snapshot, 6 MB at 5,000 conversations, would
// otherwise be decoded as a JSON string and then parsed again). The text is never spliced
// into the envelope, so whatever it holds cannot alter it; any other answer, and a text
// holding NUL, is the envelope.
inline constexpr std::string_view kJsonTextMark = "json:";
std::string page_answer(const Dispatcher& dispatcher, const PageCall& call, AppHandle& app);

// A fixed set of worker threads taking tasks in order of arrival. Stopping refuses new
// tasks, drops the ones not yet started, and joins once the running ones return; a task's
// stop token tells it that the pool is stopping.
class BridgeWorkers {
 public:
  using Task = std::move_only_function<void(std::stop_token)>;

  explicit BridgeWorkers(std::size_t count);
  ~BridgeWorkers() { stop(); }
  BridgeWorkers(const BridgeWorkers&) = delete;
  BridgeWorkers& operator=(const BridgeWorkers&) = delete;

  // False once stopping: the task is not taken (and is destroyed on the caller's thread).
  bool post(Task task);
  // Asks every worker to stop; returns at once. Must not be called from a worker's task
  // when followed by join().
  void request_stop();
  // request_stop, then waits for the workers. Idempotent.
  void stop();

 private:
  void work(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::jthread> workers_;
};

}  // namespace velto_app::page_bridge
