#include "window/desktop.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "commands/inbox.h"
#include "core/app_context.h"
#include "core/assets.h"
#include "shell/command_table.h"
#include "shell/deep_links.h"
#include "core/dispatch.h"
#include "core/page_bridge.h"
#include "shell/setup.h"
#include "window/context_menu.h"
#include "platform/single_instance.h"
#include "window/tray.h"
#include "shell/tray_menu.h"
#include "core/startup.h"
#include "velto/json.h"
#include "velto/log.h"

extern char** environ;

namespace velto_app::window {

namespace {

using platform::AlreadyRunning;
using platform::InstanceListener;
using platform::LaunchMessage;

constexpr const char* kTarget = "desktop";
// Enough for a slow command or two (a sync, a large snapshot) while the rest stay quick;
// commands on the store wait for its one lock anyway.
constexpr std::size_t kBridgeWorkers = 4;
// The page's first command that start-up work waits for, and how long at most.
constexpr std::string_view kSnapshotCommand = "load_conversations";
constexpr guint kFirstSnapshotLimitSeconds = 30;

[[noreturn]] void stop(const std::string& message, int status = 1) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(nullptr);
  std::_Exit(status);
}

using MainWork = std::move_only_function<void()>;

// Runs the work on the main thread: at once when called there, else at its next turn.
// Work handed over after the loop has ended never runs (the process is ending).
void on_main(MainWork work) {
  auto* boxed = new MainWork(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        (*static_cast<MainWork*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, +[](gpointer p) { delete static_cast<MainWork*>(p); });
}

// Answers a page message with the envelope text (or a JSON text the page asked for as such),
// in the message's own script context. Always a string value: the page parses it, so nothing
// in it is ever read as script.
void reply(JSCValue* message, WebKitScriptMessageReply* reply, const std::string& envelope) {
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), envelope.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// A page message waiting for its answer. Created, answered and released on the main
// thread only: the message and the reply are toolkit objects.
class PendingReply {
 public:
  PendingReply(JSCValue* message, WebKitScriptMessageReply* reply)
      : message_(JSC_VALUE(g_object_ref(message))), reply_(webkit_script_message_reply_ref(reply)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  // Unanswered only when the application ends before its turn came.
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(message_);
  }
  // A page that went away meanwhile: WebKit drops the answer.
  void send(const std::string& envelope) { reply(message_, reply_, envelope); }

 private:
  JSCValue* message_;
  WebKitScriptMessageReply* reply_;
};

// The message as JSON text for the bridge's readers; empty when it is not an object.
std::string message_text(JSCValue* message) {
  if (!jsc_value_is_object(message)) return {};
  char* text = jsc_value_to_json(message, 0);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// The environment as the launch gave it, before the toolkit changes it (it drops its
// start-up notification id); a restart hands it on.
std::vector<std::string> launch_environment() {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) out.emplace_back(*e);
  return out;
}

// Nothing opened here reaches the program a restart runs: every descriptor from `lowest`
// on is closed by the exec, those opened without close-on-exec (a stream's file) too.
void close_on_exec_from(int lowest) {
  if (::close_range(static_cast<unsigned>(lowest), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // A kernel without it: each open descriptor in turn.
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* entry = ::readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    if (fd >= lowest) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  ::closedir(dir);
}

// After a restart the previous run's children are this process's still: its web view's
// helpers end once their connection is gone. The loop reaps each as it ends. A fresh start
// has none.
void reap_children_of_earlier_run() {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (GPid pid = 0; children >> pid;) g_child_watch_add(pid, +[](GPid, gint, gpointer) {}, nullptr);
  }
}

class Desktop final : public AppHandle {
 public:
  Desktop(std::vector<std::string> argv, DesktopOptions options)
      : argv_(std::move(argv)), options_(std::move(options)), links_(deep_links_of_launch(argv_)) {}

  // --- the application handle

  void emit(std::string_view event, const velto::Json& payload) override {
    // The page's bridge takes the payload as JSON text and parses it itself.
    std::string script = "window.__veltoDispatch&&window.__veltoDispatch(" + velto::json_text(velto::Json(event)) + "," +
                         (payload.is_null() ? std::string("null") : velto::json_text(velto::Json(velto::json_text(payload)))) +
                         ")";
    on_main([this, script = std::move(script), name = std::string(event)] {
      if (!view_ || !from_own_page()) return;
      velto::log::debug(kTarget, "event: {}", name);
      webkit_web_view_evaluate_javascript(
          view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
          +[](GObject* view, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (error) {
              velto::log::warn(kTarget, "event not delivered: {}", error->message);
              g_error_free(error);
            }
            if (v) g_object_unref(v);
          },
          nullptr);
    });
  }

  void show_main_window() override {
    on_main([this] {
      if (!window_) return;
      gtk_widget_show(window_);
      gtk_window_deiconify(GTK_WINDOW(window_));
      gtk_window_present(GTK_WINDOW(window_));
    });
  }

  // Mirrored from the window's own notification, so any thread may ask.
  bool main_window_visible() override { return window_visible_.load(std::memory_order_acquire); }

  void hide_main_window() override {
    on_main([this] {
      if (window_) gtk_widget_hide(window_);
    });
  }

  void show_and_focus_main_window() override {
    on_main([this] {
      if (!window_) return;
      gtk_widget_show(window_);
      if (GdkWindow* w = gtk_widget_get_window(window_)) gdk_window_focus(w, GDK_CURRENT_TIME);
    });
  }

  // Ends the event loop like a quit; the process then becomes the same program anew (same
  // process id, so whatever waits for it, a terminal, a session bus or a display server of
  // its own, keeps waiting).
  void restart() override {
    on_main([this] {
      restarting_ = true;
      gtk_main_quit();
    });
  }

  void exit(int code) override {
    on_main([this, code] {
      exit_code_ = code;
      gtk_main_quit();
    });
  }

  // --- start-up steps, in the order they are taken

  // Another instance already runs: it has been told to show its window (the status this
  // launch ends with), or it was too busy to answer or refused the launch (status 1).
  std::optional<int> claim_single_instance() {
    LaunchMessage msg{argv_, {}};
    std::error_code ec;
    msg.cwd = std::filesystem::current_path(ec).string();
    auto claimed = platform::claim_instance(platform::instance_socket_path(), msg);
    if (!claimed) {
      velto::log::warn(kTarget, "single instance unavailable: {}", claimed.error());
      return std::nullopt;
    }
    if (auto* running = std::get_if<AlreadyRunning>(&*claimed)) {
      if (running->acknowledged) return 0;
      if (!running->refused.empty()) {
        std::fprintf(stderr, "Velto is already running; this launch was refused: %s\n", running->refused.c_str());
        return 1;
      }
      std::fprintf(stderr, "Velto is already running but did not answer in time\n");
      return 1;
    }
    listener_.emplace(std::move(std::get<InstanceListener>(*claimed)));
    return std::nullopt;
  }

  void set_dispatcher(std::vector<Command> table) { dispatcher_.emplace(std::move(table)); }
  void set_context(AppContext ctx) { ctx_ = std::move(ctx); }

  velto::Status build(int* argc, char*** argv) {
    // The window's class and the toolkit's folders carry the product's name, not "app".
    g_set_prgname("velto");
    g_set_application_name(ctx_->product_name.c_str());
    if (!gtk_init_check(argc, argv)) return velto::fail("failed to build the application: cannot open the display");
    // A session that ends (or a kill) ends the event loop like a quit, so the resident
    // programs are stopped with the application instead of outliving it.
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
      g_unix_signal_add(sig, +[](gpointer self) -> gboolean {
        static_cast<Desktop*>(self)->exit(0);
        return G_SOURCE_CONTINUE;
      }, this);
    watch_instance();

    WebKitWebContext* web = webkit_web_context_get_default();
    const std::string scheme(page_bridge::kScheme);
    webkit_web_context_register_uri_scheme(web, scheme.c_str(), +[](WebKitURISchemeRequest* r, gpointer self) {
      static_cast<Desktop*>(self)->serve(r);
    }, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "veltoInvoke", nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "veltoOpen", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::veltoInvoke",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* v, WebKitScriptMessageReply* reply, gpointer self) {
                       return static_cast<Desktop*>(self)->on_invoke(v, reply);
                     }),
                     this);
    g_signal_connect(content, "script-message-with-reply-received::veltoOpen",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* v, WebKitScriptMessageReply* reply, gpointer self) {
                       return static_cast<Desktop*>(self)->on_open(v, reply);
                     }),
                     this);

