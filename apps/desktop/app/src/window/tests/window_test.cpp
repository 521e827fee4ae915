// The real desktop window under a display server started by the test: `app` starts, its
// page loads through the application's scheme, a command answer reaches the page, closing
// hides the window, a second launch brings it back focused, and a screenshot of the window
// is saved in the build folder, and a restart brings the window back in the same process. A
// small test of the native-messaging mode rides along.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "display_server.h"
#include "probe_window.h"
#include "velto/json.h"
#include "velto/process.h"

// Xlib last: its macros (Status, None, Bool) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace velto_window_testing;

std::string text_property(::Display* dpy, Window w, const char* atom_name) {
  Atom atom = XInternAtom(dpy, atom_name, False);
  XTextProperty prop{};
  std::string out;
  if (XGetTextProperty(dpy, w, &prop, atom) && prop.value) {
    out.assign(reinterpret_cast<char*>(prop.value), prop.nitems);
    XFree(prop.value);
  }
  return out;
}

// The top-level windows titled "Velto" with the role "main".
std::vector<Window> main_windows(::Display* dpy) {
  Window root_ret, parent, *children = nullptr;
  unsigned n = 0;
  std::vector<Window> found;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent, &children, &n)) return found;
  for (unsigned i = 0; i < n; ++i)
    if (text_property(dpy, children[i], "WM_NAME") == "Velto" && text_property(dpy, children[i], "WM_WINDOW_ROLE") == "main")
      found.push_back(children[i]);
  if (children) XFree(children);
  return found;
}

Window find_main_window(::Display* dpy) {
  auto all = main_windows(dpy);
  return all.empty() ? 0 : all.front();
}

bool viewable(::Display* dpy, Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
}

bool focused(::Display* dpy, Window w) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  // The focus may sit on a child of the top-level window.
  for (Window cur = focus; cur && cur != PointerRoot; ) {
    if (cur == w) return true;
    Window root_ret, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, cur, &root_ret, &parent, &children, &n)) return false;
    if (children) XFree(children);
    if (cur == root_ret) return false;
    cur = parent;
  }
  return false;
}

struct Shot {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  size_t count(uint8_t r, uint8_t g, uint8_t b) const {
    size_t c = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) c += rgb[i] == r && rgb[i + 1] == g && rgb[i + 2] == b;
    return c;
  }
};

Shot grab(::Display* dpy, Window w) {
  Shot s;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy, w, &a)) return s;
  XImage* img = XGetImage(dpy, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return s;
  s.width = a.width;
  s.height = a.height;
  s.rgb.reserve(size_t(a.width) * a.height * 3);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      unsigned long px = XGetPixel(img, x, y);
      s.rgb.push_back(static_cast<uint8_t>((px & img->red_mask) >> 16));
      s.rgb.push_back(static_cast<uint8_t>((px & img->green_mask) >> 8));
      s.rgb.push_back(static_cast<uint8_t>(px & img->blue_mask));
    }
  XDestroyImage(img);
  return s;
}

bool save_png(const Shot& s, const fs::path& path) {
  fs::create_directories(path.parent_path());
  GdkPixbuf* pb = gdk_pixbuf_new_from_data(s.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, s.width, s.height, s.width * 3,
                                           nullptr, nullptr);
  bool ok = gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
  return ok;
}

void send_close(::Display* dpy, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, w, False, NoEventMask, &ev);
  XFlush(dpy);
}

