/*
 * Thin Win32 wrappers for local time of day, UTC date, sleeping, epoch seconds, IPv4 text parsing,
 * native processor width and pinning the module that holds this code. The functions share no state
 * and need no call order.
 */
#include <ctime>

#include <winsock2.h>
#include <windows.h>

#include "platform/system.h"

namespace tvk::platform {

TimeOfDay LocalTimeOfDay() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return TimeOfDay{t.wHour, t.wMinute, t.wSecond};
}

// This is the UTC date, while LocalTimeOfDay gives local time, so the two can fall on different
// days near midnight.
CalendarDate UtcDate() {
    SYSTEMTIME t{};
    GetSystemTime(&t);
    return CalendarDate{t.wDay, t.wMonth, t.wYear};
}

void SleepMs(uint32_t ms) { Sleep(ms); }

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// The result is in network byte order, and invalid text gives INADDR_NONE.
uint32_t InetAddr(const char* text) { return static_cast<uint32_t>(::inet_addr(text)); }

bool OsIs64Bit() {
    // GetNativeSystemInfo tells the system's own processor also to a 32-bit
    // process; systems without it are 32-bit.
    using NativeInfoFn = void(WINAPI*)(LPSYSTEM_INFO);
    SYSTEM_INFO info{};
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    const auto native =
        kernel != nullptr
            ? reinterpret_cast<NativeInfoFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetNativeSystemInfo")))
            : nullptr;
    if (native != nullptr) {
        native(&info);
    } else {
        GetSystemInfo(&info);
    }
    // Only these four architectures count as 64-bit; x86 and unknown values give false.
    switch (info.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_IA64:
        case PROCESSOR_ARCHITECTURE_ALPHA64:
        case PROCESSOR_ARCHITECTURE_AMD64:
        case PROCESSOR_ARCHITECTURE_ARM64:
            return true;
        default:
            return false;
    }
}

// The pin keeps this module loaded until the process exits, and its failure goes unreported.
void PinLibrary() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&PinLibrary)), &self);
}

}  // namespace tvk::platform
