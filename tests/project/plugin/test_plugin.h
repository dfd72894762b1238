// The checksum plug-in of the tests: pluginArg is the address of a
// PluginCall, which says what the entry does and receives what it saw.
#pragma once

#include <cstdint>

#include "tvkapi.h"  // TVKAPI_CALL

// Built with TVK_PLUGIN_STDCALL (x86 Windows only), the entries are
// __stdcall, as a Windows DLL often has them, and tvk_test_plugin.def exports
// them under their undecorated names.
#ifdef TVK_PLUGIN_STDCALL
#define TVK_PLUGIN_CALL __stdcall
#else
#define TVK_PLUGIN_CALL TVKAPI_CALL
#endif

struct PluginCall {
    int32_t status;  // returned by the entry
    int32_t sum;     // stored into the sum when store is not 0
    int32_t store;
    int32_t entry;                 // set by the plug-in: 1 CalChecksum, 2 CalRawChecksum
    int32_t sumSeen;               // the sum as the library passed it
    int32_t calls;                 // calls of this loaded plug-in so far
    int32_t holdMs = 0;            // the entry takes this long before it returns
    volatile int32_t entered = 0;  // set by the plug-in as it starts
};

extern "C" {
int32_t TVK_PLUGIN_CALL CalChecksum(int64_t pluginArg, int32_t* sum);
int32_t TVK_PLUGIN_CALL CalRawChecksum(int64_t pluginArg, int32_t* sum);
}
