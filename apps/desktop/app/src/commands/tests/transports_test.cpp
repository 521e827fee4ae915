// What the program transports' failures leave in the ledger, through the approval command
// and the approved-action executor in this process, with the fake sidecar and osascript and
// short waits: a send that may have gone out is recorded "failed" with the outcome-unknown
// text by both; a refusal before anything was handed over keeps its old result.
#include "commands/transports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "approval_fixture.h"
#include "commands/approval.h"
#include "commands/carry_out.h"
#include "commands/executor.h"
#include "connectors/tests/fake_log.h"
#include "connectors/tests/fake_whatsapp.h"
#include "connectors/whatsapp_commands.h"
#include "core/tests/fake_app.h"
#include "velto/outcome.h"

namespace {

using namespace std::chrono_literals;
using commands::FailureKind;
using commands_testing::Json;
namespace fs = std::filesystem;

struct Route;

class Transports : public commands_testing::ManagedStore {
 protected:
  void SetUp() override {
    ManagedStore::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(app_.states().manage(std::make_unique<velto_app::WhatsAppState>(app_, true)));
    seed("INSERT OR REPLACE INTO settings (key, value) VALUES ('agent_autosend_enabled', 'true')");
    commands::set_transport_limits({.whatsapp_send = 1s, .osascript = 1s});
  }
  void TearDown() override {
    commands::set_transport_limits({});
    velto_app::kill_resident_programs(app_.states());
    EXPECT_EQ(connector_testing::still_running(wa_.logged("pid")), std::vector<int>{}) << "no sidecar outlives the exit";
    ApprovalStore::TearDown();
  }
  velto_app::WhatsAppState& wa() { return *app_.states().whatsapp_state(); }
  // The next send meets a sidecar started afresh with this script.
  void sidecar(const Json& script) {
    ASSERT_TRUE(connectors::whatsapp::whatsapp_disconnect(wa()));
    wa().keep_running.store(true);
    wa_.install(script);
  }
  // The approval's answer: the stored status, or the error answered.
  std::string approve(const std::string& id) {
    auto answered = commands::approve_action(*app_.states().app_state(), wa(), id, true);
    return answered ? "ok " + (*answered)["status"].get<std::string>() : "error " + answered.error();
  }

  // A fresh ledger with one reply `id` on the route, approved for the executor or proposed
  // for the approval command.
  void arrange(const Route& route, const std::string& id, bool by_executor);

