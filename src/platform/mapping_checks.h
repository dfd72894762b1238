// Argument checks that both mapping backends make; the caller records the
// backend's own "invalid argument" when one fails.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/mapping.h"

namespace tvk::platform {

// CreateMapping: a file, a size of 0 or more, and write access only to a
// file opened for writing.
template <typename File>
bool MappingArgumentsOk(const File* file, MapAccess access, int64_t size) {
    return file != nullptr && size >= 0 && (access != MapAccess::kReadWrite || file->access == MapAccess::kReadWrite);
}

// MapFileView: a mapping and a nonempty range from an aligned offset,
// inside the mapping's size.
template <typename Mapping>
bool ViewArgumentsOk(const Mapping* mapping, int64_t offset, size_t length) {
    return mapping != nullptr && length != 0 && offset >= 0 && offset % kViewAlignment == 0 &&
           offset <= mapping->size && length <= static_cast<uint64_t>(mapping->size - offset);
}

// The views' calls: a view and a nonempty range inside it.
template <typename View>
bool InViewArgumentsOk(const View* view, size_t at, size_t length) {
    return view != nullptr && length != 0 && at <= view->length && length <= view->length - at;
}

}  // namespace tvk::platform
