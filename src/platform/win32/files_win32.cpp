// Files and paths on Windows: host paths are system paths.
#include <cerrno>
#include <cstdio>
#include <string>

#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "platform/files.h"
#include "platform/win32/win32_util.h"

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

LogFile OpenLogFile(const char* hostPath) {
    if (hostPath == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return kNoLogFile;
    }
    // The access of "a+", with appending in place of writing: every write
    // goes to the file's end, whoever else writes it. No security
    // attributes: child processes do not inherit the handle. A folder fails
    // here (no backup semantics).
    const HANDLE h = CreateFileA(hostPath, GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return kNoLogFile;
    if (GetFileType(h) != FILE_TYPE_DISK) {  // a pipe, a console, a device
        CloseHandle(h);
        SetLastError(ERROR_BAD_FILE_TYPE);
        return kNoLogFile;
    }
    return reinterpret_cast<LogFile>(h);
}

namespace {

// A handle for appending alone writes at the file's end in one step on
// Windows; Wine reads the size and writes there in two, so the appends of
// two handles could land on the same bytes. The lines of this process go
// one at a time (the lock is held for one line's write alone). The
// detach takes no lock: at process exit the system has ended the other
// threads, maybe one that held it.
SRWLOCK appendLock = SRWLOCK_INIT;

}  // namespace

bool AppendLogFile(LogFile file, const char* text, size_t length) {
    const HANDLE h = reinterpret_cast<HANDLE>(file);
    // As the C runtime's text mode: "\n" goes out as CR LF. A line (at most
    // 256 bytes) takes one write.
    char out[1024];
    while (length > 0) {
        DWORD n = 0;
        for (; length > 0 && n + 2 <= sizeof(out); ++text, --length) {
            if (*text == '\n') out[n++] = '\r';
            out[n++] = *text;
        }
        const bool locked = !win32::Detaching();
        if (locked) AcquireSRWLockExclusive(&appendLock);
        DWORD at = 0;
        while (at < n) {
            DWORD written = 0;
            if (!WriteFile(h, out + at, n - at, &written, nullptr)) break;
            if (written == 0) {
                SetLastError(ERROR_WRITE_FAULT);
                break;
            }
            at += written;
        }
        if (locked) ReleaseSRWLockExclusive(&appendLock);
        if (at < n) return false;
    }
    return true;
}

bool CloseLogFile(LogFile file) { return CloseHandle(reinterpret_cast<HANDLE>(file)) != 0; }

}  // namespace tvk::platform
