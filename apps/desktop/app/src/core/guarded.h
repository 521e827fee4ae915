// A value behind a mutex that remembers when a holder failed inside it (an exception left
// the holder's scope): from then on every lock fails with kPoisonedLock, so no one works on
// data a failed task may have left half-written. Thread-safe.
#pragma once

#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "velto/result.h"

namespace velto_app {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  template <class... A>
  explicit Guarded(A&&... args) : value_(std::forward<A>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  class Lock {
   public:
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), uncaught_(other.uncaught_) {}
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > uncaught_) owner_->poisoned_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    // Marks the value as left in a bad state by this holder.
    void poison() { owner_->poisoned_ = true; }

   private:
    friend class Guarded;
    explicit Lock(Guarded& owner)
        : owner_(&owner), lock_(owner.mutex_), uncaught_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_;
  };

  // Waits for the lock; fails with kPoisonedLock (and holds nothing) once poisoned.
  velto::Result<Lock> lock() {
    Lock l(*this);
    if (poisoned_) return velto::fail(std::string(kPoisonedLock));
    return l;
  }

  bool poisoned() {
    std::lock_guard g(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace velto_app
