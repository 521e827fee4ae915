// Must not compile under -Werror=thread-safety; scripts/thread-safety checks that it fails
// with both breaches: a guarded member read without its lock, and a function that needs
// the lock called without it.
#include "velto/thread_annotations.h"

namespace {

struct Counter {
  velto::Mutex mutex;
  int value VELTO_GUARDED_BY(mutex) = 0;
  int locked_value() VELTO_REQUIRES(mutex) { return value; }
};

int unlocked_read(Counter& c) { return c.value; }
int unlocked_call(Counter& c) { return c.locked_value(); }
int locked_read(Counter& c) {
  velto::MutexLock lock(c.mutex);
  return c.value + c.locked_value();
}

}  // namespace

int main() {
  Counter c;
  return unlocked_read(c) + unlocked_call(c) + locked_read(c);
}
