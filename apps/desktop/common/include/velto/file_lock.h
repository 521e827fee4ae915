// Advisory locks that say whether a process is still at work: a process takes the lock
// (flock) of an entry in a folder and holds it while the object lives; the system drops it
// when the process ends, however it ends. A second process can then tell a live holder
// (busy) from one that has gone (the lock is free). Any thread; a FileLock is one
// thread's at a time.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "velto/fd.h"
#include "velto/folder.h"
#include "velto/result.h"

namespace velto {

class FileLock {
 public:
  enum class State { held, busy, missing };

  // Takes the lock of `name` in `folder` without waiting: held, or busy when another open
  // of the file holds it, or missing when there is no such entry and !create (with create a
  // missing file is made, mode 0600). The entry is opened without following a link and only
  // a regular file is taken. A file removed or replaced while its lock was taken is opened
  // again, so a held lock is always on the file that the name stands for.
  static Result<FileLock> try_lock(const Folder& folder, std::string_view name, bool create);

  FileLock() = default;
  // A moved-from lock holds nothing.
  FileLock(FileLock&& other) noexcept
      : state_(std::exchange(other.state_, State::missing)), fd_(std::move(other.fd_)), name_(std::move(other.name_)) {}
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      state_ = std::exchange(other.state_, State::missing);
      fd_ = std::move(other.fd_);
      name_ = std::move(other.name_);
    }
    return *this;
  }
  ~FileLock() = default;

  State state() const { return state_; }
  bool held() const { return state_ == State::held; }
  // Removes the entry while the lock is still held, then lets the lock go: whoever opened
  // the file meanwhile finds it gone when its own lock comes. An entry that no longer is
  // the locked file is left as it is. Nothing for a lock not held.
  void remove(const Folder& folder);

 private:
  FileLock(State state, UniqueFd fd, std::string name) : state_(state), fd_(std::move(fd)), name_(std::move(name)) {}
  State state_ = State::missing;
  UniqueFd fd_;
  std::string name_;
};

}  // namespace velto
