#ifndef ADD_ENTRY_PROCESS_MUTEX_H_
#define ADD_ENTRY_PROCESS_MUTEX_H_

#include <condition_variable>
#include <mutex>

// Clang's thread safety analysis (-Wthread-safety, in make lint): the
// state that threads share says which mutex guards it, and the analysis
// checks that every use holds it. Other compilers ignore the annotations.
#if defined(__clang__)
#define ADD_ENTRY_THREADS(x) __attribute__((x))
#else
#define ADD_ENTRY_THREADS(x)
#endif
#define CAPABILITY(x) ADD_ENTRY_THREADS(capability(x))
#define SCOPED_CAPABILITY ADD_ENTRY_THREADS(scoped_lockable)
#define GUARDED_BY(x) ADD_ENTRY_THREADS(guarded_by(x))
#define REQUIRES(...) ADD_ENTRY_THREADS(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) ADD_ENTRY_THREADS(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ADD_ENTRY_THREADS(release_capability(__VA_ARGS__))

namespace add_entry {

// A std::mutex that the analysis knows as a capability.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex from its construction to its destruction, but while it
// waits on a condition variable, or between unlock() and lock().
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) ACQUIRE(mutex) : lock_(mutex->mutex_) {}
  ~MutexLock() RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Lets go of the mutex until `condition` is notified (or wakes without
  // a cause), then holds it again: the caller tests what it waits for
  // around this, in a loop.
  void wait(std::condition_variable* condition) { condition->wait(lock_); }

  void unlock() RELEASE() { lock_.unlock(); }
  void lock() ACQUIRE() { lock_.lock(); }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace add_entry

#endif  // ADD_ENTRY_PROCESS_MUTEX_H_