  whatsapp_testing::FakeWhatsApp wa_{home.velto_home()};
};

struct Route {
  std::string name;
  std::string platform, target;  // as SQL
  Json sidecar;                  // the WhatsApp sidecar's script, for a WhatsApp send
  std::string osascript;         // the fake osascript's answer, for an iMessage send
};

void Transports::arrange(const Route& route, const std::string& id, bool by_executor) {
  seed("DELETE FROM actions");
  if (!route.sidecar.is_null()) sidecar(route.sidecar);
  velto_testing::write_file(osascript_answer_, route.osascript);
  action(id, "reply", route.platform, route.target, "'hi'", by_executor ? "approved" : "proposed");
}

TEST_F(Transports, ASendThatMayHaveGoneOutIsRecordedFailedByBoth) {
  auto unknown = [](const std::string& cause) { return velto::outcome_unknown(cause); };
  const std::vector<std::pair<Route, std::string>> cases = {
      {{"the sidecar hangs", "'whatsapp'", "'g1@g.us'", {{"answers", Json::object()}}, ""},
       unknown("whatsapp sidecar timed out after 1s")},
      {{"the sidecar dies after the request", "'whatsapp'", "'g1@g.us'", {{"exitAfter", 1}}, ""},
       unknown("whatsapp sidecar exited")},
      {{"osascript hangs", "'imessage'", "'42'", {}, "0 30000\n"},
       unknown("iMessage send failed: osascript timed out after 1s")},
      {{"osascript is killed", "'imessage'", "'42'", {}, "-9 0\n"},
       unknown("iMessage send failed: osascript ended by signal 9")},
  };
  for (const auto& [route, error] : cases) {
    for (bool by_executor : {false, true}) {
      SCOPED_TRACE(route.name + (by_executor ? " (executor)" : " (approval)"));
      arrange(route, "act_u", by_executor);
      if (by_executor) commands::execute_approved_actions(app_);
      else EXPECT_EQ(approve("act_u"), "ok failed");
      EXPECT_EQ(stored("act_u"), (Json{{"status", "failed"}, {"result", nullptr}, {"error", error}}));
    }
  }
  // The user decides: a failed send can be approved again, and then goes out.
  sidecar({{"answers", {{"send", {R"({"id":$ID,"ok":true,"result":{"messageId":"wamid.2"}})"}}}}});
  seed("DELETE FROM actions");
  action("act_again", "reply", "'whatsapp'", "'g1@g.us'", "'hi'", "failed");
  EXPECT_EQ(approve("act_again"), "ok done");
  EXPECT_EQ(stored("act_again"), (Json{{"status", "done"}, {"result", "wamid.2"}, {"error", nullptr}}));
}

TEST_F(Transports, ARefusalBeforeHandOverIsAnsweredByApprovalAndRecordedByTheExecutor) {
  const std::vector<std::pair<Route, std::string>> cases = {
      {{"the sidecar refuses", "'whatsapp'", "'g1@g.us'",
        {{"answers", {{"send", {R"({"id":$ID,"ok":false,"error":"not on WhatsApp"})"}}}}}, ""},
       "not on WhatsApp"},
      {{"an answer that carries an error", "'whatsapp'", "'g1@g.us'",
        {{"answers", {{"send", {R"({"id":$ID,"ok":true,"result":{"error":"not delivered"}})"}}}}}, ""},
       "not delivered"},
      {{"an answer that says it was not sent", "'whatsapp'", "'g1@g.us'",
        {{"answers", {{"send", {R"({"id":$ID,"ok":true,"result":{"sent":false,"messageId":"w9"}})"}}}}}, ""},
       "not sent"},
      {{"osascript fails", "'imessage'", "'42'", {}, "1 0\nMessages got an error"},
       "iMessage send failed: Messages got an error"},
      {{"no such chat", "'imessage'", "'43'", {}, ""}, "No iMessage chat for id 43: Query returned no rows"},
      // Only the transport's kind says the outcome is unknown, never a text that reads so.
      {{"the sidecar refuses in the words of an unknown outcome", "'whatsapp'", "'g1@g.us'",
        {{"answers", {{"send", {R"({"id":$ID,"ok":false,"error":"outcome unknown: not on WhatsApp"})"}}}}}, ""},
       "outcome unknown: not on WhatsApp"},
  };
  for (const auto& [route, error] : cases) {
    for (bool by_executor : {false, true}) {
      SCOPED_TRACE(route.name + (by_executor ? " (executor)" : " (approval)"));
      arrange(route, "act_r", by_executor);
      if (by_executor) {
        commands::execute_approved_actions(app_);
        EXPECT_EQ(stored("act_r"), (Json{{"status", "failed"}, {"result", nullptr}, {"error", error}}));
      } else {
        EXPECT_EQ(approve("act_r"), "error " + error);
        EXPECT_EQ(stored("act_r"), (Json{{"status", "proposed"}, {"result", nullptr}, {"error", nullptr}}));
      }
    }
  }
}

// The one check before the claim, as it finds each case; the approval answers its text and
// leaves the draft, and the executor writes the row as the hold says.
TEST_F(Transports, TheCheckBeforeTheClaimIsAnsweredByApprovalAndHeldByTheExecutor) {
  using commands::Hold;
  // Another recipient had "dup" an hour ago: long enough for the spacing, within the day.
  action("act_sent", "reply", "'imessage'", "'99'", "'dup'", "done");
  seed("UPDATE actions SET updated_at = datetime('now', '-1 hour') WHERE id = 'act_sent'");
  struct Case {
    std::string name;
    std::string type, platform, target, payload;  // SQL values
    std::string text;
    std::optional<Hold> hold;  // none: it passes
    std::string by_executor;   // status|error after an executor's pass, for an approved one
  };
  const std::string kCut = "payload contains a NUL character, which cannot be sent";
  const std::string kSame = "Identical message already sent to another recipient — blocked (anti-spam).";
  const std::vector<Case> cases = {
      {"a follow elsewhere", "follow", "'tiktok'", "'u1'", "NULL", "follow is only supported for instagram",
       Hold::Refused, "failed|follow is only supported for instagram"},
      {"a follow without its platform", "follow", "NULL", "'u1'", "NULL", "Action missing platform/target to follow",
       Hold::Incomplete, "approved|"},
      {"a send without its text", "reply", "'imessage'", "'42'", "NULL", "Action missing platform/target/payload to send",
       Hold::Incomplete, "approved|"},
      {"a text cut short", "reply", "'imessage'", "'42'", "'a' || char(0) || 'b'", kCut, Hold::Unsendable,
       "approved|" + kCut},
      {"a follow's text cut short", "follow", "'tiktok'", "'u' || char(0)", "NULL",
       "target_ref contains a NUL character, which cannot be sent", Hold::Unsendable,
       "approved|target_ref contains a NUL character, which cannot be sent"},
      {"the same text to another recipient", "reply", "'imessage'", "'42'", "'dup'", kSame, Hold::Refused,
       "failed|" + kSame},
      {"a Later action without its ts", "later_add", "'slack'", "'C1'", "NULL", "Later action missing channel/ts",
       Hold::Incomplete, ""},
      {"an event", "event", "'calendar'", "NULL", "'{}'", "", std::nullopt, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "act_check" + std::to_string(n++);
    action(id, c.type, c.platform, c.target, c.payload);
    auto found = local_state::get_action(**app_.states().app_state()->db.lock(), id);
    ASSERT_TRUE(found) << found.error();
    auto checked = commands::check_before_claim(**app_.states().app_state()->db.lock(), *found);
    ASSERT_EQ(checked.has_value(), !c.hold);
    if (!c.hold) continue;
    EXPECT_EQ(checked.error().text, c.text);
    EXPECT_EQ(checked.error().hold, *c.hold);
    EXPECT_EQ(approve(id), "error " + c.text);
    EXPECT_EQ(stored(id), (Json{{"status", "proposed"}, {"result", nullptr}, {"error", nullptr}}));
    if (c.by_executor.empty()) continue;
    seed("UPDATE actions SET status = 'approved' WHERE id = '" + id + "'");
    commands::execute_approved_actions(app_);
    EXPECT_EQ(rows("SELECT status || '|' || ifnull(error, '') AS row FROM actions WHERE id = '" + id + "'").at(0)["row"],
              c.by_executor);
  }

  // What the caller knows: WhatsApp not set up waits, and so does every send of a pass that
  // holds its sends, without a look at the store.
  action("act_wa", "reply", "'whatsapp'", "'g1@g.us'", "'hi'");
  auto wa_send = local_state::get_action(**app_.states().app_state()->db.lock(), "act_wa");
  ASSERT_TRUE(wa_send);
  auto db = app_.states().app_state()->db.lock();
  auto unset = commands::check_before_claim(**db, *wa_send, {.whatsapp_set_up = false});
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error().text, "WhatsApp is not set up");
  EXPECT_EQ(unset.error().hold, Hold::Incomplete);
  auto held = commands::check_before_claim(**db, *wa_send, {.sends_held = true});
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().hold, Hold::Spaced);
  EXPECT_TRUE(commands::check_before_claim(**db, *wa_send));
  // A send a moment ago: the next waits for the spacing.
  ASSERT_TRUE((*db)->exec("UPDATE actions SET updated_at = datetime('now') WHERE id = 'act_sent'"));
  auto spaced = commands::check_before_claim(**db, *wa_send);
  ASSERT_FALSE(spaced);
  EXPECT_EQ(spaced.error().text, "Too soon since the last send — slow down.");
  EXPECT_EQ(spaced.error().hold, Hold::Spaced);
}

