// The DLL's entry routine: the library's load and unload.
//
// Unload ends the reader threads without deadlocking on the loader lock:
// each reader holds a reference on the DLL (see threads_win32.cpp), so
// FreeLibrary by the host detaches the library only when no reader runs
// its code any more: after Oem_Free of every open slot, or after the
// readers ended by themselves. Until then the DLL stays loaded and its
// slots stay usable. At process exit the system has ended the threads
// before the detach, maybe inside a lock or a wait: that detach takes no
// lock and waits for nothing.
#include <windows.h>

#include "link/device.h"
#include "platform/win32/win32_util.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            tvk::link::LibraryAttach();
            break;
        case DLL_PROCESS_DETACH:
            // Process termination (reserved not null): the other threads are
            // gone, maybe inside a lock or a wait of ours.
            tvk::platform::win32::SetDetaching(true);  // its log lines come last
            if (reserved != nullptr) {
                // Still marked after it: under Wine a thread that the exit
                // has not ended yet may come to write a line.
                tvk::link::LibraryDetachAtExit();
                break;
            }
            tvk::link::LibraryDetach();
            tvk::platform::win32::SetDetaching(false);
            break;
        default:
            break;
    }
    return TRUE;
}
