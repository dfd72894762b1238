// Bulk data on the programmer's bulk pipes: pieces of at most kPieceSize
// bytes, and the one routine that sends a count of bytes in such pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "link/slots.h"

namespace tvk::link {

constexpr int32_t kPieceSize = 65536;

// Where the bytes of a send come from.
class PieceSource {
public:
    // Fills up to `size` bytes of `out`; returns how many it had.
    virtual size_t Read(uint8_t* out, size_t size) = 0;

protected:
    ~PieceSource() = default;
};

// The slot's project file from its current position on (the programmer's
// data requests).
class ProjectStream final : public PieceSource {
public:
    explicit ProjectStream(DeviceSlot& slot) : slot_(slot) {}
    size_t Read(uint8_t* out, size_t size) override;

private:
    DeviceSlot& slot_;
};

// The slot's project file from `offset` on, leaving the stream's own
// position alone (the download: data requests that come meanwhile keep
// theirs).
class ProjectRange final : public PieceSource {
public:
    ProjectRange(DeviceSlot& slot, int64_t offset) : slot_(slot), at_(offset) {}
    size_t Read(uint8_t* out, size_t size) override;

private:
    DeviceSlot& slot_;
    int64_t at_;
};

// A stream of the caller's own, from `offset` on; nothing when it cannot
// be positioned there.
class FileRange final : public PieceSource {
public:
    FileRange(std::FILE* file, int64_t offset);
    size_t Read(uint8_t* out, size_t size) override;

private:
    std::FILE* file_;
    bool positioned_;
};

// Sends n bytes from `source` on the slot's bulk-out pipe in pieces of at
// most kPieceSize. Each piece is read first (a project file under the
// slot's file lock) and sent after; bytes the source does not have go out
// as zeros, so the programmer gets the count it was told and never stale
// memory. Each piece is also written to `copy` when one is given. n <= 0
// sends nothing, or one empty piece when `emptyPiece` says so. Stops early
// when the slot is being closed.
void SendPieces(DeviceSlot& slot, int32_t n, PieceSource& source, bool emptyPiece, std::FILE* copy = nullptr);

// A stream that switches between reading and writing needs a positioning
// call in between (the C runtime may drop the write, or misplace the next
// read, otherwise); one at its current position costs little.
void Reposition(std::FILE* f);

}  // namespace tvk::link
