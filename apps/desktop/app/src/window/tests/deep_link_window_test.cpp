// Deep links with the real window under a display server of the test's own: the first
// launch registers `app` as the handler of velto: links and acts on its own link once the
// page is there; a second launch `app velto://…` hands its links to the running instance,
// which declares the connection, plans the browser profiles and tells the page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <sqlite3.h>

#include "display_server.h"
#include "probe_window.h"
#include "velto/db.h"
#include "velto/json.h"
#include "velto/process.h"
#include "velto/text.h"

namespace {

using namespace velto_window_testing;

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  for (size_t at = 0; at <= rest.size();) {
    size_t end = rest.find(':', at);
    if (end == std::string::npos) end = rest.size();
    std::string dir = rest.substr(at, end - at);
    if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

TEST(DeepLinkWindow, ASecondLaunchWithALinkDeclaresPlansAndTellsThePage) {
  ProbeWindow w;
  const fs::path root = w.box.root();
  // One browser profile with a presence record, which the plans go to.
  velto_testing::write_file(root / "velto" / "instances" / "p1.json", R"({"profileId":"p1"})");
  auto logged = [&](std::string_view line) { return w.log_text().find(line) != std::string::npos; };

  // The first launch carries a link of its own, acted on once the page is there.
  ASSERT_TRUE(w.start({"velto://connect/telegram"}));
  ASSERT_TRUE(wait_until([&] { return logged("event: open-connection"); }, 60s)) << w.log_text();
  // What the page's bridge receives from now on.
  ASSERT_EQ(w.run("window.__seen = []; const d = window.__veltoDispatch; "
                  "window.__veltoDispatch = (n, p) => { window.__seen.push([n, p]); return d(n, p); }; return 'ok'"),
            R"("ok")");

  auto second = velto::run_process(
      {.program = VELTO_APP, .args = {"velto://connect/myspace", "velto://connect/linkedin/"}, .timeout = 15s, .env = w.env});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->exit_code, 0) << second->err;

  std::string seen;
  EXPECT_TRUE(wait_until([&] {
    seen = w.run("return JSON.stringify(window.__seen)");
    return seen.find("linkedin") != std::string::npos;
  }, 60s)) << w.log_text();
  auto events = velto::parse_json(seen);
  ASSERT_TRUE(events && events->is_string()) << seen;
  EXPECT_EQ(events->get<std::string>(), R"([["open-connection","\"linkedin\""]])");
  EXPECT_TRUE(logged("declare myspace: unknown platform")) << w.log_text();

  // Both links declared a pending extension connection; the plan of p1 offers them.
  {
    auto db = velto::Db::open((root / "velto" / "data" / "velto.db").string(), SQLITE_OPEN_READONLY);
    ASSERT_TRUE(db) << db.error();
    auto st = db->prepare("SELECT group_concat(platform || ':' || label || ':' || method || ':' || status, ' ') FROM "
                          "(SELECT * FROM connections ORDER BY platform)");
    ASSERT_TRUE(st && st->step().value_or(false));
    EXPECT_EQ(st->text(0), "linkedin:LinkedIn:extension:pending telegram:Telegram:extension:pending");
  }
  auto plan = velto_testing::read_file(root / "velto" / "outbox" / "plan-p1.json");
  EXPECT_NE(plan.find(R"("platform":"linkedin")"), std::string::npos) << plan;
  EXPECT_NE(plan.find(R"("type":"set_state")"), std::string::npos) << plan;

  // The desktop's handler for the scheme is `app`, in the test's own data and config folders,
  // registered by the start-up work that follows the page's first snapshot.
  ASSERT_TRUE(wait_until([&] { return logged("Start-up work after the first snapshot done"); }, 60s)) << w.log_text();
  auto entry = velto_testing::read_file(root / "data" / "applications" / "velto.desktop");
  EXPECT_NE(entry.find("Exec=\"" + fs::canonical(VELTO_APP).string() + "\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/velto;\n"), std::string::npos) << entry;
  if (!on_path("xdg-mime")) GTEST_SKIP() << "xdg-mime is not installed: the scheme's default is not checked";
  auto query = velto::run_process(
      {.program = "xdg-mime", .args = {"query", "default", "x-scheme-handler/velto"}, .timeout = 15s, .env = w.env});
  ASSERT_TRUE(query) << query.error();
  EXPECT_EQ(velto::trim(query->out), "velto.desktop") << query->err;
}

}  // namespace
