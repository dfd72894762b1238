#include "programmer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tvksim {
namespace {

void PutI32(uint8_t* p, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}
int32_t GetI32(const uint8_t* p) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
    return static_cast<int32_t>(u);
}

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

constexpr size_t kMaxPacket = 1 << 20;

}  // namespace

Command DecodeCommand(const std::vector<uint8_t>& raw) {
    Command c{};
    c.raw = raw;
    if (raw.size() < 32) return c;
    c.code = GetI32(raw.data());
    c.sub = GetI32(raw.data() + 4);
    c.value = GetI32(raw.data() + 8);
    const char* text = reinterpret_cast<const char*>(raw.data() + 12);
    c.text.assign(text, strnlen(text, 20));
    return c;
}

std::vector<uint8_t> Msg(int32_t type, int32_t sub, const std::string& text) {
    std::vector<uint8_t> m(48, 0);
    PutI32(m.data(), type);
    PutI32(m.data() + 4, sub);
    std::memcpy(m.data() + 8, text.data(), text.size() < 40 ? text.size() : 40);
    return m;
}

std::vector<uint8_t> MsgRaw(int32_t type, int32_t sub, const uint8_t (&text)[40]) {
    std::vector<uint8_t> m(48, 0);
    PutI32(m.data(), type);
    PutI32(m.data() + 4, sub);
    std::memcpy(m.data() + 8, text, 40);
    return m;
}

Programmer::Programmer(const std::string& classDir, const std::string& name)
    : path_(classDir + "/" + name) {
    MakeDirs(path_);
    for (int k = 0; k < 4; ++k) {
        const std::string sock = path_ + "/PIPE0" + std::to_string(k);
        ::unlink(sock.c_str());
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (sock.size() >= sizeof(addr.sun_path)) throw std::runtime_error("socket path too long: " + sock);
        std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
        listenFd_[k] = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (listenFd_[k] < 0 || ::bind(listenFd_[k], reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::listen(listenFd_[k], 4) != 0) {
            throw std::runtime_error("listen " + sock + ": " + std::strerror(errno));
        }
    }
    if (::pipe2(wakeFd_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this] { Run(); });
}

Programmer::~Programmer() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stop_ = true;
    }
    const char byte = 0;
    ssize_t n = ::write(wakeFd_[1], &byte, 1);
    (void)n;
    thread_.join();
    for (int k = 0; k < 4; ++k) {
        if (connFd_[k] >= 0) ::close(connFd_[k]);
        if (listenFd_[k] >= 0) ::close(listenFd_[k]);
        ::unlink((path_ + "/PIPE0" + std::to_string(k)).c_str());
    }
    ::close(wakeFd_[0]);
    ::close(wakeFd_[1]);
    ::rmdir(path_.c_str());
}

void Programmer::Run() {
    std::vector<uint8_t> buffer(kMaxPacket);
    for (;;) {
        pollfd fds[9];
        int conn[4];
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (stop_) return;
            for (int k = 0; k < 4; ++k) conn[k] = connFd_[k];
        }
        nfds_t count = 0;
        fds[count++] = {wakeFd_[0], POLLIN, 0};
        for (int k = 0; k < 4; ++k) fds[count++] = {listenFd_[k], POLLIN, 0};
        for (int k = 0; k < 4; ++k) fds[count++] = {conn[k], POLLIN, 0};  // -1 is ignored
        if (::poll(fds, count, -1) < 0 && errno != EINTR) return;
        if (fds[0].revents != 0) {
            char drain[16];
            ssize_t n = ::read(wakeFd_[0], drain, sizeof(drain));
            (void)n;
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            const short revents = fds[5 + k].revents;
            if (conn[k] < 0 || revents == 0) continue;
            ssize_t n = -1;
            if ((revents & POLLIN) != 0) n = ::recv(conn[k], buffer.data(), buffer.size(), 0);
            const bool gone = n < 0 || (n == 0 && (revents & (POLLHUP | POLLERR)) != 0) ||
                              (n <= 0 && (revents & POLLIN) == 0);
            if (gone) {
                std::lock_guard<std::mutex> guard(mutex_);
                if (connFd_[k] == conn[k]) {
                    ::close(connFd_[k]);
                    connFd_[k] = -1;
                }
                changed_.notify_all();
                continue;
            }
            if (k != kCmd && k != kBulkOut) continue;  // the library only reads these
            Transfer t{k, std::vector<uint8_t>(buffer.begin(), buffer.begin() + n)};
            std::function<void(Programmer&, const Command&)> handler;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                traffic_.push_back(t);
                handler = onCommand_;
                changed_.notify_all();
            }
            if (k == kCmd && handler) handler(*this, DecodeCommand(t.data));
        }
        // Connections are taken after this round's packets: a replaced
        // connection's descriptor must not be reused while still in fds.
        for (int k = 0; k < 4; ++k) {
            if (listenFd_[k] >= 0 && (fds[1 + k].revents & POLLIN) != 0) {
                const int fd = ::accept4(listenFd_[k], nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                std::lock_guard<std::mutex> guard(mutex_);
                if (connFd_[k] >= 0) ::close(connFd_[k]);
                connFd_[k] = fd;
                changed_.notify_all();
            }
        }
    }
}

