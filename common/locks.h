// A mutex and its scoped locks, annotated for clang's thread-safety analysis:
// a field names the mutex that guards it (TESSARIN_GUARDED_BY), a function the
// mutexes it expects held (TESSARIN_REQUIRES) or takes itself
// (TESSARIN_EXCLUDES), and clang with -Wthread-safety refuses code that breaks
// them. Other compilers see plain std::mutex code.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define TESSARIN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TESSARIN_THREAD_ANNOTATION(x)
#endif

#define TESSARIN_CAPABILITY(x) TESSARIN_THREAD_ANNOTATION(capability(x))
#define TESSARIN_SCOPED_CAPABILITY TESSARIN_THREAD_ANNOTATION(scoped_lockable)
#define TESSARIN_GUARDED_BY(x) TESSARIN_THREAD_ANNOTATION(guarded_by(x))
#define TESSARIN_PT_GUARDED_BY(x) TESSARIN_THREAD_ANNOTATION(pt_guarded_by(x))
#define TESSARIN_REQUIRES(...) TESSARIN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TESSARIN_EXCLUDES(...) TESSARIN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define TESSARIN_ACQUIRE(...) TESSARIN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TESSARIN_RELEASE(...) TESSARIN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TESSARIN_ACQUIRED_BEFORE(...) TESSARIN_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define TESSARIN_ACQUIRED_AFTER(...) TESSARIN_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define TESSARIN_RETURN_CAPABILITY(x) TESSARIN_THREAD_ANNOTATION(lock_returned(x))

namespace tessarin {

class TESSARIN_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() TESSARIN_ACQUIRE() { m_.lock(); }
    void Unlock() TESSARIN_RELEASE() { m_.unlock(); }

private:
    friend class UniqueLock;
    std::mutex m_;
};

// Holds `m` for its scope.
class TESSARIN_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& m) TESSARIN_ACQUIRE(m) : m_(m) { m.Lock(); }
    ~MutexLock() TESSARIN_RELEASE() { m_.Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& m_;
};

// Holds `m` for its scope but may let go early, and waits on condition
// variables. A wait gives the mutex up meanwhile; the analysis sees it held
// throughout, so what a wait stands for is re-read after it.
class TESSARIN_SCOPED_CAPABILITY UniqueLock {
public:
    explicit UniqueLock(Mutex& m) TESSARIN_ACQUIRE(m) : lock_(m.m_) {}
    ~UniqueLock() TESSARIN_RELEASE() = default;
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    void Unlock() TESSARIN_RELEASE() { lock_.unlock(); }
    void Lock() TESSARIN_ACQUIRE() { lock_.lock(); }

    void Wait(std::condition_variable& cv) { cv.wait(lock_); }
    template <typename Clock, typename Duration>
    void WaitUntil(std::condition_variable& cv, const std::chrono::time_point<Clock, Duration>& until) {
        cv.wait_until(lock_, until);
    }

private:
    std::unique_lock<std::mutex> lock_;
};

} // namespace tessarin
