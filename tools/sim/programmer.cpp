/*
 * Turns the transport's events into a queue that a test can wait on, and turns test calls into
 * packets for the transport to send. Packets from the library arrive on the transport's thread
 * through OnPacket. It appends them to traffic_, or hands bulk-out data to onBulkOut_, and wakes
 * changed_. Next, NextCommand and CollectBulkOut pop that queue in arrival order on the test's
 * thread. Connection changes set connected_ and wake the same condition variable for the Wait
 * methods. mutex_ guards all shared state, and outgoing messages are built by Msg as 48-byte
 * little-endian records before SendOn passes them to the transport.
 */
#include "programmer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "link/protocol.h"

namespace tvksim {

namespace protocol = tvk::protocol;

namespace {

// Writes least significant byte first, whatever the host's byte order, so 0x01020304 becomes the
// bytes 04 03 02 01.
void PutI32(uint8_t* p, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}
// Reverses PutI32: the bytes 04 03 02 01 give 0x01020304, and a set top bit gives a negative
// value.
int32_t GetI32(const uint8_t* p) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
    return static_cast<int32_t>(u);
}

}  // namespace

// A record shorter than 32 bytes keeps only raw and leaves code, sub and value at 0 and text
// empty.
Command DecodeCommand(const std::vector<uint8_t>& raw) {
    Command c{};
    c.raw = raw;
    if (raw.size() < 32) return c;
    c.code = GetI32(raw.data());
    c.sub = GetI32(raw.data() + 4);
    c.value = GetI32(raw.data() + 8);
    // The text field is bytes 12..31; strnlen stops at 20, so a field with no NUL still gives a
    // 20-character string.
    const char* text = reinterpret_cast<const char*>(raw.data() + 12);
    c.text.assign(text, strnlen(text, 20));
    return c;
}

std::vector<uint8_t> Msg(int32_t type, int32_t sub, const std::string& text) {
    // Zero-filled, so a shorter text is NUL-padded, but a text of 40 bytes or more has no
    // terminating NUL.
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
    : transport_(StartTransport(classDir, name, *this)) {}

Programmer::~Programmer() {
    // The transport's thread reads transport_ (a programmer that goes away
    // by itself): it has ended before the pointer changes.
    delete transport_.get();
    (void)transport_.release();
}

// The bulk-out handler runs under mutex_, but the command handler runs after the lock is released,
// so it may call back into the programmer (for example, to send a reply).
void Programmer::OnPacket(int pipe, std::vector<uint8_t> data) {
    std::function<void(Programmer&, const Command&)> handler;
    Command command;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // A bulk-out packet given to onBulkOut_ is not queued and wakes no waiter.
        if (pipe == kBulkOut && onBulkOut_) {
            onBulkOut_(data);
        } else {
            // Only command records are decoded; a bulk-out packet leaves command empty and is only
            // queued.
            if (pipe == kCmd) command = DecodeCommand(data);
            traffic_.push_back(Transfer{pipe, std::move(data)});
            handler = onCommand_;
            changed_.notify_all();
        }
    }
    if (pipe == kCmd && handler) handler(*this, command);
}

void Programmer::OnReceived(std::function<void(int, size_t)> handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    onReceived_ = std::move(handler);
}

bool Programmer::Received(int pipe, size_t size) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (onReceived_) onReceived_(pipe, size);
    // Example: with goAwayAfter_ at 100, a 60-byte packet leaves 40 and returns true; a following
    // 50-byte packet reaches the limit, clears the option and returns false, so the transport ends
    // every connection.
    if (pipe != kBulkOut || !goAwayAfter_) return true;
    const bool goAway = size >= *goAwayAfter_;
    *goAwayAfter_ -= goAway ? *goAwayAfter_ : size;
    if (goAway) goAwayAfter_.reset();
    return !goAway;
}

void Programmer::OnConnection(int pipe, bool connected) {
    std::lock_guard<std::mutex> guard(mutex_);
    connected_[pipe] = connected;
    changed_.notify_all();
}

// changed_ is also notified by OnPacket, so the predicate re-checks all four flags on each wake;
// false means the timeout passed first.
bool Programmer::WaitConnected(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        for (bool c : connected_) {
            if (!c) return false;
        }
        return true;
    });
}

bool Programmer::WaitDisconnected(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        for (bool c : connected_) {
            if (c) return false;
        }
        return true;
    });
}

bool Programmer::WaitPipeClosed(int pipe, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // pipe indexes connected_ directly, so it must be 0..3.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !connected_[pipe]; });
}

bool Programmer::SendOn(int pipe, const void* data, size_t size) { return transport_->Send(pipe, data, size); }

