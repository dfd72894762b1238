// Libraries chosen by the host, through the system loader.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/modules.h"

namespace tvk::platform {

Module LoadModule(const char* hostPath, uint32_t* error) {
    if (hostPath == nullptr) {
        *error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    HMODULE module = LoadLibraryA(hostPath);
    if (module == nullptr) {
        *error = GetLastError();
        return nullptr;
    }
    return reinterpret_cast<Module>(module);
}

void* FindModuleEntry(Module module, const char* name) {
    if (module == nullptr || name == nullptr) return nullptr;
    FARPROC entry = GetProcAddress(reinterpret_cast<HMODULE>(module), name);
    return reinterpret_cast<void*>(entry);
}

}  // namespace tvk::platform
