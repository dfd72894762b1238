// A host that loads the DLL, opens the given programmers and exits without
// unloading it or freeing them: the process exit delivers the unload.
//
//   tvk_exit_host DLL DEVNO...
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tvkapi.h"

namespace {

// True once the reader of a slot has logged its start in its trace file
// (on drive D:, or C: without one); it then blocks in its read.
bool ReaderStarted(int devNo) {
    const std::string slot = std::to_string(devNo - 1);
    for (const char* drive : {"d:", "c:"}) {
        std::ifstream in(std::string(drive) + "\\oem_t" + slot + ".log");
        std::ostringstream text;
        text << in.rdbuf();
        if (text.str().find("Read thread " + slot + " start...") != std::string::npos) return true;
    }
    return false;
}

}  // namespace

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
    // The exit comes once the readers are in their reads.
    for (int i = 2; i < argc; ++i) {
        int waited = 0;
        while (!ReaderStarted(std::atoi(argv[i]))) {
            if (waited >= 10000) return 6;
            Sleep(5);
            waited += 5;
        }
    }
    ExitProcess(0);
}