// A reply carried out while an unlink logs out (the sidecar answers the logout once the test
// opens its gate), beside a history fetch, and again after it: each is refused, by the
// approval as by the executor; nothing is sent, no sidecar runs after the unlink and
// nothing is written under whatsapp/ again.
TEST_F(Transports, NoReplyGoesOutBesideOrAfterAnUnlink) {
  const fs::path wa_dir = home.velto_home() / "whatsapp";
  const std::string refused = "WhatsApp is disconnected";
  for (bool by_executor : {false, true}) {
    SCOPED_TRACE(by_executor ? "executor" : "approval");
    const fs::path gate = home.root() / (by_executor ? "logged-out-executor" : "logged-out-approval");
    fs::remove_all(home.velto_home() / "fake-whatsapp.log");
    sidecar({{"files", {"auth/creds.json"}},
             {"holdUntil", {{"logout", gate.string()}}},
             {"answers",
              {{"logout", {R"({"id":$ID,"ok":true,"result":null})"}},
               {"fetch_history", {R"({"id":$ID,"ok":true,"result":{"fetched":0}})"}},
               {"send", {R"({"id":$ID,"ok":true,"result":{"messageId":"wamid.1"}})"}}}}});
    seed("DELETE FROM actions");
    action("act_w", "reply", "'whatsapp'", "'g1@g.us'", "'hi'");
    // What carrying the reply out answers and leaves stored.
    const auto carry_out = [&] {
      seed(std::string("UPDATE actions SET status = '") + (by_executor ? "approved" : "proposed") + "', error = NULL");
      if (!by_executor) return Json{{"answer", approve("act_w")}, {"stored", stored("act_w")}};
      commands::execute_approved_actions(app_);
      return Json{{"stored", stored("act_w")}};
    };
    const Json want = by_executor
                          ? Json{{"stored", {{"status", "failed"}, {"result", nullptr}, {"error", refused}}}}
                          : Json{{"answer", "error " + refused},
                                 {"stored", {{"status", "proposed"}, {"result", nullptr}, {"error", nullptr}}}};
    ASSERT_TRUE(connectors::whatsapp::whatsapp_client(wa()));
    ASSERT_TRUE(connector_testing::within(10s, [&] { return fs::exists(wa_dir / "auth" / "creds.json"); }));

    std::atomic<bool> unlinked = false;
    velto::Status result;
    std::jthread unlinking([&] {
      result = connectors::whatsapp::whatsapp_unlink(wa(), *app_.states().app_state());
      unlinked = true;
    });
    ASSERT_TRUE(connector_testing::within(10s, [&] { return wa_.logged("request").size() == 1; }));
    auto fetch = connectors::whatsapp::whatsapp_fetch_history("g1@g.us", std::nullopt, wa());
    const std::string fetched = fetch ? "went through" : fetch.error();
    const Json beside = carry_out();
    EXPECT_FALSE(unlinked.load()) << "still logging out";
    EXPECT_EQ(fetched, refused);
    EXPECT_EQ(beside, want);

    velto_testing::write_file(gate, "");
    unlinking.join();
    EXPECT_TRUE(result) << result.error();
    EXPECT_EQ(carry_out(), want) << "after it";

    const auto pids = wa_.logged("pid");
    EXPECT_EQ(pids.size(), 1u);
    EXPECT_EQ(connector_testing::still_running(pids), std::vector<int>{});
    EXPECT_EQ(wa_.logged("request"), (std::vector<Json>{R"({"action":"logout","id":1,"payload":{}})"})) << "no send";
    EXPECT_FALSE(fs::exists(wa_dir));
  }
}

