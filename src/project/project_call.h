// What one call of a file-level export works on: the project's blocks as
// the call read them, and the installation directory of the programmer
// software for the configuration refresh. The exports hand it to the
// importers, the blank fill and the refresh; nothing of it is kept between
// calls.
#pragma once

#include <cstdint>
#include <string>

#include "common/project_format.h"

namespace tvk::project {

constexpr int kSetupDirSize = 260;

// [begin, end) of the project file that a buffer occupies.
struct BufferSpan {
    int64_t begin = 0;
    int64_t end = 0;
};

struct ProjectCall {
    ProjectBlocks blocks{};
    char setupDir[kSetupDirSize] = {};  // every device library path begins with it

    // The extent of buffer bufIndex. False when bufIndex names no buffer
    // (above 3) or its table entry is no file range (a negative offset or
    // size, or an end past 2^63 - 1).
    bool SpanOf(int bufIndex, BufferSpan* span) const;

    // "<setupDir>\lib\<fileName>".
    std::string LibFilePath(const char* fileName) const;
};

}  // namespace tvk::project
