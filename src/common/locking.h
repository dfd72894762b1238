// Locks that clang's thread-safety analysis (-Wthread-safety) can check:
// a field marked GUARDED_BY(m) is only touched while m is held, and a
// function marked REQUIRES(m) is only called so. Other compilers see plain
// locks.
#pragma once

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

}  // namespace tvk
