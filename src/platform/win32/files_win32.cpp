// Files and paths on Windows: host paths are system paths.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "platform/files.h"

namespace tvk::platform {

std::string NativePath(const char* hostPath) { return hostPath != nullptr ? hostPath : ""; }

void PrepareDrives() {}

std::FILE* OpenFile(const char* hostPath, const char* mode) {
    if (hostPath == nullptr || mode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    std::FILE* f = std::fopen(hostPath, mode);
    // The C runtime leaves the system's error of its CreateFile call; a
    // failure it found itself (a bad mode) has none.
    if (f == nullptr && GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_INVALID_PARAMETER);
    return f;
}

std::FILE* OpenFileW(const wchar_t* hostPath, const char* mode) {
    if (hostPath == nullptr || mode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::wstring wideMode;
    for (const char* m = mode; *m != '\0'; ++m) wideMode += static_cast<wchar_t>(static_cast<unsigned char>(*m));
    SetLastError(ERROR_SUCCESS);
    std::FILE* f = ::_wfopen(hostPath, wideMode.c_str());
    if (f == nullptr && GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_INVALID_PARAMETER);
    return f;
}

int SeekFile(std::FILE* f, int64_t offset, int whence) { return ::_fseeki64(f, offset, whence); }

int64_t TellFile(std::FILE* f) { return ::_ftelli64(f); }

size_t ReadFileAt(std::FILE* f, int64_t offset, void* out, size_t size) {
    if (f == nullptr || offset < 0 || std::fflush(f) != 0) return 0;
    // The stream now buffers nothing, and its position is the handle's.
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(f)));
    LARGE_INTEGER saved{};
    if (h == INVALID_HANDLE_VALUE || !SetFilePointerEx(h, LARGE_INTEGER{}, &saved, FILE_CURRENT)) return 0;
    size_t done = 0;
    while (done < size) {
        OVERLAPPED at{};
        const uint64_t position = static_cast<uint64_t>(offset) + done;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        const DWORD want = size - done > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size - done);
        DWORD n = 0;
        if (!ReadFile(h, static_cast<uint8_t*>(out) + done, want, &n, &at) || n == 0) break;
        done += n;
    }
    SetFilePointerEx(h, saved, nullptr, FILE_BEGIN);  // a read at an offset moves the handle's position
    return done;
}

bool PathExists(const char* hostPath, int* errorNumber) {
    struct _stat64 st {};
    if (hostPath != nullptr && ::_stat64(hostPath, &st) == 0) return true;
    if (errorNumber != nullptr) *errorNumber = hostPath == nullptr ? EINVAL : errno;
    return false;
}

bool RemoveFile(const char* hostPath) {
    if (hostPath == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return DeleteFileA(hostPath) != 0;
}

struct PathLock {
    HANDLE mutex = nullptr;
};

PathLock* LockPath(const char* hostPath, uint32_t limitMs) {
    if (hostPath == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // One name for every spelling of the path: a mutex name has no
    // backslash, and the file system ignores case.
    char name[MAX_PATH];
    const char prefix[] = "Global\\tvkapi-lock:";
    size_t n = sizeof(prefix) - 1;
    std::memcpy(name, prefix, n);
    for (const char* p = hostPath; *p != '\0'; ++p) {
        if (n + 1 >= sizeof(name)) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return nullptr;
        }
        const char c = *p == '\\' ? '/' : *p;
        name[n++] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    name[n] = '\0';
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (mutex == nullptr) return nullptr;
    const DWORD waited = WaitForSingleObject(mutex, limitMs);
    // WAIT_ABANDONED: a process ended while it held the lock; it is ours now.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        const DWORD err = waited == WAIT_TIMEOUT ? WAIT_TIMEOUT : GetLastError();
        ::CloseHandle(mutex);
        SetLastError(err);
        return nullptr;
    }
    auto* lock = new (std::nothrow) PathLock{mutex};
    if (lock == nullptr) {
        ReleaseMutex(mutex);
        ::CloseHandle(mutex);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return lock;
}

void UnlockPath(PathLock* lock) {
    if (lock == nullptr) return;
    ReleaseMutex(lock->mutex);
    ::CloseHandle(lock->mutex);
    delete lock;
}

}  // namespace tvk::platform
