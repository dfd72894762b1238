// A simulated programmer: the peer of the library's four pipes.
//
// It creates <classDir>/<name> with the listening sockets PIPE00..PIPE03,
// accepts the library's connections, records every packet the library
// sends on the command and bulk-out pipes in arrival order, and lets a
// test send message packets and bulk-in data.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

class Programmer {
public:
    Programmer(const std::string& classDir, const std::string& name);
    ~Programmer();
    Programmer(const Programmer&) = delete;
    Programmer& operator=(const Programmer&) = delete;

    const std::string& path() const { return path_; }

    // Waits until all four pipes have a connection from the library.
    bool WaitConnected(int timeoutMs = 5000);
    // Waits until the library has closed all four pipes.
    bool WaitDisconnected(int timeoutMs = 5000);

    // Sends one packet on the message pipe, or on the bulk-in pipe.
    bool SendPacket(const std::vector<uint8_t>& bytes);
    bool SendMessages(const std::vector<std::vector<uint8_t>>& msgs);  // one packet
    bool SendMessage(int32_t type, int32_t sub, const std::string& text);
    // The identity report: type 128, sub-type 5, the serial and two more
    // characters.
    bool SendIdentity(const std::string& serial);
    bool SendBulkIn(const std::vector<uint8_t>& bytes);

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

    // Closes the connections (the library sees the device go away).
    void Disconnect();
    // Closes one pipe's connection: the library's transfers on it fail.
    void DisconnectPipe(int pipe);
    // Removes one pipe's socket so the next open of it fails.
    void RemovePipe(int pipe);

private:
    void Run();
    bool SendOn(int pipe, const void* data, size_t size);

    std::string path_;
    int listenFd_[4] = {-1, -1, -1, -1};
    int connFd_[4] = {-1, -1, -1, -1};
    int wakeFd_[2] = {-1, -1};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Transfer> traffic_;
    std::function<void(Programmer&, const Command&)> onCommand_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace tvksim
