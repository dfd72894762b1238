#include "link/data_requests.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/numbers.h"
#include "link/bulk.h"
#include "common/bytes.h"
#include "common/log.h"
#include "link/pipe_io.h"
#include "link/protocol.h"
#include "link/slots.h"
#include "platform/platform.h"

namespace tvk::link {
namespace {

// Reads of a full receive piece that yield nothing before the request is
// given up: a dead bulk-in pipe must not hold the reader for ever.
constexpr int kPieceAttempts = 3;

void Seek(DeviceSlot& slot, const DevMsg& msg) {
    uint64_t address = 0;
    if (!numbers::FindHex64(reinterpret_cast<const char*>(msg.msgText), DevMsg::kTextSize, &address)) {
        return;  // no address: nothing to do
    }
    const int64_t logical = static_cast<int64_t>(address);
    const int32_t bufIndex = msg.msgSub;
    const bool known = bufIndex >= 0 && bufIndex < kBufferCount;
    DeviceSlot::FilesLock files(slot);
    const int64_t physical = static_cast<int64_t>(static_cast<uint64_t>(logical) +
                                                  static_cast<uint64_t>(slot.files().prjBufTable.bufOffset(bufIndex)));
    log::WriteDevLogF(slot.link.no(), "Seek logical:%lld physical:%lld", static_cast<long long>(logical),
                      static_cast<long long>(physical));
    // Only a buffer of the table places an address; negative positions
    // are never taken.
    if (known && physical >= 0 && slot.files().prjFile != nullptr)
        platform::SeekFile(slot.files().prjFile, physical, SEEK_SET);
    if (readSaveMode != 1) return;
    slot.files().seekBufIndex = bufIndex;
    if (known && logical >= 0 && slot.files().readBackFile[bufIndex] != nullptr) {
        platform::SeekFile(slot.files().readBackFile[bufIndex], logical, SEEK_SET);
    }
}

// Bytes the programmer asked for or handed over did not come from or reach
// their file: traced, and the running operation's end becomes a failure.
void DataLost(DeviceSlot& slot, const char* what, uint32_t error) {
    log::WriteDevLogF(slot.link.no(), "E:%s:%u", what, error);
    slot.link.dataLost = 1;
}

// Sends n bytes from the project file's position on; bytes past its end go
// out as zeros. With no file open, or a failed read, the pieces go out all
// the same (as zeros) and the data counts as lost. A failed transfer ends
// the send; PipeIo has marked the link.
void Send(DeviceSlot& slot, int32_t n) {
    log::WriteDevLog(slot.link.no(), " req bulk to sub");
    ProjectStream project(slot);
    if (SendPieces(slot, n, project, false) == Sent::kReadFailed) DataLost(slot, "read prj", project.error());
}

// The file a receive writes to: the one the read-save mode picks.
std::FILE* ReceiveTarget(DeviceSlot& slot) REQUIRES(slot.fileMutex()) {
    if (readSaveMode != 1) return slot.files().prjFile;
    const int32_t k = slot.files().seekBufIndex >= 0 && slot.files().seekBufIndex <= 2 ? slot.files().seekBufIndex : 3;
    return slot.files().readBackFile[k];
}

// Writes a received piece where the read-save mode says, under the file
// lock. The runtime's error when there is no file open to take it (0) or
// the write failed: the piece is dropped. kStored otherwise.
constexpr uint32_t kStored = UINT32_MAX;
uint32_t Store(DeviceSlot& slot, const uint8_t* piece, int32_t size) {
    DeviceSlot::FilesLock files(slot);
    std::FILE* f = ReceiveTarget(slot);
    if (f == nullptr) return 0;
    Reposition(f);
    if (std::fwrite(piece, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size)) return kStored;
    return static_cast<uint32_t>(errno);
}

// Reads n bytes from the bulk-in pipe into the file the read-save mode
// picks. Each piece is read from the pipe first and then written under the
// file lock. Pieces that cannot be stored are still read off the pipe, so
// the programmer's transfer completes; the first loss is traced.
void Receive(DeviceSlot& slot, int32_t n) {
    uint8_t piece[kPieceSize];
    log::WriteDevLog(slot.link.no(), " req bulk from sub");
    uint32_t lost = kStored;  // the first failure's error
    auto note = [&lost](uint32_t result) {
        if (lost == kStored) lost = result;
    };
    int failures = 0;
    while (n > kPieceSize) {
        if (slot.gate.Cancelling()) {
            n = 0;
            break;
        }
        const int32_t got = PipeIo(slot.link.no(), piece, kPieceSize, kBulkInPipe);
        if (got <= 0) {
            if (++failures >= kPieceAttempts) {
                n = 0;  // given up, as a final piece that yields nothing
                note(platform::LastError());
                break;
            }
            continue;
        }
        failures = 0;
        note(Store(slot, piece, got));
        n -= kPieceSize;  // a full piece counts whole
    }
    if (n > 0) {
        const int32_t got = PipeIo(slot.link.no(), piece, n, kBulkInPipe);
        note(got > 0 ? Store(slot, piece, got) : platform::LastError());
    }
    // What was received is in the file for anyone who looks, not only
    // once the operation's files are closed. Positioned first: a flush
    // right after a read would move the position on some runtimes.
    {
        DeviceSlot::FilesLock files(slot);
        if (std::FILE* f = ReceiveTarget(slot)) {
            Reposition(f);
            if (std::fflush(f) != 0) note(static_cast<uint32_t>(errno));
        }
    }
    // Data of a slot being closed is nobody's any more.
    if (lost != kStored && !slot.gate.Cancelling()) DataLost(slot, "store bulk", lost);
    log::WriteDevLog(slot.link.no(), "  Recve ok");  // sic
}

void ReceiveConfig(DeviceSlot& slot) {
    log::WriteDevLog(slot.link.no(), " req rec conf from sub");
    uint8_t bytes[ProjectConfig::kCfgBytesCount];
    const int32_t got = PipeIo(slot.link.no(), bytes, sizeof(bytes), kBulkInPipe);
    char hex[2 * ProjectConfig::kCfgBytesCount + 1];
    {
        DeviceSlot::InfoLock held(slot);
        uint8_t* cfg = slot.info().prjConfig.cfgBytes();
        // Bytes a short read does not deliver keep their old values.
        if (got > 0) std::memcpy(cfg, bytes, static_cast<size_t>(got));
        for (size_t i = 0; i < ProjectConfig::kCfgBytesCount; ++i) std::snprintf(hex + 2 * i, 3, "%02X", cfg[i]);
    }
    log::WriteDevLog(slot.link.no(), hex);
}

}  // namespace

void ServeDataRequest(DeviceSlot& slot, const DevMsg& msg) {
    switch (msg.msgType) {
        case protocol::kSeekRequest:
            Seek(slot, msg);
            break;
        case protocol::kSendRequest:
            Send(slot, msg.msgSub);
            break;
        case protocol::kReceiveRequest:
            Receive(slot, msg.msgSub);
            break;
        case protocol::kConfigRequest:
            ReceiveConfig(slot);
            break;
        default:
            break;
    }
}

}  // namespace tvk::link
