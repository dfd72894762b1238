// Locks that clang's thread-safety analysis (-Wthread-safety) can check:
// a field marked GUARDED_BY(m) is only touched while m is held, and a
// function marked REQUIRES(m) is only called so. Other compilers see plain
// locks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define TVK_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define TVK_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) TVK_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY TVK_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) TVK_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) TVK_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define REQUIRES(...) TVK_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) TVK_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TVK_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define EXCLUDES(...) TVK_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) TVK_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define RETURN_CAPABILITY(x) TVK_THREAD_ATTRIBUTE(lock_returned(x))

namespace tvk {

class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }

private:
    std::mutex m_;
};

// Holds a Mutex from construction to the end of its scope; Unlock and Lock
// let go of it for a while in between.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
    ~MutexLock() RELEASE() {
        if (held_) m_.unlock();
    }
    void Unlock() RELEASE() {
        m_.unlock();
        held_ = false;
    }
    void Lock() ACQUIRE() {
        m_.lock();
        held_ = true;
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& m_;
    bool held_ = true;
};

// A lock whose taker can give up at a deadline, made of a plain mutex and
// a condition: sanitizers follow these, while a timed mutex's clock-based
// lock escapes some of them.
class TimedLock {
public:
    void lock() {
        std::unique_lock<std::mutex> guard(mutex_);
        released_.wait(guard, [this] { return !held_; });
        held_ = true;
    }
    void unlock() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            held_ = false;
        }
        released_.notify_one();
    }
    template <typename Clock, typename Duration>
    bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) {
        std::unique_lock<std::mutex> guard(mutex_);
        if (!released_.wait_until(guard, deadline, [this] { return !held_; })) return false;
        held_ = true;
        return true;
    }
    template <typename Rep, typename Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& limit) {
        return try_lock_until(std::chrono::steady_clock::now() + limit);
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
};

}  // namespace tvk
