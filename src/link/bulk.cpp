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
        Reposition(f);
        *got = std::fread(out, 1, size, f);
        if (*got == size || !std::ferror(f)) return true;
    }
    if (!failed_) error_ = f != nullptr ? static_cast<uint32_t>(errno) : 0;
    failed_ = true;
    return false;
}

FileRange::FileRange(std::FILE* file, int64_t offset)
    : file_(file),
      unreachable_(offset < 0),
      positioned_(file != nullptr && !unreachable_ && platform::SeekFile(file, offset, SEEK_SET) == 0) {}

bool FileRange::Read(uint8_t* out, size_t size, size_t* got) {
    *got = 0;
    if (unreachable_) return true;  // no byte of the file lies there
    if (!positioned_) return false;
    *got = std::fread(out, 1, size, file_);
    return *got == size || !std::ferror(file_);
}

bool SendPieces(DeviceSlot& slot, int32_t n, PieceSource& source, bool emptyPiece, std::FILE* copy) {
    uint8_t piece[kPieceSize];
    bool whole = true;
    int32_t left = n > 0 ? n : 0;
    if (left == 0 && emptyPiece) PipeIo(slot.link.no(), piece, 0, kBulkOutPipe);
    while (left > 0 && !slot.gate.Cancelling()) {
        const int32_t size = left > kPieceSize ? kPieceSize : left;
        size_t got = 0;
        if (!source.Read(piece, static_cast<size_t>(size), &got)) whole = false;
        std::memset(piece + got, 0, static_cast<size_t>(size) - got);
        PipeIo(slot.link.no(), piece, size, kBulkOutPipe);
        if (copy != nullptr && std::fwrite(piece, 1, static_cast<size_t>(size), copy) != static_cast<size_t>(size)) {
            copy = nullptr;  // the copy is lost; the send goes on
        }
        left -= size;
    }
    return whole;
}

void Reposition(std::FILE* f) { platform::SeekFile(f, 0, SEEK_CUR); }

}  // namespace tvk::link
