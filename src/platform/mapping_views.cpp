#include "platform/mapping_views.h"

#include <memory>

#include "platform/backend_alloc.h"

namespace tvk::platform {

namespace backend = mapping_backend;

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

// A view and a nonempty range inside it.
bool InView(const MapView* view, size_t at, size_t length) {
    if (view == nullptr || length == 0 || at > view->length || length > view->length - at) {
        backend::FailInvalidArgument();
        return false;
    }
    return true;
}

int64_t FilePos(const MapView* view, size_t at) { return view->offset + static_cast<int64_t>(at); }

// The view's buffer, at least `length` bytes long.
uint8_t* Buffer(MapView* view, size_t length) {
    if (length > view->capacity) {
        view->buffer.reset(new (std::nothrow) uint8_t[length]);
        view->capacity = view->buffer != nullptr ? length : 0;
        if (view->buffer == nullptr) {
            FailOutOfMemory();
            return nullptr;
        }
    }
    return view->buffer.get();
}

// False, the file cut short recorded, when the file has become shorter
// than its mapping.
bool FileStillWhole(FileMapping* mapping) {
    const int64_t size = backend::FileSize(mapping);
    if (size < 0) return false;
    if (size < backend::MappedSize(mapping)) {
        backend::FailCutShort();
        return false;
    }
    return true;
}

// Writes the last room, unless the file has become shorter than its
// mapping: its end then lies where no byte may go.
bool WriteRoom(MapView* view) {
    if (view->roomLength == 0) return true;
    const size_t length = view->roomLength;
    view->roomLength = 0;
    return FileStillWhole(view->mapping) &&
           backend::WriteAt(view->mapping, view->buffer.get(), length, FilePos(view, view->roomAt));
}

}  // namespace

MapView* MapFileView(FileMapping* mapping, int64_t offset, size_t length) {
    if (mapping == nullptr || length == 0 || offset < 0 || offset % kViewAlignment != 0 ||
        offset > backend::MappedSize(mapping) ||
        length > static_cast<uint64_t>(backend::MappedSize(mapping) - offset)) {
        backend::FailInvalidArgument();
        return nullptr;
    }
    MapView* view = NewOrRelease<MapView>([] {});
    if (view == nullptr) return nullptr;
    view->mapping = mapping;
    view->offset = offset;
    view->length = length;
    return view;
}

const uint8_t* ViewBytes(MapView* view, size_t at, size_t length) {
    if (!InView(view, at, length) || !WriteRoom(view)) return nullptr;
    uint8_t* out = Buffer(view, length);
    if (out == nullptr || !backend::ReadAt(view->mapping, out, length, FilePos(view, at))) return nullptr;
    return out;
}

bool ReadView(MapView* view, size_t at, size_t length, uint8_t* out) {
    return InView(view, at, length) && WriteRoom(view) &&
           backend::ReadAt(view->mapping, out, length, FilePos(view, at));
}

uint8_t* ViewRoom(MapView* view, size_t at, size_t length) {
    if (!InView(view, at, length) || !WriteRoom(view)) return nullptr;
    if (backend::Access(view->mapping) != MapAccess::kReadWrite) {
        backend::FailAccessDenied();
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
        backend::FailInvalidArgument();
        return false;
    }
    if (!WriteRoom(view)) return false;
    if (backend::Access(view->mapping) == MapAccess::kRead) return true;
    // Cut short after the last piece was written: part of it is lost.
    return backend::Sync(view->mapping) && FileStillWhole(view->mapping);
}

bool UnmapView(MapView* view) {
    if (view == nullptr) {
        backend::FailInvalidArgument();
        return false;
    }
    delete view;
    return true;
}

}  // namespace tvk::platform
