// A mutex whose holders the compiler can check: clang's thread-safety analysis reads the marks
// (-Wthread-safety); other compilers see plain code. A lock is declared beside the data it
// guards, and the data says so with KAVELIN_GUARDED_BY.
#pragma once

#include <mutex>

#if defined(__clang__)
#define KAVELIN_THREAD_MARK(x) __attribute__((x))
#else
#define KAVELIN_THREAD_MARK(x)
#endif

#define KAVELIN_CAPABILITY(name) KAVELIN_THREAD_MARK(capability(name))
#define KAVELIN_SCOPED_CAPABILITY KAVELIN_THREAD_MARK(scoped_lockable)
#define KAVELIN_GUARDED_BY(lock) KAVELIN_THREAD_MARK(guarded_by(lock))
#define KAVELIN_REQUIRES(...) KAVELIN_THREAD_MARK(requires_capability(__VA_ARGS__))
#define KAVELIN_EXCLUDES(...) KAVELIN_THREAD_MARK(locks_excluded(__VA_ARGS__))
#define KAVELIN_ACQUIRE(...) KAVELIN_THREAD_MARK(acquire_capability(__VA_ARGS__))
#define KAVELIN_RELEASE(...) KAVELIN_THREAD_MARK(release_capability(__VA_ARGS__))

namespace kavelin {

class KAVELIN_CAPABILITY("mutex") Mutex {
 public:
  void lock() KAVELIN_ACQUIRE() { m_.lock(); }
  void unlock() KAVELIN_RELEASE() { m_.unlock(); }

 private:
  std::mutex m_;
};

// Holds the mutex for the scope.
class KAVELIN_SCOPED_CAPABILITY Hold {
 public:
  explicit Hold(Mutex& m) KAVELIN_ACQUIRE(m) : m_(m) { m_.lock(); }
  ~Hold() KAVELIN_RELEASE() { m_.unlock(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  Mutex& m_;
};

}  // namespace kavelin