TEST(Window, StartsServesThePageAnswersCommandsAndStaysSingle) {
  Sandbox box;
  Env env = box.env();

  // A stored switch the page reads at start and acts on: it asks for an iMessage sync only
  // when get_setting's answer "true" reached it.
  auto preset = velto::run_process({.program = VELTO_COMMAND_HARNESS,
                                    .input = R"({"cmd":"set_setting","args":{"key":"imessage_enabled","value":"true"}})" "\n",
                                    .timeout = 20s,
                                    .env = env});
  ASSERT_TRUE(preset) << preset.error();
  ASSERT_NE(preset->out.find(R"({"ok":null})"), std::string::npos) << preset->out << preset->err;

  XServer display;
  ASSERT_TRUE(display.start(box.root())) << velto_testing::read_file(box.root() / "xvfb.err");
  env.emplace_back("DISPLAY", display.name);
  ::Display* dpy = XOpenDisplay(display.name.c_str());
  ASSERT_NE(dpy, nullptr);

  fs::path log = box.root() / "app.err";
  Child app({VELTO_APP}, env, box.root() / "app.out", log);
  ASSERT_TRUE(app.started());
  auto log_text = [&] { return velto_testing::read_file(log); };
  auto logged = [&](std::string_view line) { return log_text().find(line) != std::string::npos; };

  // The page and its script come from the embedded front end through the app's scheme.
  ASSERT_TRUE(wait_until([&] { return logged("page loaded: velto-app://localhost/index.html") || !app.running(); }, 120s))
      << log_text();
  ASSERT_TRUE(app.running()) << log_text();
  EXPECT_TRUE(logged("asset served: /index.html"));
  EXPECT_TRUE(logged("asset served: /assets/index-")) << log_text();

  // The round trip: get_setting answered through the bridge, and the page, having received
  // "true", asked for the sync and then for the conversations.
  ASSERT_TRUE(wait_until([&] { return logged("bridge: load_conversations"); }, 60s)) << log_text();
  auto text = log_text();
  auto answered = text.find("bridge: get_setting answered");
  auto sync = text.find("bridge: sync_imessage");
  ASSERT_NE(answered, std::string::npos) << text;
  ASSERT_NE(sync, std::string::npos) << text;
  EXPECT_LT(answered, sync);
  EXPECT_LT(sync, text.find("bridge: load_conversations"));

  // What no answer waits for (the host's manifest, the store's repairs over every row) is
  // started only once the first snapshot has been answered.
  ASSERT_TRUE(wait_until([&] { return logged("Start-up work after the first snapshot done"); }, 120s)) << log_text();
  text = log_text();
  const auto first_snapshot = text.find("bridge: load_conversations answered");
  ASSERT_NE(first_snapshot, std::string::npos) << text;
  const auto host = text.find("NM host registration failed");  // no browser in the sandbox
  ASSERT_NE(host, std::string::npos) << text;
  EXPECT_LT(first_snapshot, host) << text;
  EXPECT_LT(first_snapshot, text.find("Start-up work after the first snapshot done")) << text;

  // The window "main": its size, minimum and place in the middle of the screen.
  Window win = 0;
  ASSERT_TRUE(wait_until([&] { return (win = find_main_window(dpy)) && viewable(dpy, win); }, 60s));
  XWindowAttributes attrs{};
  ASSERT_TRUE(XGetWindowAttributes(dpy, win, &attrs));
  EXPECT_EQ(attrs.width, 1200);
  EXPECT_EQ(attrs.height, 840);
  EXPECT_EQ(attrs.x, (1400 - 1200) / 2);
  EXPECT_EQ(attrs.y, (1000 - 840) / 2);
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(dpy, win, &hints, &supplied));
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 900);
  EXPECT_EQ(hints.min_height, 620);

  // The page paints its dark background, and the shell draws on it once rendered.
  Shot shot;
  auto rendered = [&] {
    size_t background = shot.count(0x0e, 0x0f, 0x13), all = size_t(shot.width) * shot.height;
    return background > all / 10 && background < all - all / 100;
  };
  EXPECT_TRUE(wait_until([&] {
    shot = grab(dpy, win);
    return rendered();
  }, 60s));
  ASSERT_GT(shot.width, 0);
  EXPECT_TRUE(save_png(shot, VELTO_SCREENSHOT));

  // Closing only hides the window; the application keeps running (and answers the second
  // launch below).
  send_close(dpy, win);
  EXPECT_TRUE(wait_until([&] { return !viewable(dpy, win); }, 30s));
  ASSERT_TRUE(app.running()) << log_text();

  // A second launch starts nothing of its own: the first instance shows and focuses "main".
  auto second = velto::run_process({.program = VELTO_APP, .timeout = 15s, .env = env});
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->timed_out);
  EXPECT_EQ(second->exit_code, 0) << second->err;
  EXPECT_TRUE(wait_until([&] { return viewable(dpy, win) && focused(dpy, win); }, 30s)) << log_text();
  // A close handled after that launch: once its hide is seen, whatever the launch made of
  // windows is there too.
  send_close(dpy, win);
  EXPECT_TRUE(wait_until([&] { return !viewable(dpy, win); }, 30s));
  EXPECT_EQ(main_windows(dpy), std::vector<Window>{win});
  EXPECT_TRUE(logged("second launch: showing the window"));
  EXPECT_TRUE(app.running());

  // Asked to end (a session ending), the loop ends and the instance goes away cleanly.
  EXPECT_EQ(app.terminate(60s), 0) << log_text();
  EXPECT_FALSE(fs::exists(box.root() / "run" / "velto" / "instance.sock"));

  XCloseDisplay(dpy);
}

