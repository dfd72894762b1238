// Programmer pipes and anonymous pipes on POSIX.
//
// A programmer pipe is a SOCK_SEQPACKET Unix socket on which the programmer
// side listens; one packet is one transfer. Opens are unshared: while a
// process holds any pipe of a device, it holds an exclusive flock on the
// device folder (other processes fail to open it), and the same pipe is not
// opened twice (this process fails a second open).
//
// Descriptors are non-blocking: a transfer is tried at once and waits in
// poll only when it would block. Each handle carries a cancel signal that
// CancelTransfers raises; threads of StartThread carry one for
// CancelThreadIo. A waiting transfer polls both beside its descriptor.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/backend_alloc.h"
#include "platform/files.h"
#include "platform/pipes.h"
#include "platform/posix/posix_util.h"

namespace tvk::platform {

struct OsHandle {
    int fd = -1;
    CancelSignal cancel;  // raised by CancelTransfers
    std::atomic<bool> cancelled{false};
    bool isSocket = false;
    std::pair<dev_t, ino_t> deviceKey{};
    std::string pipeName;  // last path element, for the sharing table
};

namespace {

// Device folders this process holds pipes of.
struct DeviceClaim {
    int lockFd = -1;
    std::set<std::string> openPipes;
};
using ClaimTable = std::map<std::pair<dev_t, ino_t>, DeviceClaim>;
std::mutex claimsLock;
// Never destroyed: pipes may still be closed by the library's unload,
// after static destructors have run. Empty once every pipe is closed.
alignas(ClaimTable) unsigned char claimsStorage[sizeof(ClaimTable)];
ClaimTable& claims = *new (claimsStorage) ClaimTable;

bool ClaimPipe(const std::string& dir, const std::string& name, std::pair<dev_t, ino_t>* key) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        Fail(errno);
        return false;
    }
    *key = {st.st_dev, st.st_ino};
    std::lock_guard<std::mutex> guard(claimsLock);
    DeviceClaim& claim = claims[*key];
    if (claim.openPipes.count(name) != 0) {
        Fail(EBUSY);
        return false;
    }
    if (claim.lockFd < 0) {
        int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            Fail(errno);
            if (fd >= 0) ::close(fd);
            claims.erase(*key);
            return false;
        }
        claim.lockFd = fd;
    }
    try {
        claim.openPipes.insert(name);
    } catch (...) {
        if (claim.openPipes.empty()) {
            ::close(claim.lockFd);
            claims.erase(*key);
        }
        throw;
    }
    return true;
}

void ReleasePipe(const std::pair<dev_t, ino_t>& key, const std::string& name) {
    std::lock_guard<std::mutex> guard(claimsLock);
    auto it = claims.find(key);
    if (it == claims.end()) return;
    it->second.openPipes.erase(name);
    if (it->second.openPipes.empty()) {
        ::close(it->second.lockFd);  // drops the flock
        claims.erase(it);
    }
}

// Waits until h is ready for `events`, or its transfers or the calling
// thread are cancelled. Returns the revents of h, or -1 (LastError set).
int WaitReady(const OsHandle& h, short events) {
    const int threadCancelFd = CurrentThreadCancelFd();
    pollfd fds[3] = {{h.fd, events, 0}, {h.cancel.readFd, POLLIN, 0}, {threadCancelFd, POLLIN, 0}};
    const nfds_t count = threadCancelFd >= 0 ? 3 : 2;
    for (;;) {
        int r = ::poll(fds, count, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            Fail(errno);
            return -1;
        }
        if (fds[1].revents != 0 || (count == 3 && fds[2].revents != 0)) {
            Fail(ECANCELED);
            return -1;
        }
        if (fds[0].revents != 0) return fds[0].revents;
    }
}

// A new handle around a non-blocking descriptor; nullptr (fd closed) when
// its cancel event cannot be had.
OsHandle* NewHandle(int fd) {
    CancelSignal cancel;
    if (!cancel.Open()) {
        const int err = errno;
        ::close(fd);
        Fail(err);
        return nullptr;
    }
    auto* h = NewOrRelease<OsHandle>([&cancel, fd] {
        cancel.Close();
        ::close(fd);
    });
    if (h == nullptr) return nullptr;
    h->fd = fd;
    h->cancel = cancel;
    return h;
}

// Runs `attempt`, one read or write of h that answers as its system call
// does, until it moves bytes or fails for good, waiting for `events`
// while h would block. Returns its count, or -1 (LastError set).
template <typename Attempt>
ssize_t UntilDone(const OsHandle& h, short events, Attempt attempt) {
    for (;;) {
        const ssize_t n = attempt();
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            Fail(errno);
            return -1;
        }
        if (WaitReady(h, events) < 0) return -1;
    }
}

