// Windows transport: \\.\pipe\tvkapi-sim-<id>\PIPE00..PIPE03 are
// message-mode named pipes. Each pipe keeps kBacklog instances listening,
// so that the library's opens succeed at once, also several in a row, as
// with listening sockets; a new connection replaces the previous one.
//
// Order. One thread serves all four pipes and hands packets on in the
// order the library wrote them. The pipes have no input buffer, so a write
// of the library completes only once its message has been read whole:
// until then the writing thread waits. On each connection a read of no
// bytes stays pending; it completes (ERROR_MORE_DATA) when a message
// arrives, and leaves the message and its writer waiting. The serving
// thread then reads the message itself, one at a time, so messages are
// taken in the order it reads them, and a thread of the library can write
// its next message only after the previous one was taken. Messages waiting
// on several pipes at once come from different threads of the library and
// have no order between them. An empty message is taken by the read of no
// bytes itself: before each message is read, every completion that has
// come is handled, so an empty message is handed on before any message
// written after it.
//
// The live programmers of a group (classDir) are listed, in order of their
// names, in TVKAPI_DEVICE_PATHS of this process, where the library finds
// them.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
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

// Instances listening on each pipe.
constexpr size_t kBacklog = 8;

// Keys of the port's packets: transfers, and the serving thread's orders.
enum : ULONG_PTR { kTransferKey = 0, kStopKey = 1, kRemoveKey = 2 /* + pipe */ };

// An event whose low bit is set: a transfer made with it posts no packet
// to the port. Waits ignore the bit.
HANDLE Untracked(HANDLE event) { return reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(event) | 1); }

// One request in flight on a pipe: a wait for a client, or a read of no
// bytes. It is freed once its completion has been taken from the port.
struct Request : OVERLAPPED {
    Request(int k, bool isConnect) : OVERLAPPED{}, pipe(k), connect(isConnect) {}
    int pipe;
    bool connect;
};

class NamedPipeTransport final : public Transport {
public:
    NamedPipeTransport(const std::string& classDir, const std::string& name, TransportEvents& events)
        : group_(classDir), name_(name), path_("\\\\.\\pipe\\tvkapi-sim-" + UniqueId()), events_(events) {
        for (int k = 0; k < 4; ++k) pipes_[k].name = path_ + "\\PIPE0" + std::to_string(k);
        port_ = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
        takeEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (port_ == nullptr || takeEvent_ == nullptr) {
            const DWORD err = GetLastError();
            if (port_ != nullptr) CloseHandle(port_);
            throw std::runtime_error("CreateIoCompletionPort: " + std::to_string(err));
        }
        // The serving thread makes the first instances: every request is its own.
        std::string failure;
        {
            std::unique_lock<std::mutex> guard(lock_);
            thread_ = std::thread([this] { Run(); });
            changed_.wait(guard, [this] { return started_; });
            failure = failure_;
        }
        if (!failure.empty()) {
            thread_.join();
            CloseHandle(takeEvent_);
            CloseHandle(port_);
            throw std::runtime_error(failure);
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
        PostQueuedCompletionStatus(port_, 0, kStopKey, nullptr);
        thread_.join();
        CloseHandle(takeEvent_);
        CloseHandle(port_);
    }

    const std::string& path() const override { return path_; }

    bool Send(int pipe, const void* data, size_t size) override {
        HANDLE h = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock_);
            const HANDLE connection = pipes_[pipe].connection;
            if (connection == nullptr || !DuplicateHandle(GetCurrentProcess(), connection, GetCurrentProcess(), &h, 0,
                                                          FALSE, DUPLICATE_SAME_ACCESS)) {
                return false;
            }
        }
        const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        bool ok = event != nullptr;
        if (ok) {
            OVERLAPPED ov{};
            ov.hEvent = Untracked(event);
            DWORD n = 0;
            if (!WriteFile(h, data, static_cast<DWORD>(size), nullptr, &ov)) ok = GetLastError() == ERROR_IO_PENDING;
            ok = ok && GetOverlappedResult(h, &ov, &n, TRUE) && n == size;
            CloseHandle(event);
        }
        CloseHandle(h);
        return ok;
    }

    void Disconnect(int pipe) override {
        std::lock_guard<std::mutex> guard(lock_);
        // The client's handle fails from now on; the pending read ends.
        if (pipes_[pipe].connection != nullptr) DisconnectNamedPipe(pipes_[pipe].connection);
    }

    void Remove(int pipe) override {
        std::unique_lock<std::mutex> guard(lock_);
        pipes_[pipe].removed = true;
        PostQueuedCompletionStatus(port_, 0, kRemoveKey + static_cast<ULONG_PTR>(pipe), nullptr);
        changed_.wait(guard, [&] { return pipes_[pipe].listening.empty(); });
    }

