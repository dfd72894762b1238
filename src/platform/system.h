// Time, pauses and system facts.
#pragma once

#include <cstdint>

namespace tvk::platform {

struct TimeOfDay {
    int hour;  // 0..23, local time
    int minute;
    int second;
};
struct CalendarDate {
    int day;    // 1..31
    int month;  // 1..12
    int year;   // e.g. 2026
};

TimeOfDay LocalTimeOfDay();
CalendarDate UtcDate();

void SleepMs(uint32_t ms);

// The calendar clock in whole seconds.
int64_t NowSeconds();

// The platform's inet_addr: the address of a dotted IPv4 text in network
// byte order, or kInetNone (which 255.255.255.255 also gives).
constexpr uint32_t kInetNone = 0xFFFFFFFFu;
uint32_t InetAddr(const char* text);

// True when the operating system runs on a 64-bit processor architecture.
bool OsIs64Bit();

// Keeps this library mapped until the process ends, whatever the host
// unloads later: for calls whose return the unload cannot wait for. Unload
// then runs at process exit. Idempotent; throws nothing.
void PinLibrary();

}  // namespace tvk::platform
