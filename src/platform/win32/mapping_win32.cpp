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
#include "platform/mapping_views.h"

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

namespace mapping_backend {

MapAccess Access(const FileMapping* mapping) { return mapping->access; }
int64_t MappedSize(const FileMapping* mapping) { return mapping->size; }
int64_t FileSize(FileMapping* mapping) { return HandleSize(mapping->handle); }
bool ReadAt(FileMapping* mapping, uint8_t* out, size_t length, int64_t pos) {
    return platform::ReadAt(mapping->handle, out, length, pos);
}
bool WriteAt(FileMapping* mapping, const uint8_t* data, size_t length, int64_t pos) {
    return platform::WriteAt(mapping->handle, data, length, pos);
}
bool Sync(FileMapping* mapping) { return FlushFileBuffers(mapping->handle) != 0; }
void FailInvalidArgument() { SetLastError(ERROR_INVALID_PARAMETER); }
void FailAccessDenied() { SetLastError(ERROR_ACCESS_DENIED); }
void FailCutShort() { SetLastError(ERROR_HANDLE_EOF); }

}  // namespace mapping_backend

}  // namespace tvk::platform
