// File mappings on Windows without mapped views: a mapped page whose
// storage has gone (a network share or a removable disk taken away) raises
// EXCEPTION_IN_PAGE_ERROR when touched, which ends the host. A view moves
// its pieces with positioned ReadFile and WriteFile through a buffer of its
// own instead, and a mapping that extends its file sets the new end with
// SetEndOfFile, which allocates the room (ERROR_DISK_FULL when there is
// none). Failures leave their reason in GetLastError().
//
// Sharing: the file is opened with FILE_SHARE_READ, so others may read it
// but not write it while it is open; a mapping holds a duplicate of the
// handle, which keeps the file so until the mapping is closed.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <memory>
#include <new>

#include "platform/mapping.h"
#include "platform/mapping_checks.h"

namespace tvk::platform {

struct MapFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    MapAccess access = MapAccess::kRead;
};

struct FileMapping {
    HANDLE handle = INVALID_HANDLE_VALUE;  // a duplicate of the file's handle
    MapAccess access = MapAccess::kRead;
    int64_t size = 0;
};

struct MapView {
    FileMapping* mapping = nullptr;
    int64_t offset = 0;
    size_t length = 0;
    std::unique_ptr<uint8_t[]> buffer;
    size_t capacity = 0;
    // The last room, until it is written (roomLength 0: none).
    size_t roomAt = 0;
    size_t roomLength = 0;
};

namespace {

constexpr DWORD kMaxTransfer = 0x40000000;

void SetOffset(OVERLAPPED* at, int64_t pos) {
    at->Offset = static_cast<DWORD>(static_cast<uint64_t>(pos) & 0xFFFFFFFFu);
    at->OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(pos) >> 32);
}

int64_t HandleSize(HANDLE h) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size)) return -1;
    return size.QuadPart;
}

// A file that ends before `length` bytes from `pos` have been read has been
// cut short under its mapping: ERROR_HANDLE_EOF.
bool ReadAt(HANDLE h, uint8_t* out, size_t length, int64_t pos) {
    while (length > 0) {
        OVERLAPPED at{};
        SetOffset(&at, pos);
        const DWORD want = length > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(length);
        DWORD n = 0;
        if (!ReadFile(h, out, want, &n, &at)) return false;  // ERROR_HANDLE_EOF past the end
        if (n == 0) {
            SetLastError(ERROR_HANDLE_EOF);
            return false;
        }
        out += n;
        length -= n;
        pos += n;
    }
    return true;
}

