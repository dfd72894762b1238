// Files and paths on Windows: host paths are system paths.
#include <cerrno>
#include <cstdio>
#include <string>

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
