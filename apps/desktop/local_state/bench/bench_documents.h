// What the store's benches share: bridge documents of a made-up personal store, the clock
// and the exit on a failed step. Single-threaded bench programs only.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "velto/json.h"
#include "velto/result.h"

namespace store_bench {

using Clock = std::chrono::steady_clock;
using velto::Json;

inline double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

inline std::string at(int minutes) {
  return fmt::format("2024-{:02}-{:02}T{:02}:{:02}:00Z", 1 + minutes / (28 * 1440) % 12, 1 + minutes / 1440 % 28,
                     minutes / 60 % 24, minutes % 60);
}

struct Shape {
  bool id_like_names = false;  // every eleventh person named by a number
  bool gaps = false;           // every seventh message without an id, every fifth with "raw"
};

// Conversation i: a direct chat with person i (every third also by e-mail, every fifth by
// phone), a channel every tenth; messages alternate between the user and the person.
inline Json conversation(int i, int messages, int first_message, Shape shape) {
  const std::string name =
      shape.id_like_names && i % 11 == 0 ? fmt::format("{}", 4900000 + i) : fmt::format("Person {}", i);
  Json who{{"id", fmt::format("U{}", i)}, {"name", name}};
  if (i % 3 == 0) who["email"] = fmt::format("Person{}@Example.com", i);
  if (i % 5 == 0) who["phone"] = fmt::format("+1 555 {:07}", i);
  Json c{{"conversationId", fmt::format("D{}", i)},
         {"accountId", "A1"},
         {"participants", Json::array({Json{{"id", "me"}, {"name", "Me"}}, who})},
         {"lastActivityAt", at(i * 30 + first_message + messages)},
         {"unreadCount", i % 4}};
  if (i % 10 == 0) c["conversationType"] = "channel";
  Json list = Json::array();
  for (int k = first_message; k < first_message + messages; ++k) {
    bool mine = k % 2 == 1;
    Json m{{"senderId", mine ? "me" : fmt::format("U{}", i)},
           {"senderName", mine ? "Me" : fmt::format("Person {}", i)},
           {"text", fmt::format("message {} of conversation {}, with some ordinary text in it", k, i)},
           {"timestamp", at(i * 30 + k)},
           {"isFromMe", mine}};
    if (!shape.gaps || k % 7 != 3) m["id"] = fmt::format("D{}-m{}", i, k);
    if (shape.gaps && k % 5 == 0) m["raw"] = Json{{"ts", k}, {"kind", "message"}};
    list.push_back(std::move(m));
  }
  c["messages"] = std::move(list);
  return c;
}

// Conversations first .. first + count - 1 of the user's Slack account "A1".
inline Json document(int first, int count, int messages, int first_message, Shape shape) {
  Json convs = Json::array();
  for (int i = first; i < first + count; ++i) convs.push_back(conversation(i, messages, first_message, shape));
  return Json{{"platforms",
               {{"slack",
                 {{"accounts", Json::array({Json{{"id", "A1"}, {"workspaceId", "T1"}, {"username", "me"}}})},
                  {"conversations", std::move(convs)}}}}}};
}

template <class T>
T must(velto::Result<T> r, const char* what) {
  if (!r) {
    fmt::print(stderr, "{}: {}\n", what, r.error());
    std::exit(1);
  }
  return std::move(*r);
}

inline void must(velto::Status r, const char* what) {
  if (!r) {
    fmt::print(stderr, "{}: {}\n", what, r.error());
    std::exit(1);
  }
}

}  // namespace store_bench
