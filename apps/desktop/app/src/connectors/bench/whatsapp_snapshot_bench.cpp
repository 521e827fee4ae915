// whatsapp_snapshot_bench: one WhatsApp snapshot (the document of the whole in-memory store,
// then its ingest through a connection of its own) of 500 and of 3,000 conversations with 50
// messages each, already stored once, as every snapshot after the first finds them. Built with
// everything, never run by CTest; each figure is the best of 3. The snapshot runs every 1.2 s,
// so 500 conversations must take under 600 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "connectors/whatsapp.h"
#include "local_state/open.h"
#include "core/tests/fake_app.h"
#include "velto_testing/testing.h"

namespace {

void fill(connectors::whatsapp::Store& store, int conversations) {
  store.self_id = "4915550000000";
  for (int c = 0; c < conversations; ++c) {
    const std::string id = fmt::format("49155{:07}@s.whatsapp.net", c);
    velto::Json messages = velto::Json::array();
    for (int m = 0; m < 50; ++m) {
      messages.push_back({{"conversationId", id},
                          {"id", fmt::format("3EB0{:06}{:03}", c, m)},
                          {"timestamp", fmt::format("2026-03-{:02}T{:02}:{:02}:00Z", 1 + m % 28, m % 24, c % 60)},
                          {"fromMe", m % 3 == 0},
                          {"sender", m % 3 == 0 ? "4915550000000" : id},
                          {"senderName", fmt::format("Contact {}", c)},
                          {"text", fmt::format("message {} of conversation {}, with a little text to carry", m, c)}});
    }
    connectors::whatsapp::upsert_conversation(store.conversations, store.dirty,
                                  {{"conversationId", id}, {"name", fmt::format("Contact {}", c)}, {"isGroup", false},
                                   {"unreadCount", c % 4}, {"messages", std::move(messages)}});
  }
}

}  // namespace

int main() {
  shell_testing::FakeApp app;
  bool within_target = true;
  for (int conversations : {500, 3000}) {
    velto_testing::TestHome home;
    if (!local_state::init()) return 2;
    connectors::whatsapp::Store store;
    fill(store, conversations);
    if (!connectors::whatsapp::ingest_snapshot(app, connectors::whatsapp::build_payload_json(store))) return 2;  // stored once
    double best = 1e9, build_best = 1e9;
    for (int run = 0; run < 3; ++run) {
      const auto start = std::chrono::steady_clock::now();
      auto document = connectors::whatsapp::build_payload_json(store);
      const auto built = std::chrono::steady_clock::now();
      if (!connectors::whatsapp::ingest_snapshot(app, document)) return 2;
      const auto end = std::chrono::steady_clock::now();
      best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
      build_best = std::min(build_best, std::chrono::duration<double, std::milli>(built - start).count());
    }
    std::printf("whatsapp_snapshot_bench: %d conversations x 50 messages: %.0f ms (document %.0f ms)%s\n",
                conversations, best, build_best, conversations == 500 ? " (target 600 ms)" : "");
    if (conversations == 500) within_target = best < 600;
  }
  return within_target ? 0 : 1;
}
