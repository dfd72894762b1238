// A simulated programmer: the peer of the library's four pipes.
//
// It serves the pipes PIPE00..PIPE03 under its device path, accepts the
// library's connections (a new one replaces the previous one), records
// every packet the library sends on the command and bulk-out pipes in
// arrival order, and lets a test send message packets and bulk-in data.
//
// POSIX: the device path is the folder <classDir>/<name>, holding listening
// sockets. Windows: the device path is \\.\pipe\tvkapi-sim-<id>, holding
// message-mode named pipes; classDir names a group of programmers, and
// TVKAPI_DEVICE_PATHS lists the live programmers of the group in order of
// their names (the order of the POSIX folder listing).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "transport.h"

namespace tvksim {

enum Pipe { kMsg = 0, kCmd = 1, kBulkIn = 2, kBulkOut = 3 };

// One packet the library sent.
struct Transfer {
    int pipe;  // kCmd or kBulkOut
    std::vector<uint8_t> data;
};

// A decoded 32-byte command record.
struct Command {
    int32_t code;
    int32_t sub;
    int32_t value;
    std::string text;  // cmdText up to its first NUL (20 bytes at most)
    std::vector<uint8_t> raw;
};
Command DecodeCommand(const std::vector<uint8_t>& raw);

// The 48 bytes of a DevMsg; text is copied raw, cut to 40 bytes.
std::vector<uint8_t> Msg(int32_t type, int32_t sub, const std::string& text);
std::vector<uint8_t> MsgRaw(int32_t type, int32_t sub, const uint8_t (&text)[40]);

class Programmer final : private TransportEvents {
public:
    Programmer(const std::string& classDir, const std::string& name);
    ~Programmer();
    Programmer(const Programmer&) = delete;
    Programmer& operator=(const Programmer&) = delete;

    const std::string& path() const { return transport_->path(); }

    // Waits until all four pipes have a connection from the library.
    bool WaitConnected(int timeoutMs = 5000);
    // Waits until the library has closed all four pipes.
    bool WaitDisconnected(int timeoutMs = 5000);
    // Waits until the connection to one pipe has ended (DisconnectPipe, or
    // the library closed it): the library's transfers on it fail from then on.
    bool WaitPipeClosed(int pipe, int timeoutMs = 5000);

    // Sends one packet on the message pipe, or on the bulk-in pipe.
    bool SendPacket(const std::vector<uint8_t>& bytes);
    bool SendMessages(const std::vector<std::vector<uint8_t>>& msgs);  // one packet
    bool SendMessage(int32_t type, int32_t sub, const std::string& text);
    // The identity report: type 128, sub-type 5, the serial and two more
    // characters.
    bool SendIdentity(const std::string& serial);
    bool SendBulkIn(const std::vector<uint8_t>& bytes);
    // One message `count` times, each a packet of its own (benchmarks).
    bool SendMessageRepeated(const std::vector<uint8_t>& msg, size_t count);

    // Data requests, as a programmer makes them during an operation.
    bool Seek(int32_t bufIndex, uint64_t address);  // type 131, hex text
    bool RequestSend(int32_t count);                // type 132
    // Type 133, then the data as bulk-in packets of the given sizes (pieces
    // of 64 KB when none are given).
    bool Deliver(int32_t count, const std::vector<uint8_t>& data, const std::vector<size_t>& packets = {});
    bool DeliverConfig(const std::vector<uint8_t>& bytes);  // type 134, then the bytes
    // Collects bulk-out packets until `total` bytes came (skipping nothing:
    // a command record in between fails the collection).
    std::optional<std::vector<Transfer>> CollectBulkOut(size_t total, int timeoutMs = 5000);

    // The next packet the library sent, in arrival order.
    std::optional<Transfer> Next(int timeoutMs = 2000);
    std::optional<Command> NextCommand(int timeoutMs = 2000);  // skips nothing
    // Drops every packet received so far.
    void ClearTraffic();

    // Called on the simulator's thread for every command record received.
    void OnCommand(std::function<void(Programmer&, const Command&)> handler);
    // Bulk-out packets go to this handler, on the simulator's thread,
    // instead of the traffic record (an empty handler records them again);
    // the handler must not call the programmer.
    void OnBulkOut(std::function<void(const std::vector<uint8_t>&)> handler);
    // Called on the simulator's thread with the pipe and size of every
    // packet as soon as it is read, before the packets read with it are
    // handed on (a test that acts while the library is still sending); the
    // handler must not call the programmer.
    void OnReceived(std::function<void(int pipe, size_t size)> handler);

    // Closes the connections (the library sees the device go away).
    void Disconnect();
    // Goes away (Disconnect) as soon as the library has sent `bytes` more
    // bytes on the bulk-out pipe, as a programmer unplugged mid-download.
    void GoAwayAfterBulkOut(size_t bytes);
    // Closes one pipe's connection: the library's transfers on it fail.
    void DisconnectPipe(int pipe);
    // Stops serving one pipe, so the next open of it fails.
    void RemovePipe(int pipe);

private:
    bool Received(int pipe, size_t size) override;
    void OnPacket(int pipe, std::vector<uint8_t> data) override;
    void OnConnection(int pipe, bool connected) override;
    bool SendOn(int pipe, const void* data, size_t size);

    std::mutex mutex_;
    std::condition_variable changed_;
    bool connected_[4] = {};
    std::deque<Transfer> traffic_;
    std::function<void(Programmer&, const Command&)> onCommand_;
    std::function<void(const std::vector<uint8_t>&)> onBulkOut_;
    std::function<void(int, size_t)> onReceived_;
    std::optional<size_t> goAwayAfter_;     // bulk-out bytes still taken before Disconnect
    std::unique_ptr<Transport> transport_;  // last: its threads use the members above
};

}  // namespace tvksim
