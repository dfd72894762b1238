// The pipes of one simulated programmer: the part of the simulator that
// differs between systems. POSIX: listening SOCK_SEQPACKET sockets in a
// folder. Windows: message-mode named pipes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tvksim {

// What a transport reports, from its own threads.
class TransportEvents {
public:
    // A packet of `size` bytes the library sent on pipe kCmd or kBulkOut,
    // as soon as it is read (before it is handed on in sending order):
    // false ends every connection at once, before any later packet is
    // read (a programmer that goes away mid-transfer).
    virtual bool Received(int pipe, size_t size) = 0;
    // A packet the library sent on pipe kCmd or kBulkOut.
    virtual void OnPacket(int pipe, std::vector<uint8_t> data) = 0;
    // The library's connection to a pipe came or went.
    virtual void OnConnection(int pipe, bool connected) = 0;

protected:
    ~TransportEvents() = default;
};

class Transport {
public:
    virtual ~Transport() = default;
    // The device path the library is given.
    virtual const std::string& path() const = 0;
    // One packet to the library on pipe kMsg or kBulkIn; false when the
    // pipe has no connection or the send failed.
    virtual bool Send(int pipe, const void* data, size_t size) = 0;
    // The same packet `count` times, as fast as the pipe takes them.
    virtual bool SendRepeated(int pipe, const void* data, size_t size, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            if (!Send(pipe, data, size)) return false;
        }
        return true;
    }
    // Ends the library's connection to a pipe: its transfers fail.
    virtual void Disconnect(int pipe) = 0;
    // Stops accepting on a pipe, so the next open of it fails.
    virtual void Remove(int pipe) = 0;
};

// Starts serving the four pipes of programmer `name` in group `classDir`.
// Throws std::runtime_error when they cannot be set up.
std::unique_ptr<Transport> StartTransport(const std::string& classDir, const std::string& name,
                                          TransportEvents& events);

constexpr size_t kMaxPacket = 1 << 20;

}  // namespace tvksim
