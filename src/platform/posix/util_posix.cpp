/*
 * Shared POSIX helpers: a per-thread last error that Fail sets and LastError reads, the pipe
 * behind CancelSignal, opening of plain files only, UTF-32 to UTF-8 conversion and a pread loop.
 * The last-error slot is the only state, one per thread, so a failure on one thread never shows in
 * another's LastError.
 */
#include <cerrno>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/backend_alloc.h"
#include "platform/errors.h"
#include "platform/posix/posix_util.h"

namespace tvk::platform {
namespace {
thread_local uint32_t tlsLastError = 0;

bool Plain(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return true;
    // Sets errno as a failed open would, so OpenPlainFile can return -1 and its callers read errno
    // as usual.
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
}

}  // namespace

uint32_t Fail(int err) {
    tlsLastError = static_cast<uint32_t>(err);
    return tlsLastError;
}

uint32_t LastError() { return tlsLastError; }

bool CancelSignal::Open() {
    int fds[2];
    // pipe2 sets both flags at creation, so the ends never exist without close-on-exec; on failure
    // the fields keep their earlier values.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    readFd = fds[0];
    writeFd = fds[1];
    return true;
}

void CancelSignal::Raise() const {
    const char one = 1;
    ssize_t n = ::write(writeFd, &one, 1);  // EAGAIN once the pipe is full: still readable
    (void)n;
}

void CancelSignal::Close() {
    if (readFd >= 0) ::close(readFd);
    if (writeFd >= 0) ::close(writeFd);
    // Reset to -1 so that a second Close closes nothing.
    readFd = writeFd = -1;
}

void FailOutOfMemory() { Fail(ENOMEM); }

int OpenPlainFile(const char* path, int flags, int createMode) {
    // Refused before the open where possible: opening a device can act on
    // it. The descriptor is checked again, for a file changed in between.
    struct stat st {};
    // A failed stat, such as for a file that O_CREAT has yet to make, lets the open go ahead.
    if (::stat(path, &st) == 0 && !Plain(st)) return -1;
    const int fd = ::open(path, flags | O_NONBLOCK, static_cast<mode_t>(createMode));
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !Plain(st)) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    // The flag was for the open alone.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::string WideToUtf8(const wchar_t* text, bool* exact) {
    if (exact != nullptr) *exact = true;
    std::string out;
    for (; *text != L'\0'; ++text) {
        const uint32_t c = static_cast<uint32_t>(*text);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Example: U+00E9 gives 0xC0|0x03 = 0xC3, then 0x80|0x29 = 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            if (c >= 0xD800 && c <= 0xDFFF) {
                out += '?';
                if (exact != nullptr) *exact = false;
                continue;
            }
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c <= 0x10FFFF) {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += '?';
            if (exact != nullptr) *exact = false;
        }
    }
    return out;
}

bool PreadAll(int fd, void* out, size_t length, int64_t pos, size_t* done) {
    *done = 0;
    while (*done < length) {
        const ssize_t n = ::pread(fd, static_cast<uint8_t*>(out) + *done, length - *done,
                                  static_cast<off_t>(pos) + static_cast<off_t>(*done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Fail(errno);
            return false;
        }
        // A short read is continued at pos + *done; at the end of the file the loop stops and
        // still returns true, leaving *done below length for the caller to judge, as ReadAt in the
        // mapping code does.
        if (n == 0) break;  // the end of the file
        *done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace tvk::platform
