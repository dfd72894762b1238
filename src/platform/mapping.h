// File mappings: open with read sharing, 64-bit size, a mapping object
// (which can extend a file), views at aligned offsets whose bytes are
// reached piece by piece, flush, unmap, close. Shaped after the Windows
// calls CreateFileW, GetFileSize, CreateFileMappingA, MapViewOfFile,
// FlushViewOfFile, UnmapViewOfFile and CloseHandle.
//
// A mapping never ends the process. Neither backend maps pages: a mapped
// page ends the process when its file is cut short by another program or
// its storage goes away (SIGBUS; on Windows EXCEPTION_IN_PAGE_ERROR, for a
// network share or a removable disk taken away), or when a full disk has
// no block for a written page. A view moves its pieces with positioned
// reads and writes (pread and pwrite; ReadFile and WriteFile with an
// offset), a file that has become shorter than its mapping is a failed
// piece, and a mapping that extends its file has the room reserved first
// (fallocate; SetEndOfFile) or is not made. On Windows the sharing modes
// also keep other writers out.
//
// Failures return nullptr, -1 or false, with LastError() telling why.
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
struct MapView;      // a view of a mapping

// Opens an existing file by host path with read access (kRead) or read and
// write access (kReadWrite). While it is open (and while a mapping made
// from it exists) others may open the file for reading, not for writing;
// an open that conflicts with a handle held elsewhere fails. Only plain
// files open.
MapFile* OpenMapFile(const wchar_t* hostPath, MapAccess access);

// The file's 64-bit size; -1 when it cannot be had.
int64_t MapFileSize(MapFile* file);

// Creates a mapping of `size` bytes, 0 meaning the file's size. kReadWrite
// needs a file opened kReadWrite and extends a shorter file to `size`
// bytes (the bytes added read as zero), with room on the disk for all of
// them: when there is none, no mapping is made and the file keeps its
// size. kRead cannot be larger than the file. A mapping of 0 bytes (an
// empty file) cannot be made.
FileMapping* CreateMapping(MapFile* file, MapAccess access, int64_t size);

// Closes the file handle; a mapping made from it keeps the file open.
void CloseMapFile(MapFile* file);

// Closes the mapping; its views must be unmapped first.
void CloseMapping(FileMapping* mapping);

// Maps `length` (> 0) bytes from `offset`, a multiple of kViewAlignment;
// the range must lie inside the mapping. Views of a kReadWrite mapping can
// be written, those of a kRead mapping only read.
MapView* MapFileView(FileMapping* mapping, int64_t offset, size_t length);

// Pieces of a view: [at, at + length) with length > 0, inside the view.
// A pointer that a piece gives stays valid until the next call on the
// view. Pieces are meant to be small (a cache's worth): a backend may copy
// each one through a buffer of the view's own.
//
// The bytes of a piece for reading; nullptr when they cannot be had.
const uint8_t* ViewBytes(MapView* view, size_t at, size_t length);
// Copies the bytes of a piece into `out`; false when they cannot be had.
bool ReadView(MapView* view, size_t at, size_t length, uint8_t* out);
// Room for the bytes of a piece of a writable view. What it holds before
// is unspecified: the caller sets every byte. They reach the file with
// the next ViewBytes, ReadView, ViewRoom or FlushView of the view at the
// latest, which fails (nullptr, false) when they cannot be written.
uint8_t* ViewRoom(MapView* view, size_t at, size_t length);

// Writes the view's changed bytes to the file and waits until the system
// has taken them. False when they cannot be written, or when the file has
// become shorter than its mapping.
bool FlushView(MapView* view);

// Releases the view. The bytes of its last room may be lost when no call
// has written them since: a room that a failed piece left unfilled must
// not reach the file.
bool UnmapView(MapView* view);

}  // namespace tvk::platform