// Whichever transport says it, gog's included: an unknown outcome is recorded, never put back.
// A text that only reads like one keeps the kind it was given.
TEST(TransportFailure, AnUnknownOutcomeIsAlwaysRecorded) {
  const velto::Error gog = velto::fail_outcome_unknown("gog timed out after 45s").error();
  const std::string lookalike = velto::outcome_unknown("gog timed out after 45s");
  struct Case {
    velto::Error error;
    FailureKind given, want;
  };
  const std::vector<Case> cases = {
      {gog, FailureKind::SendError, FailureKind::Recorded},
      {gog, FailureKind::NotSent, FailureKind::Recorded},
      {gog, FailureKind::Recorded, FailureKind::Recorded},
      {std::string("gog exited with exit status: 4: invalid_grant"), FailureKind::SendError, FailureKind::SendError},
      {std::string("WhatsApp is not set up"), FailureKind::NotSent, FailureKind::NotSent},
      {std::string("the outcome unknown: x"), FailureKind::SendError, FailureKind::SendError},
      {lookalike, FailureKind::SendError, FailureKind::SendError},
      {lookalike, FailureKind::NotSent, FailureKind::NotSent},
  };
  for (const auto& c : cases) {
    auto f = commands::transport_failure(c.error, c.given);
    EXPECT_EQ(f.text, c.error.text());
    EXPECT_EQ(f.kind, c.want) << c.error.text();
  }
  EXPECT_EQ(gog.text(), lookalike);
}

}  // namespace
