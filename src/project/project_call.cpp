/*
 * Resolves a buffer index into its byte range in the project file, and builds device library paths
 * from the installation directory.
 */
#include "project/project_call.h"

#include <limits>

namespace tvk::project {

bool ProjectCall::SpanOf(int bufIndex, BufferSpan* span) const {
    if (bufIndex < 0 || bufIndex >= kBufferCount) return false;
    const int64_t offset = blocks.bufTable.bufOffset(bufIndex);
    const int64_t size = blocks.bufTable.bufSize(bufIndex);
    // The check comes before the addition, so offset + size cannot overflow; on false, span is
    // left unchanged.
    if (offset < 0 || size < 0 || offset > std::numeric_limits<int64_t>::max() - size) return false;
    span->begin = offset;
    span->end = offset + size;
    return true;
}

std::string ProjectCall::LibFilePath(const char* fileName) const {
    return std::string(setupDir) + "\\lib\\" + fileName;
}

}  // namespace tvk::project
