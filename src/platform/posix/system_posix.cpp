/*
 * Thin wrappers over the C library and the system: the local time of day, the UTC date, a sleep,
 * the clock in seconds, IPv4 text to a number, a check of the machine name against 64-bit ones,
 * and pinning of the loaded object. None keeps state between calls.
 */
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <sys/utsname.h>
#include <time.h>

#include "platform/system.h"

namespace tvk::platform {

TimeOfDay LocalTimeOfDay() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&now, &t);
    return TimeOfDay{t.tm_hour, t.tm_min, t.tm_sec};
}

CalendarDate UtcDate() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    ::gmtime_r(&now, &t);
    // tm_mon counts from 0 and tm_year from 1900, so January gives month 1.
    return CalendarDate{t.tm_mday, t.tm_mon + 1, t.tm_year + 1900};
}

void SleepMs(uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // A signal cuts nanosleep short and writes the time still left back into ts, so the loop
    // sleeps on for just that remainder.
    while (::nanosleep(&ts, &ts) != 0) {
    }
}

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

uint32_t InetAddr(const char* text) { return static_cast<uint32_t>(::inet_addr(text)); }

bool OsIs64Bit() {
    utsname u{};
    if (::uname(&u) != 0) return false;
    static const char* const k64[] = {"x86_64",  "aarch64", "arm64",   "ppc64", "ppc64le", "s390x",
                                      "riscv64", "mips64",  "sparc64", "ia64",  "alpha",   "loongarch64"};
    for (const char* m : k64) {
        if (std::strcmp(u.machine, m) == 0) return true;
    }
    return false;
}

void PinLibrary() {
    Dl_info self{};
    if (::dladdr(reinterpret_cast<void*>(&PinLibrary), &self) == 0 || self.dli_fname == nullptr) return;
    // A reference that is never given back, on an object that dlclose then
    // never unmaps.
    ::dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace tvk::platform
