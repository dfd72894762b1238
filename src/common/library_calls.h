// The calls of the file-level and plug-in exports in progress. They cannot
// be cancelled, so unload waits for them, and the first of them pins the
// library: its code is never unmapped under one of them.
#pragma once

#include <chrono>

namespace tvk {

class LibraryCall {
public:
    LibraryCall();
    ~LibraryCall();
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;
};

// Waits until no such call is inside (true) or the deadline has passed.
bool WaitLibraryCallsLeft(std::chrono::steady_clock::time_point deadline);

}  // namespace tvk
