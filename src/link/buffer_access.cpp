// Oem_Writebuf and Oem_Readbuf: the host's access to a loaded project's
// buffers between operations.
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "common/c_boundary.h"
#include "common/library_calls.h"
#include "common/log.h"
#include "link/project_load.h"
#include "link/slots.h"
#include "platform/platform.h"
#include "tvkapi.h"

namespace tvk::link {

// Not every byte reached the file, or came from it: a failed position,
// write, read or close (a full disk, an I/O error), or a closing door.
constexpr int32_t kTransferFailed = -4;

namespace {

// Arguments that would reach outside the slot table, the buffer table, the
// caller's data or the 32-bit address range are refused with this value.
constexpr int32_t kRefused = -3;
constexpr int64_t kMaxPhysical = 0x7FFFFFFF;

enum class Direction { kWrite, kRead };

// The bytes move in pieces; a closing door (Oem_Free, Oem_Init, unload)
// ends the transfer between two of them.
constexpr size_t kPieceBytes = size_t{1} << 20;

bool MovePieces(DeviceSlot& slot, std::FILE* f, uint8_t* data, size_t n, Direction direction) {
    for (size_t done = 0; done < n;) {
        if (slot.gate.Cancelling()) {
            errno = ECANCELED;
            return false;
        }
        const size_t piece = std::min(kPieceBytes, n - done);
        if (direction == Direction::kWrite) {
            if (std::fwrite(data + done, 1, piece, f) != piece) return false;
        } else if (std::fread(data + done, 1, piece, f) != piece) {
            // Bytes past the end of the file are left as the caller had them.
            return !std::ferror(f);
        }
        done += piece;
    }
    return direction == Direction::kRead || std::fflush(f) == 0;
}

int32_t MoveBytes(SlotNo no, int32_t bufIndex, int32_t startAddr, int32_t length, void* data, Direction direction) {
    if (startAddr < 0) {
        log::WriteLogF(kNoSlot, "E:invalid startaddr:%d", startAddr);
        return -2;
    }
    if (!no.valid() || bufIndex < 0 || bufIndex >= kBufferCount || length < 0 || data == nullptr) {
        return kRefused;
    }
    const SlotCall inside(no);
    if (!inside.admitted()) return kTransferFailed;  // unload holds the door
    DeviceSlot& slot = Slot(no);
    DeviceSlot::FilesLock files(slot);
    const int64_t bufOffset = slot.files().prjBufTable.bufOffset(bufIndex);
    const int64_t physical = bufOffset + startAddr;
    if (bufOffset < 0 || physical > kMaxPhysical) return kRefused;
    // What opened is closed again, also when the call runs out of memory.
    bool moved = false;
    int error = 0;
    try {
        if (OpenPrjFiles(slot) != kPrjFilesOk) {
            ClosePrjFiles(slot);
            return -1;
        }
        std::FILE* f = slot.files().prjFile;
        const bool positioned = platform::SeekFile(f, physical, SEEK_SET) == 0;
        log::WriteLogF(no, "Writebuf,seek log:%d phy:%d", startAddr, static_cast<int32_t>(physical));
        moved = positioned && MovePieces(slot, f, static_cast<uint8_t*>(data), static_cast<size_t>(length), direction);
        if (!moved) error = errno;
    } catch (...) {
        ClosePrjFiles(slot);
        throw;
    }
    // The close writes what the stream still held: it counts too.
    if (ClosePrjFiles(slot) != kPrjFilesOk && moved) {
        moved = false;
        error = errno;
    }
    if (!moved) log::WriteLogF(no, "E:buffer transfer:%d", error);
    return moved ? 0 : kTransferFailed;
}

}  // namespace
}  // namespace tvk::link

using tvk::link::Direction;

extern "C" TVKAPI_EXPORT int32_t Oem_Writebuf(int32_t slotIndex, int32_t bufIndex, int32_t startAddr, int32_t length,
                                              const uint8_t* data) {
    const tvk::LibraryCall inside;
    if (!inside.admitted()) return tvk::link::kTransferFailed;
    return tvk::Guarded(-1, [&] {
        return tvk::link::MoveBytes(tvk::SlotNo::Index(slotIndex), bufIndex, startAddr, length,
                                    const_cast<uint8_t*>(data), Direction::kWrite);
    });
}

extern "C" TVKAPI_EXPORT int32_t Oem_Readbuf(int32_t slotIndex, int32_t bufIndex, int32_t startAddr, int32_t length,
                                             uint8_t* data) {
    const tvk::LibraryCall inside;
    if (!inside.admitted()) return tvk::link::kTransferFailed;
    return tvk::Guarded(-1, [&] {
        return tvk::link::MoveBytes(tvk::SlotNo::Index(slotIndex), bufIndex, startAddr, length, data, Direction::kRead);
    });
}
