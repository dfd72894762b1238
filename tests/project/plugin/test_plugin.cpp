// Exports "CalChecksum" and, built with TVK_PLUGIN_RAW_ENTRY, "CalRawChecksum".
#include "test_plugin.h"

#include <chrono>
#include <thread>

#ifdef _WIN32
#define PLUGIN_ENTRY extern "C" __declspec(dllexport)
#else
#define PLUGIN_ENTRY extern "C" __attribute__((visibility("default")))
#endif

namespace {

int32_t callsSoFar = 0;  // lives as long as the plug-in stays loaded

int32_t Run(int64_t pluginArg, int32_t* sum, int32_t entry) {
    auto* call = reinterpret_cast<PluginCall*>(static_cast<intptr_t>(pluginArg));
    call->entered = 1;
    if (call->holdMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(call->holdMs));
    call->entry = entry;
    call->sumSeen = *sum;
    call->calls = ++callsSoFar;
    if (call->store != 0) *sum = call->sum;
    return call->status;
}

}  // namespace

PLUGIN_ENTRY int32_t TVKAPI_CALL CalChecksum(int64_t pluginArg, int32_t* sum) { return Run(pluginArg, sum, 1); }

#ifdef TVK_PLUGIN_RAW_ENTRY
PLUGIN_ENTRY int32_t TVKAPI_CALL CalRawChecksum(int64_t pluginArg, int32_t* sum) { return Run(pluginArg, sum, 2); }
#endif
