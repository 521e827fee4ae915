// A watch factory for tests: nothing is watched; the test sends codes itself through the
// channel the watchers were made with, and may make a code's creation or watching fail.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "platform/watch.h"

namespace watch_testing {

class FakeWatchFactory : public velto_app::platform::WatchFactory {
 public:
  std::set<uint8_t> fail_create;
  std::set<uint8_t> fail_watch;

  velto::Result<std::unique_ptr<velto_app::platform::FolderWatcher>> create(velto_app::platform::CodeChannel& channel,
                                                                      uint8_t code) override {
    std::lock_guard lock(mutex_);
    if (fail_create.contains(code)) return velto::fail(std::string("no watcher for you"));
    channel_ = &channel;
    return std::unique_ptr<velto_app::platform::FolderWatcher>(new Watcher(*this, code));
  }
  // Sends a code as a watcher would; false while no watcher has been made.
  bool feed(uint8_t code) {
    std::lock_guard lock(mutex_);
    if (!channel_) return false;
    channel_->send(code);
    return true;
  }
  std::map<uint8_t, std::filesystem::path> watched() {
    std::lock_guard lock(mutex_);
    return watched_;
  }

 private:
  class Watcher : public velto_app::platform::FolderWatcher {
   public:
    Watcher(FakeWatchFactory& f, uint8_t code) : f_(f), code_(code) {}
    velto::Status watch(const std::filesystem::path& folder) override {
      std::lock_guard lock(f_.mutex_);
      if (f_.fail_watch.contains(code_)) return velto::fail(std::string("not allowed"));
      f_.watched_[code_] = folder;
      return {};
    }

   private:
    FakeWatchFactory& f_;
    uint8_t code_;
  };

  std::mutex mutex_;
  velto_app::platform::CodeChannel* channel_ = nullptr;
  std::map<uint8_t, std::filesystem::path> watched_;
};

}  // namespace watch_testing
