// Libraries chosen by the host, through the system loader.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/modules.h"

#if defined(__i386__)
// CallEntryKeepingStack(entry, arg, out) keeps the stack pointer in EBP,
// which both __cdecl and __stdcall preserve, pushes the arguments, calls the
// entry and takes the stack pointer back from EBP, so that an entry that
// removed its arguments itself (__stdcall) and one that left them to the
// caller (__cdecl) both leave the stack as it was. Itself __cdecl; the CFI
// lines let an exception unwind through it.
extern "C" int32_t CallEntryKeepingStack(void* entry, int64_t arg,
                                         int32_t* out) __asm__("tvk_call_entry_keeping_stack");
__asm__(
    "    .text\n"
    "    .p2align 4\n"
    "tvk_call_entry_keeping_stack:\n"
    "    .cfi_startproc\n"
    "    pushl %ebp\n"
    "    .cfi_def_cfa_offset 8\n"
    "    .cfi_offset %ebp, -8\n"
    "    movl %esp, %ebp\n"
    "    .cfi_def_cfa_register %ebp\n"
    "    andl $-16, %esp\n"  // the entry starts on a 16-byte boundary
    "    subl $4, %esp\n"
    "    pushl 20(%ebp)\n"  // out
    "    pushl 16(%ebp)\n"  // arg, high half
    "    pushl 12(%ebp)\n"  // arg, low half
    "    call *8(%ebp)\n"   // entry
    "    movl %ebp, %esp\n"
    "    popl %ebp\n"
    "    .cfi_def_cfa %esp, 4\n"
    "    ret\n"
    "    .cfi_endproc\n");
#endif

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

int32_t CallModuleEntry(void* entry, int64_t arg, int32_t* out) {
#if defined(__i386__)
    return CallEntryKeepingStack(entry, arg, out);
#else
    return reinterpret_cast<int32_t (*)(int64_t, int32_t*)>(entry)(arg, out);
#endif
}

}  // namespace tvk::platform