bool WriteAt(HANDLE h, const uint8_t* data, size_t length, int64_t pos) {
    while (length > 0) {
        OVERLAPPED at{};
        SetOffset(&at, pos);
        const DWORD want = length > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(length);
        DWORD n = 0;
        if (!WriteFile(h, data, want, &n, &at)) return false;
        if (n == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        data += n;
        length -= n;
        pos += n;
    }
    return true;
}

// Sets the file's end at `size`; false (the end unchanged) when the disk
// has no room.
bool SetEnd(HANDLE h, int64_t size) {
    LARGE_INTEGER to{};
    to.QuadPart = size;
    return SetFilePointerEx(h, to, nullptr, FILE_BEGIN) && SetEndOfFile(h);
}

bool InView(const MapView* view, size_t at, size_t length) {
    if (!InViewArgumentsOk(view, at, length)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

// The view's buffer, at least `length` bytes long.
uint8_t* Buffer(MapView* view, size_t length) {
    if (length > view->capacity) {
        view->buffer.reset(new (std::nothrow) uint8_t[length]);
        view->capacity = view->buffer != nullptr ? length : 0;
        if (view->buffer == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    return view->buffer.get();
}

// Writes the last room, unless the file has become shorter than its
// mapping: its end then lies where no byte may go.
bool WriteRoom(MapView* view) {
    if (view->roomLength == 0) return true;
    const size_t length = view->roomLength;
    view->roomLength = 0;
    const int64_t size = HandleSize(view->mapping->handle);
    if (size < 0) return false;
    if (size < view->mapping->size) {
        SetLastError(ERROR_HANDLE_EOF);
        return false;
    }
    return WriteAt(view->mapping->handle, view->buffer.get(), length,
                   view->offset + static_cast<int64_t>(view->roomAt));
}

}  // namespace

MapFile* OpenMapFile(const wchar_t* hostPath, MapAccess access) {
    if (hostPath == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const DWORD rights = access == MapAccess::kRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    // Not inheritable (no security attributes).
    HANDLE h = CreateFileW(hostPath, rights, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    // Only a disk file: a device or a pipe would block a read.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    MapFile* file = new (std::nothrow) MapFile{h, access};
    if (file == nullptr) {
        CloseHandle(h);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return file;
}

int64_t MapFileSize(MapFile* file) {
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    return HandleSize(file->handle);
}

FileMapping* CreateMapping(MapFile* file, MapAccess access, int64_t size) {
    if (!MappingArgumentsOk(file, access, size)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const int64_t fileSize = HandleSize(file->handle);
    if (fileSize < 0) return nullptr;
    if (size == 0) size = fileSize;
    if (size == 0) {
        SetLastError(ERROR_FILE_INVALID);  // what CreateFileMapping answers for an empty file
        return nullptr;
    }
    if (access == MapAccess::kRead && size > fileSize) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);  // likewise for a read mapping past the end
        return nullptr;
    }
    // Everything that can fail comes before the file grows.
    std::unique_ptr<FileMapping> mapping(new (std::nothrow) FileMapping{INVALID_HANDLE_VALUE, access, size});
    if (mapping == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, file->handle, self, &mapping->handle, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    if (size > fileSize && !SetEnd(file->handle, size)) {
        const DWORD err = GetLastError();
        SetEnd(file->handle, fileSize);  // failing, it leaves the file as the failed call did
        CloseHandle(mapping->handle);
        SetLastError(err);
        return nullptr;
    }
    return mapping.release();
}

void CloseMapFile(MapFile* file) {
    if (file == nullptr) return;
    CloseHandle(file->handle);
    delete file;
}

void CloseMapping(FileMapping* mapping) {
    if (mapping == nullptr) return;
    CloseHandle(mapping->handle);
    delete mapping;
}

MapView* MapFileView(FileMapping* mapping, int64_t offset, size_t length) {
    if (!ViewArgumentsOk(mapping, offset, length)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    MapView* view = new (std::nothrow) MapView;
    if (view == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    view->mapping = mapping;
    view->offset = offset;
    view->length = length;
    return view;
}

const uint8_t* ViewBytes(MapView* view, size_t at, size_t length) {
    if (!InView(view, at, length) || !WriteRoom(view)) return nullptr;
    uint8_t* out = Buffer(view, length);
    if (out == nullptr || !ReadAt(view->mapping->handle, out, length, view->offset + static_cast<int64_t>(at))) {
        return nullptr;
    }
    return out;
}

bool ReadView(MapView* view, size_t at, size_t length, uint8_t* out) {
    return InView(view, at, length) && WriteRoom(view) &&
           ReadAt(view->mapping->handle, out, length, view->offset + static_cast<int64_t>(at));
}

uint8_t* ViewRoom(MapView* view, size_t at, size_t length) {
    if (!InView(view, at, length) || !WriteRoom(view)) return nullptr;
    if (view->mapping->access != MapAccess::kReadWrite) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    uint8_t* room = Buffer(view, length);
    if (room == nullptr) return nullptr;
    view->roomAt = at;
    view->roomLength = length;
    return room;
}

bool FlushView(MapView* view) {
    if (view == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!WriteRoom(view)) return false;
    if (view->mapping->access == MapAccess::kRead) return true;
    if (!FlushFileBuffers(view->mapping->handle)) return false;
    // Cut short after the last piece was written: part of it is lost.
    const int64_t size = HandleSize(view->mapping->handle);
    if (size < 0) return false;
    if (size < view->mapping->size) {
        SetLastError(ERROR_HANDLE_EOF);
        return false;
    }
    return true;
}

bool UnmapView(MapView* view) {
    if (view == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    delete view;
    return true;
}

}  // namespace tvk::platform
