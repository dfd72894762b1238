// Files and paths on POSIX: host paths name Windows drives, which live as
// folders under one root.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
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

// The system path of a host path, given piece by piece to out->Append.
template <typename Out>
void BuildNativePath(const char* hostPath, Out* out) {
    const char* rest = hostPath != nullptr ? hostPath : "";
    if (IsDriveLetter(rest[0]) && rest[1] == ':') {
        const char* root = std::getenv("TVKAPI_DRIVES");
        if (root != nullptr && root[0] != '\0') {
            out->Append(root, std::strlen(root));
        } else {
            const char* home = std::getenv("HOME");
            if (home != nullptr) out->Append(home, std::strlen(home));
            out->Append("/.tvkapi", 8);
        }
        const char letter[2] = {'/', static_cast<char>(rest[0] | 0x20)};  // lower case
        out->Append(letter, 2);
        rest += 2;
        if (rest[0] != '\0' && rest[0] != '/' && rest[0] != '\\') out->Append("/", 1);
    }
    // Backslashes become '/'; what lies between them goes in whole.
    for (;;) {
        const size_t n = std::strcspn(rest, "\\");
        out->Append(rest, n);
        if (rest[n] == '\0') break;
        out->Append("/", 1);
        rest += n + 1;
    }
}

struct StringPath {
    std::string text;
    void Append(const char* piece, size_t n) { text.append(piece, n); }
};

// A path in a fixed area, for what must not allocate.
struct FixedPath {
    char text[4096];
    size_t length = 0;
    bool fits = true;
    void Append(const char* piece, size_t n) {
        if (n >= sizeof(text) - length) {
            fits = false;
            return;
        }
        std::memcpy(text + length, piece, n);
        length += n;
        text[length] = '\0';
    }
};

// The open(2) flags of an fopen mode; -1 for a mode that fopen refuses.
int OpenFlags(const char* mode) {
    const bool update = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'r':
            return update ? O_RDWR : O_RDONLY;
        case 'w':
            return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        case 'a':
            return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        default:
            return -1;
    }
}

// The S_IFMT bits of an open file (path empty) or of what path names,
// links followed; -1 with errno set on failure.
int FileType(int fd, const char* path = "") {
    const bool open = path[0] == '\0';
#ifdef STATX_TYPE
    // statx asked for the type alone costs less than fstat, once per line.
    struct statx sx {};
    if (::statx(open ? fd : AT_FDCWD, path, open ? AT_EMPTY_PATH : 0, STATX_TYPE, &sx) == 0 &&
        (sx.stx_mask & STATX_TYPE) != 0) {
        return sx.stx_mode & S_IFMT;
    }
    if (errno != ENOSYS && errno != EPERM) return -1;  // else a system without statx
#endif
    struct stat st {};
    const int result = open ? ::fstat(fd, &st) : ::stat(path, &st);
    return result == 0 ? static_cast<int>(st.st_mode & S_IFMT) : -1;
}

}  // namespace

std::string NativePath(const char* hostPath) {
    StringPath path;
    BuildNativePath(hostPath, &path);
    return std::move(path.text);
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
    bool exact = false;
    std::string narrow = WideToUtf8(hostPath, &exact);
    if (!exact) {  // its '?' would name another file
        Fail(EILSEQ);
        return nullptr;
    }
    return OpenFile(narrow.c_str(), mode);
}

int SeekFile(std::FILE* f, int64_t offset, int whence) { return ::fseeko(f, static_cast<off_t>(offset), whence); }

int64_t TellFile(std::FILE* f) { return static_cast<int64_t>(::ftello(f)); }

bool PathExists(const char* hostPath, int* errorNumber) {
    struct stat st {};
    if (hostPath != nullptr && ::stat(NativePath(hostPath).c_str(), &st) == 0) return true;
    if (errorNumber != nullptr) *errorNumber = hostPath == nullptr ? EINVAL : errno;
    return false;
}

bool RemoveFile(const char* hostPath) {
    if (hostPath == nullptr) return false;
    // Cleanups run it, also when memory has run out: no allocation.
    FixedPath path;
    BuildNativePath(hostPath, &path);
    if (!path.fits) {
        Fail(ENAMETOOLONG);
        return false;
    }
    return ::unlink(path.text) == 0;
}

struct PathLock {
    int fd = -1;
};

PathLock* LockPath(const char* hostPath, uint32_t limitMs) {
    if (hostPath == nullptr) {
        Fail(EINVAL);
        return nullptr;
    }
    FixedPath path;
    BuildNativePath(hostPath, &path);
    if (!path.fits || path.length == 0) {
        Fail(path.fits ? ENOENT : ENAMETOOLONG);
        return nullptr;
    }
    char* slash = std::strrchr(path.text, '/');
    if (slash == path.text) {
        slash[1] = '\0';  // a file of the root folder
    } else if (slash != nullptr) {
        *slash = '\0';
    } else {
        std::strcpy(path.text, ".");
    }
    const int fd = ::open(path.text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        Fail(errno);
        return nullptr;
    }
    // flock cannot wait with a limit: it is tried again every few
    // milliseconds.
    constexpr int kRetryMs = 5;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            Fail(err == EWOULDBLOCK ? ETIMEDOUT : err);
            return nullptr;
        }
        ::poll(nullptr, 0, kRetryMs);
    }
    auto* lock = new (std::nothrow) PathLock{fd};
    if (lock == nullptr) {
        ::close(fd);  // drops the flock
        Fail(ENOMEM);
    }
    return lock;
}

void UnlockPath(PathLock* lock) {
    if (lock == nullptr) return;
    ::close(lock->fd);  // drops the flock
    delete lock;
}

LogFile OpenLogFile(const char* hostPath) {
    if (hostPath == nullptr) {
        Fail(EINVAL);
        return kNoLogFile;
    }
    FixedPath path;
    BuildNativePath(hostPath, &path);
    if (!path.fits) {
        Fail(ENAMETOOLONG);
        return kNoLogFile;
    }
    // Refused before the open, as OpenPlainFile does: opening a device (or a
    // link to one) can act on it. A name that is not there is created.
    const int before = FileType(-1, path.text);
    if (before >= 0 && before != S_IFREG) {
        Fail(before == S_IFDIR ? EISDIR : EINVAL);
        return kNoLogFile;
    }
    // Checked again on the descriptor, for a file changed in between.
    // O_NONBLOCK: a FIFO's open returns at once (the type check refuses it); on
    // a plain file the flag changes nothing, so it stays.
    const int fd = ::open(path.text, O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        Fail(errno);
        return kNoLogFile;
    }
    const int type = FileType(fd);
    if (type != S_IFREG) {
        const int err = type < 0 ? errno : EINVAL;
        ::close(fd);
        Fail(err);
        return kNoLogFile;
    }
    return fd;
}

bool LogFolderMayExist(const char* hostPath) {
    FixedPath path;
    BuildNativePath(hostPath, &path);
    char* slash = std::strrchr(path.text, '/');
    if (!path.fits || slash == nullptr || slash == path.text) return true;  // the open tells
    *slash = '\0';
    struct stat st {};
    if (::stat(path.text, &st) == 0) return S_ISDIR(st.st_mode);
    return errno != ENOENT && errno != ENOTDIR;
}

bool AppendLogFile(LogFile file, const char* text, size_t length) {
    const int fd = static_cast<int>(file);
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Fail(n < 0 ? errno : EIO);
            return false;
        }
        text += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool CloseLogFile(LogFile file) {
    if (::close(static_cast<int>(file)) == 0) return true;
    Fail(errno);
    return false;
}

}  // namespace tvk::platform