bool Programmer::SendPacket(const std::vector<uint8_t>& bytes) { return SendOn(kMsg, bytes.data(), bytes.size()); }

bool Programmer::SendMessages(const std::vector<std::vector<uint8_t>>& msgs) {
    std::vector<uint8_t> packet;
    // The messages are concatenated into one packet, so the library receives them in a single
    // read.
    for (const auto& m : msgs) packet.insert(packet.end(), m.begin(), m.end());
    return SendPacket(packet);
}

bool Programmer::SendMessage(int32_t type, int32_t sub, const std::string& text) {
    return SendPacket(Msg(type, sub, text));
}

bool Programmer::SendMessageRepeated(const std::vector<uint8_t>& msg, size_t count) {
    return transport_->SendRepeated(kMsg, msg.data(), msg.size(), count);
}

bool Programmer::SendIdentity(const std::string& serial) {
    // The identity text is the serial with two '0' characters appended, cut to 40 bytes by Msg.
    return SendMessage(protocol::kStatusReport, protocol::kIdentityReport, serial + "00");
}

bool Programmer::SendBulkIn(const std::vector<uint8_t>& bytes) { return SendOn(kBulkIn, bytes.data(), bytes.size()); }

bool Programmer::Seek(int32_t bufIndex, uint64_t address) {
    char hex[24];
    // Uppercase hex with no prefix, e.g. address 4096 gives "1000"; 24 bytes hold the 16 digits of
    // any 64-bit value.
    std::snprintf(hex, sizeof(hex), "%llX", static_cast<unsigned long long>(address));
    return SendMessage(protocol::kSeekRequest, bufIndex, hex);
}

bool Programmer::RequestSend(int32_t count) { return SendMessage(protocol::kSendRequest, count, ""); }

bool Programmer::Deliver(int32_t count, const std::vector<uint8_t>& data, const std::vector<size_t>& packets) {
    // The request message goes first, so the library expects the data before it arrives on the
    // bulk-in pipe.
    if (!SendMessage(protocol::kReceiveRequest, count, "")) return false;
    if (packets.empty()) {
        // Bulk pieces are at most 64 KB, as the library reads them.
        for (size_t at = 0; at < data.size(); at += 65536) {
            // Example: 150000 bytes go as 65536, 65536 and 18928; empty data sends no bulk packet.
            if (!SendOn(kBulkIn, data.data() + at, std::min<size_t>(65536, data.size() - at))) return false;
        }
        return true;
    }
    size_t at = 0;
    for (size_t n : packets) {
        // Sizes that run past the data fail before that piece is sent; data beyond the sum of the
        // sizes is never sent.
        if (at + n > data.size() || !SendOn(kBulkIn, data.data() + at, n)) return false;
        at += n;
    }
    return true;
}

bool Programmer::DeliverConfig(const std::vector<uint8_t>& bytes) {
    // Short-circuit: the bytes are not sent if the request message fails.
    return SendMessage(protocol::kConfigRequest, 0, "") && SendOn(kBulkIn, bytes.data(), bytes.size());
}

std::optional<std::vector<Transfer>> Programmer::CollectBulkOut(size_t total, int timeoutMs) {
    std::vector<Transfer> pieces;
    size_t got = 0;
    // Each Next call waits the full timeout again, and the last packet may take got past total.
    while (got < total) {
        auto t = Next(timeoutMs);
        // A transfer from another pipe has already been removed from the queue, so it is lost
        // along with the collection.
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
    // A transfer from the bulk-out pipe is popped and dropped here, just like a timeout.
    if (!t || t->pipe != kCmd) return std::nullopt;
    return DecodeCommand(t->data);
}

void Programmer::ClearTraffic() {
    std::lock_guard<std::mutex> guard(mutex_);
    traffic_.clear();
}

void Programmer::OnBulkOut(std::function<void(const std::vector<uint8_t>&)> handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    onBulkOut_ = std::move(handler);
}

void Programmer::OnCommand(std::function<void(Programmer&, const Command&)> handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    onCommand_ = std::move(handler);
}

void Programmer::GoAwayAfterBulkOut(size_t bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    goAwayAfter_ = bytes;
}

void Programmer::Disconnect() {
    // Shuts down all four pipes; the transport's thread then reports each one closed.
    for (int pipe = 0; pipe < 4; ++pipe) transport_->Disconnect(pipe);
}

void Programmer::DisconnectPipe(int pipe) { transport_->Disconnect(pipe); }

void Programmer::RemovePipe(int pipe) { transport_->Remove(pipe); }

}  // namespace tvksim
