// Threads on POSIX. Each carries a cancel signal that CancelThreadIo
// raises; the thread's waiting pipe transfers poll it. A bounded join
// waits for the thread's end on a condition, then joins it.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

#include <pthread.h>
#include <signal.h>

#include "platform/backend_alloc.h"
#include "platform/posix/posix_util.h"
#include "platform/threads.h"

namespace tvk::platform {

struct Thread {
    pthread_t id{};
    CancelSignal cancel;
    ThreadBody body = nullptr;
    void* arg = nullptr;
    std::mutex mutex;
    std::condition_variable endedChanged;
    bool ended = false;  // the body has returned
};

namespace {

thread_local int tlsCancelFd = -1;

void* ThreadMain(void* p) {
    auto* t = static_cast<Thread*>(p);
    tlsCancelFd = t->cancel.readFd;
    t->body(t->arg);
    std::lock_guard<std::mutex> lock(t->mutex);
    t->ended = true;
    t->endedChanged.notify_all();  // under the lock: the joiner deletes t only after pthread_join
    return nullptr;
}

// True once the body has returned, waiting limitMs at most.
bool WaitEnded(Thread* t, uint32_t limitMs) {
    std::unique_lock<std::mutex> lock(t->mutex);
    return t->endedChanged.wait_for(lock, std::chrono::milliseconds(limitMs), [t] { return t->ended; });
}

}  // namespace

int CurrentThreadCancelFd() { return tlsCancelFd; }

Thread* StartThread(ThreadBody body, void* arg) {
    auto* t = NewOrRelease<Thread>([] {});
    if (t == nullptr) return nullptr;
    t->body = body;
    t->arg = arg;
    if (!t->cancel.Open()) {
        Fail(errno);
        delete t;
        return nullptr;
    }
    // The library's threads take no process signals: a write to a pipe whose
    // reader has gone fails with EPIPE instead of raising SIGPIPE.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const int err = ::pthread_create(&t->id, nullptr, ThreadMain, t);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (err != 0) {
        Fail(err);
        t->cancel.Close();
        delete t;
        return nullptr;
    }
    return t;
}

void CancelThreadIo(Thread* t) {
    if (t != nullptr) t->cancel.Raise();
}

bool JoinThread(Thread* t, uint32_t limitMs) {
    if (t == nullptr) return false;
    if (limitMs != kNoLimit && !WaitEnded(t, limitMs)) {
        Fail(ETIMEDOUT);
        return false;
    }
    const int err = ::pthread_join(t->id, nullptr);
    if (err != 0) {
        Fail(err);
        return false;
    }
    t->cancel.Close();
    delete t;
    return true;
}

}  // namespace tvk::platform
