// Memory-mapped files: open with read sharing, 64-bit size, a mapping
// object (which can extend a file), views at aligned offsets, flush,
// unmap, close. Shaped after the Windows calls CreateFileW, GetFileSize,
// CreateFileMappingA, MapViewOfFile, FlushViewOfFile, UnmapViewOfFile and
// CloseHandle.
//
// Failures return nullptr, -1, false or an empty view, with LastError()
// telling why.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/errors.h"

namespace tvk::platform {

// View offsets are multiples of this (the Windows allocation granularity).
constexpr int64_t kViewAlignment = 65536;

enum class MapAccess { kRead, kReadWrite };

struct MapFile;      // an open file, before its mapping exists
struct FileMapping;  // a mapping object; holds the file open

// Opens an existing file by host path with read access (kRead) or read and
// write access (kReadWrite). While it is open (and while a mapping made
// from it exists) others may open the file for reading, not for writing;
// an open that conflicts with a handle held elsewhere fails.
MapFile* OpenMapFile(const wchar_t* hostPath, MapAccess access);

// The file's 64-bit size; -1 when it cannot be had.
int64_t MapFileSize(MapFile* file);

// Creates a mapping of `size` bytes, 0 meaning the file's size. kReadWrite
// needs a file opened kReadWrite and extends a shorter file to `size`
// bytes (the bytes added read as zero); kRead cannot be larger than the
// file. A mapping of 0 bytes (an empty file) cannot be made.
FileMapping* CreateMapping(MapFile* file, MapAccess access, int64_t size);

// Closes the file handle; a mapping made from it keeps the file open.
void CloseMapFile(MapFile* file);

// Closes the mapping; its views must be unmapped first.
void CloseMapping(FileMapping* mapping);

struct MapView {
    uint8_t* data = nullptr;  // nullptr: no view
    size_t size = 0;
};

// Maps `length` (> 0) bytes from `offset`, a multiple of kViewAlignment;
// the range must lie inside the mapping. Views of a kReadWrite mapping are
// writable, those of a kRead mapping read-only. A backend may bring the
// whole view into memory at once, so map only what will be used.
MapView MapFileView(FileMapping* mapping, int64_t offset, size_t length);

// Writes the whole view's changed bytes to the file and waits until the
// system has taken them.
bool FlushView(const MapView& view);

// Releases the view and clears it.
bool UnmapView(MapView* view);

}  // namespace tvk::platform