// An event emitted from a background thread reaches the page's listeners: an empty
// "conversations-updated" makes the page load the conversations again.
TEST(Window, EventsFromAnyThreadReachThePage) {
  ProbeWindow w;
  ASSERT_TRUE(w.start());
  // The page's own start-up loads are done, and so is the start-up work that may send one.
  ASSERT_TRUE(wait_until([&] { return occurrences(w.log_text(), "Start-up work after the first snapshot done") == 1; }, 120s))
      << w.log_text();
  size_t before = w.loads();
  for (size_t n = 1; n <= 2; ++n) {
    w.send("emit");
    EXPECT_TRUE(wait_until([&] { return w.loads() >= before + n; }, 60s)) << w.log_text();
  }
  EXPECT_EQ(occurrences(w.log_text(), "event: conversations-updated"), 2u);
}

// The tray's "Show / Hide" hides the shown window, then shows and focuses it; "Quit Velto"
// ends the process with status 0. The build placed the icon beside the program.
TEST(Window, TrayTogglesTheWindowAndQuits) {
  ProbeWindow w;
  ASSERT_TRUE(w.start());
  ::Display* dpy = XOpenDisplay(w.display.name.c_str());
  ASSERT_TRUE(dpy);
  Window win = 0;
  ASSERT_TRUE(wait_until([&] { return (win = find_main_window(dpy)) && viewable(dpy, win); }, 60s));
  EXPECT_EQ(occurrences(w.log_text(), "Tray icon loaded: "), 1u) << w.log_text();
  w.send("tray show_hide");
  EXPECT_TRUE(wait_until([&] { return !viewable(dpy, win); }, 30s)) << w.log_text();
  w.send("tray show_hide");
  EXPECT_TRUE(wait_until([&] { return viewable(dpy, win) && focused(dpy, win); }, 30s)) << w.log_text();
  XCloseDisplay(dpy);
  w.send("tray quit");
  EXPECT_EQ(w.probe->wait_exit(60s), 0) << w.log_text();
}

// What /proc tells of a process: a variable of its environment, where its program and its
// open descriptors lead.
std::string environment_value(int pid, std::string_view name) {
  std::istringstream in(velto_testing::read_file("/proc/" + std::to_string(pid) + "/environ"));
  const std::string wanted = std::string(name) + "=";
  for (std::string entry; std::getline(in, entry, '\0');)
    if (entry.starts_with(wanted)) return entry.substr(wanted.size());
  return {};
}
fs::path program_of(int pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
}
std::vector<int> children_of(int pid) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream in(velto_testing::read_file(task.path() / "children"));
    for (int child = 0; in >> child;) out.push_back(child);
  }
  return out;
}
size_t descriptors_to(int pid, const fs::path& target) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    n += fs::read_symlink(fd.path(), ec) == target;
  return n;
}

