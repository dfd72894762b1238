#include "link/bulk.h"
#include "link/device.h"

#include <cstring>

#include "platform/platform.h"

namespace tvk::link {

size_t ProjectStream::Read(uint8_t* out, size_t size) {
    MutexLock files(slot_.fileLock);
    std::FILE* f = slot_.files.prjFile;
    if (f == nullptr) return 0;
    Reposition(f);
    return std::fread(out, 1, size, f);
}

size_t ProjectRange::Read(uint8_t* out, size_t size) {
    size_t got = 0;
    {
        MutexLock files(slot_.fileLock);
        if (slot_.files.prjFile != nullptr) got = platform::ReadFileAt(slot_.files.prjFile, at_, out, size);
    }
    at_ += static_cast<int64_t>(size);
    return got;
}

FileRange::FileRange(std::FILE* file, int64_t offset)
    : file_(file), positioned_(file != nullptr && platform::SeekFile(file, offset, SEEK_SET) == 0) {}

size_t FileRange::Read(uint8_t* out, size_t size) { return positioned_ ? std::fread(out, 1, size, file_) : 0; }

void SendPieces(DeviceSlot& slot, int32_t n, PieceSource& source, bool emptyPiece, std::FILE* copy) {
    uint8_t piece[kPieceSize];
    int32_t left = n > 0 ? n : 0;
    if (left == 0 && emptyPiece) PipeIo(slot.link.slotIndex, piece, 0, kBulkOutPipe);
    while (left > 0 && !slot.gate.Cancelling()) {
        const int32_t size = left > kPieceSize ? kPieceSize : left;
        const size_t got = source.Read(piece, static_cast<size_t>(size));
        std::memset(piece + got, 0, static_cast<size_t>(size) - got);
        PipeIo(slot.link.slotIndex, piece, size, kBulkOutPipe);
        if (copy != nullptr) std::fwrite(piece, 1, static_cast<size_t>(size), copy);
        left -= size;
    }
}

void Reposition(std::FILE* f) { platform::SeekFile(f, 0, SEEK_CUR); }

}  // namespace tvk::link
