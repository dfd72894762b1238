// Oem_Chksum and ISP_Oem_RawChksum: a checksum plug-in library named by the
// host computes a sum. The library stays loaded once it has loaded.
#include <cstdio>

#include "common/c_boundary.h"
#include "common/library_calls.h"
#include "platform/platform.h"
#include "tvkapi.h"

namespace {

// Every message fits the 27 bytes that the caller provides.
constexpr size_t kChkTextSize = 27;

void SetText(char* chkText, const char* format, int32_t value) {
    if (chkText != nullptr) std::snprintf(chkText, kChkTextSize, format, value);
}

void SetText(char* chkText, const char* text) {
    if (chkText != nullptr) std::snprintf(chkText, kChkTextSize, "%s", text);
}

void SetStatus(int32_t* chkStatus, int32_t status) {
    if (chkStatus != nullptr) *chkStatus = status;
}

int32_t CallPlugin(const char* entryName, const char* pluginPath, int64_t pluginArg, char* chkText,
                   int32_t* chkStatus) {
    int32_t sum = 0;
    uint32_t error = 0;
    tvk::platform::Module module = tvk::platform::LoadModule(pluginPath, &error);
    if (module == nullptr) {
        SetText(chkText, "load dll error:%d", static_cast<int32_t>(error));
        SetStatus(chkStatus, -1);
        return static_cast<int32_t>(error);
    }
    // The entry (TvkChecksumEntry) gets the host's value and the sum to fill;
    // 0 is success. On x86 it may be __stdcall as well as __cdecl.
    void* entry = tvk::platform::FindModuleEntry(module, entryName);
    if (entry == nullptr) {
        SetText(chkText, "load routin error:%d", 0);  // sic
        SetStatus(chkStatus, -2);
        return 0;
    }
    const int32_t status = tvk::platform::CallModuleEntry(entry, pluginArg, &sum);
    SetStatus(chkStatus, status);
    if (status == 0) {
        SetText(chkText, "Checksum_OK");
    } else {
        SetText(chkText, "Checksum_Fail:%d", status);
    }
    return sum;
}

// CallPlugin at the C boundary. The platform's loader turns a failed
// allocation into a load that fails, so an exception can only come from
// the plug-in's entry: then nothing was computed, as for a missing entry.
int32_t Guard(const char* entryName, const char* pluginPath, int64_t pluginArg, char* chkText,
              int32_t* chkStatus) noexcept {
    const tvk::LibraryCall inside(tvk::LibraryCall::kPinning);
    bool returned = false;
    if (!inside.admitted()) {
        SetText(chkText, "load routin error:%d", 0);  // sic
        SetStatus(chkStatus, -2);
        return 0;
    }
    const int32_t result = tvk::Guarded(0, [&] {
        const int32_t sum = CallPlugin(entryName, pluginPath, pluginArg, chkText, chkStatus);
        returned = true;
        return sum;
    });
    if (!returned) {
        SetText(chkText, "load routin error:%d", 0);  // sic
        SetStatus(chkStatus, -2);
    }
    return result;
}

}  // namespace

extern "C" TVKAPI_EXPORT int32_t Oem_Chksum(const char* pluginPath, int64_t pluginArg, char* chkText,
                                            int32_t* chkStatus) {
    return Guard("CalChecksum", pluginPath, pluginArg, chkText, chkStatus);
}

extern "C" TVKAPI_EXPORT int32_t ISP_Oem_RawChksum(const char* pluginPath, int64_t pluginArg, char* chkText,
                                                   int32_t* chkStatus) {
    return Guard("CalRawChecksum", pluginPath, pluginArg, chkText, chkStatus);
}