// A restart brings the same Velto back in place when it was started as the README does
// without a display (xvfb-run and a session bus of dbus-run-session's, which end with the
// process they started): the same process under the same parent, on the same display and
// bus, shows its window again, answers the page from the store it closed, takes later
// launches, and holds none of the first run's descriptors.
TEST(Window, RestartComesBackInTheSameProcess) {
  ProbeWindow w;
  w.launcher = {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1400x1000x24 -ac", "/usr/bin/dbus-run-session", "--"};
  ASSERT_TRUE(w.start());
  // The start-up work is done: nothing of the first run still opens files.
  ASSERT_TRUE(wait_until([&] { return occurrences(w.log_text(), "Start-up work after the first snapshot done") == 1; }, 120s))
      << w.log_text();
  struct Ids {
    int pid = 0, ppid = 0;
  };
  auto ids = [&] {
    auto j = velto::parse_json(w.run("pid"));
    return j && j->is_object() ? Ids{j->value("pid", 0), j->value("ppid", 0)} : Ids{};
  };
  auto invoke = [&](const std::string& message) {
    auto result = velto::parse_json(w.run("return await window.webkit.messageHandlers.veltoInvoke.postMessage(" + message + ")"));
    return result && result->is_string() ? result->get<std::string>() : std::string("no answer");
  };
  const Ids before = ids();
  ASSERT_GT(before.pid, 0) << w.log_text();
  EXPECT_EQ(program_of(before.ppid).filename(), "dbus-run-session");
  const std::string display = environment_value(before.pid, "DISPLAY");
  const std::string bus = environment_value(before.pid, "DBUS_SESSION_BUS_ADDRESS");
  ASSERT_FALSE(display.empty());
  ASSERT_EQ(bus.find("no-bus"), std::string::npos) << bus;  // dbus-run-session's, not the sandbox's
  EXPECT_EQ(descriptors_to(before.pid, w.fifo), 1u);  // the probe's reader, opened without close-on-exec
  EXPECT_EQ(invoke("{name: 'set_setting', args: {key: 'draft_tone', value: 'kept'}}"), R"({"ok":null})");
  const std::vector<int> first_children = children_of(before.pid);  // the web view's helpers among them
  ASSERT_FALSE(first_children.empty());

  // As onboarding's button asks: the page's command, whose answer never comes (the loop that
  // would deliver it has ended), so the probe writes no line for it.
  w.send("return await window.webkit.messageHandlers.veltoInvoke.postMessage({name: 'restart_app', args: {}})");
  ASSERT_TRUE(wait_until([&] { return occurrences(w.log_text(), "page loaded: ") >= 2 || !w.probe->running(); }, 120s))
      << w.log_text();
  ASSERT_TRUE(w.probe->running()) << w.log_text();  // xvfb-run waits on: nothing under it ended
  const Ids after = ids();
  EXPECT_EQ(after.pid, before.pid) << w.log_text();
  EXPECT_EQ(after.ppid, before.ppid);
  EXPECT_EQ(environment_value(after.pid, "DISPLAY"), display);
  EXPECT_EQ(environment_value(after.pid, "DBUS_SESSION_BUS_ADDRESS"), bus);
  EXPECT_EQ(descriptors_to(after.pid, w.fifo), 1u);  // the new run's reader alone
  EXPECT_EQ(invoke("{name: 'get_setting', args: {key: 'draft_tone'}}"), R"({"ok":"kept"})") << w.log_text();

  // The window is back, alone on its display.
  ::Display* dpy = XOpenDisplay(display.c_str());
  ASSERT_NE(dpy, nullptr) << display;
  EXPECT_TRUE(wait_until([&] {
    auto all = main_windows(dpy);
    return all.size() == 1 && viewable(dpy, all.front());
  }, 60s)) << main_windows(dpy).size();
  XCloseDisplay(dpy);

  // The first run's children end with it and are reaped, none left behind as a zombie.
  EXPECT_TRUE(wait_until([&] {
    const auto now = children_of(after.pid);
    return std::ranges::none_of(first_children, [&](int c) { return std::ranges::find(now, c) != now.end(); });
  }, 60s));

  // The instance socket is the new run's: a later launch hands over to it.
  auto second = velto::run_process({.program = VELTO_EVENT_PROBE, .timeout = 15s, .env = w.env});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->exit_code, 0) << second->err;
  EXPECT_TRUE(wait_until([&] { return occurrences(w.log_text(), "second launch: showing the window") == 1; }, 30s))
      << w.log_text();
  EXPECT_EQ(occurrences(w.log_text(), "restart failed"), 0u);
}

