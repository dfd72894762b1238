// Threads on Windows, stopped cooperatively: CancelThreadIo sets the
// thread's stop flag, which every later pipe transfer of that thread checks
// first, and cancels the transfer it is blocked in with CancelSynchronousIo;
// JoinThread repeats the cancel while it waits, for a transfer that had
// passed the flag but not yet blocked. Threads are never terminated.
//
// Unload: a thread started from the DLL holds a reference on the DLL and
// leaves through FreeLibraryAndExitThread, so the code cannot be unmapped
// while any such thread runs it. The loader detaches the library only once
// every thread has dropped its reference, that is has finished its body and
// signalled its `finished` event; the joins of the detach (loader lock held)
// wait for that event instead of the thread's exit, which needs the loader
// lock itself. At process exit the system has already ended the threads,
// and their handles are signalled.
#include <atomic>
#include <cstdint>

#include <windows.h>

#include "platform/backend_alloc.h"
#include "platform/threads.h"
#include "platform/win32/win32_util.h"

namespace tvk::platform {

struct Thread {
    HANDLE handle = nullptr;
    HANDLE finished = nullptr;  // set when the body has returned
    HMODULE module = nullptr;   // the DLL reference the thread holds, if any
    ThreadBody body = nullptr;
    void* arg = nullptr;
    std::atomic<bool> cancelled{false};
};

namespace {

constexpr DWORD kCancelRetryMs = 20;

std::atomic<DWORD> detachingThread{0};  // 0: no detach runs

// The Thread record of the calling thread, for the stop flag.
class CurrentThreadSlot {
public:
    CurrentThreadSlot() : index_(TlsAlloc()) {}
    ~CurrentThreadSlot() {
        if (index_ != TLS_OUT_OF_INDEXES) TlsFree(index_);
    }
    void Set(Thread* t) const {
        if (index_ != TLS_OUT_OF_INDEXES) TlsSetValue(index_, t);
    }
    Thread* Get() const {
        if (index_ == TLS_OUT_OF_INDEXES) return nullptr;
        const DWORD saved = GetLastError();  // TlsGetValue clears it
        auto* t = static_cast<Thread*>(TlsGetValue(index_));
        SetLastError(saved);
        return t;
    }

private:
    DWORD index_;
};
const CurrentThreadSlot currentThread;

// The DLL that holds this code, with a reference taken; nullptr when the
// code is linked into the program itself.
HMODULE ReferenceOwnModule() {
    const auto address = reinterpret_cast<LPCWSTR>(&ReferenceOwnModule);
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            address, &module) ||
        module == GetModuleHandleW(nullptr)) {
        return nullptr;
    }
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, address, &module) ? module : nullptr;
}

DWORD WINAPI ThreadMain(void* p) {
    auto* t = static_cast<Thread*>(p);
    currentThread.Set(t);
    t->body(t->arg);
    currentThread.Set(nullptr);
    // Once `finished` is set the joiner frees t: take what is needed first.
    const HMODULE module = t->module;
    SetEvent(t->finished);
    if (module != nullptr) FreeLibraryAndExitThread(module, 0);
    return 0;
}

}  // namespace

namespace win32 {
void SetDetaching(bool on) { detachingThread.store(on ? GetCurrentThreadId() : 0); }
bool Detaching() { return detachingThread.load() == GetCurrentThreadId(); }
bool DetachingElsewhere() {
    const DWORD id = detachingThread.load();
    return id != 0 && id != GetCurrentThreadId();
}
bool CurrentThreadCancelled() {
    const Thread* self = currentThread.Get();
    return self != nullptr && self->cancelled.load();
}
}  // namespace win32

Thread* StartThread(ThreadBody body, void* arg) {
    auto* t = NewOrRelease<Thread>([] {});
    if (t == nullptr) return nullptr;
    t->body = body;
    t->arg = arg;
    t->finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (t->finished == nullptr) {
        delete t;
        return nullptr;
    }
    t->module = ReferenceOwnModule();
    t->handle = CreateThread(nullptr, 0, ThreadMain, t, 0, nullptr);
    if (t->handle == nullptr) {
        const DWORD err = GetLastError();
        if (t->module != nullptr) FreeLibrary(t->module);
        ::CloseHandle(t->finished);
        delete t;
        SetLastError(err);
        return nullptr;
    }
    return t;
}

void CancelThreadIo(Thread* t) {
    if (t == nullptr) return;
    t->cancelled.store(true);
    CancelSynchronousIo(t->handle);  // fails when nothing is pending: fine
}

bool JoinThread(Thread* t, uint32_t limitMs) {
    if (t == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // Outside the detach the thread's real exit is awaited, so that a
    // FreeLibrary right after finds no reference left.
    const HANDLE both[2] = {t->finished, t->handle};
    const bool inDetach = win32::Detaching();
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        const DWORD r = inDetach ? WaitForMultipleObjects(2, both, FALSE, kCancelRetryMs)
                                 : WaitForSingleObject(t->handle, kCancelRetryMs);
        if (r == WAIT_OBJECT_0 || r == WAIT_OBJECT_0 + 1) break;
        if (r != WAIT_TIMEOUT) return false;
        if (limitMs != kNoLimit && GetTickCount64() - start >= limitMs) {
            SetLastError(WAIT_TIMEOUT);
            return false;  // never terminated: it may hold a lock
        }
        if (t->cancelled.load()) CancelSynchronousIo(t->handle);
    }
    ::CloseHandle(t->handle);
    ::CloseHandle(t->finished);
    delete t;
    return true;
}

}  // namespace tvk::platform
