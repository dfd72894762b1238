// The argument checks of CreateMapping in both backends; the caller
// records the backend's own "invalid argument" when one fails.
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

}  // namespace tvk::platform
