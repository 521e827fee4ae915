// A host killed outright while it takes in a large delivery: the store must stay sound and
// hold the delivery whole or not at all, and a later delivery must complete it. The kill
// points are random within the time one whole delivery takes here; the seed is logged, and
// VELTO_CRASH_SEED replays a run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

#include "process_fixture.h"

namespace {

using namespace process_testing;
using namespace std::chrono_literals;

constexpr int kMessages = 4000;
constexpr int kKills = 8;
const std::string kConversation = "big";

// Starts a host on the base directory and hands it the delivery from a thread of its own
// (the write fails quietly once the host is killed).
struct Delivery {
  Child host;
  std::jthread writer;
  Delivery(const fs::path& base, const fs::path& err, const std::string& frame_bytes)
      : host(VELTO_APP, {"--native-messaging"}, program_env(base), err),
        writer([this, &frame_bytes] { (void)host.write(frame_bytes); }) {}
};

TEST(HostKilledWhileIngesting, TheDeliveryIsWholeOrAbsentAndARedeliveryCompletesIt) {
  velto_testing::TestHome home;
  const std::string bytes = frame(velto::json_text(slack_data(kConversation, kMessages)));

  // One whole delivery elsewhere: it must work, and it gives the span to kill within.
  velto_testing::TempDir scratch;
  { auto db = make_store(scratch.path()); }
  const auto started = std::chrono::steady_clock::now();
  {
    Delivery d(scratch.path(), home.root() / "scratch.err", bytes);
    auto ack = d.host.next_frame(120s);
    ASSERT_TRUE(ack) << d.host.err();
    ASSERT_EQ((*ack)["messages"], kMessages) << *ack;
  }
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

  uint32_t seed = std::random_device{}();
  if (const char* s = std::getenv("VELTO_CRASH_SEED")) seed = static_cast<uint32_t>(std::strtoul(s, nullptr, 10));
  std::cout << "crash test seed " << seed << " (VELTO_CRASH_SEED replays it); one delivery takes "
            << span.count() / 1000 << " ms\n";
  RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Up to a little past the whole delivery, so some kills land after the commit too.
  std::uniform_int_distribution<int64_t> delay_us(0, span.count() * 5 / 4);

  const fs::path base = home.velto_home();
  { auto db = make_store(base); }
  velto_testing::ScopedEnv home_env("VELTO_HOME", base.string());
  // Each round's delivery carries texts of its own, so a kill after one commit still shows
  // whether the next delivery's rewrite went in whole: every stored text is of one round.
  auto round_frame = [](const std::string& round) {
    return frame(velto::json_text(slack_data(kConversation, kMessages, round)));
  };
  int cut = 0, committed = 0;
  for (int k = 0; k < kKills; ++k) {
    const auto delay = std::chrono::microseconds(delay_us(random));
    const std::string round_bytes = round_frame(fmt::format("r{}", k));
    {
      Delivery d(base, home.root() / "killed.err", round_bytes);
      std::this_thread::sleep_for(delay);
      d.host.kill_now();
      d.host.wait();
    }
    SCOPED_TRACE(fmt::format("kill {} after {} us", k, delay.count()));
    auto db = local_state::init();
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(integrity(*db), "ok");
    const int64_t stored = slack_messages(*db, kConversation);
    const int64_t conversations =
        count(*db, "SELECT COUNT(*) FROM conversations WHERE platform = 'slack' AND conversation_id = ?", kConversation);
    const int64_t rounds = count(*db,
                                 "SELECT COUNT(DISTINCT substr(text, 1, instr(text, ' '))) FROM messages "
                                 "WHERE platform = 'slack' AND conversation_id = ?",
                                 kConversation);
    EXPECT_TRUE((stored == 0 && conversations == 0) || (stored == kMessages && conversations == 1 && rounds == 1))
        << stored << " messages of " << rounds << " deliveries, " << conversations << " conversations";
    const bool this_one =
        count(*db, "SELECT COUNT(*) FROM messages WHERE platform = 'slack' AND conversation_id = ? AND text LIKE ?",
              kConversation, fmt::format("r{} %", k)) == kMessages;
    (this_one ? committed : cut) += 1;
    std::cout << "kill " << k << " after " << delay.count() / 1000 << " ms: "
              << (this_one ? "delivered whole" : stored ? "an earlier delivery kept whole" : "nothing stored") << "\n";
  }
  std::cout << cut << " deliveries cut off, " << committed << " committed before the kill\n";

  const std::string last_bytes = round_frame("last");
  Delivery d(base, home.root() / "last.err", last_bytes);
  auto ack = d.host.next_frame(120s);
  ASSERT_TRUE(ack) << d.host.err();
  EXPECT_EQ(*ack, (Json{{"conversations", 1}, {"messages", kMessages}, {"profile", "default"}, {"type", "ack"}}));
  d.writer.join();
  d.host.close_input();
  EXPECT_EQ(d.host.wait(), 0) << d.host.err();
  auto db = local_state::init();
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(integrity(*db), "ok");
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM messages WHERE platform = 'slack' AND conversation_id = ? AND text LIKE 'last %'",
                  kConversation),
            kMessages);
}

}  // namespace
