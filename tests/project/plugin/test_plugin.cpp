// Exports "CalChecksum" and, built with TVK_PLUGIN_RAW_ENTRY, "CalRawChecksum".
#include "test_plugin.h"

// On x86 this is built with __stdcall as the default convention (-mrtd):
// it calls only what declares its own convention. With TVK_PLUGIN_STDCALL
// the entries are __stdcall and tvk_test_plugin.def exports them.
#if defined(_WIN32) && defined(TVK_PLUGIN_STDCALL)
#include <windows.h>
#define PLUGIN_ENTRY extern "C"  // exported by the .def file
#elif defined(_WIN32)
#include <windows.h>
#define PLUGIN_ENTRY extern "C" __declspec(dllexport)
#else
#include <unistd.h>
#define PLUGIN_ENTRY extern "C" __attribute__((visibility("default")))
#endif

namespace {

int32_t callsSoFar = 0;  // lives as long as the plug-in stays loaded

int32_t Run(int64_t pluginArg, int32_t* sum, int32_t entry) {
    auto* call = reinterpret_cast<PluginCall*>(static_cast<intptr_t>(pluginArg));
    call->entered = 1;
    if (call->holdMs > 0) {
#ifdef _WIN32
        Sleep(static_cast<DWORD>(call->holdMs));
#else
        usleep(static_cast<useconds_t>(call->holdMs) * 1000);
#endif
    }
    call->entry = entry;
    call->sumSeen = *sum;
    call->calls = ++callsSoFar;
    if (call->store != 0) *sum = call->sum;
    return call->status;
}

}  // namespace

PLUGIN_ENTRY int32_t TVK_PLUGIN_CALL CalChecksum(int64_t pluginArg, int32_t* sum) { return Run(pluginArg, sum, 1); }

#ifdef TVK_PLUGIN_RAW_ENTRY
PLUGIN_ENTRY int32_t TVK_PLUGIN_CALL CalRawChecksum(int64_t pluginArg, int32_t* sum) { return Run(pluginArg, sum, 2); }
#endif
