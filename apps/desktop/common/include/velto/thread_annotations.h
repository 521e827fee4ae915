// The locking rules as attributes that clang's -Wthread-safety checks (which member a
// mutex guards, which functions need it held); other compilers see nothing. libstdc++'s
// std::mutex carries no annotations, so the checked holders use Mutex and MutexLock.
#pragma once

#include <mutex>

#if defined(__clang__)
#define VELTO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELTO_THREAD_ANNOTATION(x)
#endif

#define VELTO_CAPABILITY(x) VELTO_THREAD_ANNOTATION(capability(x))
#define VELTO_SCOPED_CAPABILITY VELTO_THREAD_ANNOTATION(scoped_lockable)
#define VELTO_GUARDED_BY(x) VELTO_THREAD_ANNOTATION(guarded_by(x))
#define VELTO_PT_GUARDED_BY(x) VELTO_THREAD_ANNOTATION(pt_guarded_by(x))
#define VELTO_REQUIRES(...) VELTO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VELTO_ACQUIRE(...) VELTO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VELTO_RELEASE(...) VELTO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VELTO_TRY_ACQUIRE(...) VELTO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VELTO_EXCLUDES(...) VELTO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VELTO_ASSERT_CAPABILITY(x) VELTO_THREAD_ANNOTATION(assert_capability(x))
#define VELTO_NO_THREAD_SAFETY_ANALYSIS VELTO_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace velto {

// std::mutex, as a capability the analysis tracks.
class VELTO_CAPABILITY("mutex") Mutex {
 public:
  void lock() VELTO_ACQUIRE() { m_.lock(); }
  void unlock() VELTO_RELEASE() { m_.unlock(); }
  bool try_lock() VELTO_TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  std::mutex m_;
};

// std::lock_guard over a Mutex: held from construction to the end of the scope.
class VELTO_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) VELTO_ACQUIRE(m) : m_(m) { m_.lock(); }
  ~MutexLock() VELTO_RELEASE() { m_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_;
};

}  // namespace velto
