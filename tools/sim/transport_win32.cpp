// Windows transport: \\.\pipe\tvkapi-sim-<id>\PIPE00..PIPE03 are
// message-mode named pipes. Each pipe has a worker thread that always keeps
// one instance listening, so a new connection of the library is accepted
// at once and replaces the previous one, as with listening sockets.
//
// The live programmers of a group (classDir) are listed, in order of their
// names, in TVKAPI_DEVICE_PATHS of this process, where the library finds
// them.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "programmer.h"
#include "transport.h"

namespace tvksim {
namespace {

// Live programmers by group and name; a change lists its group anew.
std::mutex registryLock;
std::map<std::string, std::map<std::string, std::string>> registry;

void PublishGroup(const std::string& classDir) {
    std::string paths;
    for (const auto& [name, path] : registry[classDir]) paths += (paths.empty() ? "" : ";") + path;
    SetEnvironmentVariableA("TVKAPI_DEVICE_PATHS", paths.c_str());
}

std::string UniqueId() {
    static std::atomic<unsigned> counter{0};
    return std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

// A manual-reset event; throws when none can be had.
HANDLE NewEvent() {
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (e == nullptr) throw std::runtime_error("CreateEvent failed: " + std::to_string(GetLastError()));
    return e;
}

// One pipe: its listening instance, its connection and its worker.
class PipeServer {
public:
    PipeServer(std::string name, int pipe, TransportEvents& events)
        : name_(std::move(name)), pipe_(pipe), events_(events) {
        stop_ = NewEvent();
        wake_ = NewEvent();
        listenOv_.hEvent = NewEvent();
        readOv_.hEvent = NewEvent();
        if (!Listen()) throw std::runtime_error("CreateNamedPipe " + name_ + ": " + std::to_string(GetLastError()));
        thread_ = std::thread([this] { Run(); });
    }

    ~PipeServer() {
        SetEvent(stop_);
        thread_.join();
        CloseIo(listening_, &listenOv_);
        CloseIo(connection_, &readOv_);
        for (HANDLE e : {stop_, wake_, listenOv_.hEvent, readOv_.hEvent}) CloseHandle(e);
    }

    bool Send(const void* data, size_t size) {
        HANDLE h = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (connection_ == nullptr ||
                !DuplicateHandle(GetCurrentProcess(), connection_, GetCurrentProcess(), &h, 0, FALSE,
                                 DUPLICATE_SAME_ACCESS)) {
                return false;
            }
        }
        OVERLAPPED ov{};
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD n = 0;
        bool ok = ov.hEvent != nullptr;
        if (ok && !WriteFile(h, data, static_cast<DWORD>(size), nullptr, &ov)) {
            ok = GetLastError() == ERROR_IO_PENDING;
        }
        ok = ok && GetOverlappedResult(h, &ov, &n, TRUE) && n == size;
        if (ov.hEvent != nullptr) CloseHandle(ov.hEvent);
        CloseHandle(h);
        return ok;
    }

    void Disconnect() {
        std::lock_guard<std::mutex> guard(lock_);
        // The client's handle fails from now on; the worker's read ends.
        if (connection_ != nullptr) DisconnectNamedPipe(connection_);
    }

    void Remove() {
        std::unique_lock<std::mutex> guard(lock_);
        removed_ = true;
        SetEvent(wake_);
        removedDone_.wait(guard, [this] { return listening_ == nullptr; });
    }

private:
    // Creates a listening instance and starts waiting for a client; lock_
    // is held, so Remove cannot miss the instance.
    bool ListenLocked() {
        HANDLE h = CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                    PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                    PIPE_UNLIMITED_INSTANCES, kMaxPacket, kMaxPacket, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        ResetEvent(listenOv_.hEvent);
        if (!ConnectNamedPipe(h, &listenOv_)) {
            const DWORD err = GetLastError();
            if (err == ERROR_PIPE_CONNECTED) {
                SetEvent(listenOv_.hEvent);
            } else if (err != ERROR_IO_PENDING) {
                CloseHandle(h);
                SetLastError(err);
                return false;
            }
        }
        listening_ = h;
        return true;
    }

    bool Listen() {
        std::lock_guard<std::mutex> guard(lock_);
        return ListenLocked();
    }

    void StartRead() {
        ResetEvent(readOv_.hEvent);
        if (!ReadFile(connection_, buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr, &readOv_) &&
            GetLastError() != ERROR_IO_PENDING) {
            SetEvent(readOv_.hEvent);  // the failure shows in GetOverlappedResult
        }
    }

    // Cancels what is pending on h and closes it.
    static void CloseIo(HANDLE& h, OVERLAPPED* ov) {
        if (h == nullptr) return;
        DWORD n = 0;
        if (CancelIoEx(h, ov)) GetOverlappedResult(h, ov, &n, TRUE);
        CloseHandle(h);
        h = nullptr;
        ResetEvent(ov->hEvent);
    }

    void DropConnection() {
        HANDLE old;
        {
            std::lock_guard<std::mutex> guard(lock_);
            old = connection_;
            connection_ = nullptr;
        }
        CloseIo(old, &readOv_);
        events_.OnConnection(pipe_, false);
    }

    // The listening instance has a client: it becomes the connection, and
    // a new instance listens unless the pipe was removed.
    void TakeClient() {
        HANDLE fresh;
        {
            std::lock_guard<std::mutex> guard(lock_);
            fresh = listening_;
            listening_ = nullptr;
        }
        ResetEvent(listenOv_.hEvent);
        if (fresh == nullptr) return;
        DWORD n = 0;
        if (GetOverlappedResult(fresh, &listenOv_, &n, FALSE)) {
            if (connection_ != nullptr) DropConnection();
            {
                std::lock_guard<std::mutex> guard(lock_);
                connection_ = fresh;
            }
            events_.OnConnection(pipe_, true);
            StartRead();
        } else {
            CloseHandle(fresh);
        }
        std::lock_guard<std::mutex> guard(lock_);
        if (removed_) {
            removedDone_.notify_all();
        } else {
            ListenLocked();
        }
    }

    void TakePacket() {
        DWORD n = 0;
        if (!GetOverlappedResult(connection_, &readOv_, &n, FALSE)) {
            DropConnection();  // the library closed it, or a message too long
            return;
        }
        if (pipe_ == kCmd || pipe_ == kBulkOut) {
            events_.OnPacket(pipe_, std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + n));
        }
        StartRead();
    }

