// Memory-mapped files on Windows: CreateFileW, GetFileSize,
// CreateFileMappingA, MapViewOfFile, FlushViewOfFile, UnmapViewOfFile,
// CloseHandle. Failures leave their reason in GetLastError().
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <new>

#include "platform/mapping.h"

namespace tvk::platform {

struct MapFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    MapAccess access = MapAccess::kRead;
};

struct FileMapping {
    HANDLE handle = nullptr;
    MapAccess access = MapAccess::kRead;
    int64_t size = 0;
};

struct MapView {
    uint8_t* data = nullptr;
    size_t length = 0;
    bool writable = false;
};

namespace {

DWORD High(int64_t v) { return static_cast<DWORD>(static_cast<uint64_t>(v) >> 32); }
DWORD Low(int64_t v) { return static_cast<DWORD>(static_cast<uint64_t>(v) & 0xFFFFFFFFu); }

bool InView(const MapView* view, size_t at, size_t length) {
    if (view == nullptr || length == 0 || at > view->length || length > view->length - at) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

}  // namespace

MapFile* OpenMapFile(const wchar_t* hostPath, MapAccess access) {
    if (hostPath == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const DWORD rights = access == MapAccess::kRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    HANDLE h = CreateFileW(hostPath, rights, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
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
    DWORD high = 0;
    const DWORD low = GetFileSize(file->handle, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return -1;
    return static_cast<int64_t>(static_cast<uint64_t>(high) << 32 | low);
}

FileMapping* CreateMapping(MapFile* file, MapAccess access, int64_t size) {
    if (file == nullptr || size < 0 ||
        (access == MapAccess::kReadWrite && file->access != MapAccess::kReadWrite)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const DWORD protect = access == MapAccess::kRead ? PAGE_READONLY : PAGE_READWRITE;
    HANDLE h = CreateFileMappingA(file->handle, nullptr, protect, High(size), Low(size), nullptr);
    if (h == nullptr) return nullptr;
    if (size == 0) {
        size = MapFileSize(file);
        if (size <= 0) {
            CloseHandle(h);
            return nullptr;
        }
    }
    FileMapping* mapping = new (std::nothrow) FileMapping{h, access, size};
    if (mapping == nullptr) {
        CloseHandle(h);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return mapping;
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
    if (mapping == nullptr || length == 0 || offset < 0 || offset % kViewAlignment != 0 ||
        offset > mapping->size || length > static_cast<uint64_t>(mapping->size - offset)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    MapView* view = new (std::nothrow) MapView;
    if (view == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const bool writable = mapping->access == MapAccess::kReadWrite;
    void* p = MapViewOfFile(mapping->handle, writable ? FILE_MAP_WRITE : FILE_MAP_READ, High(offset), Low(offset),
                            length);
    if (p == nullptr) {
        delete view;
        return nullptr;
    }
    view->data = static_cast<uint8_t*>(p);
    view->length = length;
    view->writable = writable;
    return view;
}

const uint8_t* ViewBytes(MapView* view, size_t at, size_t length) {
    return InView(view, at, length) ? view->data + at : nullptr;
}

bool ReadView(MapView* view, size_t at, size_t length, uint8_t* out) {
    if (!InView(view, at, length)) return false;
    CopyMemory(out, view->data + at, length);
    return true;
}

uint8_t* ViewRoom(MapView* view, size_t at, size_t length) {
    if (!InView(view, at, length)) return nullptr;
    if (!view->writable) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return view->data + at;
}

bool FlushView(MapView* view) {
    if (view == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return FlushViewOfFile(view->data, 0) != FALSE;
}

bool UnmapView(MapView* view) {
    if (view == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const bool ok = UnmapViewOfFile(view->data) != FALSE;
    delete view;
    return ok;
}

}  // namespace tvk::platform
