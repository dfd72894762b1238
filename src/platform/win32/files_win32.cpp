// Files and paths on Windows: host paths are system paths.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "platform/files.h"
#include "platform/win32/win32_util.h"

namespace tvk::platform {

std::string NativePath(const char* hostPath) { return hostPath != nullptr ? hostPath : ""; }

void PrepareDrives() {}

namespace {

// What an fopen mode asks of CreateFile and of the stream on its handle.
struct OpenMode {
    DWORD access = 0;
    DWORD disposition = 0;
    int flags = 0;  // for _open_osfhandle
};

// False for a mode that fopen refuses.
bool ParseMode(const char* mode, OpenMode* out) {
    if (mode[0] == '\0') return false;
    bool plus = false, binary = false;
    for (const char* m = mode + 1; *m != '\0'; ++m) {
        if (*m == '+') plus = true;
        else if (*m == 'b') binary = true;
        else if (*m != 't') return false;
    }
    switch (mode[0]) {
        case 'r':
            *out = {plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, OPEN_EXISTING, plus ? 0 : _O_RDONLY};
            break;
        case 'w':
            *out = {plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE, CREATE_ALWAYS, 0};
            break;
        case 'a':
            *out = {plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE, OPEN_ALWAYS, _O_APPEND};
            break;
        default:
            return false;
    }
    out->flags |= binary ? 0 : _O_TEXT;
    return true;
}

// The stream of an fopen mode on a file that CreateFile opens, as the C
// runtime's fopen but for two rules: the handle is not inheritable (a
// child that the host starts does not get it), and only a disk file opens.
// A device ("NUL", "AUX" with any extension in any folder, "COM1"), a
// pipe or a console would block a read or act on the device: they fail
// with ERROR_INVALID_PARAMETER, folders with ERROR_ACCESS_DENIED.
template <typename Char, typename Create>
std::FILE* OpenStream(const Char* hostPath, const char* mode, Create create) {
    OpenMode how;
    if (hostPath == nullptr || mode == nullptr || !ParseMode(mode, &how)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const HANDLE h = create(hostPath, how.access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, how.disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), how.flags);
    if (fd < 0) {
        CloseHandle(h);
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }
    std::FILE* f = ::_fdopen(fd, mode);
    if (f == nullptr) {
        ::_close(fd);  // closes the handle
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    }
    return f;
}

}  // namespace

std::FILE* OpenFile(const char* hostPath, const char* mode) { return OpenStream(hostPath, mode, CreateFileA); }

std::FILE* OpenFileW(const wchar_t* hostPath, const char* mode) { return OpenStream(hostPath, mode, CreateFileW); }

int SeekFile(std::FILE* f, int64_t offset, int whence) { return ::_fseeki64(f, offset, whence); }

int64_t TellFile(std::FILE* f) { return ::_ftelli64(f); }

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

LogFile OpenLogFile(const char* hostPath) {
    if (hostPath == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return kNoLogFile;
    }
    // The access of "a+", with appending in place of writing: every write
    // goes to the file's end, whoever else writes it. No security
    // attributes: child processes do not inherit the handle. A folder fails
    // here (no backup semantics).
    const HANDLE h = CreateFileA(hostPath, GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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
// one at a time: the lock is held for one line's write alone.
SRWLOCK appendLock = SRWLOCK_INIT;

// At process exit the system has ended the other threads before the
// detach, maybe one that held the lock, which then stays held: the detach
// waits this long for it, once, and then writes without it. A lock that
// another thread takes again was not held for good.
constexpr ULONGLONG kDetachLockWaitMs = 200;
std::atomic<bool> detachLockGivenUp{false};

// The detach's lines are the last: under Wine the other threads of an
// ending process end only after it began, and one may be writing a line.
// The detach waits for that write; a line that comes after it is dropped.
// False when the line is dropped; *held tells whether the lock is held.
bool TakeAppendLock(bool* held) {
    *held = false;
    if (!win32::Detaching()) {
        AcquireSRWLockExclusive(&appendLock);
        detachLockGivenUp.store(false);
        if (!win32::DetachingElsewhere()) {
            *held = true;
            return true;
        }
        ReleaseSRWLockExclusive(&appendLock);
        SetLastError(ERROR_PROCESS_ABORTED);
        return false;
    }
    const ULONGLONG start = GetTickCount64();
    while (!detachLockGivenUp.load()) {
        if (TryAcquireSRWLockExclusive(&appendLock)) {
            *held = true;
            return true;
        }
        if (GetTickCount64() - start >= kDetachLockWaitMs) detachLockGivenUp.store(true);
        Sleep(1);
    }
    return true;  // written without the lock
}

}  // namespace

bool LogFolderMayExist(const char* /*hostPath*/) { return true; }

bool AppendLogFile(LogFile file, const char* text, size_t length) {
    const HANDLE h = reinterpret_cast<HANDLE>(file);
    bool held = false;
    if (!TakeAppendLock(&held)) return false;
    // As the C runtime's text mode: "\n" goes out as CR LF. A line (at most
    // 256 bytes) takes one write.
    char out[1024];
    bool ok = true;
    while (ok && length > 0) {
        DWORD n = 0;
        for (; length > 0 && n + 2 <= sizeof(out); ++text, --length) {
            if (*text == '\n') out[n++] = '\r';
            out[n++] = *text;
        }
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
        ok = at == n;
    }
    if (held) ReleaseSRWLockExclusive(&appendLock);
    return ok;
}

bool CloseLogFile(LogFile file) { return CloseHandle(reinterpret_cast<HANDLE>(file)) != 0; }

}  // namespace tvk::platform
