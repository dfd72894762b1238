// A host that loads the DLL, opens the given programmers and exits without
// unloading it or freeing them: the process exit delivers the unload.
//
//   tvk_exit_host DLL DEVNO...
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "tvkapi.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tvk_exit_host DLL DEVNO...\n");
        return 2;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    if (dll == nullptr) return 3;
    const auto init = reinterpret_cast<decltype(&Oem_Init)>(reinterpret_cast<void*>(GetProcAddress(dll, "Oem_Init")));
    if (init == nullptr) return 4;
    for (int i = 2; i < argc; ++i) {
        if (init(std::atoi(argv[i]), 0, "c:\\w") != 1) return 5;
    }
    // Give the readers time to block in their reads.
    Sleep(200);
    ExitProcess(0);
}
