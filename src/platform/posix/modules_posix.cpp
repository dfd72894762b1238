// Libraries chosen by the host, through the dynamic loader.
#include <cerrno>
#include <new>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/modules.h"

namespace tvk::platform {
namespace {

// dlopen sets no error number of its own, and errno after it tells
// nothing reliable; the number is worked out from the file instead.
uint32_t LoadFailure(const std::string& path) {
    if (path.find('/') == std::string::npos) return ENOENT;  // no library of that name loads
    // Non-blocking: a FIFO put in the file's place meanwhile does not wait
    // for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return static_cast<uint32_t>(errno);
    ::close(fd);
    return ENOEXEC;
}

}  // namespace

Module LoadModule(const char* hostPath, uint32_t* error) {
    // dlopen takes "" (and nullptr) as the program itself; neither names a
    // library here.
    if (hostPath == nullptr || hostPath[0] == '\0') {
        *error = hostPath == nullptr ? EINVAL : ENOENT;
        return nullptr;
    }
    std::string path;
    try {
        path = NativePath(hostPath);
    } catch (const std::bad_alloc&) {
        *error = ENOMEM;  // as an open that finds no memory
        return nullptr;
    }
    // Only a plain file (or a link to one) is handed to the loader: it would
    // wait for a FIFO's writer, and read a device. A bare name is searched
    // for by the loader.
    if (path.find('/') != std::string::npos) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            *error = static_cast<uint32_t>(errno);
            return nullptr;
        }
        if (!S_ISREG(st.st_mode)) {
            *error = ENOEXEC;
            return nullptr;
        }
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        *error = LoadFailure(path);
        return nullptr;
    }
    return static_cast<Module>(handle);
}

void* FindModuleEntry(Module module, const char* name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return ::dlsym(module, name);
}

int32_t CallModuleEntry(void* entry, int64_t arg, int32_t* out) {
    return reinterpret_cast<int32_t (*)(int64_t, int32_t*)>(entry)(arg, out);
}

}  // namespace tvk::platform