    const WindowConfig& wc = ctx_->window;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_role(GTK_WINDOW(window_), wc.label.c_str());
    gtk_window_set_title(GTK_WINDOW(window_), wc.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), wc.width, wc.height);
    GdkGeometry geometry{};
    geometry.min_width = wc.min_width;
    geometry.min_height = wc.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    if (wc.centered) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    if (ctx_->window_icon_rgba.size() == std::size_t(kWindowIconSize * kWindowIconSize * 4)) {
      GBytes* bytes = g_bytes_new(ctx_->window_icon_rgba.data(), ctx_->window_icon_rgba.size());
      GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize, kWindowIconSize,
                                                  kWindowIconSize * 4);
      gtk_window_set_icon(GTK_WINDOW(window_), icon);
      g_object_unref(icon);
      g_bytes_unref(bytes);
    }
    g_signal_connect(window_, "notify::visible", G_CALLBACK(+[](GtkWidget* w, GParamSpec*, gpointer self) {
                       static_cast<Desktop*>(self)->window_visible_.store(gtk_widget_get_visible(w), std::memory_order_release);
                     }),
                     this);
    // Closing only hides the window; the application keeps running.
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                       gtk_widget_hide(w);
                       return TRUE;
                     }),
                     nullptr);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
    g_object_unref(content);
    // A developer's diagnostic: at VELTO_LOG=debug the page's console is written out too.
    if (const char* level = std::getenv("VELTO_LOG"); level && std::string_view(level) == "debug")
      webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view_), TRUE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer) {
                       return decide_policy(d, t);
                     }),
                     nullptr);
    // Right-click: no Back, Forward or Reload; text keeps its editing items.
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) -> gboolean {
                       return !keep_editing_items(menu);
                     }),
                     nullptr);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                       if (e == WEBKIT_LOAD_FINISHED) velto::log::debug(kTarget, "page loaded: {}", webkit_web_view_get_uri(v));
                     }),
                     nullptr);
    g_signal_connect(view_, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* e, gpointer) -> gboolean {
                       velto::log::warn(kTarget, "page failed to load: {}: {}", uri, e ? e->message : "");
                       return FALSE;
                     }),
                     nullptr);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    return {};
  }

  // The setup step runs first thing in the loop; the page is loaded once it is done, so
  // no command arrives before the managed state exists.
  [[noreturn]] void run() {
    g_idle_add_full(G_PRIORITY_HIGH, +[](gpointer self) -> gboolean {
      static_cast<Desktop*>(self)->setup();
      return G_SOURCE_REMOVE;
    }, this, nullptr);
    gtk_main();
    // The end of the event loop: no command starts any more, the resident programs stop
    // (which also ends a command waiting on one), and the running commands are waited for.
    // Background threads are not joined (a pass may be waiting on an outside program); the
    // process simply ends, or runs the program again for a restart.
    if (workers_) workers_->request_stop();
    kill_resident_programs(states());
    stop_workers();
    release_instance();
    for (auto& t : threads_.threads) t.request_stop();
    if (restarting_) restart_in_place();
    std::fflush(nullptr);
    std::_Exit(exit_code_);
  }

 private:
  // After the loop's end: the window and the store are closed, and the program is run again
  // with the launch's arguments and environment. The store stays locked from its close on,
  // so no background thread writes in between; the instance socket is already let go.
  [[noreturn]] void restart_in_place() {
    if (window_) gtk_widget_destroy(window_);
    window_ = nullptr;
    view_ = nullptr;
    std::optional<Guarded<velto::Db>::Lock> store;
    if (AppState* state = states().app_state()) {
      if (auto held = state->db.lock()) {
        store.emplace(std::move(*held));
        **store = velto::Db();
      } else {
        velto::log::warn(kTarget, "restart: store not closed: {}", held.error());
      }
    }
    close_on_exec_from(3);
    std::vector<char*> argv, env;
    for (auto& a : argv_) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : environment_) env.push_back(e.data());
    env.push_back(nullptr);
    std::fflush(nullptr);
    ::execve("/proc/self/exe", argv.data(), env.data());
    stop("restart failed: " + std::string(std::strerror(errno)));
  }

  void setup() {
    SetupHooks& hooks = hooks_;
    hooks.attach_deep_links = [this](AppHandle&) { deep_links_attached_ = true; };
    hooks.create_tray = [this](AppHandle& app) { return create_tray_icon(app); };
    hooks.defer_until_first_snapshot = true;
    auto running = run_setup(*this, hooks);
    if (!running) stop(running.error());
    threads_ = std::move(*running);
    workers_.emplace(kBridgeWorkers);
    // The page's first snapshot is built while the page itself loads.
    workers_->post([](std::stop_token) { commands::build_first_snapshot_ahead(); });
    if (options_.after_setup)
      options_.after_setup(
          *this,
          [this](std::string body, std::function<void(std::string)> done) {
            on_main([this, body = std::move(body), done = std::move(done)] { run_in_page(body, done); });
          },
          [this](std::string id) {
            on_main([this, id = std::move(id)] {
              if (tray_) tray_->choose(id);
            });
          });
    auto uri = page_bridge::page_uri(ctx_->window);
    webkit_web_view_load_uri(view_, uri.c_str());
    // A page that never asks for its snapshot still gets the work that waited for it.
    g_timeout_add_seconds(kFirstSnapshotLimitSeconds, +[](gpointer self) -> gboolean {
      static_cast<Desktop*>(self)->after_first_snapshot();
      return G_SOURCE_REMOVE;
    }, this);
  }

  // Main thread only: once the page's first snapshot has been answered (or the limit passed).
  void after_first_snapshot() {
    if (std::exchange(first_snapshot_answered_, true)) return;
    if (auto r = run_after_first_snapshot(*this, hooks_, threads_); !r) velto::log::error(kTarget, "{}", r.error());
  }

  // Ayatana reports no left click: the icon's secondary activation is the toggle.
  velto::Status create_tray_icon(AppHandle& app) {
    TrayOptions options;
    options.id = "velto";
    options.tooltip = std::string(tray::kTooltip);
    for (auto& item : tray::menu()) options.menu.push_back({item.id, item.text, true, item.separator});
    options.icon = tray::find_icon(tray::resource_dir());
    options.activate_item = std::string(tray::kShowHide);
    options.on_menu = [&app](std::string_view id) { tray::on_menu(app, id); };
    auto made = create_tray(std::move(options));
    if (!made) return velto::fail(made.error());
    tray_ = std::move(*made);
    return {};
  }

  void run_in_page(const std::string& body, std::function<void(std::string)> done) {
    auto* boxed = new std::function<void(std::string)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer p) {
          std::unique_ptr<std::function<void(std::string)>> done(static_cast<std::function<void(std::string)>*>(p));
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          std::string text;
          if (error) {
            text = std::string("error: ") + error->message;
            g_error_free(error);
          } else if (v) {
            char* json = jsc_value_to_json(v, 0);
            text = json ? json : "undefined";
            g_free(json);
          }
          if (v) g_object_unref(v);
          (*done)(text);
        },
        boxed);
  }

  // The address the view shows now; empty before anything loaded.
  std::string_view current_uri() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri ? uri : "";
  }
  bool from_own_page() const { return page_bridge::is_own_page(current_uri()); }

  // Waits for the commands that run; their answers are never delivered. Main thread only,
  // and no worker ever waits on the main thread, so this cannot deadlock.
  void stop_workers() {
    if (workers_) workers_->stop();
  }

  static gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitURIRequest* request = webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav));
      const char* uri = webkit_uri_request_get_uri(request);
      if (uri && page_bridge::is_own_page(uri)) return FALSE;
    }
    // The window shows only its own page: no navigation away, no new windows.
    velto::log::debug(kTarget, "navigation refused");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  void serve(WebKitURISchemeRequest* request) {
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    velto::Result<assets::ServedAsset> asset = velto::fail(std::string("not found"));
    if (page_bridge::is_own_page(uri)) asset = assets::load_asset(ctx_->assets, path ? path : "/");
    std::string body = asset ? std::move(asset->body) : std::string();
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(assets::kContentSecurityPolicy).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (asset) {
      std::string mime = asset->mime.substr(0, asset->mime.find(';'));
      webkit_uri_scheme_response_set_content_type(response, mime.c_str());
      soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
      velto::log::debug(kTarget, "asset served: {}", path ? path : "/");
    } else {
      webkit_uri_scheme_response_set_status(response, 404, "Not Found");
      webkit_uri_scheme_response_set_content_type(response, "text/plain");
      velto::log::debug(kTarget, "asset missing: {}", path ? path : "/");
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // {name, args} from the page: a worker runs the command, and its envelope is answered
  // from the main loop, so a slow command never holds up the window.
  gboolean on_invoke(JSCValue* message, WebKitScriptMessageReply* r) {
    auto inv = page_bridge::read_page_call(current_uri(), message_text(message));
    if (!inv) {
      reply(message, r, error_envelope(inv.error()));
      return TRUE;
    }
    if (!page_listens_) {
      page_listens_ = true;
      deliver_links();
    }
    auto pending = std::make_unique<PendingReply>(message, r);
    bool taken = workers_ && workers_->post([this, inv = std::move(*inv), pending = std::move(pending)](std::stop_token) mutable {
      std::string answer = page_bridge::page_answer(*dispatcher_, inv, *this);
      const bool snapshot = inv.invocation.name == kSnapshotCommand;
      on_main([this, snapshot, pending = std::move(pending), answer = std::move(answer)] {
        pending->send(answer);
        if (snapshot) after_first_snapshot();
      });
    });
    if (!taken) reply(message, r, error_envelope("The application is closing"));
    return TRUE;
  }

  // {url} from the page: hand it to the desktop's default handler when the scope allows.
  gboolean on_open(JSCValue* message, WebKitScriptMessageReply* r) {
    auto url = page_bridge::read_open_request(current_uri(), message_text(message), ctx_->opener_scope);
    if (!url) {
      reply(message, r, error_envelope(url.error()));
      return TRUE;
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
      std::string text = page_bridge::open_failed_text(*url, error ? error->message : "no handler");
      if (error) g_error_free(error);
      reply(message, r, error_envelope(text));
      return TRUE;
    }
    reply(message, r, ok_envelope("null"));
    return TRUE;
  }

  // Later launches arrive on the main loop.
  void watch_instance() {
    if (!listener_ || instance_watch_) return;
    instance_watch_ = g_unix_fd_add(listener_->fd(), G_IO_IN, +[](gint, GIOCondition, gpointer self) -> gboolean {
      static_cast<Desktop*>(self)->on_second_launch();
      return G_SOURCE_CONTINUE;
    }, this);
  }

  void release_instance() {
    if (instance_watch_) g_source_remove(instance_watch_);
    instance_watch_ = 0;
    listener_.reset();
  }

  void on_second_launch() {
    if (!listener_) return;
    auto launch = listener_->accept_launch();
    if (!launch) {
      velto::log::warn(kTarget, "second launch ignored: {}", launch.error());
      return;
    }
    velto::log::debug(kTarget, "second launch: showing the window");
    show_main_window();
    for (auto& link : deep_links_of_launch(launch->args)) links_.push_back(std::move(link));
    deliver_links();
  }

  // Links, this launch's own first, wait for the setup step's listener and for the page's
  // first command: by then its shell listens for "open-connection", which alone lets it act.
  void deliver_links() {
    if (!deep_links_attached_ || !page_listens_ || links_.empty()) return;
    deep_link_listener(*this, std::exchange(links_, velto::Json::array()));
  }

  std::vector<std::string> argv_;
  std::vector<std::string> environment_ = launch_environment();
  DesktopOptions options_;
  std::optional<AppContext> ctx_;
  std::optional<Dispatcher> dispatcher_;
  std::optional<InstanceListener> listener_;
  guint instance_watch_ = 0;
  velto::Json links_ = velto::Json::array();
  bool deep_links_attached_ = false;
  std::unique_ptr<Tray> tray_;  // lives until the process ends
  bool page_listens_ = false;
  SetupHooks hooks_;
  bool first_snapshot_answered_ = false;
  ShellThreads threads_;
  // Declared after what the commands reach, and stopped before the process ends.
  std::optional<page_bridge::BridgeWorkers> workers_;
  std::atomic<bool> window_visible_{false};
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int exit_code_ = 0;
  bool restarting_ = false;
};

}  // namespace

int run_desktop(int argc, char** argv, DesktopOptions options) {
  reap_children_of_earlier_run();
  // Lives until the process ends; the loop's end leaves through _Exit.
  auto* app = new Desktop(std::vector<std::string>(argv, argv + argc), std::move(options));

  // The facilities, in their order: single instance, deep links (the listener arrives with
  // the setup step), the command handler, the opener and the window's close handling (both
  // part of the window), then the setup step (run by the loop).
  if (auto taken = app->claim_single_instance()) return *taken;
  app->set_dispatcher(command_table());

  velto::Result<AppContext> ctx = velto::fail(std::string("not built"));
  if (auto t = run_on_big_stack([&] { ctx = application_context(assets::embedded_assets()); }); !t) stop(t.error());
  if (!ctx) stop("the generated application context failed during creation: " + ctx.error(), 101);
  app->set_context(std::move(*ctx));

  if (auto built = app->build(&argc, &argv); !built) stop(built.error());
  app->run();
}

}  // namespace velto_app::window
