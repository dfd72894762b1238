// Helpers shared by the importers: position
// arithmetic that cannot overflow and a project-file writer that keeps every byte
// inside a given range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>

#include "project/project_call.h"

namespace tvk::project {

// base + rel, held at INT64_MAX where the true sum lies above it. Positions
// held there are past every range they are clipped to.
inline int64_t AddOffset(int64_t base, uint64_t rel) {
    if (base < 0) {
        const uint64_t magnitude = static_cast<uint64_t>(-(base + 1)) + 1;
        if (rel < magnitude) return base + static_cast<int64_t>(rel);
        rel -= magnitude;
        base = 0;
    }
    const uint64_t room = static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - base);
    return rel > room ? std::numeric_limits<int64_t>::max() : base + static_cast<int64_t>(rel);
}

// Writes runs of bytes at project-file positions, dropping every byte that
// falls outside [lo, hi). Runs that continue one another are gathered and
// written together, and the stream is positioned only where a run does not
// continue the last one: every seek empties the runtime's buffer. After a
// failed seek or write nothing more is written.
class ClippedWriter {
public:
    // f is open for writing and stands at position `at` (-1: unknown).
    ClippedWriter(std::FILE* f, int64_t lo, int64_t hi, int64_t at);
    ClippedWriter(const ClippedWriter&) = delete;
    ClippedWriter& operator=(const ClippedWriter&) = delete;

    // Writes data[0, n) at pos, less what lies outside the range. Returns
    // the number of bytes taken; *first gets the index in data of the first
    // of them. They may wait in the writer until Flush.
    size_t Write(int64_t pos, const uint8_t* data, size_t n, size_t* first);

    // Room for n bytes at pos at the end of the gathered run, for a caller
    // that makes them in place; nullptr unless all n lie inside the range
    // (then Write them). Commit(n) takes them as Write would; room that is
    // not committed is simply given out again.
    uint8_t* Room(int64_t pos, size_t n) {
        if (failed_ || run_ == nullptr || n == 0 || n > kRunSize || pos < lo_ || AddOffset(pos, n) > hi_) {
            return nullptr;
        }
        if (runLength_ == 0 || pos != runPos_ + static_cast<int64_t>(runLength_) || runLength_ + n > kRunSize) {
            StartRun(pos);
        }
        return run_.get() + runLength_;
    }
    void Commit(size_t n) { runLength_ += n; }

    // Hands what waits to the stream. False when any write failed.
    bool Flush();

private:
    static constexpr size_t kRunSize = 1 << 16;
    void WriteAt(int64_t pos, const uint8_t* data, size_t n);
    void StartRun(int64_t pos);  // hands on what waits; the next run starts at pos

    std::FILE* f_;
    int64_t lo_;
    int64_t hi_;
    int64_t at_;
    std::unique_ptr<uint8_t[]> run_;  // nullptr: every run is written at once
    int64_t runPos_ = 0;
    size_t runLength_ = 0;
    bool failed_ = false;
};

}  // namespace tvk::project
