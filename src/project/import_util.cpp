/*
 * Writes byte ranges into a file, clipped to the window [lo, hi); consecutive short pieces gather
 * in a run buffer and reach the file as one write. A failed seek or write turns later writes into
 * no-ops, so the caller must Flush after the last write and check its result.
 */
#include "project/import_util.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/files.h"

namespace tvk::project {

ClippedWriter::ClippedWriter(std::FILE* f, int64_t lo, int64_t hi, int64_t at)
    : f_(f), lo_(lo), hi_(hi), at_(at), run_(new (std::nothrow) uint8_t[kRunSize]) {}

size_t ClippedWriter::Write(int64_t pos, const uint8_t* data, size_t n, size_t* first) {
    *first = 0;
    if (failed_ || n == 0) return 0;
    // Example: lo 100, hi 200, pos 90, n 20 gives begin 100, end 110, count 10, first 10.
    const int64_t begin = std::max(pos, lo_);
    const int64_t end = std::min(AddOffset(pos, n), hi_);
    if (begin >= end) return 0;
    const size_t count = static_cast<size_t>(end - begin);
    *first = static_cast<size_t>(begin - pos);
    const uint8_t* bytes = data + *first;

    if (runLength_ != 0 && begin == runPos_ + static_cast<int64_t>(runLength_) && runLength_ + count <= kRunSize) {
        std::memcpy(run_.get() + runLength_, bytes, count);
        runLength_ += count;
        return count;
    }
    Flush();
    // Without a run buffer, or for a piece of kRunSize bytes or more, the bytes go straight to the
    // file.
    if (run_ != nullptr && count < kRunSize) {
        std::memcpy(run_.get(), bytes, count);
        runPos_ = begin;
        runLength_ = count;
    } else {
        WriteAt(begin, bytes, count);
    }
    return count;
}

void ClippedWriter::StartRun(int64_t pos) {
    Flush();
    runPos_ = pos;
}

bool ClippedWriter::Flush() {
    if (runLength_ != 0) {
        WriteAt(runPos_, run_.get(), runLength_);
        runLength_ = 0;
    }
    return !failed_;
}

void ClippedWriter::WriteAt(int64_t pos, const uint8_t* data, size_t n) {
    if (failed_) return;
    // at_ is where the last write ended, so a write that continues it needs no seek.
    if (pos != at_ && platform::SeekFile(f_, pos, SEEK_SET) != 0) {
        failed_ = true;
        return;
    }
    if (std::fwrite(data, 1, n, f_) != n) {
        failed_ = true;
        return;
    }
    at_ = pos + static_cast<int64_t>(n);
}

}  // namespace tvk::project
