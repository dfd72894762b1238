// Programmer pipes and anonymous pipes on Windows.
//
// Transfers are synchronous calls on synchronous handles. Each checks two
// stop flags first: its thread's (see threads_win32.cpp) and its handle's,
// which CancelTransfers sets for every thread on that handle before
// CancelIoEx cancels the transfers blocked on it.
#include <atomic>
#include <cstring>
#include <new>

#include <windows.h>

#include "platform/backend_alloc.h"
#include "platform/pipes.h"
#include "platform/win32/win32_util.h"

namespace tvk::platform {

struct OsHandle {
    HANDLE h = INVALID_HANDLE_VALUE;
    std::atomic<bool> cancelled{false};  // set by CancelTransfers
};

namespace {

// False, with ERROR_OPERATION_ABORTED, once the handle's transfers or the
// calling thread were cancelled.
bool MayTransfer(const OsHandle& h) {
    if (h.cancelled.load() || win32::CurrentThreadCancelled()) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return false;
    }
    return true;
}

// nullptr (h closed) when there is no memory for the wrapper.
Handle Wrap(HANDLE h) {
    auto* handle = NewOrRelease<OsHandle>([h] { ::CloseHandle(h); });
    if (handle == nullptr) return nullptr;
    handle->h = h;
    return handle;
}

}  // namespace

uint32_t LastError() { return GetLastError(); }
void FailOutOfMemory() { SetLastError(ERROR_NOT_ENOUGH_MEMORY); }
uint32_t IoCancelledError() { return ERROR_OPERATION_ABORTED; }

Handle OpenPipe(const char* hostPath, uint32_t /*limitMs*/, const std::function<bool()>& /*cancelled*/) {
    if (hostPath == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE h = CreateFileA(hostPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    // A named pipe (a stand-in for the driver) opens in byte read mode;
    // records keep their boundaries only in message mode. A pipe that
    // cannot have it (a byte-type pipe) is refused.
    if (GetFileType(h) == FILE_TYPE_PIPE && GetNamedPipeInfo(h, nullptr, nullptr, nullptr, nullptr)) {
        DWORD mode = PIPE_READMODE_MESSAGE;
        if (!SetNamedPipeHandleState(h, &mode, nullptr, nullptr)) {
            const DWORD err = GetLastError();
            ::CloseHandle(h);
            SetLastError(err);
            return nullptr;
        }
    }
    return Wrap(h);
}

bool ReadHandle(Handle h, void* buf, uint32_t len, uint32_t* done) {
    *done = 0;
    if (h == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!MayTransfer(*h)) return false;
    DWORD n = 0;
    // A message longer than len fails with ERROR_MORE_DATA: a failed read.
    if (!ReadFile(h->h, buf, len, &n, nullptr)) return false;
    *done = n;
    return true;
}

bool WriteHandle(Handle h, const void* buf, uint32_t len, uint32_t* done) {
    *done = 0;
    if (h == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!MayTransfer(*h)) return false;
    DWORD n = 0;
    if (!WriteFile(h->h, buf, len, &n, nullptr)) return false;
    *done = n;
    return true;
}

void CancelTransfers(Handle h) {
    if (h == nullptr) return;
    h->cancelled.store(true);
    CancelIoEx(h->h, nullptr);  // fails when nothing is pending: fine
}

bool CloseHandle(Handle h) {
    if (h == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    const bool ok = ::CloseHandle(h->h) != 0;
    delete h;
    return ok;
}

bool CreateAnonPipe(Handle* readEnd, Handle* writeEnd) {
    // No security attributes: the ends are not inherited by a child that
    // the host starts.
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, nullptr, 0)) return false;
    *readEnd = Wrap(r);
    if (*readEnd == nullptr) {
        ::CloseHandle(w);
        return false;
    }
    *writeEnd = Wrap(w);
    if (*writeEnd == nullptr) {
        CloseHandle(*readEnd);
        *readEnd = nullptr;
        return false;
    }
    return true;
}

}  // namespace tvk::platform
