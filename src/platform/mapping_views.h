// The views of both mapping backends: each piece is moved with a
// positioned read or write through a buffer of the view's own, never a
// mapped page. The views' code is the same on every system; a backend
// gives it the few operations below (mapping_posix.cpp, mapping_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/mapping.h"

namespace tvk::platform::mapping_backend {

MapAccess Access(const FileMapping* mapping);
int64_t MappedSize(const FileMapping* mapping);
// The file's size now; -1 on failure, its reason recorded.
int64_t FileSize(FileMapping* mapping);
// False, the reason recorded, also when the file ends before the range.
bool ReadAt(FileMapping* mapping, uint8_t* out, size_t length, int64_t pos);
bool WriteAt(FileMapping* mapping, const uint8_t* data, size_t length, int64_t pos);
// Puts what was written on the disk.
bool Sync(FileMapping* mapping);

// The backend's reasons, recorded as the calling thread's LastError().
void FailInvalidArgument();
void FailAccessDenied();
void FailCutShort();  // the file has become shorter than its mapping

}  // namespace tvk::platform::mapping_backend