bool Cancelled(const OsHandle& h) {
    if (!h.cancelled.load(std::memory_order_acquire)) return false;
    Fail(ECANCELED);
    return true;
}

// Connects the non-blocking socket fd to addr. A listener whose queue is
// full (it is there but does not accept) makes connect fail with EAGAIN
// and wake nobody when room comes: it is tried again every few
// milliseconds until the limit or the cancel.
bool ConnectBounded(int fd, const sockaddr_un& addr, uint32_t limitMs, const std::function<bool()>& cancelled) {
    constexpr int kRetryMs = 10;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) {
            Fail(errno);
            return false;
        }
        if (cancelled && cancelled()) {
            Fail(ECANCELED);
            return false;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            Fail(ETIMEDOUT);
            return false;
        }
        ::poll(nullptr, 0, static_cast<int>(std::min<int64_t>(left.count(), kRetryMs)));
    }
}

}  // namespace

uint32_t IoCancelledError() { return ECANCELED; }

Handle OpenPipe(const char* hostPath, uint32_t limitMs, const std::function<bool()>& cancelled) {
    const std::string path = NativePath(hostPath);
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) {
        Fail(ENAMETOOLONG);
        return nullptr;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    std::pair<dev_t, ino_t> key{};
    if (!ClaimPipe(dir, name, &key)) return nullptr;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) Fail(errno);
    if (fd < 0 || !ConnectBounded(fd, addr, limitMs, cancelled)) {
        const uint32_t err = LastError();
        if (fd >= 0) ::close(fd);
        ReleasePipe(key, name);
        Fail(static_cast<int>(err));
        return nullptr;
    }
    OsHandle* h = NewHandle(fd);
    if (h == nullptr) {
        const uint32_t err = LastError();
        ReleasePipe(key, name);
        Fail(static_cast<int>(err));
        return nullptr;
    }
    h->isSocket = true;
    h->deviceKey = key;
    h->pipeName = name;
    return h;
}

bool ReadHandle(Handle h, void* buf, uint32_t len, uint32_t* done) {
    *done = 0;
    if (h == nullptr) {
        Fail(EBADF);
        return false;
    }
    if (Cancelled(*h)) return false;
    // MSG_TRUNC gives a packet's real length: a packet longer than the
    // buffer is a failed read, as on a message pipe.
    const ssize_t n = UntilDone(*h, POLLIN, [h, buf, len] {
        return h->isSocket ? ::recv(h->fd, buf, len, MSG_TRUNC) : ::read(h->fd, buf, len);
    });
    if (n < 0) return false;
    if (n > static_cast<ssize_t>(len)) {
        Fail(EMSGSIZE);
        return false;
    }
    if (n == 0 && len != 0) {
        // End of file, or (on a socket) an empty packet of a peer that is
        // still there.
        pollfd probe{h->fd, POLLIN, 0};
        const bool gone = !h->isSocket || (::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLHUP | POLLERR)) != 0);
        if (gone) {
            Fail(EPIPE);  // the other side has gone
            return false;
        }
    }
    *done = static_cast<uint32_t>(n);
    return true;
}

bool WriteHandle(Handle h, const void* buf, uint32_t len, uint32_t* done) {
    *done = 0;
    if (h == nullptr) {
        Fail(EBADF);
        return false;
    }
    if (Cancelled(*h)) return false;
    const ssize_t n = UntilDone(*h, POLLOUT, [h, buf, len] {
        return h->isSocket ? ::send(h->fd, buf, len, MSG_NOSIGNAL) : ::write(h->fd, buf, len);
    });
    if (n < 0) return false;
    *done = static_cast<uint32_t>(n);
    return true;
}

void CancelTransfers(Handle h) {
    if (h == nullptr) return;
    h->cancelled.store(true, std::memory_order_release);
    h->cancel.Raise();
}

bool CloseHandle(Handle h) {
    if (h == nullptr) {
        Fail(EBADF);
        return false;
    }
    const bool ok = ::close(h->fd) == 0;
    if (!ok) Fail(errno);
    h->cancel.Close();
    if (h->isSocket) ReleasePipe(h->deviceKey, h->pipeName);
    delete h;
    return ok;
}

bool CreateAnonPipe(Handle* readEnd, Handle* writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        Fail(errno);
        return false;
    }
    *readEnd = NewHandle(fds[0]);
    if (*readEnd == nullptr) {
        ::close(fds[1]);
        return false;
    }
    *writeEnd = NewHandle(fds[1]);
    if (*writeEnd == nullptr) {
        CloseHandle(*readEnd);
        *readEnd = nullptr;
        return false;
    }
    return true;
}

}  // namespace tvk::platform
