/*
 * Picks the native messaging mode from the arguments, runs work on a thread with a chosen stack
 * size, and sends log lines to standard error on request.
 */
#include "core/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "velto/log.h"

namespace velto_app {

bool wants_native_messaging(std::span<char* const> argv) {
  for (const char* a : argv)
    if (a && std::string_view(a) == "--native-messaging") return true;
  return false;
}

namespace {
// p points at the caller's function object, which stays alive because run_on_big_stack joins
// before it returns.
void* run_work(void* p) {
  (*static_cast<const std::function<void()>*>(p))();
  return nullptr;
}
}  // namespace

velto::Status run_on_big_stack(const std::function<void()>& work, std::size_t stack_bytes) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return velto::fail("unable to create thread with 8MiB stack");
  pthread_t thread;
  bool ok = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
            pthread_create(&thread, &attr, run_work, const_cast<std::function<void()>*>(&work)) == 0;
  // The attributes matter only while the thread is created, so they can go on both paths before
  // the join.
  pthread_attr_destroy(&attr);
  if (!ok) return velto::fail("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return {};
}

void install_log_sink_from_env() {
  const char* wanted = std::getenv("VELTO_LOG");
  if (!wanted || !*wanted) return;
  // A non-empty value that matches no level name leaves this in place, so everything up to Debug
  // is shown.
  auto limit = velto::log::Level::Debug;
  for (auto l : {velto::log::Level::Error, velto::log::Level::Warn, velto::log::Level::Info, velto::log::Level::Debug})
    if (velto::log::level_name(l) == std::string_view(wanted)) limit = l;
  velto::log::set_sink([limit](velto::log::Level level, std::string_view target, std::string_view message) {
    // Levels compare by severity, with Error lowest: a limit of Warn lets Error and Warn through.
    if (level > limit) return;
    auto name = velto::log::level_name(level);
    std::fprintf(stderr, "velto %.*s %.*s: %.*s\n", int(name.size()), name.data(), int(target.size()), target.data(),
                 int(message.size()), message.data());
  });
}

}  // namespace velto_app
