// Memory-mapped files on Windows: CreateFileW, GetFileSize,
// CreateFileMappingA, MapViewOfFile, FlushViewOfFile, UnmapViewOfFile,
// CloseHandle. Failures leave their reason in GetLastError().
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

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

namespace {

DWORD High(int64_t v) { return static_cast<DWORD>(static_cast<uint64_t>(v) >> 32); }
DWORD Low(int64_t v) { return static_cast<DWORD>(static_cast<uint64_t>(v) & 0xFFFFFFFFu); }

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
    return new MapFile{h, access};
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
    return new FileMapping{h, access, size};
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

MapView MapFileView(FileMapping* mapping, int64_t offset, size_t length) {
    if (mapping == nullptr || length == 0 || offset < 0 || offset % kViewAlignment != 0 ||
        offset > mapping->size || length > static_cast<uint64_t>(mapping->size - offset)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return {};
    }
    const DWORD rights = mapping->access == MapAccess::kRead ? FILE_MAP_READ : FILE_MAP_WRITE;
    void* p = MapViewOfFile(mapping->handle, rights, High(offset), Low(offset), length);
    if (p == nullptr) return {};
    return MapView{static_cast<uint8_t*>(p), length};
}

bool FlushView(const MapView& view) {
    if (view.data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return FlushViewOfFile(view.data, 0) != FALSE;
}

bool UnmapView(MapView* view) {
    if (view == nullptr || view->data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const bool ok = UnmapViewOfFile(view->data) != FALSE;
    *view = MapView{};
    return ok;
}

}  // namespace tvk::platform
