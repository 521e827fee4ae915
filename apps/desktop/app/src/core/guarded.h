// A value behind a mutex that remembers when a holder failed inside it (an exception left
// the holder's scope): from then on every lock fails with kPoisonedLock, so no one works on
// data a failed task may have left half-written. Thread-safe; the value and the mark are
// guarded by the mutex for clang's -Wthread-safety.
#pragma once

#include <cassert>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "velto/result.h"
#include "velto/thread_annotations.h"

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
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > uncaught_) poison();
    }
    T& operator*() const {
      held();
      return owner_->value_;
    }
    T* operator->() const {
      held();
      return &owner_->value_;
    }
    // Marks the value as left in a bad state by this holder.
    void poison() {
      held();
      owner_->poisoned_ = true;
    }

   private:
    friend class Guarded;
    explicit Lock(Guarded& owner)
        : owner_(&owner), lock_(owner.mutex_), uncaught_(std::uncaught_exceptions()) {}
    // A Lock holds its owner's mutex for as long as it is used (a moved-from one never is);
    // the analysis cannot follow it through a move or a Result, so each use states it.
    void held() const VELTO_ASSERT_CAPABILITY(owner_->mutex_) { assert(owner_ && lock_.owns_lock()); }
    bool poisoned() const {
      held();
      return owner_->poisoned_;
    }
    Guarded* owner_;
    std::unique_lock<velto::Mutex> lock_;
    int uncaught_;
  };

  // Waits for the lock; fails with kPoisonedLock (and holds nothing) once poisoned.
  velto::Result<Lock> lock() {
    Lock l(*this);
    if (l.poisoned()) return velto::fail(std::string(kPoisonedLock));
    return l;
  }

  bool poisoned() {
    velto::MutexLock g(mutex_);
    return poisoned_;
  }

 private:
  velto::Mutex mutex_;
  bool poisoned_ VELTO_GUARDED_BY(mutex_) = false;
  T value_ VELTO_GUARDED_BY(mutex_);
};

}  // namespace velto_app
