// A host that loads the DLL, opens the given programmers and exits without
// unloading it or freeing them: the process exit delivers the unload.
// After "--", a thread of its own is inside a call of the first programmer
// at the exit: "call WORD PARAM" runs Oem_Call (once the identity report
// has come), "cycle" runs Oem_Init and Oem_Free over and over on slot 8,
// which has no programmer (no pipe or reader comes and goes). The thread
// is stopped where it is before the exit, as Windows ends the threads
// before the detach (Wine ends them while it runs).
//
//   tvk_exit_host DLL DEVNO... [-- call WORD PARAM | -- cycle]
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

template <typename Fn>
Fn Export(HMODULE dll, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

// True once the main log (D:, or C: without it) holds the text.
bool MainLogHas(const std::string& text) {
    for (const char* log : {"d:\\oem.log", "c:\\oem.log"}) {
        std::ifstream in(log);
        std::ostringstream all;
        all << in.rdbuf();
        if (all.str().find(text) != std::string::npos) return true;
    }
    return false;
}

bool WaitUntil(bool (*done)(void*), void* arg) {
    for (int waited = 0; !done(arg); waited += 5) {
        if (waited >= 10000) return false;
        Sleep(5);
    }
    return true;
}

// Stops the thread where it is, as process exit on Windows ends it:
// GetThreadContext returns once it has stopped.
bool Freeze(HANDLE thread) {
    if (SuspendThread(thread) == static_cast<DWORD>(-1)) return false;
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    return GetThreadContext(thread, &context) != 0;
}

HMODULE dll = nullptr;
int firstDev = 0;
const char* word = "";
const char* param = "";

DWORD WINAPI CallThread(void*) {
    char result[128];
    int32_t code = 0;
    Export<decltype(&Oem_Call)>(dll, "Oem_Call")(firstDev, word, param, result, &code);
    return 0;
}

constexpr int kEmptyDev = 8;

DWORD WINAPI CycleThread(void*) {
    const auto init = Export<decltype(&Oem_Init)>(dll, "Oem_Init");
    const auto free = Export<decltype(&Oem_Free)>(dll, "Oem_Free");
    for (;;) {
        init(kEmptyDev, 0, "c:\\w");
        free(kEmptyDev);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tvk_exit_host DLL DEVNO... [-- call WORD PARAM | -- cycle]\n");
        return 2;
    }
    dll = LoadLibraryA(argv[1]);
    if (dll == nullptr) return 3;
    const auto init = Export<decltype(&Oem_Init)>(dll, "Oem_Init");
    const auto call = Export<decltype(&Oem_Call)>(dll, "Oem_Call");
    if (init == nullptr || call == nullptr) return 4;
    int last = argc;
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) == "--") {
            last = i;
            break;
        }
    }
    for (int i = 2; i < last; ++i) {
        if (init(std::atoi(argv[i]), 0, "c:\\w") != 1) return 5;
    }
    // The exit comes once the readers are in their reads.
    for (int i = 2; i < last; ++i) {
        int devNo = std::atoi(argv[i]);
        if (!WaitUntil([](void* d) { return ReaderStarted(*static_cast<int*>(d)); }, &devNo)) return 6;
    }
    firstDev = std::atoi(argv[2]);
    HANDLE thread = nullptr;
    if (last + 1 < argc && std::string(argv[last + 1]) == "cycle") {
        thread = CreateThread(nullptr, 0, CycleThread, nullptr, 0, nullptr);
        if (thread == nullptr) return 7;
        // Only the thread frees a slot: its first free is logged.
        if (!WaitUntil([](void*) { return MainLogHas("Oem_Free dev"); }, nullptr)) return 9;
    } else if (last + 3 < argc && std::string(argv[last + 1]) == "call") {
        word = argv[last + 2];
        param = argv[last + 3];
        // The identity report, which the test's programmer sends, comes first.
        if (!WaitUntil(
                [](void*) {
                    char result[128];
                    int32_t code = 0;
                    Export<decltype(&Oem_Call)>(dll, "Oem_Call")(firstDev, "GetStatus", "", result, &code);
                    return std::string(result) == "Dump_Msg";
                },
                nullptr)) {
            return 8;
        }
        thread = CreateThread(nullptr, 0, CallThread, nullptr, 0, nullptr);
        if (thread == nullptr) return 7;
        static std::string logged;
        logged = "f:" + std::string(word) + ",p:" + param;
        if (!WaitUntil([](void*) { return MainLogHas(logged); }, nullptr)) return 9;
    }
    if (thread != nullptr && !Freeze(thread)) return 11;
    ExitProcess(0);
}
