// Files and paths on POSIX: host paths name Windows drives, which live as
// folders under one root.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/posix/posix_util.h"

namespace tvk::platform {
namespace {

std::string DriveRoot() {
    const char* root = std::getenv("TVKAPI_DRIVES");
    if (root != nullptr && root[0] != '\0') return root;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.tvkapi";
}

bool IsDriveLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The open(2) flags of an fopen mode; -1 for a mode that fopen refuses.
int OpenFlags(const char* mode) {
    const bool update = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'r': return update ? O_RDWR : O_RDONLY;
        case 'w': return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        case 'a': return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        default: return -1;
    }
}

}  // namespace

std::string NativePath(const char* hostPath) {
    std::string path = hostPath != nullptr ? hostPath : "";
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') {
        char letter = path[0];
        if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
        std::string rest = path.substr(2);
        std::string mapped = DriveRoot() + "/" + letter;
        if (!rest.empty() && rest[0] != '/') mapped += '/';
        return mapped + rest;
    }
    return path;
}

void PrepareDrives() {
    const std::string root = DriveRoot();
    ::mkdir(root.c_str(), 0700);
    ::mkdir((root + "/c").c_str(), 0700);
}

std::FILE* OpenFile(const char* hostPath, const char* mode) {
    const int flags = mode != nullptr ? OpenFlags(mode) : -1;
    if (hostPath == nullptr || flags < 0) {
        Fail(EINVAL);
        return nullptr;
    }
    // fopen would open a folder for reading and wait for a FIFO's writer.
    const int fd = OpenPlainFile(NativePath(hostPath).c_str(), flags);
    if (fd < 0) {
        Fail(errno);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, mode);
    if (f == nullptr) {
        Fail(errno);
        ::close(fd);
    }
    return f;
}

std::FILE* OpenFileW(const wchar_t* hostPath, const char* mode) {
    if (hostPath == nullptr) {
        Fail(EINVAL);
        return nullptr;
    }
    std::string narrow = WideToUtf8(hostPath);
    return OpenFile(narrow.c_str(), mode);
}

int SeekFile(std::FILE* f, int64_t offset, int whence) {
    return ::fseeko(f, static_cast<off_t>(offset), whence);
}

int64_t TellFile(std::FILE* f) { return static_cast<int64_t>(::ftello(f)); }

bool PathExists(const char* hostPath, int* errorNumber) {
    struct stat st {};
    if (hostPath != nullptr && ::stat(NativePath(hostPath).c_str(), &st) == 0) return true;
    if (errorNumber != nullptr) *errorNumber = hostPath == nullptr ? EINVAL : errno;
    return false;
}

bool RemoveFile(const char* hostPath) {
    if (hostPath == nullptr) return false;
    return ::unlink(NativePath(hostPath).c_str()) == 0;
}

}  // namespace tvk::platform
