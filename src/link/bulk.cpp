/*
 * Sends bytes from a PieceSource to the programmer's bulk-out pipe in pieces of at most
 * kPieceSize. ProjectStream reads the slot's project file under its file lock. FileRange reads a
 * caller's stream from a fixed offset and owes only the bytes the file held. SendPieces fills with
 * zeros whatever a source did not give, and reports read failures only after the last piece.
 */
#include "link/bulk.h"

#include <cerrno>
#include <cstring>

#include "link/pipe_io.h"
#include "platform/platform.h"

namespace tvk::link {

bool ProjectStream::Read(uint8_t* out, size_t size, size_t* got) {
    DeviceSlot::FilesLock files(slot_);
    *got = 0;
    std::FILE* f = slot_.files().prjFile;
    if (f != nullptr) {
        // The last use of the stream may have been a write by a receive, and a read straight after
        // a write needs this positioning call.
        Reposition(f);
        *got = std::fread(out, 1, size, f);
        if (*got == size || !std::ferror(f)) return true;
    }
    // Only the first failure's errno is kept; with no file open it is 0.
    if (!failed_) error_ = f != nullptr ? static_cast<uint32_t>(errno) : 0;
    failed_ = true;
    return false;
}

FileRange::FileRange(std::FILE* file, int64_t offset, int64_t held)
    : file_(file),
      unreachable_(offset < 0),
      positioned_(file != nullptr && !unreachable_ && platform::SeekFile(file, offset, SEEK_SET) == 0),
      held_(held > 0 ? held : 0) {}

bool FileRange::Read(uint8_t* out, size_t size, size_t* got) {
    *got = 0;
    if (unreachable_) return true;  // no byte of the file lies there
    if (!positioned_) return false;
    *got = std::fread(out, 1, size, file_);
    // With held_ 100 and size 65536, owed is 100 and held_ drops to 0. A read of 100 bytes or more
    // succeeds, and later reads owe 0, so an early end of file is no failure.
    const int64_t owed = held_ < static_cast<int64_t>(size) ? held_ : static_cast<int64_t>(size);
    held_ -= owed;
    return static_cast<int64_t>(*got) >= owed && !std::ferror(file_);
}

int64_t HeldFrom(int64_t size, int64_t offset) { return offset >= 0 && offset < size ? size - offset : 0; }

bool SendTransfer(DeviceSlot& slot, void* bytes, int32_t size, PipeKind kind) {
    // PipeIo answers 0 for an empty transfer and for a failed one alike; a
    // failure also marks the link.
    return PipeIo(slot.link.no(), bytes, size, kind) == size && slot.LinkOpen() &&
           !slot.gate.Cancelling();
}

Sent SendPieces(DeviceSlot& slot, int32_t n, PieceSource& source, bool emptyPiece, std::FILE* copy) {
    uint8_t piece[kPieceSize];
    bool whole = true;
    int32_t left = n > 0 ? n : 0;
    if (left == 0 && emptyPiece && !SendTransfer(slot, piece, 0, kBulkOutPipe)) return Sent::kStopped;
    while (left > 0) {
        if (slot.gate.Cancelling()) return Sent::kStopped;
        const int32_t size = left > kPieceSize ? kPieceSize : left;
        size_t got = 0;
        if (!source.Read(piece, static_cast<size_t>(size), &got)) whole = false;
        // If got is 1000 of 65536, the last 64536 bytes go out as zeros.
        std::memset(piece + got, 0, static_cast<size_t>(size) - got);
        if (!SendTransfer(slot, piece, size, kBulkOutPipe)) return Sent::kStopped;
        if (copy != nullptr && std::fwrite(piece, 1, static_cast<size_t>(size), copy) != static_cast<size_t>(size)) {
            copy = nullptr;  // the copy is lost; the send goes on
        }
        left -= size;
    }
    return whole ? Sent::kAll : Sent::kReadFailed;
}

void Reposition(std::FILE* f) { platform::SeekFile(f, 0, SEEK_CUR); }

}  // namespace tvk::link
