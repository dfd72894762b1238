// Programmer discovery: the device-interface class is a folder, each
// subfolder one present programmer.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include "platform/devices.h"

namespace tvk::platform {

// A snapshot of the class folder taken by OpenDeviceList: index n of the enumeration calls is
// names[n], so a programmer that appears later is seen only by a new list.
struct DeviceList {
    std::string classDir;
    std::vector<std::string> names;  // in byte order
};

namespace {

std::string ClassDir() {
    const char* dir = std::getenv("TVKAPI_DEVICES");
    if (dir != nullptr && dir[0] != '\0') return dir;
    return "/run/tvkapi/{7B68107E-5CED-4A55-BFC3-7ECDBCA3ADF9}";
}

// False when the text and its terminating zero do not fit, leaving `out` untouched: a 5-character
// name needs outSize 6 or more.
bool CopyBounded(const std::string& text, char* out, size_t outSize) {
    if (outSize == 0 || text.size() >= outSize) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

DeviceList* OpenDeviceList() {
    auto list = std::make_unique<DeviceList>(DeviceList{ClassDir(), {}});
    struct DirCloser {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, DirCloser> dir(::opendir(list->classDir.c_str()));
    if (!dir) {
        // A missing class folder is an empty list rather than a failure; any other opendir error
        // returns nullptr with errno kept.
        if (errno == ENOENT) return list.release();  // no programmer has ever been present
        return nullptr;
    }
    while (dirent* e = ::readdir(dir.get())) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st {};
        const std::string full = list->classDir + "/" + e->d_name;
        // stat follows links, so a link to a folder counts as a programmer, while an entry that
        // stat cannot read is skipped.
        if (::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) list->names.push_back(e->d_name);
    }
    // Sorting makes the numbering independent of the order readdir returns entries in.
    std::sort(list->names.begin(), list->names.end());
    return list.release();
}

EnumResult EnumDeviceInterface(DeviceList* list, uint32_t n, char* path, size_t pathSize) {
    // A null list or an index past the end reads as the end of the enumeration, not as an error.
    if (list == nullptr || n >= list->names.size()) return EnumResult::kNoMoreItems;
    // A path that does not fit is not cut: a shorter path would name
    // another device.
    if (!CopyBounded(list->classDir + "/" + list->names[n], path, pathSize)) {
        errno = ENAMETOOLONG;
        return EnumResult::kDetailFailed;
    }
    return EnumResult::kOk;
}

bool GetDeviceInstanceId(DeviceList* list, uint32_t n, char* id, size_t idSize) {
    if (list == nullptr || n >= list->names.size()) return false;
    return CopyBounded(list->names[n], id, idSize);
}

void CloseDeviceList(DeviceList* list) { delete list; }

}  // namespace tvk::platform