bool Programmer::WaitConnected(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        for (int fd : connFd_) {
            if (fd < 0) return false;
        }
        return true;
    });
}

bool Programmer::WaitDisconnected(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        for (int fd : connFd_) {
            if (fd >= 0) return false;
        }
        return true;
    });
}

bool Programmer::SendOn(int pipe, const void* data, size_t size) {
    int fd;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        fd = connFd_[pipe] >= 0 ? ::dup(connFd_[pipe]) : -1;
    }
    if (fd < 0) return false;
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    ::close(fd);
    return n == static_cast<ssize_t>(size);
}

bool Programmer::SendPacket(const std::vector<uint8_t>& bytes) { return SendOn(kMsg, bytes.data(), bytes.size()); }

bool Programmer::SendMessages(const std::vector<std::vector<uint8_t>>& msgs) {
    std::vector<uint8_t> packet;
    for (const auto& m : msgs) packet.insert(packet.end(), m.begin(), m.end());
    return SendPacket(packet);
}

bool Programmer::SendMessage(int32_t type, int32_t sub, const std::string& text) {
    return SendPacket(Msg(type, sub, text));
}

bool Programmer::SendIdentity(const std::string& serial) { return SendMessage(128, 5, serial + "00"); }

bool Programmer::SendBulkIn(const std::vector<uint8_t>& bytes) { return SendOn(kBulkIn, bytes.data(), bytes.size()); }

bool Programmer::Seek(int32_t bufIndex, uint64_t address) {
    char hex[24];
    std::snprintf(hex, sizeof(hex), "%llX", static_cast<unsigned long long>(address));
    return SendMessage(131, bufIndex, hex);
}

bool Programmer::RequestSend(int32_t count) { return SendMessage(132, count, ""); }

bool Programmer::Deliver(int32_t count, const std::vector<uint8_t>& data, const std::vector<size_t>& packets) {
    if (!SendMessage(133, count, "")) return false;
    if (packets.empty()) {
        // Bulk pieces are at most 64 KB, as the library reads them.
        for (size_t at = 0; at < data.size(); at += 65536) {
            if (!SendOn(kBulkIn, data.data() + at, std::min<size_t>(65536, data.size() - at))) return false;
        }
        return true;
    }
    size_t at = 0;
    for (size_t n : packets) {
        if (at + n > data.size() || !SendOn(kBulkIn, data.data() + at, n)) return false;
        at += n;
    }
    return true;
}

bool Programmer::DeliverConfig(const std::vector<uint8_t>& bytes) {
    return SendMessage(134, 0, "") && SendOn(kBulkIn, bytes.data(), bytes.size());
}

std::optional<std::vector<Transfer>> Programmer::CollectBulkOut(size_t total, int timeoutMs) {
    std::vector<Transfer> pieces;
    size_t got = 0;
    while (got < total) {
        auto t = Next(timeoutMs);
        if (!t || t->pipe != kBulkOut) return std::nullopt;
        got += t->data.size();
        pieces.push_back(std::move(*t));
    }
    return pieces;
}

std::optional<Transfer> Programmer::Next(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !traffic_.empty(); })) {
        return std::nullopt;
    }
    Transfer t = std::move(traffic_.front());
    traffic_.pop_front();
    return t;
}

std::optional<Command> Programmer::NextCommand(int timeoutMs) {
    auto t = Next(timeoutMs);
    if (!t || t->pipe != kCmd) return std::nullopt;
    return DecodeCommand(t->data);
}

void Programmer::ClearTraffic() {
    std::lock_guard<std::mutex> guard(mutex_);
    traffic_.clear();
}

void Programmer::OnCommand(std::function<void(Programmer&, const Command&)> handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    onCommand_ = std::move(handler);
}

void Programmer::Disconnect() {
    std::lock_guard<std::mutex> guard(mutex_);
    for (int& fd : connFd_) {
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
}

void Programmer::DisconnectPipe(int pipe) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (connFd_[pipe] >= 0) ::shutdown(connFd_[pipe], SHUT_RDWR);
}

void Programmer::RemovePipe(int pipe) {
    std::lock_guard<std::mutex> guard(mutex_);
    ::unlink((path_ + "/PIPE0" + std::to_string(pipe)).c_str());
}

}  // namespace tvksim
