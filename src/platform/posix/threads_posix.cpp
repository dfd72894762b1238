// Threads on POSIX. Each carries an eventfd that CancelThreadIo makes
// readable; the thread's waiting pipe transfers poll it.
#include <cerrno>
#include <cstdint>
#include <new>

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include "platform/backend_alloc.h"
#include "platform/posix/posix_util.h"
#include "platform/threads.h"

namespace tvk::platform {

struct Thread {
    pthread_t id{};
    int cancelFd = -1;
    ThreadBody body = nullptr;
    void* arg = nullptr;
};

namespace {

thread_local int tlsCancelFd = -1;

void* ThreadMain(void* p) {
    auto* t = static_cast<Thread*>(p);
    tlsCancelFd = t->cancelFd;
    t->body(t->arg);
    return nullptr;
}

}  // namespace

int CurrentThreadCancelFd() { return tlsCancelFd; }

Thread* StartThread(ThreadBody body, void* arg) {
    auto* t = NewOrRelease<Thread>([] {});
    if (t == nullptr) return nullptr;
    t->body = body;
    t->arg = arg;
    t->cancelFd = ::eventfd(0, EFD_CLOEXEC);
    if (t->cancelFd < 0) {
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
        ::close(t->cancelFd);
        delete t;
        return nullptr;
    }
    return t;
}

void CancelThreadIo(Thread* t) {
    if (t == nullptr) return;
    const uint64_t one = 1;
    ssize_t n = ::write(t->cancelFd, &one, sizeof(one));
    (void)n;
}

bool JoinThread(Thread* t, uint32_t limitMs) {
    if (t == nullptr) return false;
    int err = 0;
    if (limitMs == 0) {
        err = ::pthread_join(t->id, nullptr);
    } else {
        timespec deadline{};
        ::clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += static_cast<time_t>(limitMs / 1000);
        deadline.tv_nsec += static_cast<long>(limitMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        err = ::pthread_timedjoin_np(t->id, nullptr, &deadline);
    }
    if (err != 0) {
        Fail(err);
        return false;
    }
    ::close(t->cancelFd);
    delete t;
    return true;
}

}  // namespace tvk::platform
