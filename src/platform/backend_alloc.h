// Records of the backends, allocated once the OS resources they hold have
// been taken.
#pragma once

#include <new>
#include <utility>

namespace tvk::platform {

// Records "out of memory" as the calling thread's LastError().
void FailOutOfMemory();

// new (std::nothrow) T{args...}; when there is no memory, runs `release`
// (which gives back what was taken for the record), records the failure
// and returns nullptr.
template <typename T, typename Release, typename... Args>
T* NewOrRelease(Release&& release, Args&&... args) {
    T* record = new (std::nothrow) T{std::forward<Args>(args)...};
    if (record == nullptr) {
        release();
        FailOutOfMemory();
    }
    return record;
}

}  // namespace tvk::platform
