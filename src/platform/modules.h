// Loading libraries chosen by the host (checksum plug-ins).
#pragma once

#include <cstdint>

#include "platform/errors.h"

namespace tvk::platform {

struct OsModule;
using Module = OsModule*;

// Loads a library by host path or bare name; the platform's search rules
// apply to a bare name. A library stays loaded for the life of the process
// (every load counts one more reference). Returns nullptr on failure with
// the system's error code in *error: GetLastError on Windows. On POSIX:
// ENOENT for a bare name that does not load and for a missing file, the
// errno of opening a path that cannot be read, and ENOEXEC for a file that
// is there but does not load (no library for this process, or one that
// it needs is missing) and, at once, for anything but a plain file (a
// folder, a FIFO, a device); ENOMEM when there is no memory to form the
// path.
// Throws nothing.
Module LoadModule(const char* hostPath, uint32_t* error);

// The address of an exported entry, or nullptr when the library has none.
void* FindModuleEntry(Module module, const char* name);

// Calls an entry of the shape int32_t entry(int64_t arg, int32_t* out) and
// returns its result. On 32-bit x86 Windows the entry may be __cdecl or
// __stdcall (both export the same undecorated name through a .def file):
// the stack pointer is set back after it returns, whichever side removed
// the arguments. Elsewhere there is one convention.
int32_t CallModuleEntry(void* entry, int64_t arg, int32_t* out);

}  // namespace tvk::platform
