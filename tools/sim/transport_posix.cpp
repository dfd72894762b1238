// POSIX transport: <classDir>/<name>/PIPE00..PIPE03 are listening
// SOCK_SEQPACKET sockets; a new connection replaces the previous one.
#include <algorithm>
#include <ctime>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "programmer.h"
#include "transport.h"

namespace tvksim {
namespace {

// Creates each prefix ending at a '/' and then the full path; i starts at 1 so a leading '/' is no
// empty prefix. "/tmp/a/b" makes "/tmp", "/tmp/a", "/tmp/a/b"; a part that already exists is
// accepted.
void MakeDirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            const std::string part = path.substr(0, i);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                throw std::runtime_error("mkdir " + part + ": " + std::strerror(errno));
            }
        }
    }
}

class SocketTransport final : public Transport {
public:
    SocketTransport(const std::string& classDir, const std::string& name, TransportEvents& events)
        : path_(classDir + "/" + name), events_(events) {
        MakeDirs(path_);
        for (int k = 0; k < 4; ++k) {
            const std::string sock = SocketPath(k);
            ::unlink(sock.c_str());
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            // sun_path must also hold the terminating NUL copied next.
            if (sock.size() >= sizeof(addr.sun_path)) throw std::runtime_error("socket path too long: " + sock);
            std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
            listenFd_[k] = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            if (listenFd_[k] < 0 || ::bind(listenFd_[k], reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
                ::listen(listenFd_[k], 4) != 0) {
                throw std::runtime_error("listen " + sock + ": " + std::strerror(errno));
            }
        }
        // The read end is polled by Run so that the destructor can wake it from its blocking poll.
        if (::pipe2(wakeFd_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        // Started last, once every descriptor it polls is open.
        thread_ = std::thread([this] { Run(); });
    }

    ~SocketTransport() override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stop_ = true;
        }
        const char byte = 0;
        // The byte wakes poll so that Run sees stop_; the join comes before any descriptor is
        // closed, so the thread never polls a closed one.
        ssize_t n = ::write(wakeFd_[1], &byte, 1);
        (void)n;
        thread_.join();
        for (int k = 0; k < 4; ++k) {
            if (connFd_[k] >= 0) ::close(connFd_[k]);
            if (listenFd_[k] >= 0) ::close(listenFd_[k]);
            ::unlink(SocketPath(k).c_str());
        }
        ::close(wakeFd_[0]);
        ::close(wakeFd_[1]);
        ::rmdir(path_.c_str());
    }

    const std::string& path() const override { return path_; }

    bool Send(int pipe, const void* data, size_t size) override { return SendRepeated(pipe, data, size, 1); }

    bool SendRepeated(int pipe, const void* data, size_t size, size_t count) override {
        int fd;  // a copy: the connection may be replaced meanwhile
        {
            std::lock_guard<std::mutex> guard(mutex_);
            fd = connFd_[pipe] >= 0 ? ::dup(connFd_[pipe]) : -1;
        }
        if (fd < 0) return false;
        bool ok = true;
        for (size_t i = 0; i < count && ok; ++i)
            ok = ::send(fd, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
        ::close(fd);
        return ok;
    }

    void Disconnect(int pipe) override {
        std::lock_guard<std::mutex> guard(mutex_);
        // shutdown rather than close: the descriptor stays in connFd_, Run sees the hangup, closes
        // it and reports OnConnection(false).
        if (connFd_[pipe] >= 0) ::shutdown(connFd_[pipe], SHUT_RDWR);
    }

    void Remove(int pipe) override {
        std::lock_guard<std::mutex> guard(mutex_);
        ::unlink(SocketPath(pipe).c_str());
    }

private:
    std::string SocketPath(int pipe) const { return path_ + "/PIPE0" + std::to_string(pipe); }

    struct Stamped {
        int64_t stamp;  // ns since the epoch at send; 0 when not stamped
        int pipe;
        std::vector<uint8_t> data;
    };

    // One packet and the time the library sent it.
    static ssize_t Receive(int fd, std::vector<uint8_t>& buffer, int64_t* stamp) {
        iovec iov{buffer.data(), buffer.size()};
        // Room for one SCM_TIMESTAMPNS control message, which accepted sockets deliver because of
        // SO_TIMESTAMPNS.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        const ssize_t n = ::recvmsg(fd, &msg, 0);
        *stamp = 0;
        // On a failed read or with no stamp present, *stamp stays 0.
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); n >= 0 && c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec ts;
                std::memcpy(&ts, CMSG_DATA(c), sizeof(ts));
                *stamp = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
            }
        }
        return n;
    }

    void Run() {
        std::vector<uint8_t> buffer(kMaxPacket);
        for (;;) {
            pollfd fds[9];
            int conn[4];
            {
                std::lock_guard<std::mutex> guard(mutex_);
                if (stop_) return;
                // A snapshot: descriptors are used outside the lock, and Run itself is the only
                // code that changes connFd_.
                for (int k = 0; k < 4; ++k) conn[k] = connFd_[k];
            }
            nfds_t count = 0;
            fds[count++] = {wakeFd_[0], POLLIN, 0};
            for (int k = 0; k < 4; ++k) fds[count++] = {listenFd_[k], POLLIN, 0};
            for (int k = 0; k < 4; ++k) fds[count++] = {conn[k], POLLIN, 0};  // -1 is ignored
            // A negative descriptor is skipped by poll; any poll failure other than EINTR ends the
            // thread.
            if (::poll(fds, count, -1) < 0 && errno != EINTR) return;
            if (fds[0].revents != 0) {
                char drain[16];
                ssize_t n = ::read(wakeFd_[0], drain, sizeof(drain));
                (void)n;
                // Loops back to check stop_ under the lock.
                continue;
            }
            // Packets that are waiting on several pipes at once are handed on
            // in the order in which the library sent them (their kernel
            // time stamps), not in the order of the pipes.
            std::vector<Stamped> batch;
            for (bool more = true; more;) {
                more = false;
                for (int k = 0; k < 4; ++k) {
                    const short revents = fds[5 + k].revents;
                    if (conn[k] < 0 || revents == 0) continue;
                    Stamped packet{};
                    ssize_t n = -1;
                    if ((revents & POLLIN) != 0) n = Receive(conn[k], buffer, &packet.stamp);
                    // A read error, or an empty read together with hangup or error, means the
                    // connection is gone.
                    const bool gone = n < 0 || (n == 0 && (revents & (POLLHUP | POLLERR)) != 0) ||
                                      (n <= 0 && (revents & POLLIN) == 0);
                    if (gone) {
                        bool closed = false;
                        {
                            std::lock_guard<std::mutex> guard(mutex_);
                            // Closes only if the slot still holds the descriptor read this round.
                            if (connFd_[k] == conn[k]) {
                                ::close(connFd_[k]);
                                connFd_[k] = -1;
                                closed = true;
                            }
                        }
                        if (closed) events_.OnConnection(k, false);
                        conn[k] = -1;
                        continue;
                    }
                    // Packets on the other pipes are read and dropped.
                    if (k != kCmd && k != kBulkOut) continue;  // the library only reads these
                    packet.pipe = k;
                    packet.data.assign(buffer.begin(), buffer.begin() + n);
                    batch.push_back(std::move(packet));
                    // A programmer that goes away reads nothing after this
                    // packet: its connections end at once.
                    if (!events_.Received(k, static_cast<size_t>(n))) {
                        // Shuts down every pipe, so later reads return end of stream instead of
                        // more packets.
                        for (int pipe = 0; pipe < 4; ++pipe) Disconnect(pipe);
                    }
                }
                // Look again, without waiting, for packets sent meanwhile.
                for (int k = 0; k < 4; ++k) fds[5 + k] = {conn[k], POLLIN, 0};
                // Repeats while any connection has more packets waiting, so one batch spans
                // everything sent before the pipes go quiet.
                if (::poll(fds + 5, 4, 0) > 0) more = true;
            }
            // Unstamped packets (stamp 0) sort first, and equal stamps keep their read order.
            std::stable_sort(batch.begin(), batch.end(),
                             [](const Stamped& a, const Stamped& b) { return a.stamp < b.stamp; });
            for (auto& packet : batch) events_.OnPacket(packet.pipe, std::move(packet.data));
            // Connections are taken after this round's packets: a replaced
            // connection's descriptor must not be reused while still in fds.
            for (int k = 0; k < 4; ++k) {
                if (listenFd_[k] >= 0 && (fds[1 + k].revents & POLLIN) != 0) {
                    const int fd = ::accept4(listenFd_[k], nullptr, nullptr, SOCK_CLOEXEC);
                    if (fd < 0) continue;
                    const int on = 1;
                    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
                    {
                        std::lock_guard<std::mutex> guard(mutex_);
                        // The previous connection is closed without an OnConnection(false), so
                        // connected_ stays true across the replacement.
                        if (connFd_[k] >= 0) ::close(connFd_[k]);
                        connFd_[k] = fd;
                    }
                    events_.OnConnection(k, true);
                }
            }
        }
    }

    std::string path_;
    TransportEvents& events_;
    int listenFd_[4] = {-1, -1, -1, -1};
    int connFd_[4] = {-1, -1, -1, -1};
    int wakeFd_[2] = {-1, -1};
    std::mutex mutex_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<Transport> StartTransport(const std::string& classDir, const std::string& name,
                                          TransportEvents& events) {
    // Errors thrown while setting up the sockets propagate from the constructor to the caller.
    return std::make_unique<SocketTransport>(classDir, name, events);
}

}  // namespace tvksim
