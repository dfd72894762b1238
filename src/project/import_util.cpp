#include "project/import_util.h"

#include <algorithm>

#include "platform/files.h"
#include "project/project_state.h"

namespace tvk::project {

bool CurrentBufferSpan(int bufIndex, BufferSpan* span) {
    if (bufIndex < 0 || bufIndex >= kBufferCount) return false;
    const int64_t offset = fileBufTable.bufOffset(bufIndex);
    const int64_t size = fileBufTable.bufSize(bufIndex);
    if (offset < 0 || size < 0 || offset > std::numeric_limits<int64_t>::max() - size) return false;
    span->begin = offset;
    span->end = offset + size;
    return true;
}

ClippedWriter::ClippedWriter(std::FILE* f, int64_t lo, int64_t hi, int64_t at) : f_(f), lo_(lo), hi_(hi), at_(at) {}

size_t ClippedWriter::Write(int64_t pos, const uint8_t* data, size_t n, size_t* first) {
    *first = 0;
    if (failed_ || n == 0) return 0;
    const int64_t begin = std::max(pos, lo_);
    const int64_t end = std::min(AddOffset(pos, n), hi_);
    if (begin >= end) return 0;
    const size_t count = static_cast<size_t>(end - begin);
    if (begin != at_ && platform::SeekFile(f_, begin, SEEK_SET) != 0) {
        failed_ = true;
        return 0;
    }
    *first = static_cast<size_t>(begin - pos);
    if (std::fwrite(data + *first, 1, count, f_) != count) {
        failed_ = true;
        at_ = -1;
        return 0;
    }
    at_ = end;
    return count;
}

}  // namespace tvk::project
