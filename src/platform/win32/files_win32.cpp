// Files and paths on Windows: host paths are system paths.
#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "platform/files.h"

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

size_t ReadFileAt(std::FILE* f, int64_t offset, void* out, size_t size) {
    if (f == nullptr || offset < 0) return 0;
    // The stream's own position first: fflush drops what the runtime has
    // read ahead, and the position would jump to the end of that.
    const int64_t position = ::_ftelli64(f);
    if (position < 0 || std::fflush(f) != 0) return 0;
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(f)));
    if (h == INVALID_HANDLE_VALUE) return 0;
    size_t done = 0;
    while (done < size) {
        OVERLAPPED at{};
        const uint64_t from = static_cast<uint64_t>(offset) + done;
        at.Offset = static_cast<DWORD>(from);
        at.OffsetHigh = static_cast<DWORD>(from >> 32);
        const DWORD want = size - done > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size - done);
        DWORD n = 0;
        if (!ReadFile(h, static_cast<uint8_t*>(out) + done, want, &n, &at) || n == 0) break;
        done += n;
    }
    // A read at an offset moves the handle; the seek puts the stream (and
    // the handle) back where the stream was.
    if (::_fseeki64(f, position, SEEK_SET) != 0) return 0;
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

}  // namespace tvk::platform
