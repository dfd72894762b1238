// Bulk data on the programmer's bulk pipes: pieces of at most kPieceSize
// bytes, and the one routine that sends a count of bytes in such pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "link/pipe_io.h"
#include "link/slots.h"

namespace tvk::link {

constexpr int32_t kPieceSize = 65536;

// Where the bytes of a send come from.
class PieceSource {
public:
    // Fills up to `size` bytes of `out` and sets *got to how many it had
    // (fewer at the end of its data). False when the bytes could not be
    // read: a read error, or no file to read.
    virtual bool Read(uint8_t* out, size_t size, size_t* got) = 0;

protected:
    ~PieceSource() = default;
};

// The slot's project file from its current position on (the programmer's
// data requests).
class ProjectStream final : public PieceSource {
public:
    explicit ProjectStream(DeviceSlot& slot) : slot_(slot) {}
    bool Read(uint8_t* out, size_t size, size_t* got) override;
    // The runtime's error of the first failed read; 0 when no file was open.
    uint32_t error() const { return error_; }

private:
    DeviceSlot& slot_;
    uint32_t error_ = 0;
    bool failed_ = false;
};

// A stream of the caller's own, from `offset` on, of which `held` bytes
// were in the file when the caller began. A negative offset holds no byte
// of the file (all zeros). A failure when the stream cannot be positioned
// or read, or gives fewer bytes than it held: a file cut meanwhile. Past
// the bytes it held it ends without failure (a file short from the start).
class FileRange final : public PieceSource {
public:
    FileRange(std::FILE* file, int64_t offset, int64_t held);
    bool Read(uint8_t* out, size_t size, size_t* got) override;

private:
    std::FILE* file_;
    bool unreachable_;
    bool positioned_;
    int64_t held_;
};

// Bytes from offset on of a file of `size` bytes; 0 where offset is
// negative or past its end.
int64_t HeldFrom(int64_t size, int64_t offset);

// One transfer to the programmer on the command or bulk-out pipe; false
// when it did not move all its bytes (PipeIo has traced the failure) or the
// slot is being closed.
bool SendTransfer(DeviceSlot& slot, void* bytes, int32_t size, PipeKind kind);

enum class Sent {
    kAll,         // every byte went out
    kReadFailed,  // every byte went out, zeros where the source failed
    kStopped,     // a transfer failed, or the slot is being closed: the rest was not sent
};

// Sends n bytes from `source` on the slot's bulk-out pipe in pieces of at
// most kPieceSize. Each piece is read first (a project file under the
// slot's file lock) and sent after; bytes past the end of the source go out
// as zeros, so the programmer gets the count it was told and never stale
// memory. Each piece is also written to `copy` when one is given. n <= 0
// sends nothing, or one empty piece when `emptyPiece` says so. A piece that
// could not be read from the source goes out as zeros and the send goes
// on, so the programmer's protocol keeps flowing, but the data is not what
// was asked (kReadFailed). The first transfer that fails ends the send: a
// programmer that went away gets no more pieces.
Sent SendPieces(DeviceSlot& slot, int32_t n, PieceSource& source, bool emptyPiece, std::FILE* copy = nullptr);

// A stream that switches between reading and writing needs a positioning
// call in between (the C runtime may drop the write, or misplace the next
// read, otherwise); one at its current position costs little.
void Reposition(std::FILE* f);

}  // namespace tvk::link