// What the page's bridge module receives for its messages: the envelope of the answer or of
// the error text, and the opener's scope in front of the desktop's default handler.
TEST(Window, BridgeAnswersAndTheOpenerScope) {
  ProbeWindow w;
  // The desktop's default handler for web and mail addresses: a fake that notes its address.
  fs::path opened = w.box.root() / "opened.txt";
  fs::path fake = w.box.root() / "bin" / "fake-browser";
  velto_testing::write_file(fake, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  fs::permissions(fake, fs::perms::owner_all);
  velto_testing::write_file(w.box.root() / "data" / "applications" / "velto-test-browser.desktop",
                            "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + fake.string() +
                                " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n");
  velto_testing::write_file(w.box.root() / "config" / "mimeapps.list",
                            "[Default Applications]\nx-scheme-handler/https=velto-test-browser.desktop\n"
                            "x-scheme-handler/http=velto-test-browser.desktop\nx-scheme-handler/mailto=velto-test-browser.desktop\n");
  ASSERT_TRUE(w.start());

  auto invoke = [](std::string message) {
    return "return await window.webkit.messageHandlers.veltoInvoke.postMessage(" + message + ")";
  };
  auto open = [](std::string url) {
    return "return await window.webkit.messageHandlers.veltoOpen.postMessage({url: '" + url + "'})";
  };
  struct Case {
    std::string body;
    std::string envelope;
  } cases[] = {
      {invoke("{name: 'get_setting', args: {key: 'never_set'}}"), R"({"ok":null})"},
      {invoke("{name: 'set_setting', args: {key: 'draft_tone', value: 'warm \"and\" brief'}}"), R"({"ok":null})"},
      {invoke("{name: 'get_setting', args: {key: 'draft_tone'}}"), R"({"ok":"warm \"and\" brief"})"},
      {invoke("{name: 'get_setting', args: {}}"),
       R"({"error":"invalid args `key` for command `get_setting`: command get_setting missing required key key"})"},
      {invoke("{name: 'get_setting', args: {key: null}}"),
       R"({"error":"invalid args `key` for command `get_setting`: invalid type: null, expected a string"})"},
      {invoke("{name: 'Get_setting', args: {key: 'x'}}"), R"({"error":"Command Get_setting not found"})"},
      {invoke("'get_setting'"), R"({"error":"invalid command message: expected {name, args}"})"},
      {open("slack://channel?team=T1&id=C1"), R"({"error":"Not allowed to open the address slack://channel?team=T1&id=C1"})"},
      {open("file:///etc/passwd"), R"({"error":"Not allowed to open the address file:///etc/passwd"})"},
      {open("https://example.com/velto?x=1"), R"({"ok":null})"},
      {open("mailto:ann@example.com"), R"({"ok":null})"},
  };
  for (const auto& c : cases) {
    auto result = velto::parse_json(w.run(c.body));  // the handler's reply: the envelope as a string
    ASSERT_TRUE(result && result->is_string()) << c.body << "\n" << w.log_text();
    EXPECT_EQ(result->get<std::string>(), c.envelope) << c.body;
  }
  // The window shows only its own page: navigating it elsewhere is refused, so no outside
  // page can ever be the one the bridge answers.
  EXPECT_EQ(w.run("location.href = 'https://example.com/'; return 'asked'"), R"("asked")");
  EXPECT_TRUE(wait_until([&] { return occurrences(w.log_text(), "navigation refused") >= 1; }, 60s)) << w.log_text();
  EXPECT_EQ(w.run("return location.href"), R"("velto-app://localhost/index.html")") << w.log_text();
  EXPECT_EQ(occurrences(w.log_text(), "navigation refused"), 1u) << w.log_text();

  // Only the two admitted addresses reached the desktop's handler.
  EXPECT_TRUE(wait_until([&] { return occurrences(velto_testing::read_file(opened), "\n") >= 2; }, 60s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(velto_testing::read_file(opened), "https://example.com/velto?x=1\nmailto:ann@example.com\n");
}

// A command that waits does not hold up the window: while gog_auth_list waits for gog (a
// fake that answers only once the test lets it), a second command is answered, the page
// repaints, and the waiting command is answered once gog is let go. The wait is the test's
// own, so no time limit of the store or the machine's load decides the outcome.
TEST(Window, AWaitingCommandLeavesTheWindowResponsive) {
  ProbeWindow w;
  const auto release = w.box.root() / "release-gog";
  const auto script = w.box.root() / "gog-script.json";
  velto_testing::write_file(
      script, velto::Json::array({{{"argv", {"--json", "auth", "list"}},
                                   {"stdout", R"({"accounts":[]})"},
                                   {"wait_for", release.string()}}})
                  .dump());
  w.env.emplace_back("VELTO_GOG_BIN", VELTO_FAKE_GOG);
  w.env.emplace_back("VELTO_FAKE_GOG_SCRIPT", script.string());
  ASSERT_TRUE(w.start());
  ::Display* dpy = XOpenDisplay(w.display.name.c_str());
  ASSERT_NE(dpy, nullptr);
  Window win = 0;
  ASSERT_TRUE(wait_until([&] { return (win = find_main_window(dpy)) && viewable(dpy, win); }, 60s));

  EXPECT_EQ(w.run("window.__slow = window.webkit.messageHandlers.veltoInvoke.postMessage("
                  "{name: 'gog_auth_list', args: {}}).then((t) => (window.__slowAnswer = t)); "
                  "return 'sent'"),
            R"("sent")");
  // Posted first, it reached the workers first and waits on gog: another command is
  // answered meanwhile.
  auto paths = velto::parse_json(w.run(
      "return await window.webkit.messageHandlers.veltoInvoke.postMessage({name: 'get_data_paths', args: {}})"));
  ASSERT_TRUE(paths && paths->is_string()) << w.log_text();
  EXPECT_NE(paths->get<std::string>().find(R"({"ok":{"dataDir":)"), std::string::npos) << paths->get<std::string>();

  // And the page paints: a plain green cover fills the window.
  EXPECT_EQ(w.run("const d = document.createElement('div'); d.id = 'cover'; "
                  "d.style.cssText = 'position:fixed;inset:0;z-index:99999;background:rgb(12,200,34)'; "
                  "document.body.appendChild(d); return 'painted'"),
            R"("painted")");
  Shot shot;
  EXPECT_TRUE(wait_until([&] {
    shot = grab(dpy, win);
    return shot.count(12, 200, 34) > size_t(shot.width) * shot.height / 2;
  }, 60s));
  EXPECT_EQ(w.run("document.getElementById('cover').remove(); return window.__slowAnswer ?? 'waiting'"), R"("waiting")")
      << w.log_text();

  velto_testing::write_file(release, "");
  auto slow = velto::parse_json(w.run("return await window.__slow"));
  ASSERT_TRUE(slow && slow->is_string()) << w.log_text();
  EXPECT_EQ(slow->get<std::string>(), R"({"ok":[]})");
  auto text = w.log_text();
  auto quick = text.find("bridge: get_data_paths answered");
  ASSERT_NE(quick, std::string::npos) << text;
  EXPECT_LT(quick, text.find("bridge: gog_auth_list answered")) << text;
  XCloseDisplay(dpy);
}

// The mode is chosen before anything of the desktop starts: the host needs no display and
// ends cleanly when its input is closed; an argument that only begins with the switch
// starts the desktop, which without a display stops with its message.
TEST(Window, ModeChoiceThroughTheRealProgram) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool host;
  } cases[] = {
      {{"--native-messaging"}, 0, true},
      {{"chrome-extension://kojmdnbiafhelpcgokjnpamcbdiefhgl/", "--native-messaging"}, 0, true},
      {{"--native-messaging=1"}, 1, false},
  };
  for (const auto& c : cases) {
    Sandbox box;
    auto run = velto::run_process({.program = VELTO_APP,
                                   .args = c.args,
                                   .input = std::string(),
                                   .timeout = 15s,
                                   .env = box.env(),
                                   .env_unset = {"DISPLAY", "WAYLAND_DISPLAY"}});
    ASSERT_TRUE(run) << run.error();
    EXPECT_FALSE(run->timed_out) << c.args.back();
    EXPECT_EQ(run->exit_code, c.status) << c.args.back() << ": " << run->err;
    EXPECT_EQ(run->out, "") << c.args.back();
    // The host opens no store and claims no instance; the desktop claims its instance first.
    EXPECT_FALSE(fs::exists(box.root() / "velto" / "data" / "velto.db")) << c.args.back();
    EXPECT_EQ(fs::exists(box.root() / "run" / "velto"), !c.host) << c.args.back();
    if (!c.host) {
      EXPECT_NE(run->err.find("cannot open the display"), std::string::npos) << run->err;
    }
  }
}

}  // namespace
