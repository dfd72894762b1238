/* A host of its own, built apart from the library with the header and the
 * import library alone; on x86 with __stdcall as its default convention
 * (-mrtd). Each export is called many times from one function: were its
 * convention not the one that the header declares, every call would leave
 * the stack pointer off by the size of the arguments, and the stack depth
 * measured after the calls would differ from the one before.
 * Then, for each checksum plug-in named on the command line, both entries
 * are called the same way and must give their sums: the plug-ins' entries
 * are __cdecl in one and __stdcall (exported undecorated) in the other.
 * Exits 0 when every export keeps the stack as it was. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "tvkapi.h"

enum { kCalls = 100 };

static __attribute__((noinline)) uintptr_t StackDepth(void) {
    volatile char here = 0;
    return (uintptr_t)&here;
}

static int failures = 0;

static void Report(const char* name, uintptr_t before, uintptr_t after, int32_t result) {
    if (before == after) {
        printf("%-18s keeps the stack (last result %d)\n", name, (int)result);
        return;
    }
    printf("%-18s moves the stack pointer by %ld bytes over %d calls\n", name, (long)after - (long)before, kCalls);
    ++failures;
}

/* Calls `call` kCalls times between two measures of the stack depth. */
#define CALLS(name, call)                                 \
    do {                                                  \
        int32_t result = 0;                               \
        const uintptr_t before = StackDepth();            \
        for (int i = 0; i < kCalls; ++i) result = (call); \
        Report(name, before, StackDepth(), result);       \
    } while (0)

/* The plug-in's PluginCall (tests/project/plugin/test_plugin.h). */
struct PluginCall {
    int32_t status, sum, store, entry, sumSeen, calls, holdMs, entered;
};

typedef int32_t(TVKAPI_CALL* ChksumExport)(const char*, int64_t, char*, int32_t*);

/* One entry of plugin through its export, kCalls times: it must keep the
 * stack and answer the sum that the plug-in stores. */
static void CallEntry(const char* name, ChksumExport chksum, const char* plugin, int32_t entry) {
    char text[27] = "";
    int32_t status = -1;
    struct PluginCall call;
    memset(&call, 0, sizeof(call));
    call.sum = 4321;
    call.store = 1;
    CALLS(name, chksum(plugin, (int64_t)(intptr_t)&call, text, &status));
    const int32_t sum = chksum(plugin, (int64_t)(intptr_t)&call, text, &status);
    if (sum != 4321 || status != 0 || call.entry != entry || strcmp(text, "Checksum_OK") != 0) {
        printf("%-18s answers %d, \"%s\", status %d, entry %d\n", name, (int)sum, text, (int)status, (int)call.entry);
        ++failures;
    }
}

int main(int argc, char** argv) {
    char text[256];
    int32_t code = 0;
    uint8_t data[4] = {0};
    PrjFileInfo info;
    memset(&info, 0, sizeof(info));
    /* Arguments that every export refuses at once or that name no file. */
    CALLS("Oem_Init", Oem_Init(0, 0, ""));
    CALLS("Oem_Call", Oem_Call(0, "Ping", "", text, &code));
    CALLS("Oem_Free", Oem_Free(0));
    CALLS("Oem_GetDevPath", Oem_GetDevPath(0, text));
    CALLS("Oem_Writebuf", Oem_Writebuf(8, 0, 0, 1, data));
    CALLS("Oem_Readbuf", Oem_Readbuf(8, 0, 0, 1, data));
    CALLS("UpdateFile", UpdateFile(L"C:\\none.bin", L"C:\\none.prj", 0, 0, 0, 0, 0, 0, 0, &info));
    CALLS("UpdateFileB", UpdateFileB("C:\\none.bin", "C:\\none.prj", 0, 0, 0, 0, 0, 0));
    CALLS("UpdateFileC", UpdateFileC("C:\\none.bin", "C:\\none.prj", 0, 0, 0, 0, 0, 0));
    CALLS("CalChecksumW", CalChecksumW(L"C:\\none.prj", 0, &info));
    CALLS("CalChecksumA", CalChecksumA("C:\\none.prj", 0, &info));
    CALLS("Oem_Chksum", Oem_Chksum("C:\\none.dll", 0, text, &code));
    CALLS("ISP_Oem_RawChksum", ISP_Oem_RawChksum("C:\\none.dll", 0, text, &code));
    for (int i = 1; i < argc; ++i) {
        printf("plug-in %s\n", argv[i]);
        CallEntry("Oem_Chksum", Oem_Chksum, argv[i], 1);
        CallEntry("ISP_Oem_RawChksum", ISP_Oem_RawChksum, argv[i], 2);
    }
    printf("%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