    void Run() {
        for (;;) {
            HANDLE waits[4] = {stop_, wake_, listenOv_.hEvent, readOv_.hEvent};
            // The read event counts only while there is a connection.
            const DWORD count = connection_ != nullptr ? 4 : 3;
            const DWORD r = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
            if (r == WAIT_OBJECT_0 + 1) {
                ResetEvent(wake_);
                std::lock_guard<std::mutex> guard(lock_);
                if (removed_) {
                    CloseIo(listening_, &listenOv_);
                    removedDone_.notify_all();
                }
            } else if (r == WAIT_OBJECT_0 + 2) {
                TakeClient();
            } else if (r == WAIT_OBJECT_0 + 3) {
                TakePacket();
            } else {
                return;  // stop, or the wait failed
            }
        }
    }

    std::string name_;
    int pipe_;
    TransportEvents& events_;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kMaxPacket);
    HANDLE stop_ = nullptr;
    HANDLE wake_ = nullptr;
    OVERLAPPED listenOv_{};
    OVERLAPPED readOv_{};
    std::mutex lock_;  // guards the two handles (the worker alone replaces them) and removed_
    std::condition_variable removedDone_;
    HANDLE listening_ = nullptr;
    HANDLE connection_ = nullptr;
    bool removed_ = false;
    std::thread thread_;
};

class NamedPipeTransport final : public Transport {
public:
    NamedPipeTransport(const std::string& classDir, const std::string& name, TransportEvents& events)
        : group_(classDir), name_(name), path_("\\\\.\\pipe\\tvkapi-sim-" + UniqueId()) {
        for (int k = 0; k < 4; ++k) {
            servers_[k] = std::make_unique<PipeServer>(path_ + "\\PIPE0" + std::to_string(k), k, events);
        }
        std::lock_guard<std::mutex> guard(registryLock);
        registry[group_][name_] = path_;
        PublishGroup(group_);
    }

    ~NamedPipeTransport() override {
        {
            std::lock_guard<std::mutex> guard(registryLock);
            registry[group_].erase(name_);
            PublishGroup(group_);
        }
        for (auto& s : servers_) s.reset();
    }

    const std::string& path() const override { return path_; }
    bool Send(int pipe, const void* data, size_t size) override { return servers_[pipe]->Send(data, size); }
    void Disconnect(int pipe) override { servers_[pipe]->Disconnect(); }
    void Remove(int pipe) override { servers_[pipe]->Remove(); }

private:
    std::string group_;
    std::string name_;
    std::string path_;
    std::unique_ptr<PipeServer> servers_[4];
};

}  // namespace

std::unique_ptr<Transport> StartTransport(const std::string& classDir, const std::string& name,
                                          TransportEvents& events) {
    return std::make_unique<NamedPipeTransport>(classDir, name, events);
}

}  // namespace tvksim