private:
    struct Instance {
        HANDLE handle;
        Request* request;  // its wait for a client
    };
    struct Pipe {
        std::string name;
        // Replaced by the serving thread alone, under lock_.
        std::vector<Instance> listening;
        HANDLE connection = nullptr;
        bool removed = false;  // guarded by lock_
        // Serving thread: the read of no bytes pending on the connection,
        // and whether a message waits to be read.
        Request* watch = nullptr;
        bool waiting = false;
    };

    // Makes one more listening instance of a pipe; lock_ is held. False
    // when none can be made.
    bool ListenLocked(int k) {
        Pipe& p = pipes_[k];
        for (int attempt = 0; attempt < 8; ++attempt) {
            HANDLE h = CreateNamedPipeA(p.name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                        kMaxPacket, 0, 0, nullptr);
            if (h == INVALID_HANDLE_VALUE) return false;
            if (CreateIoCompletionPort(h, port_, kTransferKey, 0) == nullptr) {
                CloseHandle(h);
                return false;
            }
            auto request = std::make_unique<Request>(k, true);
            bool queued = ConnectNamedPipe(h, request.get()) != 0;
            if (!queued) {
                const DWORD err = GetLastError();
                if (err == ERROR_PIPE_CONNECTED) {
                    // Connected before the wait: no completion comes by itself.
                    queued = PostQueuedCompletionStatus(port_, 0, kTransferKey, request.get()) != 0;
                } else {
                    queued = err == ERROR_IO_PENDING;
                }
                if (!queued) {
                    CloseHandle(h);
                    if (err == ERROR_NO_DATA) continue;  // a client came and went: a new instance
                    SetLastError(err);
                    return false;
                }
            }
            p.listening.push_back(Instance{h, request.release()});
            ++inFlight_;
            return true;
        }
        return false;
    }

    // Tops the listening instances of a pipe up to kBacklog, unless it was
    // removed; lock_ is held. False when an instance could not be made.
    bool FillLocked(int k) {
        Pipe& p = pipes_[k];
        while (!p.removed && p.listening.size() < kBacklog) {
            if (!ListenLocked(k)) return false;
        }
        return true;
    }

    // Starts the read of no bytes on a pipe's connection. False when it
    // failed at once, which brings no completion.
    bool Watch(int k) {
        Pipe& p = pipes_[k];
        static uint8_t none;
        auto request = std::make_unique<Request>(k, false);
        if (!ReadFile(p.connection, &none, 0, nullptr, request.get())) {
            const DWORD err = GetLastError();
            // A message waiting already: the completion tells so too.
            if (err != ERROR_IO_PENDING && err != ERROR_MORE_DATA) return false;
        }
        p.watch = request.release();
        ++inFlight_;
        return true;
    }

    // Ends a pipe's connection; a read still pending is cancelled, and its
    // completion is dropped when it comes.
    void DropConnection(int k) {
        Pipe& p = pipes_[k];
        HANDLE old;
        {
            std::lock_guard<std::mutex> guard(lock_);
            old = p.connection;
            p.connection = nullptr;
        }
        p.waiting = false;
        if (old == nullptr) return;
        if (p.watch != nullptr) CancelIoEx(old, p.watch);
        p.watch = nullptr;
        CloseHandle(old);
        events_.OnConnection(k, false);
    }

    // A listening instance has a client: it becomes the connection, and
    // another instance listens in its place.
    void TakeClient(int k, const Request* request, bool connected) {
        Pipe& p = pipes_[k];
        HANDLE fresh = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock_);
            const auto it = std::find_if(p.listening.begin(), p.listening.end(),
                                         [&](const Instance& i) { return i.request == request; });
            if (it == p.listening.end()) return;  // an instance given up
            fresh = it->handle;
            p.listening.erase(it);
            FillLocked(k);
            changed_.notify_all();
        }
        if (!connected) {
            CloseHandle(fresh);
            return;
        }
        DropConnection(k);
        {
            std::lock_guard<std::mutex> guard(lock_);
            p.connection = fresh;
        }
        events_.OnConnection(k, true);
        if (!Watch(k)) DropConnection(k);
    }

    void StopListening(int k) {
        std::lock_guard<std::mutex> guard(lock_);
        for (const Instance& i : pipes_[k].listening) {
            CancelIoEx(i.handle, i.request);
            CloseHandle(i.handle);
        }
        pipes_[k].listening.clear();
        changed_.notify_all();
    }

    void HandOn(int k, std::vector<uint8_t> data) {
        if (k != kCmd && k != kBulkOut) return;
        if (!events_.Received(k, data.size())) {
            for (int pipe = 0; pipe < 4; ++pipe) Disconnect(pipe);
        }
        events_.OnPacket(k, std::move(data));
    }

    // One completion taken from the port; err is its error, 0 for success.
    void Complete(std::unique_ptr<Request> request, DWORD err) {
        const int k = request->pipe;
        Pipe& p = pipes_[k];
        if (request->connect) {
            TakeClient(k, request.get(), err == 0);
            return;
        }
        if (request.get() != p.watch) return;  // a connection dropped meanwhile
        p.watch = nullptr;
        if (err == ERROR_MORE_DATA) {
            p.waiting = true;  // read once the completions before it are handled
        } else if (err == 0) {
            HandOn(k, {});  // an empty message, taken by the read of no bytes
            if (!Watch(k)) DropConnection(k);
        } else {
            DropConnection(k);  // the library closed it
        }
    }

    // Reads the message waiting on a pipe and hands it on.
    void TakeMessage(int k) {
        Pipe& p = pipes_[k];
        p.waiting = false;
        OVERLAPPED ov{};
        ResetEvent(takeEvent_);
        ov.hEvent = Untracked(takeEvent_);
        bool started = ReadFile(p.connection, buffer_.get(), static_cast<DWORD>(kMaxPacket), nullptr, &ov) != 0;
        if (!started && GetLastError() == ERROR_IO_PENDING) {
            // The message was withdrawn (its write cancelled): the read is
            // given up, unless a new message came meanwhile.
            CancelIoEx(p.connection, &ov);
            started = true;
        }
        DWORD n = 0;
        const bool read = started && GetOverlappedResult(p.connection, &ov, &n, TRUE) != 0;
        if (!read && !(started && GetLastError() == ERROR_OPERATION_ABORTED)) {
            DropConnection(k);  // the library closed the pipe, or a message too long
            return;
        }
        if (read) HandOn(k, std::vector<uint8_t>(buffer_.get(), buffer_.get() + n));
        if (!Watch(k)) DropConnection(k);
    }

    // Takes and handles one packet from the port, waiting up to timeoutMs.
    // False on the stop order, when the port fails, or when none came.
    bool Step(DWORD timeoutMs, bool* stop) {
        DWORD n = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* ov = nullptr;
        const bool ok = GetQueuedCompletionStatus(port_, &n, &key, &ov, timeoutMs) != 0;
        const DWORD err = ok ? 0 : GetLastError();
        if (ov != nullptr) {
            --inFlight_;
            Complete(std::unique_ptr<Request>(static_cast<Request*>(ov)), err);
            return true;
        }
        if (ok && key >= kRemoveKey && key < kRemoveKey + 4) {
            StopListening(static_cast<int>(key - kRemoveKey));
            return true;
        }
        if (ok || err != WAIT_TIMEOUT) *stop = true;
        return false;
    }

    void Serve() {
        bool stop = false;
        while (!stop) {
            if (!Step(INFINITE, &stop)) continue;
            for (;;) {
                // Every completion that has come is handled before a message
                // is read; a wait of no time also runs what Wine still has
                // to deliver to this thread.
                while (Step(0, &stop)) {
                }
                if (stop) return;
                const auto p =
                    std::find_if(std::begin(pipes_), std::end(pipes_), [](const Pipe& q) { return q.waiting; });
                if (p == std::end(pipes_)) break;
                TakeMessage(static_cast<int>(p - std::begin(pipes_)));
            }
        }
    }

    // Cancels and closes everything, and takes the completions still due.
    void Shutdown() {
        for (int k = 0; k < 4; ++k) {
            StopListening(k);
            std::lock_guard<std::mutex> guard(lock_);
            Pipe& p = pipes_[k];
            if (p.connection != nullptr) {
                CancelIoEx(p.connection, nullptr);
                CloseHandle(p.connection);
                p.connection = nullptr;
            }
            p.watch = nullptr;
        }
        while (inFlight_ > 0) {
            DWORD n = 0;
            ULONG_PTR key = 0;
            OVERLAPPED* ov = nullptr;
            const bool ok = GetQueuedCompletionStatus(port_, &n, &key, &ov, 10000) != 0;
            if (ov != nullptr) {
                --inFlight_;
                delete static_cast<Request*>(ov);
            } else if (!ok) {
                return;  // none came: the rest stays allocated
            }
        }
    }

    void Run() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (int k = 0; k < 4 && failure_.empty(); ++k) {
                if (!FillLocked(k)) {
                    failure_ = "CreateNamedPipe " + pipes_[k].name + ": " + std::to_string(GetLastError());
                }
            }
            started_ = true;
            changed_.notify_all();
        }
        if (failure_.empty()) Serve();
        Shutdown();
    }

    std::string group_;
    std::string name_;
    std::string path_;
    TransportEvents& events_;
    HANDLE port_ = nullptr;
    HANDLE takeEvent_ = nullptr;
    Pipe pipes_[4];
    // Serving thread: requests whose completion is still due, and the
    // buffer messages are read into.
    size_t inFlight_ = 0;
    std::unique_ptr<uint8_t[]> buffer_{new uint8_t[kMaxPacket]};
    std::mutex lock_;  // guards the handles of pipes_, removed, started_ and failure_
    std::condition_variable changed_;
    bool started_ = false;
    std::string failure_;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<Transport> StartTransport(const std::string& classDir, const std::string& name,
                                          TransportEvents& events) {
    return std::make_unique<NamedPipeTransport>(classDir, name, events);
}

}  // namespace tvksim
